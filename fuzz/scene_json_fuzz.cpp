// Reads arbitrary text as every record the scene view takes from JavaScript.
// Whatever reads must write, read back and write again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/wire.h"

namespace {

template <class T>
void check(const tarn::Json& doc) {
    auto first = tarn::json::decodeValue<T>(doc, {});
    if (!first) return;
    auto written = tarn::json::encodeValue(*first, {});
    if (!written) std::abort(); // anything read from JSON is finite and writable
    std::string once = tarn::json::dumpJson(*written);
    auto second = tarn::SceneJSON::decode<T>(once);
    if (!second) std::abort();
    if (tarn::json::dumpJson(*tarn::json::encodeValue(*second, {})) != once) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The entry the scene view uses, then every record from the one parsed document.
    auto snapshot = tarn::SceneJSON::decode<tarn::NativeSnapshot>(text);
    auto doc = tarn::json::parseJson(text);
    if (!doc) {
        if (snapshot) std::abort();
        return 0;
    }
    check<tarn::NativeSnapshot>(*doc);
    check<tarn::NativeDiff>(*doc);
    check<tarn::NativeViewpoint>(*doc);
    check<std::vector<tarn::NativeMenuItem>>(*doc);
    check<std::vector<tarn::NativeLabel>>(*doc);
    check<std::vector<tarn::NativePeer>>(*doc);
    check<std::vector<tarn::NativeGhost>>(*doc);
    check<tarn::NativeCaptureOptions>(*doc);
    check<tarn::NativeCapturePost>(*doc);
    check<tarn::NativeExportConfig>(*doc);
    check<tarn::NativeExportFrame>(*doc);
    if (auto frame = tarn::json::decodeValue<tarn::NativeExportFrame>(*doc, {})) {
        if (frame->overlay) (void)tarn::validateOverlay(*frame->overlay);
        (void)tarn::ExportRect::fit(frame->fit, 1920, 1080);
    }
    if (auto diff = tarn::json::decodeValue<tarn::NativeDiff>(*doc, {})) {
        tarn::NativeSnapshot scene;
        tarn::applyDiff(scene, *diff);
        tarn::applyDiff(scene, *diff);
    }
    return 0;
}

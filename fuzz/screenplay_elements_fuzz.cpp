// Reads arbitrary text as a screenplay: the element list JavaScript sends and
// the clipboard item carries, and the layout. Whatever reads must clean up,
// write and read back to the same elements, and diff into a patch that writes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "document/sp_json.h"
#include "document/sp_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tarn::spDecodeLayout(text);
    auto elements = tarn::spDecodeElements(text);
    if (!elements) return 0;

    std::vector<tarn::SPElement> clean;
    clean.reserve(elements->size());
    for (const auto& e : *elements) clean.push_back(e.sanitized());
    auto written = tarn::spEncodeElements(clean);
    if (!written) std::abort(); // cleaned elements are always writable
    auto back = tarn::spDecodeElements(*written);
    if (!back || *back != clean) std::abort();

    // A patch from nothing to the raw list, and from it to the cleaned one.
    for (const auto& [from, to] : {std::pair{std::vector<tarn::SPElement>{}, *elements}, std::pair{*elements, clean}}) {
        auto patch = tarn::spDiffElements(from, to);
        if (!tarn::spEncodePatch(patch)) std::abort();
    }
    (void)tarn::spMergeElements(clean, *elements, clean);
    return 0;
}

// The shell's decoders of outside input, one per target (TARN_FUZZ_DECODER):
// the stored menu model, the single-instance socket message with its user
// activities (Handoff), and the caller-ID file.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "core/json_fields.h"
#include "shell/call_directory.h"
#include "shell/instance_link.h"
#include "shell/menu_model.h"
#include "ui/menu.h"

namespace {

// A root that is not an object ends the run, and a missing list is skipped. One used set goes
// through all five lists in this order, so whatever an earlier list leaves in it is there for the
// next.
void menuModel(std::string_view text) {
    auto model = tarn::json::parseJson(text);
    if (!model || !model->is_object()) return;
    std::set<std::string> used;
    for (const char* list : {"app", "file", "edit", "view", "menus"}) {
        auto it = model->find(list);
        if (it == model->end()) continue;
        auto elements = tarn::shell::TarnMenuModel::elements(&*it, used);
        auto root = tarn::ui::makeMenu("", "", "", 0, std::move(elements));
        (void)tarn::ui::dumpMenu(*root);
    }
}

// Only text that decodes goes further. It aborts when the re-encoded message fails to decode, its
// urls differ or its number of activities changes.
void instanceMessage(std::string_view text) {
    auto message = tarn::shell::decodeInstanceMessage(text);
    if (!message) return;
    // What was read is handed on again: it must read back the same.
    auto again = tarn::shell::decodeInstanceMessage(tarn::shell::encodeInstanceMessage(*message));
    if (!again || again->urls != message->urls || again->activities.size() != message->activities.size()) std::abort();
    (void)tarn::shell::connectionOptions(*message);
    if (auto parsed = tarn::json::parseJson(text)) (void)tarn::shell::decodeUserActivity(*parsed);
}

void callerId(std::string_view text) {
    // Made once per process; later inputs overwrite the same file in it. mkdtemp writes the final
    // name over the six X's, so the pattern must be a writable array.
    static const std::filesystem::path dir = [] {
        char pattern[] = "/tmp/tarn-fuzz-callerid-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        return std::filesystem::path(made);
    }();
    {
        // The inner block closes the stream, which flushes the bytes to disk before the reload
        // below.
        std::ofstream out(dir / tarn::shell::kCallerIdFileName, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    tarn::shell::DesktopCallDirectory directory([] { return tarn::Result<std::filesystem::path>(dir); });
    directory.reloadExtension(tarn::shell::kCallDirectoryExtensionId, [](auto) {});
}

} // namespace

// The decoder is fixed at build time: 1 and 2 pick the first two, and another value or none builds
// callerId.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
#if TARN_FUZZ_DECODER == 1
    menuModel(text);
#elif TARN_FUZZ_DECODER == 2
    instanceMessage(text);
#else
    callerId(text);
#endif
    return 0;
}

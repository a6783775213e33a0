// Opens arbitrary bytes as the user-defaults file: a damaged file is kept
// aside and the defaults start empty; a readable one gives its values back.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_fields.h"
#include "core/user_defaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        char pattern[] = "/tmp/tarn-fuzz-defaults-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        return std::filesystem::path(made);
    }();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        std::filesystem::remove_all(entry.path(), ec);
    const auto file = dir / "defaults.json";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    tarn::UserDefaults defaults(file);
    (void)defaults.value("cz.tarn.menuModel");
    (void)defaults.boolValue("overlayOpen");
    (void)defaults.string("a");
    (void)defaults.number("b");
    return 0;
}

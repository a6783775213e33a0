/*
 * Tries up to three places in a fixed order and returns the first that this process may execute,
 * else nullopt. For /usr/bin/app the second is /usr/libexec/tarn/tarn-model-reader; an unreadable
 * /proc/self/exe leaves just the build's path.
 */
#include <unistd.h>

#include <vector>

#include "assets/model_reader_program.h"

namespace tarn::previs::detail {

std::optional<std::filesystem::path> modelReaderProgram() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::vector<std::filesystem::path> places;
    if (!ec) {
        places.push_back(exe.parent_path() / "tarn-model-reader");
        places.push_back(exe.parent_path().parent_path() / "libexec" / "tarn" / "tarn-model-reader");
    }
#ifdef TARN_MODEL_READER_BUILT
    places.emplace_back(TARN_MODEL_READER_BUILT);
#endif
    for (const auto& p : places)
        if (::access(p.c_str(), X_OK) == 0) return p;
    return std::nullopt;
}

} // namespace tarn::previs::detail

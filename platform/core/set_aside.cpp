/*
 * Renames a file to a time-stamped name without ever overwriting an existing one. Names are tried
 * in turn, up to 999, and any error other than a taken name ends the search.
 */
#include "core/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace tarn {

std::optional<std::filesystem::path> setAside(const std::filesystem::path& file) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path aside = file;
        aside += ".damaged-";
        aside += stamp;
        if (n > 1) aside += "-" + std::to_string(n);
        // The kernel tests and renames in one step, so no other process can claim the name in
        // between.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
        // A file system without RENAME_NOREPLACE: a hard link also refuses a taken name.
        if (::link(file.c_str(), aside.c_str()) == 0) {
            // If the old name cannot be removed, the new link is taken back, leaving the file
            // under its original name alone.
            if (::unlink(file.c_str()) == 0) return aside;
            ::unlink(aside.c_str());
            return std::nullopt;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tarn

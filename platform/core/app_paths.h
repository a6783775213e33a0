#pragma once
// The application's folders. Each root can be moved by one environment
// variable (tests point TARN_HOME at a temporary folder):
//   resources  TARN_RESOURCES_DIR  else the folder beside the program
//   caches     TARN_CACHE_DIR      else $TARN_HOME/cache   else $XDG_CACHE_HOME/tarn
//   data       TARN_DATA_DIR       else $TARN_HOME/data    else $XDG_DATA_HOME/tarn
//   config     TARN_CONFIG_DIR     else $TARN_HOME/config  else $XDG_CONFIG_HOME/tarn
//   app group  TARN_APP_GROUP_DIR  else $TARN_HOME/group   else $XDG_DATA_HOME/group.cz.tarn.app
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tarn {

namespace fs = std::filesystem;

inline constexpr std::string_view kAppGroupId = "group.cz.tarn.app";

struct AppPaths {
    static fs::path resources();
    static fs::path resource(std::string_view name) { return resources() / std::string(name); }
    static fs::path caches();
    static fs::path data();
    static fs::path config();
    static fs::path temporary();
    // The user's own, mode 0700 (see ensurePrivateDirectory).
    static Result<fs::path> appGroup();
};

// Creates a folder (and its parents) with the given mode; an existing folder is kept.
Result<void> ensureDirectory(const fs::path& dir, fs::perms mode = fs::perms::owner_all);

// A folder only the user may open: created 0700; refused when it is not a
// folder of the user's own (a symbolic link, another owner); tightened to
// 0700 when it exists with a wider mode.
Result<void> ensurePrivateDirectory(const fs::path& dir);

// Writes a file so that it is either the old or the whole new content:
// temporary file beside it, fsync, rename, fsync of the folder.
Result<void> writeFileAtomically(const fs::path& file, std::string_view bytes,
                                 fs::perms mode = fs::perms::owner_read | fs::perms::owner_write);

Result<std::string> readFile(const fs::path& file);

// Resolves a path or file:// URL handed over from JavaScript and accepts it
// only inside the application's caches, data or app-group folders or the
// temporary folder (after resolving "..", symbolic links included).
Result<fs::path> confinePath(std::string_view pathOrFileUrl);

} // namespace tarn

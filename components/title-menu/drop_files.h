#pragma once
// The copies a drop makes: each dropped regular file copied into a new
// private folder "tarn-drop-<UUID>" under the temporary folder, under its
// own name; everything else (folders, missing files, names that are no
// plain name, a name taken by an earlier item) is counted as skipped.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.h"

namespace tarn::components {

struct DroppedFile {
    std::string uri;  // file URL of the copy
    std::string name; // last component of the copy's path
    std::int64_t size = 0;
    std::optional<std::string> mime; // of the name's extension
};

struct DropResult {
    std::vector<DroppedFile> files;
    int skipped = 0;
};

// `sources` in the drop's order; none for an item that is no local file.
DropResult copyDroppedFiles(const std::vector<std::optional<std::filesystem::path>>& sources,
                            const std::filesystem::path& tempRoot);

// {"files": [{"uri", "name", "size", "mime" or null}], "skipped"}.
Json dropResultJson(const DropResult& result);

// Removes drop folders under `tempRoot` left longer than `maxAgeSeconds`; answers how many.
std::size_t sweepOldDropFolders(const std::filesystem::path& tempRoot, double maxAgeSeconds = 24 * 3600);

} // namespace tarn::components

#pragma once
// A USDZ package: an uncompressed ZIP archive whose first file is the root
// layer. Entries are views into the caller's bytes, which must outlive it.
#include <string>
#include <string_view>
#include <vector>

#include "usd/usd_layer.h"

namespace tarn::usd {

inline constexpr std::size_t kMaxPackageEntries = 4096;

struct PackageEntry {
    std::string name;
    std::string_view data;
};

class UsdzPackage {
public:
    // Refuses compressed or encrypted entries, entries reaching past the
    // bytes, and more entries than the cap.
    static UsdResult<UsdzPackage> open(std::string_view bytes);

    const std::vector<PackageEntry>& entries() const { return entries_; }
    // The root layer: the first file.
    const PackageEntry& root() const { return entries_.front(); }
    // The entry of a path relative to the package's root ("./a/b.png" and
    // "a/../a/b.png" name "a/b.png"); nothing for a path leaving the package.
    const PackageEntry* find(std::string_view path) const;

private:
    std::vector<PackageEntry> entries_;
};

// Whether the bytes start like a ZIP archive's local file header.
bool looksLikeZip(std::string_view bytes);
// Whether a ZIP archive arrived whole: its directory's end record is there
// and the directory lies inside the bytes (whatever its entries hold).
bool zipLooksWhole(std::string_view bytes);
// `path` as seen from the folder of `from` (both package paths), "" when it leaves the package.
std::string resolvePackagePath(std::string_view from, std::string_view path);

} // namespace tarn::usd

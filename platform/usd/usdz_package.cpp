/*
 * Reads an uncompressed ZIP archive in place. Opening finds the end record by searching back from
 * the last bytes, follows it to the central directory, and turns each file record there into a
 * name and a view of the stored data. The little-endian readers check no bounds, so a range has to
 * be proved inside the bytes before they are called. Lookup brings the wanted path into plain form
 * with the same resolver that joins a relative path to the folder of another package path.
 */
#include "usd/usdz_package.h"

#include <cstdint>
#include <cstring>

namespace tarn::usd {

namespace {

// Little-endian, built from the highest byte down: 50 4B 03 04 reads as 0x04034b50. The cast keeps
// bytes above 0x7F from being sign-extended. The caller guarantees four bytes at `at`.
std::uint32_t zipU32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t zipU16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

UsdError zipError(const std::string& what) { return UsdError{"Balíček USDZ je poškozený: " + what}; }

// The end-of-central-directory record: 22 bytes plus a comment of up to 64 KiB.
constexpr std::size_t kZipEndRecord = 22;

std::size_t zipEndRecord(std::string_view bytes) {
    if (bytes.size() < kZipEndRecord) return std::string_view::npos;
    // The comment's length is a 16-bit field, so the record starts at most 22 + 65535 bytes before
    // the end: for 100000 bytes the search stops at 34443.
    const std::size_t lowest = bytes.size() > kZipEndRecord + 0xFFFF ? bytes.size() - kZipEndRecord - 0xFFFF : 0;
    // The decrement happens before the body, so the first position tried in 100 bytes is 78, the
    // last is `lowest` itself, and the unsigned index never wraps inside the loop.
    for (std::size_t at = bytes.size() - kZipEndRecord + 1; at-- > lowest;)
        if (zipU32(bytes, at) == 0x06054b50u) return at;
    return std::string_view::npos;
}

} // namespace

bool looksLikeZip(std::string_view bytes) { return bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

bool zipLooksWhole(std::string_view bytes) {
    const std::size_t end = zipEndRecord(bytes);
    if (!looksLikeZip(bytes) || end == std::string_view::npos) return false;
    const std::size_t dirSize = zipU32(bytes, end + 12);
    const std::size_t dirOffset = zipU32(bytes, end + 16);
    // The size is compared with the room left before the end record instead of being added to the
    // offset, so no sum can overflow.
    return dirOffset <= end && dirSize <= end - dirOffset;
}

// Example: "../t/x.png" seen from "a/b/c.usda" starts with the parts a, b, drops b and gives
// "a/t/x.png". A leading slash ignores `from` and starts at the package's root.
std::string resolvePackagePath(std::string_view from, std::string_view path) {
    std::vector<std::string> parts;
    if (!path.starts_with('/')) {
        const std::size_t slash = from.rfind('/');
        std::string_view folder = slash == std::string_view::npos ? std::string_view() : from.substr(0, slash);
        // The folder's parts are taken as they stand, without treating "." or "..", so `from`
        // should already be in plain form.
        while (!folder.empty()) {
            const std::size_t s = folder.find('/');
            parts.emplace_back(folder.substr(0, s));
            folder = s == std::string_view::npos ? std::string_view() : folder.substr(s + 1);
        }
    }
    while (!path.empty()) {
        const std::size_t s = path.find('/');
        const std::string_view part = path.substr(0, s);
        path = s == std::string_view::npos ? std::string_view() : path.substr(s + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Climbing above the root fails at once, even if later parts would lead back in. A
            // path that ends at the root itself, such as "a/..", also gives "".
            if (parts.empty()) return {};
            parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

UsdResult<UsdzPackage> UsdzPackage::open(std::string_view bytes) {
    if (!looksLikeZip(bytes)) return unexpected(zipError("chybí hlavička ZIP"));
    const std::size_t end = zipEndRecord(bytes);
    if (end == std::string_view::npos) return unexpected(zipError("chybí konec adresáře (zkrácený soubor)"));
    const std::size_t count = zipU16(bytes, end + 10);
    const std::size_t dirSize = zipU32(bytes, end + 12);
    const std::size_t dirOffset = zipU32(bytes, end + 16);
    // All ones means that the real value is in a ZIP64 record. Tested before the cap, so that such
    // an archive gets its own message.
    if (count == 0xFFFF || dirOffset == 0xFFFFFFFFu) return unexpected(zipError("ZIP64 se nečte"));
    if (count == 0) return unexpected(zipError("balíček je prázdný"));
    if (count > kMaxPackageEntries) return unexpected(zipError("příliš mnoho souborů"));
    if (dirOffset > end || dirSize > end - dirOffset) return unexpected(zipError("adresář leží mimo soubor"));
    UsdzPackage package;
    package.entries_.reserve(count);
    std::size_t at = dirOffset;
    for (std::size_t i = 0; i < count; ++i) {
        // 46 bytes is the fixed part of a directory record. `at` starts no higher than `end` and
        // advances only by lengths checked below, so the subtraction cannot wrap.
        if (end - at < 46 || zipU32(bytes, at) != 0x02014b50u) return unexpected(zipError("neplatný záznam adresáře"));
        const std::uint16_t flags = zipU16(bytes, at + 8);
        const std::uint16_t method = zipU16(bytes, at + 10);
        const std::size_t compressed = zipU32(bytes, at + 20);
        const std::size_t size = zipU32(bytes, at + 24);
        const std::size_t nameLength = zipU16(bytes, at + 28);
        const std::size_t extraLength = zipU16(bytes, at + 30);
        const std::size_t commentLength = zipU16(bytes, at + 32);
        const std::size_t local = zipU32(bytes, at + 42);
        if (end - at - 46 < nameLength + extraLength + commentLength)
            return unexpected(zipError("neplatný záznam adresáře"));
        std::string name(bytes.substr(at + 46, nameLength));
        // Moved on before the checks, so skipping a folder still lands on the next record.
        at += 46 + nameLength + extraLength + commentLength;
        if (method != 0) return unexpected(zipError("soubor " + name + " je komprimovaný, USDZ musí být bez komprese"));
        if (flags & 1u) return unexpected(zipError("soubor " + name + " je zašifrovaný"));
        if (compressed != size) return unexpected(zipError("soubor " + name + " má nesouhlasnou velikost"));
        if (local > bytes.size() || bytes.size() - local < 30 || zipU32(bytes, local) != 0x04034b50u)
            return unexpected(zipError("soubor " + name + " leží mimo balíček"));
        // The local header has its own name and extra lengths, and its extra field may differ from
        // the directory's, as USDZ pads it to align the data. A header at 0 with a 10-byte name
        // and 24 extra bytes puts the data at 64.
        const std::size_t dataAt = local + 30 + zipU16(bytes, local + 26) + zipU16(bytes, local + 28);
        if (dataAt > bytes.size() || size > bytes.size() - dataAt)
            return unexpected(zipError("soubor " + name + " sahá za konec balíčku"));
        if (name.ends_with('/')) continue; // a folder
        package.entries_.push_back({std::move(name), bytes.substr(dataAt, size)});
    }
    // root() takes the first entry, so an archive holding only folders has to fail here.
    if (package.entries_.empty()) return unexpected(zipError("balíček je prázdný"));
    return package;
}

const PackageEntry* UsdzPackage::find(std::string_view path) const {
    const std::string wanted = resolvePackagePath("", path);
    if (wanted.empty()) return nullptr;
    // Names are compared as the archive stores them; with duplicates the first one wins. The
    // pointer is into this package's own list.
    for (const auto& e : entries_)
        if (e.name == wanted) return &e;
    return nullptr;
}

} // namespace tarn::usd

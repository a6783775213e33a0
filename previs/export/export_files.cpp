/*
 * Names, checks and clears the files of the export folder, and holds the arithmetic and naming
 * rules used around an export. The URL maker, the containment check and the sweep each start from
 * exportDirectory, so each may create the folder, and each gives up in its own way when that
 * fails: an error, false, or no sweep. Paths are compared only after exportFilesResolved has
 * brought both sides to one spelling. Titles are filtered as UTF-16, so a character class is a
 * test on one code unit.
 */
#include "export/export_files.h"

#include <sys/statvfs.h>

#include <QUuid>
#include <chrono>
#include <cmath>

#include "core/app_paths.h"
#include "core/grapheme_count.h"
#include "core/utf.h"

namespace tarn::previs {

namespace {

// weakly_canonical follows links in the part of the path that exists and normalises the rest, so a
// file not yet written can be compared too. On an error the path is only tidied as text, "a/../b"
// to "b".
fs::path exportFilesResolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

bool exportFilesIsNewline(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool exportFilesIsSpace(char16_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Tabs and line feeds fall under 0x20 and vanish without leaving a space: "a\tb\nc" becomes "abc".
// Surrogates are in none of the ranges, so characters beyond 16 bits pass through whole.
bool exportFilesIsRemoved(char16_t c) {
    static constexpr std::u16string_view kForbidden = u"/\\:*?\"<>|";
    if (kForbidden.find(c) != std::u16string_view::npos) return true;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true; // control characters
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF; // format controls that reorder or hide text
}

template <class Pred>
std::u16string exportFilesTrim(std::u16string s, Pred pred) {
    std::size_t b = 0;
    while (b < s.size() && pred(s[b])) ++b;
    std::size_t e = s.size();
    while (e > b && pred(s[e - 1])) --e;
    return s.substr(b, e - b);
}

} // namespace

ExportResult<fs::path> exportDirectory() {
    fs::path dir = AppPaths::caches() / "previs-export";
    if (!ensureDirectory(dir)) return unexpected(ExportFailure::failed);
    return dir;
}

std::string newExportUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

ExportResult<fs::path> exportFileURL(std::string_view ext, std::string_view prefix) {
    auto dir = exportDirectory();
    if (!dir) return unexpected(dir.error());
    return *dir / (std::string(prefix) + newExportUuid() + "." + std::string(ext));
}

bool isInsideExportDirectory(const fs::path& path) {
    auto dir = exportDirectory();
    if (!dir) return false;
    std::string base = exportFilesResolved(*dir).string();
    // The closing slash keeps a sibling such as "previs-export-old" from matching by prefix. The
    // size test below then rules out the folder itself.
    if (base.empty() || base.back() != '/') base += '/';
    std::string p = exportFilesResolved(path).string();
    return p.size() > base.size() && p.compare(0, base.size(), base) == 0;
}

void sweepExportDirectory(const std::set<fs::path>& keep, double maxAgeSec) {
    auto dir = exportDirectory();
    if (!dir) return;
    std::set<fs::path> kept;
    for (const auto& k : keep) kept.insert(exportFilesResolved(k));
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (kept.count(exportFilesResolved(entry))) continue;
        std::error_code tec;
        // A link gets the default time as a marker, which the check below skips, so links stay and
        // their targets are not asked for an age.
        auto modified = fs::symlink_status(entry, tec).type() == fs::file_type::symlink
                            ? fs::file_time_type{}
                            : fs::last_write_time(entry, tec);
        if (tec) continue; // unknown age: it stays
        if (modified == fs::file_time_type{}) continue;
        double age = std::chrono::duration<double>(now - modified).count();
        // An entry exactly maxAgeSec old stays, and so does one dated in the future, whose age is
        // negative.
        if (age <= maxAgeSec) continue;
        std::error_code rec;
        fs::remove_all(entry, rec);
    }
}

std::int64_t fileSize(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return 0;
    auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
}

std::optional<std::int64_t> availableCapacity(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // The block count times the block size is taken in floating point because the integer product
    // could overflow; huge results are capped at INT64_MAX.
    const long double bytes = static_cast<long double>(st.f_bavail) * static_cast<long double>(st.f_frsize);
    if (bytes >= static_cast<long double>(INT64_MAX)) return INT64_MAX;
    return static_cast<std::int64_t>(bytes);
}

std::int64_t exportDiskEstimate(std::int64_t bitrate, std::int64_t totalFrames, std::int64_t fps,
                                std::int64_t audioBytes) {
    // An fps of zero or less counts as 1, so the division is always defined.
    const double seconds = static_cast<double>(totalFrames) / static_cast<double>(std::max<std::int64_t>(fps, 1));
    const double video = std::ceil(static_cast<double>(bitrate) * seconds * 0.125 * 1.03);
    const double total = video + static_cast<double>(std::max<std::int64_t>(audioBytes, 0));
    // The limit lies below INT64_MAX, which keeps the cast below in range.
    if (!(total < 9.0e18)) return INT64_MAX;
    return static_cast<std::int64_t>(total);
}

std::vector<ExportRect> exportBars(const ExportRect& r, std::int64_t W, std::int64_t H) {
    // The side bars are only as high as the rectangle, so the four never overlap. For {2, 4, 100,
    // 50} in 120 × 60 they cover 480 + 720 + 100 + 900 = 2200, which is 7200 less the 5000 of the
    // picture.
    const ExportRect candidates[] = {
        {0, 0, W, r.y},
        {0, r.y + r.h, W, H - (r.y + r.h)},
        {0, r.y, r.x, r.h},
        {r.x + r.w, r.y, W - (r.x + r.w), r.h},
    };
    std::vector<ExportRect> out;
    for (const auto& c : candidates)
        if (c.w > 0 && c.h > 0) out.push_back(c);
    return out;
}

std::string exportFileName(std::string_view title) {
    std::u16string s = utf8ToUtf16(title);
    if (s.size() >= 4) {
        std::u16string tail = s.substr(s.size() - 4);
        for (auto& c : tail)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (tail == u".mp4") s.resize(s.size() - 4);
    }
    std::u16string kept;
    for (char16_t c : s)
        if (!exportFilesIsRemoved(c)) kept.push_back(c);
    kept =
        exportFilesTrim(std::move(kept), [](char16_t c) { return exportFilesIsSpace(c) || exportFilesIsNewline(c); });
    // The cut can fall right after a space, so the result is trimmed a second time.
    std::string name = graphemePrefix(utf16ToUtf8(kept), 120);
    kept = exportFilesTrim(utf8ToUtf16(name), exportFilesIsSpace);
    // Dots go after the trim, which may have uncovered them: "  ... " is trimmed to "...", then
    // emptied, and ends as "Animatik.mp4".
    std::size_t dots = 0;
    while (dots < kept.size() && kept[dots] == u'.') ++dots;
    kept.erase(0, dots);
    name = utf16ToUtf8(kept);
    if (name.empty()) name = "Animatik";
    return name + ".mp4";
}

} // namespace tarn::previs

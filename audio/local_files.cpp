/*
 * Turns file URLs into opened, confined files, and creates, commits, measures and deletes the
 * audio files kept in two caches folders. Reading goes through resolveLocalURI, which decodes,
 * resolves links and then opens, and hands back the descriptor with the path. Writing starts from
 * a new empty file, or from a pending pair: the caller fills the temporary name and
 * commitPendingFile renames it. The sweeps select by name and age, so they depend on the prefixes
 * used at creation. No state is kept between calls.
 */
#include "audio/local_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <QUuid>

namespace tarn::audio {

namespace {

// Yields raw bytes, so %C4%8D becomes the two bytes C4 8D. One malformed escape rejects the whole
// string instead of staying in it as text.
std::optional<std::string> percentDecode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must exist: in the 5-byte string abc%4, i is 3 and i + 2 is 5, so it is
        // refused before s[i + 2] is read.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

AudioResult<fs::path> folderInCaches(const fs::path& rel) {
    auto dir = openConfined((AppPaths::caches() / rel).string(), ConfinedOpen::CreateDirectory);
    if (!dir) return unexpected(AudioFailure::failed);
    return dir->path;
}

// Takes the folder as a result so that calls can be chained; its error passes through unchanged.
// The file is created relative to the opened folder, not through a second lookup of the folder's
// name.
AudioResult<fs::path> newFileIn(const AudioResult<fs::path>& dir, const std::string& name) {
    if (!dir) return unexpected(dir.error());
    auto opened = openConfined(dir->string(), ConfinedOpen::Directory);
    if (!opened) return unexpected(AudioFailure::failed);
    auto fd = createFileIn(opened->fd, name);
    if (!fd) return unexpected(AudioFailure::failed);
    return *dir / name;
}

} // namespace

AudioResult<LocalFile> resolveLocalURI(std::string_view uri) {
    std::string_view rest;
    if (uri.rfind("file://localhost/", 0) == 0)
        rest = uri.substr(16);
    else if (uri.rfind("file:///", 0) == 0)
        rest = uri.substr(7);
    else
        return unexpected(AudioFailure::unsupported);
    // A query or fragment names no file of ours.
    if (rest.find_first_of("?#") != std::string_view::npos) return unexpected(AudioFailure::unsupported);
    auto decoded = percentDecode(rest);
    // A decoded %00 would end the name early in C calls, so the path opened would differ from the
    // one checked.
    if (!decoded || decoded->find('\0') != std::string::npos) return unexpected(AudioFailure::unsupported);

    // Links resolve to their targets first; the open below is confined to
    // our folders again, so a link changed in between cannot lead out.
    std::error_code ec;
    // canonical needs an existing file, so a missing one is refused here. lexically_normal removes
    // .. as text, before any link is followed.
    fs::path resolved = fs::canonical(fs::path(*decoded).lexically_normal(), ec);
    if (ec) return unexpected(AudioFailure::unsupported);
    auto file = openConfined(resolved.string(), ConfinedOpen::ReadFile);
    if (!file) return unexpected(AudioFailure::unsupported);
    struct stat st {};
    // The owner is read from the open descriptor, so it belongs to the very file that is returned.
    if (::fstat(file->fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return unexpected(AudioFailure::unsupported);
    return LocalFile{resolved, std::move(file->fd)};
}

std::string fileURL(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Unsigned, so the byte 0xC4 gives the table indexes 12 and 4; a negative signed char would
    // give a negative index.
    for (unsigned char c : path.string()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

AudioResult<fs::path> localAudioDirectory() { return folderInCaches("previs-audio/local"); }
AudioResult<fs::path> previsOutputFolder() { return folderInCaches("previs-export"); }

std::string newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

AudioResult<fs::path> newLocalFile(std::string_view ext) {
    return newFileIn(localAudioDirectory(), newUuid() + "." + std::string(ext));
}

AudioResult<fs::path> newMixFile(std::string_view ext) {
    return newFileIn(previsOutputFolder(), "mix-" + newUuid() + "." + std::string(ext));
}

namespace {

constexpr std::string_view kPendingPrefix = ".partial-";

// Creates only the temporary file; whether the final name is free is decided at commit. Once
// newFileIn has succeeded, dir is known to hold a value.
AudioResult<PendingFile> newPendingIn(const AudioResult<fs::path>& dir, const std::string& name) {
    auto temp = newFileIn(dir, std::string(kPendingPrefix) + name);
    if (!temp) return unexpected(temp.error());
    return PendingFile{*temp, *dir / name};
}

bool isPendingName(const std::string& name) {
    return name.size() > kPendingPrefix.size() && name.rfind(kPendingPrefix, 0) == 0;
}

void sweepPendingIn(const AudioResult<fs::path>& dir, double minAgeSec) {
    if (!dir) return;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isPendingName(it->path().filename().string())) continue;
        // Kept apart from ec, so trouble with one entry skips that entry and does not end the
        // walk.
        std::error_code entryError;
        // is_regular_file follows links, so links need a test of their own.
        if (it->is_symlink(entryError) || !it->is_regular_file(entryError)) continue;
        auto when = it->last_write_time(entryError);
        if (entryError) continue; // counts as new
        if (std::chrono::duration<double>(now - when).count() > minAgeSec) fs::remove(it->path(), entryError);
    }
}

} // namespace

AudioResult<PendingFile> newPendingLocalFile(std::string_view ext) {
    return newPendingIn(localAudioDirectory(), newUuid() + "." + std::string(ext));
}

AudioResult<PendingFile> newPendingMixFile(std::string_view ext) {
    return newPendingIn(previsOutputFolder(), "mix-" + newUuid() + "." + std::string(ext));
}

AudioResult<fs::path> commitPendingFile(const PendingFile& file) {
    FileDescriptor fd(::open(file.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete contents.
    if (!fd || ::fsync(fd.get()) != 0) return unexpected(AudioFailure::failed);
    if (::renameat2(AT_FDCWD, file.temp.c_str(), AT_FDCWD, file.final.c_str(), RENAME_NOREPLACE) != 0)
        return unexpected(AudioFailure::failed);
    FileDescriptor dir(::open(file.final.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Makes the rename itself durable. The result is ignored because the file already has its
    // final name.
    if (dir) ::fsync(dir.get());
    return file.final;
}

void sweepPendingFiles(double minAgeSec) {
    sweepPendingIn(localAudioDirectory(), minAgeSec);
    sweepPendingIn(previsOutputFolder(), minAgeSec);
}

// A folder goes with all its contents, and errors are swallowed.
void removeIfPresent(const std::optional<fs::path>& path) {
    if (!path) return;
    std::error_code ec;
    fs::remove_all(*path, ec);
}

std::optional<std::int64_t> fileSize(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::int64_t> fileSize(const FileDescriptor& fd) {
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool isMp4aFile(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the read then gives 0
    // bytes and the answer is false.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    std::array<char, 65536> buf;
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Twelve bytes are the least that can match: four of any value, ftyp, then mp4a at offset 8.
    if (got < 12 || std::memcmp(buf.data() + 4, "ftyp", 4) != 0) return false;
    for (std::size_t i = 8; i + 4 <= got; ++i)
        if (std::memcmp(buf.data() + i, "mp4a", 4) == 0) return true;
    return false;
}

void sweepOldPrevisFiles(double maxAgeSec) {
    auto dir = previsOutputFolder();
    if (!dir) return;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec), end;
    if (ec) return;
    const auto now = fs::file_time_type::clock::now();
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        // Pending mixes begin with .partial-, so they do not match here and are left to
        // sweepPendingFiles.
        if (name.rfind("mix-", 0) != 0 || it->path().extension() != ".m4a") continue;
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        auto when = it->last_write_time(ec);
        if (ec) continue; // counts as new
        if (std::chrono::duration<double>(now - when).count() > maxAgeSec) fs::remove(it->path(), ec);
    }
}

} // namespace tarn::audio

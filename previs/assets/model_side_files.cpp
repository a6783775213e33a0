/*
 * Reads one file, named relative to an open directory, and returns its whole content, or nothing
 * on any failure. The name is checked as text first; then folders are opened one at a time, and
 * the file itself is examined only once open.
 */
#include "assets/model_side_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tarn::previs {

namespace {

// Larger side files (material libraries, images) are not read.
constexpr off_t kMaxSideFileBytes = 256 << 20;

// Closes on leaving scope; the model reader program has no library of ours to lend one.
struct SideFd {
    int fd = -1;
    explicit SideFd(int f) : fd(f) {}
    ~SideFd() {
        if (fd >= 0) ::close(fd);
    }
    SideFd(const SideFd&) = delete;
    SideFd& operator=(const SideFd&) = delete;
};

} // namespace

std::optional<std::string> readModelSideFile(int folder, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/'); // names written on Windows
    if (folder < 0 || name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= name.size();) {
        const std::size_t to = std::min(name.find('/', from), name.size());
        std::string part = name.substr(from, to - from);
        // Backslashes are already slashes here, so this also catches a parent step written the
        // Windows way.
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        from = to + 1;
    }
    if (parts.empty()) return std::nullopt;
    // A duplicate, because the loop closes each folder as it moves on and the caller's descriptor
    // must stay open.
    SideFd dir(::dup(folder));
    for (std::size_t i = 0; dir.fd >= 0 && i + 1 < parts.size(); ++i) {
        // O_NOFOLLOW covers only the last component of a path, hence one openat per folder. A
        // failure stores -1, which ends the loop.
        const int next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir.fd);
        dir.fd = next;
    }
    if (dir.fd < 0) return std::nullopt;
    // O_NONBLOCK keeps a FIFO from stalling the open until a writer comes; the S_ISREG test then
    // rejects it.
    SideFd file(::openat(dir.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSideFileBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        // Zero here means the file shrank after fstat; partial content is not returned.
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

} // namespace tarn::previs

#pragma once
// The application's folders. Each root can be moved by one environment
// variable (tests point TARN_HOME at a temporary folder):
//   resources  TARN_RESOURCES_DIR  else the folder beside the program
//   caches     TARN_CACHE_DIR      else $TARN_HOME/cache   else $XDG_CACHE_HOME/tarn
//   data       TARN_DATA_DIR       else $TARN_HOME/data    else $XDG_DATA_HOME/tarn
//   config     TARN_CONFIG_DIR     else $TARN_HOME/config  else $XDG_CONFIG_HOME/tarn
//   app group  TARN_APP_GROUP_DIR  else $TARN_HOME/group   else $XDG_DATA_HOME/group.cz.tarn.app
//   temporary                      $TARN_HOME/tmp          else $TMPDIR/tarn-<uid> (private)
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
    // The user's private temporary folder (mode 0700, see
    // ensurePrivateDirectory): $TARN_HOME/tmp, else "tarn-<uid>" in the
    // system's temporary folder; never the shared folder itself.
    static Result<fs::path> temporary();
    // The user's own, mode 0700 (see ensurePrivateDirectory).
    static Result<fs::path> appGroup();
};

// Creates a folder (and its parents) with the given mode; an existing folder is kept.
Result<void> ensureDirectory(const fs::path& dir, fs::perms mode = fs::perms::owner_all);

// A folder only the user may open: created 0700; refused, untouched, when
// something else is in its place (a symbolic link, a file, another owner's
// folder); tightened to 0700 when it exists with a wider mode.
Result<void> ensurePrivateDirectory(const fs::path& dir);

// Writes a file so that it is either the old or the whole new content:
// temporary file beside it, fsync, rename, fsync of the folder.
Result<void> writeFileAtomically(const fs::path& file, std::string_view bytes,
                                 fs::perms mode = fs::perms::owner_read | fs::perms::owner_write);

// Removes the temporary files of writeFileAtomically (".<name>.XXXXXX")
// that a killed process left beside `file`. Only old ones: a young one may
// belong to a writer that is still at work.
void sweepWriteLeftovers(const fs::path& file);

// Reads a whole regular file of at most `maxBytes`. Never follows a link in
// the last component (but for a descriptor's own name, /proc/self/fd/N) and
// never waits on the open (a FIFO or a device is refused, not read). Errors:
//   kFileMissing     no such file (nor folder on the way); not logged
//   kFileRefused     a link, not a regular file, or over the cap; logged once
//   kFileUnreadable  there, but it could not be opened or read (permissions,
//                    an I/O error); logged once
// A caller that writes the file back treats only kFileMissing as "no file".
inline constexpr std::string_view kFileMissing = "FILE_MISSING";
inline constexpr std::string_view kFileRefused = "FILE_REFUSED";
inline constexpr std::string_view kFileUnreadable = "FILE_UNREADABLE";
inline constexpr std::size_t kDefaultReadLimit = std::size_t{64} << 20;
Result<std::string> readFile(const fs::path& file, std::size_t maxBytes = kDefaultReadLimit);

// An open file descriptor, closed by its owner.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.release()) {}
    FileDescriptor& operator=(FileDescriptor&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A file or folder named from outside (JavaScript), opened inside one of
// the application's folders. Use the descriptor, not the path: the path is
// for messages, and /proc/self/fd/N (procPath) serves a library that needs
// a name.
struct ConfinedFile {
    fs::path path; // as given, made absolute and without "." and ".."
    FileDescriptor fd;
    std::string procPath() const { return "/proc/self/fd/" + std::to_string(fd.get()); }
};

enum class ConfinedOpen {
    Directory,       // an existing folder, opened to read
    CreateDirectory, // the folder, created with its missing parents (0700)
    ReadFile,        // an existing regular file, opened to read
    CreateFile,      // a regular file opened to write, created (0600) or emptied
};

// Accepts a path or file:// URL only inside the application's caches, data
// or app-group folders or its private temporary folder. Confined by opening:
// the path is resolved beneath the opened folder (openat2 with
// RESOLVE_BENEATH; where the kernel lacks it, one component at a time with
// O_NOFOLLOW, refusing every symbolic link), so ".." and links cannot lead
// out, and the last component is never followed when it is a link.
// Errors have the code "PATH".
Result<ConfinedFile> openConfined(std::string_view pathOrFileUrl, ConfinedOpen how);

// Creates a new file (0600) named `name` in an opened folder; refused when
// the name is taken (a link included) or is not a plain name.
Result<FileDescriptor> createFileIn(const FileDescriptor& dir, std::string_view name);

namespace detail {
// Tests: resolve one component at a time as on a kernel without openat2.
class ScopedStepwiseResolution {
public:
    ScopedStepwiseResolution();
    ~ScopedStepwiseResolution();
    ScopedStepwiseResolution(const ScopedStepwiseResolution&) = delete;
    ScopedStepwiseResolution& operator=(const ScopedStepwiseResolution&) = delete;

private:
    bool previous_;
};
} // namespace detail

} // namespace tarn

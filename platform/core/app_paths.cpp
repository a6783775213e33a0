/*
 * Finds the application's folders from the environment and does file work that resists links,
 * half-written files and other users' folders. The folder functions pick a root by precedence, and
 * the ones meant to be private go through ensurePrivateDirectory. Whole files are replaced through
 * a temporary file and a rename, and read back under a size limit. Paths that come from elsewhere
 * pass through openConfined, which parses them, matches them with one of the roots and resolves
 * the rest beneath that root's descriptor. That last step uses openat2 or, where the kernel lacks
 * it, a walk of one component at a time; the choice is a flag shared by the whole process.
 */
#include "core/app_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "core/logger.h"
#include "core/system_error_text.h"

namespace tarn {

namespace {

// A variable set to an empty string counts as unset, so callers test only for an empty path.
fs::path envPath(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? fs::path(v) : fs::path();
}

fs::path homeDir() {
    fs::path h = envPath("HOME");
    return h.empty() ? fs::temp_directory_path() : h;
}

// Precedence: the specific variable as it stands, then TARN_HOME, then the XDG base, then the home
// folder. For caches, TARN_HOME=/t gives /t/cache, XDG_CACHE_HOME=/x gives /x/tarn, and with
// neither it is ~/.cache/tarn. The leaf is added only in the XDG and home cases.
fs::path root(const char* specific, const char* underHome, const char* xdg, const char* xdgFallback, const char* leaf) {
    if (auto p = envPath(specific); !p.empty()) return p;
    if (auto p = envPath("TARN_HOME"); !p.empty()) return p / underHome;
    fs::path base = envPath(xdg);
    if (base.empty()) base = homeDir() / xdgFallback;
    return base / leaf;
}

fs::path executableDir() {
    std::error_code ec;
    // On Linux this link names the running program, so the result does not depend on argv[0] or
    // the working folder.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

const Logger& appPathsLog() {
    static const Logger log("cz.tarn.app", "files");
    return log;
}

// A missing file (or folder on the way) is routine, the first start: its callers decide what to say.
Error ioError(const std::string& what, const fs::path& p, int err) {
    if (err == ENOENT || err == ENOTDIR) return Error{"IO", what + ": " + systemErrorText(err)};
    return systemError("IO", what, p, err, appPathsLog());
}

} // namespace

fs::path AppPaths::resources() {
    if (auto p = envPath("TARN_RESOURCES_DIR"); !p.empty()) return p;
    fs::path dir = executableDir();
    // Build tree: resources/ beside the program; installed: ../share/tarn.
    if (fs::exists(dir / "resources")) return dir / "resources";
    // For a program in /opt/tarn/bin this gives /opt/tarn/share/tarn. The path is returned without
    // a check that it exists.
    return dir.parent_path() / "share" / "tarn";
}

fs::path AppPaths::caches() { return root("TARN_CACHE_DIR", "cache", "XDG_CACHE_HOME", ".cache", "tarn"); }
fs::path AppPaths::data() { return root("TARN_DATA_DIR", "data", "XDG_DATA_HOME", ".local/share", "tarn"); }
fs::path AppPaths::config() { return root("TARN_CONFIG_DIR", "config", "XDG_CONFIG_HOME", ".config", "tarn"); }

// Returns a folder that only this user can enter, or an error; it creates the folder when needed.
Result<fs::path> AppPaths::temporary() {
    fs::path dir;
    if (auto home = envPath("TARN_HOME"); !home.empty()) {
        dir = home / "tmp";
    } else {
        std::error_code ec;
        fs::path shared = fs::temp_directory_path(ec);
        // The shared temporary folder is open to all users, so the user id keeps their folders
        // apart: user 1000 gets tarn-1000. Someone else could still have made that name first,
        // which ensurePrivateDirectory detects.
        dir = (ec ? fs::path("/tmp") : shared) / ("tarn-" + std::to_string(::getuid()));
    }
    auto made = ensurePrivateDirectory(dir);
    if (!made) return unexpected(made.error());
    return dir;
}

Result<fs::path> AppPaths::appGroup() {
    fs::path dir = root("TARN_APP_GROUP_DIR", "group", "XDG_DATA_HOME", ".local/share", "group.cz.tarn.app");
    auto made = ensurePrivateDirectory(dir);
    if (!made) return unexpected(made.error());
    return dir;
}

// Creates the folder and any missing parents. Only the last one gets `mode`; parents made on the
// way get 0700. A folder that already exists is accepted with its permissions untouched.
Result<void> ensureDirectory(const fs::path& dir, fs::perms mode) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    // Ends the recursion: a relative path runs out at an empty parent, and "/" is its own parent.
    if (!dir.parent_path().empty() && dir.parent_path() != dir) {
        auto parent = ensureDirectory(dir.parent_path(), fs::perms::owner_all);
        if (!parent) return parent;
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
        if (errno != EEXIST) return unexpected(ioError("Složku nelze vytvořit", dir, errno));
        return {}; // made meanwhile by someone else: not ours to change
    }
    // mkdir honours the umask; set the mode we asked for on the folder we made.
    if (FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); fd)
        ::fchmod(fd.get(), static_cast<mode_t>(mode));
    return {};
}

Result<void> ensurePrivateDirectory(const fs::path& dir) {
    const auto notOurs = [&] { return unexpected(ioError("Soukromou složku nelze použít", dir, EPERM)); };
    struct stat st {};
    // Look before touching anything: a link, a file or another owner's
    // folder in its place is refused as it is.
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return unexpected(ioError("Složku nelze prověřit", dir, errno));
        if (auto made = ensureDirectory(dir, fs::perms::owner_all); !made) return made;
    }
    // From here the checks and the chmod work on the open descriptor, so they concern one and the
    // same folder even if the name is changed meanwhile. O_NOFOLLOW refuses a link put there after
    // the lstat.
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return notOurs();
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return notOurs();
    // 077 covers the group and other bits: 0755 leaves 055 and is narrowed to 0700, while 0700
    // leaves 0 and is not touched.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        return unexpected(ioError("Složku nelze uzavřít ostatním", dir, errno));
    return {};
}

// Readers see the old content or the new, never a mixture: the bytes go to a temporary file, are
// flushed, and then take the final name in one step. On an error before the rename the old file
// stays as it was.
Result<void> writeFileAtomically(const fs::path& file, std::string_view bytes, fs::perms mode) {
    auto dirOk = ensureDirectory(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    if (!dirOk) return dirOk;
    std::string name = ".";
    name += file.filename().string();
    name += ".XXXXXX";
    // The temporary file lies in the target's own folder because rename() cannot cross file
    // systems. For "a.json" the name is ".a.json." plus six characters, the pattern
    // sweepWriteLeftovers looks for.
    std::string tmpl = (file.parent_path() / name).string();
    // mkstemp fills in the X characters in place, so `tmpl` is the real name afterwards.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return unexpected(ioError("Dočasný soubor nelze vytvořit", file, errno));
    auto fail = [&](const char* what) {
        // errno is saved first, because close() and unlink() may overwrite it.
        int err = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        return unexpected(ioError(what, file, err));
    };
    // The mode is set while the file is still empty, so the content is never readable under other
    // permissions.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("Práva souboru nelze nastavit");
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write() may take fewer bytes than offered, so the loop advances by what was really
        // written.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Zápis souboru selhal");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Must precede the rename; otherwise a crash could leave the final name pointing at a file
    // whose data never reached the disk.
    if (::fsync(fd) != 0) return fail("Soubor nelze uložit na disk");
    // Not handled through fail(), which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return unexpected(ioError("Zavření souboru selhalo", file, err));
    }
    if (::rename(tmpl.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return unexpected(ioError("Soubor nelze uložit pod jeho jménem", file, err));
    }
    // Syncing the folder makes the rename itself durable. It is a best effort: the new file is
    // already in place, so a failure here is not reported.
    int dfd = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// Removes temporary files left by a writeFileAtomically that was cut off before its rename. It
// reports nothing, and whatever cannot be examined stays.
void sweepWriteLeftovers(const fs::path& file) {
    // A younger file may belong to a write still in progress in another process, so it is left
    // alone.
    constexpr auto kMinAge = std::chrono::minutes(5);
    const std::string prefix = "." + file.filename().string() + ".";
    const auto isLeftover = [&](const std::string& name) {
        // For "a.json", ".a.json.x7Kp2Q" matches, but ".a.json.bak" does not, having three
        // characters after the prefix instead of six.
        if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0) return false;
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    };
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isLeftover(it->path().filename().string())) continue;
        // Kept apart from `ec`, so trouble with one entry does not end the loop over the others.
        std::error_code entryError;
        // The link test is needed as well, since is_regular_file follows links and would accept
        // one that points to a file.
        if (it->is_symlink(entryError) || !it->is_regular_file(entryError)) continue;
        const auto modified = it->last_write_time(entryError);
        if (!entryError && now - modified > kMinAge) fs::remove(it->path(), entryError);
    }
}

// Returns the whole content or one of three kinds of error: missing, unreadable, or refused for
// being a link, not a regular file or too large.
Result<std::string> readFile(const fs::path& file, std::size_t maxBytes) {
    // Leaves room for the `maxBytes + 1` below, which would wrap to zero for SIZE_MAX.
    maxBytes = std::min(maxBytes, SIZE_MAX - 1);
    static const Logger log("cz.tarn.app", "files");
    const auto refuse = [&](const std::string& why) {
        log.error("Soubor nečten, ", why, ": ", file.string());
        return unexpected(Error{std::string(kFileRefused), "Soubor " + file.string() + " nelze přijmout: " + why});
    };
    // Only a missing file is "no file": one that is there but out of reach must not be taken for none.
    // ioError logs an unreadable file (with its path and the system's words), never a missing one.
    const auto failed = [&](const char* what, int err) {
        Error e = ioError(what, file, err);
        e.code = err == ENOENT || err == ENOTDIR ? kFileMissing : kFileUnreadable;
        return unexpected(std::move(e));
    };
    // The name of a descriptor this process holds (ConfinedFile::procPath) is a
    // link by nature, to a file already opened with care: followed, and checked as any.
    const bool ownDescriptor = file.native().starts_with("/proc/self/fd/");
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check after it
    // then refuses the FIFO.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (ownDescriptor ? 0 : O_NOFOLLOW)));
    if (!fd) {
        if (errno == ELOOP) return refuse("je to symbolický odkaz");
        return failed("Soubor nelze otevřít", errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed("Soubor nelze prověřit", errno);
    if (!S_ISREG(st.st_mode)) return refuse("není to obyčejný soubor");
    const auto tooLarge = [&] { return refuse("je větší než " + std::to_string(maxBytes) + " bajtů"); };
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return tooLarge();
    // The size may change while reading (and is 0 for some kernel files): the cap holds for what is read.
    std::string out;
    // The extra byte lets the end be noticed without growing: a 10-byte file gets 11 bytes of
    // room, the first read fills 10 and the next returns 0.
    out.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), maxBytes) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            // The buffer never exceeds maxBytes + 1, so filling it proves the file too large. With
            // a limit of 100, the 101st byte triggers this.
            if (out.size() > maxBytes) return tooLarge();
            out.resize(std::min(maxBytes + 1, std::max<std::size_t>(out.size() * 2, 4096)));
        }
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("Soubor nelze přečíst", errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// Takes ownership of `fd` and closes the one held before. It must not be given the descriptor it
// already holds, as that would be closed and then kept.
void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// Decodes %XX into raw bytes, so "a%20b" becomes "a b". A malformed escape sets `ok` to false and
// returns an empty string; an empty input is valid, so callers must look at `ok`.
std::string percentDecode(std::string_view s, bool& ok) {
    std::string out;
    ok = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            // Both digits must be present: in "a%2" the percent sign is at 1 and 1 + 2 reaches the
            // size of 3, so it is refused.
            if (i + 2 >= s.size()) {
                ok = false;
                return {};
            }
            int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi < 0 || lo < 0) {
                ok = false;
                return {};
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The part of `p` below `rootDir`, or none when `p` is not inside it. Both
// are absolute and lexically normal.
std::optional<fs::path> below(const fs::path& p, const fs::path& rootDir) {
    auto pi = p.begin();
    for (auto ri = rootDir.begin(); ri != rootDir.end(); ++ri) {
        if (ri->empty()) continue; // trailing separator
        // Comparing whole components rather than characters keeps /data/tarn-old from counting as
        // inside /data/tarn.
        if (pi == p.end() || *pi != *ri) return std::nullopt;
        ++pi;
    }
    // Stays empty when `p` is the root itself, which openBeneath understands as the folder behind
    // the descriptor.
    fs::path rest;
    for (; pi != p.end(); ++pi)
        if (!pi->empty()) rest /= *pi;
    return rest;
}

Error refusedPath() { return Error{"PATH", "Cesta leží mimo složky aplikace."}; }

Error openError(const fs::path& p, int err) {
    switch (err) {
    case EXDEV: // out from beneath the folder
    case ELOOP: // a link where none may be
        return refusedPath();
    // The caller named the path: what went wrong is enough here.
    case ENOENT: return Error{"PATH", "Soubor nebo složka neexistuje"};
    case ENOTDIR: return Error{"PATH", "Cesta nevede do složky"};
    case EISDIR: return Error{"PATH", "Cesta vede do složky, ne k souboru"};
    default: return systemError("PATH", "Soubor nelze otevřít", p, err, appPathsLog());
    }
}

std::atomic<bool> gStepwise{false}; // forced by tests or set once openat2 is missing

// Opens `rel` (lexically normal, no "..") beneath the folder `dirFd`,
// never following a link in the last component.
int openBeneath(int dirFd, const fs::path& rel, int flags, mode_t mode) {
    flags |= O_NOFOLLOW | O_CLOEXEC;
    // An empty path means the folder itself, so "." is opened. The flags for creating and
    // truncating are dropped, since they make no sense for a folder.
    if (rel.empty()) return ::openat(dirFd, ".", flags & ~(O_CREAT | O_TRUNC | O_NOFOLLOW), mode);
    if (!gStepwise.load()) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        // openat2 rejects a mode given without O_CREAT, where plain openat would ignore it.
        how.mode = (flags & O_CREAT) ? mode : 0;
        // The kernel refuses any step that would leave `dirFd`, whether by ".." or by a link, and
        // also /proc-style magic links. Ordinary links in the middle that stay beneath are still
        // followed here.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, dirFd, rel.c_str(), &how, sizeof how);
        // Only ENOSYS leads to the walk below. Any other failure is the answer and must not be
        // tried again by other means.
        if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
        gStepwise = true;
    }
    // One component at a time; a link anywhere is refused.
    FileDescriptor held;
    // `cur` borrows the caller's descriptor at first and later the one in `held`, so the caller's
    // is never closed here.
    int cur = dirFd;
    auto it = rel.begin();
    // Opens every component but the last: for a/b/c it enters a, then b, and leaves c for the
    // final openat with the caller's flags.
    for (auto next = std::next(it); next != rel.end(); it = next, ++next) {
        if (*it == "..") {
            errno = EXDEV;
            return -1;
        }
        int fd = ::openat(cur, it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        // The parent is closed only now, after its child has been opened through it.
        held.reset(fd);
        cur = fd;
    }
    if (*it == "..") {
        errno = EXDEV;
        return -1;
    }
    return ::openat(cur, it->c_str(), flags, mode);
}

// Creates the missing folders of `rel` beneath `rootFd`, each step resolved
// as openBeneath does; mkdirat never follows a link it meets.
Result<FileDescriptor> makeDirectoriesBeneath(int rootFd, const fs::path& rel, const fs::path& shown) {
    fs::path done;
    for (const auto& part : rel) {
        // For a/b the rounds see `done` as a and then a/b, with `parent` empty and then a; the
        // empty one stands for the root.
        fs::path parent = done;
        done /= part;
        FileDescriptor fd(openBeneath(rootFd, done, O_RDONLY | O_DIRECTORY, 0));
        if (fd) continue;
        if (errno != ENOENT) return unexpected(openError(shown, errno));
        FileDescriptor parentFd(openBeneath(rootFd, parent, O_RDONLY | O_DIRECTORY, 0));
        if (!parentFd) return unexpected(openError(shown, errno));
        // EEXIST is accepted because someone else may have made the folder meanwhile; the next
        // open checks what is really there.
        if (::mkdirat(parentFd.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
            return unexpected(openError(shown, errno));
    }
    FileDescriptor fd(openBeneath(rootFd, rel, O_RDONLY | O_DIRECTORY, 0));
    if (!fd) return unexpected(openError(shown, errno));
    return fd;
}

Result<fs::path> parseLocalPath(std::string_view input) {
    std::string raw(input);
    if (raw.rfind("file://", 0) == 0) {
        std::string rest = raw.substr(7);
        // Cuts nine characters and so keeps the slash: "localhost/a" becomes "/a". Any other host
        // leaves no leading slash and is refused.
        if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
        if (rest.empty() || rest[0] != '/') return unexpected(refusedPath());
        bool ok = false;
        raw = percentDecode(rest, ok);
        if (!ok) return unexpected(Error{"PATH", "Neplatná adresa souboru."});
    }
    // Checked after decoding, because "%00" can bring in a NUL, at which the system calls would
    // cut the path short.
    if (raw.empty() || raw[0] != '/' || raw.find('\0') != std::string::npos)
        return unexpected(Error{"PATH", "Cesta musí být absolutní."});
    // Resolves "." and ".." in the text alone; in an absolute path no ".." is left for below() to
    // stumble over.
    return fs::path(raw).lexically_normal();
}

// Blocking opens (a FIFO) are avoided; the flag is cleared once the file is
// known to be a regular one.
Result<FileDescriptor> regularFile(FileDescriptor fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return unexpected(Error{"PATH", "Není to obyčejný soubor"});
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

} // namespace

namespace detail {
// Forces the stepwise walk for the whole process while the object lives, and then restores the
// earlier value, so nested scopes work if they end in reverse order.
ScopedStepwiseResolution::ScopedStepwiseResolution() : previous_(gStepwise.exchange(true)) {}
ScopedStepwiseResolution::~ScopedStepwiseResolution() { gStepwise = previous_; }
} // namespace detail

// Opens a path only if it lies in one of the application's folders. The first root that contains
// it decides: an error there is returned and no other root is tried.
Result<ConfinedFile> openConfined(std::string_view input, ConfinedOpen how) {
    auto path = parseLocalPath(input);
    if (!path) return unexpected(path.error());
    const bool creating = how == ConfinedOpen::CreateDirectory || how == ConfinedOpen::CreateFile;

    std::vector<fs::path> roots{AppPaths::caches(), AppPaths::data()};
    // The group and temporary folders count as roots only if they can be made private; otherwise
    // paths in them are refused like any outside path.
    if (auto group = AppPaths::appGroup()) roots.push_back(*group);
    if (auto tmp = AppPaths::temporary()) roots.push_back(*tmp);
    for (const auto& r : roots) {
        // The roots are ours and may sit behind links of their own (TARN_HOME
        // in a linked folder): the path may name either form.
        std::error_code ec;
        fs::path literal = r.lexically_normal();
        fs::path resolved = fs::weakly_canonical(r, ec);
        std::optional<fs::path> rel = below(*path, literal);
        if (!rel && !ec) rel = below(*path, resolved);
        if (!rel) continue;
        // Only the creating modes make a missing root; reading from one that does not exist
        // reports an error and leaves the disk as it is.
        if (creating && !ensureDirectory(r)) return unexpected(openError(*path, EACCES));
        FileDescriptor rootFd(::open(r.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootFd) return unexpected(openError(*path, errno));

        FileDescriptor fd;
        switch (how) {
        case ConfinedOpen::Directory: fd.reset(openBeneath(rootFd.get(), *rel, O_RDONLY | O_DIRECTORY, 0)); break;
        case ConfinedOpen::CreateDirectory: {
            auto made = makeDirectoriesBeneath(rootFd.get(), *rel, *path);
            if (!made) return unexpected(made.error());
            fd = std::move(*made);
            break;
        }
        case ConfinedOpen::ReadFile: fd.reset(openBeneath(rootFd.get(), *rel, O_RDONLY | O_NONBLOCK, 0)); break;
        case ConfinedOpen::CreateFile:
            // An empty remainder is the root folder itself, which cannot be created as a file.
            if (rel->empty()) return unexpected(openError(*path, EISDIR));
            // An existing file is emptied at this point. O_NONBLOCK makes a FIFO without a reader
            // fail at once instead of blocking.
            fd.reset(openBeneath(rootFd.get(), *rel, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0600));
            break;
        }
        if (!fd) return unexpected(openError(*path, errno));
        if (how == ConfinedOpen::ReadFile || how == ConfinedOpen::CreateFile) {
            auto file = regularFile(std::move(fd));
            if (!file) return unexpected(file.error());
            fd = std::move(*file);
        }
        return ConfinedFile{*path, std::move(fd)};
    }
    return unexpected(refusedPath());
}

// Creates a new file directly in an open folder. The name must be a single component, so no slash
// or ".." can lead elsewhere, and O_EXCL refuses a name already taken, including by a link.
Result<FileDescriptor> createFileIn(const FileDescriptor& dir, std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return unexpected(Error{"PATH", "Neplatný název souboru."});
    std::string n(name);
    FileDescriptor fd(::openat(dir.get(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return unexpected(openError(n, errno));
    return fd;
}

} // namespace tarn

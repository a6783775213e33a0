#include "core/app_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

namespace tarn {

namespace {

fs::path envPath(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? fs::path(v) : fs::path();
}

fs::path homeDir() {
    fs::path h = envPath("HOME");
    return h.empty() ? fs::temp_directory_path() : h;
}

fs::path root(const char* specific, const char* underHome, const char* xdg, const char* xdgFallback,
              const char* leaf) {
    if (auto p = envPath(specific); !p.empty()) return p;
    if (auto p = envPath("TARN_HOME"); !p.empty()) return p / underHome;
    fs::path base = envPath(xdg);
    if (base.empty()) base = homeDir() / xdgFallback;
    return base / leaf;
}

fs::path executableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

Error ioError(const std::string& what, const fs::path& p, int err) {
    return Error{"IO", what + " " + p.string() + ": " + std::strerror(err)};
}

} // namespace

fs::path AppPaths::resources() {
    if (auto p = envPath("TARN_RESOURCES_DIR"); !p.empty()) return p;
    fs::path dir = executableDir();
    // Build tree: resources/ beside the program; installed: ../share/tarn.
    if (fs::exists(dir / "resources")) return dir / "resources";
    return dir.parent_path() / "share" / "tarn";
}

fs::path AppPaths::caches() { return root("TARN_CACHE_DIR", "cache", "XDG_CACHE_HOME", ".cache", "tarn"); }
fs::path AppPaths::data() { return root("TARN_DATA_DIR", "data", "XDG_DATA_HOME", ".local/share", "tarn"); }
fs::path AppPaths::config() { return root("TARN_CONFIG_DIR", "config", "XDG_CONFIG_HOME", ".config", "tarn"); }

fs::path AppPaths::temporary() {
    std::error_code ec;
    fs::path t = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : t;
}

Result<fs::path> AppPaths::appGroup() {
    fs::path dir = root("TARN_APP_GROUP_DIR", "group", "XDG_DATA_HOME", ".local/share", "group.cz.tarn.app");
    auto made = ensurePrivateDirectory(dir);
    if (!made) return unexpected(made.error());
    return dir;
}

Result<void> ensureDirectory(const fs::path& dir, fs::perms mode) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (!dir.parent_path().empty() && dir.parent_path() != dir) {
        auto parent = ensureDirectory(dir.parent_path(), fs::perms::owner_all);
        if (!parent) return parent;
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        return unexpected(ioError("nelze vytvořit složku", dir, errno));
    // mkdir honours the umask; set the mode we asked for.
    ::chmod(dir.c_str(), static_cast<mode_t>(mode));
    return {};
}

Result<void> ensurePrivateDirectory(const fs::path& dir) {
    if (auto made = ensureDirectory(dir, fs::perms::owner_all); !made) return made;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return unexpected(ioError("složka nepatří uživateli", dir, EPERM));
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return unexpected(ioError("složku nelze uzavřít ostatním", dir, errno));
    return {};
}

Result<void> writeFileAtomically(const fs::path& file, std::string_view bytes, fs::perms mode) {
    auto dirOk = ensureDirectory(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    if (!dirOk) return dirOk;
    std::string name = ".";
    name += file.filename().string();
    name += ".XXXXXX";
    std::string tmpl = (file.parent_path() / name).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return unexpected(ioError("nelze vytvořit dočasný soubor", file, errno));
    auto fail = [&](const char* what) {
        int err = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        return unexpected(ioError(what, file, err));
    };
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("nelze nastavit práva");
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("zápis selhal");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("fsync selhal");
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return unexpected(ioError("zavření selhalo", file, err));
    }
    if (::rename(tmpl.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return unexpected(ioError("přejmenování selhalo", file, err));
    }
    int dfd = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<std::string> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return unexpected(ioError("nelze otevřít", file, errno ? errno : ENOENT));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return unexpected(ioError("čtení selhalo", file, errno));
    return ss.str();
}

namespace {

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
            if (i + 2 >= s.size()) { ok = false; return {}; }
            int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi < 0 || lo < 0) { ok = false; return {}; }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool isInside(const fs::path& p, const fs::path& rootDir) {
    auto pi = p.begin();
    for (auto ri = rootDir.begin(); ri != rootDir.end(); ++ri, ++pi) {
        if (ri->empty()) continue; // trailing separator
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

} // namespace

Result<fs::path> confinePath(std::string_view input) {
    const Error refused{"PATH", "Cesta leží mimo složky aplikace."};
    std::string raw(input);
    if (raw.rfind("file://", 0) == 0) {
        std::string rest = raw.substr(7);
        if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
        if (rest.empty() || rest[0] != '/') return unexpected(refused);
        bool ok = false;
        raw = percentDecode(rest, ok);
        if (!ok) return unexpected(Error{"PATH", "Neplatná adresa souboru."});
    }
    if (raw.empty() || raw[0] != '/' || raw.find('\0') != std::string::npos)
        return unexpected(Error{"PATH", "Cesta musí být absolutní."});
    std::error_code ec;
    // weakly_canonical resolves symbolic links of the part that exists and ".." everywhere.
    fs::path resolved = fs::weakly_canonical(fs::path(raw), ec);
    if (ec) return unexpected(refused);
    std::array<fs::path, 4> roots{AppPaths::caches(), AppPaths::data(), AppPaths::temporary(), fs::path()};
    if (auto group = AppPaths::appGroup()) roots[3] = *group;
    for (const auto& r : roots) {
        if (r.empty()) continue;
        fs::path rr = fs::weakly_canonical(r, ec);
        if (ec) continue;
        if (isInside(resolved, rr)) return resolved;
    }
    return unexpected(refused);
}

} // namespace tarn

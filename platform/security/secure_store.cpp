#include "security/secure_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/app_paths.h"

namespace tarn::security {
namespace {

Error storeError(std::string message) { return Error{"SECURE_STORE", std::move(message)}; }

Error ioFailure(const char* what, std::string_view name, int err) {
    return storeError(std::string(what) + " " + std::string(name) + ": " + std::strerror(err));
}

} // namespace

SecureStore SecureStore::standard() { return SecureStore(AppPaths::data() / "secrets"); }

bool SecureStore::isValidName(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<std::optional<Bytes>> SecureStore::read(std::string_view name) const {
    if (!isValidName(name)) return unexpected(storeError("neplatný název položky"));
    FileDescriptor dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        if (errno == ENOENT) return std::optional<Bytes>{};
        return unexpected(ioFailure("nelze otevřít úložiště pro", name, errno));
    }
    const std::string item(name);
    FileDescriptor fd(::openat(dir.get(), item.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return std::optional<Bytes>{};
        return unexpected(ioFailure("nelze otevřít položku", name, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unexpected(ioFailure("nelze zjistit položku", name, errno));
    if (!S_ISREG(st.st_mode)) return unexpected(storeError("položka není soubor: " + item));
    Bytes out;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(ioFailure("čtení selhalo:", name, errno));
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return std::optional<Bytes>(std::move(out));
}

Result<void> SecureStore::write(std::string_view name, std::span<const std::uint8_t> bytes) const {
    if (!isValidName(name)) return unexpected(storeError("neplatný název položky"));
    auto dir = ensurePrivateDirectory(folder_);
    if (!dir) return dir;
    // The temporary file is new and the rename replaces a link rather than following it.
    return writeFileAtomically(folder_ / std::string(name),
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

Result<void> SecureStore::remove(std::string_view name) const {
    if (!isValidName(name)) return unexpected(storeError("neplatný název položky"));
    FileDescriptor dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        if (errno == ENOENT) return {};
        return unexpected(ioFailure("nelze otevřít úložiště pro", name, errno));
    }
    const std::string item(name);
    if (::unlinkat(dir.get(), item.c_str(), 0) != 0 && errno != ENOENT)
        return unexpected(ioFailure("nelze smazat položku", name, errno));
    return {};
}

} // namespace tarn::security

/*
 * Reads, writes and deletes named items as files under one folder. Each operation checks the name
 * first, because it becomes a path component, and then opens or prepares the folder. Reading and
 * removing work through a folder descriptor, while writing hands a full path to the atomic file
 * helper. For reading and removing, a missing folder counts the same as a missing item.
 */
#include "security/secure_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/app_paths.h"
#include "core/logger.h"
#include "core/system_error_text.h"

namespace tarn::security {
namespace {

const Logger& storeLog() {
    static const Logger log("cz.tarn.app", "secrets");
    return log;
}

Error storeError(std::string message) { return Error{"SECURE_STORE", std::move(message)}; }

// The item's name and the system's words go to the log, not into the message.
Error ioFailure(std::string_view what, const std::filesystem::path& folder, std::string_view name, int err) {
    return systemError("SECURE_STORE", what, folder / std::string(name), err, storeLog());
}

} // namespace

SecureStore SecureStore::standard() { return SecureStore(AppPaths::data() / "secrets"); }

bool SecureStore::isValidName(std::string_view name) {
    // The leading dot test also refuses "." and "..", and the character set below leaves out "/",
    // so an accepted name stays a single component inside the folder.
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
    // The descriptor pins the folder: openat() below resolves the item against it even if the path
    // is renamed or replaced meanwhile.
    FileDescriptor dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        if (errno == ENOENT) return std::optional<Bytes>{};
        return unexpected(ioFailure("úložiště nejde otevřít", folder_, name, errno));
    }
    const std::string item(name);
    // O_NONBLOCK keeps the open from waiting when the item is a FIFO without a writer; the S_ISREG
    // test below then turns it away.
    FileDescriptor fd(::openat(dir.get(), item.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return std::optional<Bytes>{};
        return unexpected(ioFailure("položku úložiště nejde otevřít", folder_, item, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return unexpected(ioFailure("položku úložiště nejde prověřit", folder_, item, errno));
    // A folder opens read-only without an error, so the type is checked on the open descriptor. No
    // errno belongs to this case, hence the direct log line instead of ioFailure().
    if (!S_ISREG(st.st_mode)) {
        storeLog().error("položka úložiště není soubor (", (folder_ / item).string(), ")");
        return unexpected(storeError("položka úložiště není soubor"));
    }
    Bytes out;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            // A signal that arrives before any data was read is not a failure, so the read is
            // repeated.
            if (errno == EINTR) continue;
            return unexpected(ioFailure("položku úložiště nejde přečíst", folder_, item, errno));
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
        return unexpected(ioFailure("úložiště nejde otevřít", folder_, name, errno));
    }
    const std::string item(name);
    // An item that is already gone counts as removed. With flags 0 a folder is reported as an
    // error, and a link is deleted itself, not its target.
    if (::unlinkat(dir.get(), item.c_str(), 0) != 0 && errno != ENOENT)
        return unexpected(ioFailure("položku úložiště nejde smazat", folder_, item, errno));
    return {};
}

} // namespace tarn::security

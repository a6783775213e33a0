/*
 * Ties a per-user exclusive lock to an open file descriptor owned by an InstanceLock object.
 * tryAcquire opens and checks the file, then asks for the lock without waiting. It gives one of
 * three answers: a lock, an empty optional when the lock is taken, or an error. Moving hands the
 * descriptor on, and the last owner closes it.
 */
#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarn::shell {

Result<std::optional<InstanceLock>> InstanceLock::tryAcquire(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return unexpected(
            Error{"ERR_INSTANCE_LOCK", std::string("Zámek běžící aplikace nelze otevřít: ") + std::strerror(errno)});
    struct stat st {};
    // Checking the open descriptor rather than the path means the file examined is the very one
    // that gets locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return unexpected(Error{"ERR_INSTANCE_LOCK", "Zámek běžící aplikace není soubor tohoto uživatele."});
    }
    // flock, not fcntl: it also excludes a second open of the file in the same process.
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return std::optional<InstanceLock>(InstanceLock(fd));
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<InstanceLock>();
    return unexpected(
        Error{"ERR_INSTANCE_LOCK", std::string("Zámek běžící aplikace nelze získat: ") + std::strerror(err)});
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    // A self-move would otherwise close the descriptor it is meant to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // -1 marks the source as empty, so its destructor closes nothing.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_); // releases the lock
}

std::filesystem::path instanceLockPath(const std::filesystem::path& socket) {
    return socket.parent_path() / "instance.lock";
}

} // namespace tarn::shell

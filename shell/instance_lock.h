#pragma once
// Whether a Tarn already runs for this user: the running instance holds a
// lock on a file in its private socket folder for as long as it lives. The
// kernel drops the lock when the process ends, however it ends, so the
// answer never depends on how quickly the other instance replies.
#include <filesystem>
#include <optional>

#include "core/expected.h"

namespace tarn::shell {

class InstanceLock {
public:
    // Takes the lock on `file` (created 0600; a symbolic link is refused).
    // None while another process holds it; an error when the file cannot be opened.
    static Result<std::optional<InstanceLock>> tryAcquire(const std::filesystem::path& file);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The lock file beside the instance socket.
std::filesystem::path instanceLockPath(const std::filesystem::path& socket);

} // namespace tarn::shell

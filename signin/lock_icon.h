#pragma once
// The lock's icon: fetched only over https (http only on loopback), with a
// 2xx answer and a byte cap, rendered to a 528 × 528 PNG, shown and kept in
// the data folder as "tarn-app-lock-icon.png".
#include <QImage>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/expected.h"

namespace tarn {
class ThreadPool;
} // namespace tarn

namespace tarn::signin {

inline constexpr int kLockIconPixels = 528; // 264 points at scale 2
inline constexpr std::size_t kLockIconMaxBytes = std::size_t{8} << 20;

// https anywhere; http only to 127.0.0.1, ::1 or localhost; nothing else.
bool lockIconAddressAllowed(const std::string& uri);
// The body of a 2xx answer, at most maxBytes; no redirects are followed.
Expected<std::string, std::string> fetchLockIconBytes(const std::string& uri, std::size_t maxBytes = kLockIconMaxBytes);
// Decoded and stretched to the square; none when the bytes are no image.
std::optional<QImage> renderLockIcon(const std::string& bytes);
// "tarn-app-lock-icon.png" in the data folder.
std::filesystem::path lockIconFile();
std::optional<QImage> loadStoredLockIcon(const std::filesystem::path& file);

// Downloads on a thread of its own; a good icon goes to `show` on the main
// thread and into the file. Failures are silent and change nothing.
class LockIconFetcher {
public:
    LockIconFetcher(std::filesystem::path file, std::function<void(const QImage&)> show);
    ~LockIconFetcher();
    void fetch(const std::string& uri);

private:
    std::filesystem::path file_;
    std::function<void(const QImage&)> show_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<ThreadPool> worker_;
};

} // namespace tarn::signin

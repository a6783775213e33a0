#pragma once
// FFmpeg says something on standard error about every damaged frame it meets.
// Its log belongs to the whole process: once routed, every FFmpeg message goes
// to ours at debug level, at most kLvFFmpegLogLines of them in each window of
// kLvFFmpegLogWindowNanos; the next line written counts those left out.
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarn::liveview {

inline constexpr std::size_t kLvFFmpegLogLines = 20;
inline constexpr std::uint64_t kLvFFmpegLogWindowNanos = 10'000'000'000ULL;

// Idempotent; from any thread.
void lvRouteFFmpegLog();

// Starts a fresh window now. Tests that share a process with other FFmpeg
// users call it so lines written before them don't spend their budget.
void lvRestartFFmpegLogWindow();

// A fixed window's line budget on the caller's clock.
class LvLogRateLimit {
public:
    LvLogRateLimit(std::size_t lines, std::uint64_t windowNanos) : lines_(lines), window_(windowNanos) {}
    // Whether a line at `now` may be written; if so, `leftOut` is how many were
    // refused since the last one written.
    bool admit(std::uint64_t now, std::size_t& leftOut);
    // A new window from `now`; lines refused so far are still counted.
    void restart(std::uint64_t now);

private:
    std::mutex mutex_;
    const std::size_t lines_;
    const std::uint64_t window_;
    std::uint64_t windowStart_ = 0;
    bool started_ = false;
    std::size_t used_ = 0;
    std::size_t refused_ = 0;
};

} // namespace tarn::liveview

/*
 * Reads time through two replaceable callables and supplies the real ones, clock_gettime for
 * monotonic nanoseconds and system_clock for wall seconds; the two conversions round in different
 * ways.
 */
#include "transport/lv_clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace tarn::liveview {

// Floor keeps 12.9 at 12, so a second is never reported before it has begun.
std::int64_t LvClock::unixSeconds() const { return static_cast<std::int64_t>(std::floor(wallSeconds())); }

double LvClock::unixMillis() const { return std::round(wallSeconds() * 1000.0); }

LvClock LvClock::system() {
    LvClock clock;
    clock.monotonicNanos = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
    };
    clock.wallSeconds = [] {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration<double>(since).count();
    };
    return clock;
}

} // namespace tarn::liveview

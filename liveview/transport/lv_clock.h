#pragma once
// The two clocks the hub, the client and the frame bus read: monotonic
// nanoseconds that stop while the machine sleeps (CLOCK_MONOTONIC), and the
// wall clock in seconds since 1970. Tests put a manual clock in their place.
#include <cstdint>
#include <functional>

namespace tarn::liveview {

struct LvClock {
    std::function<std::uint64_t()> monotonicNanos;
    std::function<double()> wallSeconds;

    std::uint64_t nanos() const { return monotonicNanos(); }
    // Whole seconds since 1970, truncated: pass times.
    std::int64_t unixSeconds() const;
    // Milliseconds since 1970, rounded to a whole number.
    double unixMillis() const;

    static LvClock system();
};

} // namespace tarn::liveview

#pragma once
// Tests only: an LvClock whose time is set by hand, or that follows a VirtualClock.
#include <atomic>
#include <cstdint>

#include "core/scheduler.h"
#include "transport/lv_clock.h"

namespace tarn::liveview {

struct LvManualClock {
    std::atomic<std::uint64_t> nanos{1'000'000'000};
    double wall = 1'800'000'000.0;

    LvClock clock() {
        LvClock c;
        c.monotonicNanos = [this] { return nanos.load(); };
        c.wallSeconds = [this] { return wall + static_cast<double>(nanos.load()) / 1e9; };
        return c;
    }
};

// Monotonic time is the virtual clock's seconds (from a non-zero start); wall time is `wallBase` plus them.
inline LvClock lvVirtualClock(const VirtualClock& virtualClock, double wallBase = 1'800'000'000.0) {
    LvClock c;
    c.monotonicNanos = [&virtualClock] {
        return static_cast<std::uint64_t>((virtualClock.now() + 1000.0) * 1e9 + 0.5);
    };
    c.wallSeconds = [&virtualClock, wallBase] { return wallBase + virtualClock.now(); };
    return c;
}

} // namespace tarn::liveview

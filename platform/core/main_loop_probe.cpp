/*
 * Takes the lateness of a repeating main-queue task as the time the queue was blocked.
 */
#include "core/main_loop_probe.h"

#include <algorithm>

#include "core/scheduler.h"

namespace tarn {

MainLoopProbe::MainLoopProbe(double periodSec) : period_(periodSec), last_(mainQueue().now()) {
    timer_ = repeatOnMain(period_, [this] {
        longest_ = std::max(longest_, sinceLastMs());
        last_ = mainQueue().now();
    });
}

// With a period of 0.005 s, a gap of 0.030 s counts as 25 ms; a gap shorter than the period counts
// as 0.
double MainLoopProbe::sinceLastMs() const { return std::max(0.0, (mainQueue().now() - last_ - period_) * 1000); }

double MainLoopProbe::longestBlockMs() const { return std::max(longest_, sinceLastMs()); }

void MainLoopProbe::reset() {
    longest_ = 0;
    last_ = mainQueue().now();
}

} // namespace tarn

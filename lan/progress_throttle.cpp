#include "lan/progress_throttle.h"

namespace tarn::lan {

bool ProgressThrottle::pass(std::int64_t bytes, std::int64_t total, std::uint64_t nowNs) {
    bool last = total > 0 && bytes >= total;
    // Tracked apart from lastNs_ so a clock that starts near 0 still lets the first report through.
    bool spaced = !any_ || nowNs - lastNs_ >= kSpacingNs;
    if (!last && !spaced) return false;
    lastNs_ = nowNs;
    any_ = true;
    return true;
}

} // namespace tarn::lan

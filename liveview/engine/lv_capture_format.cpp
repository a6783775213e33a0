/*
 * Ranks camera formats by pixel count within size and rate limits, and derives a frame rate from a
 * format's ranges, without keeping any state.
 */
#include "engine/lv_capture_format.h"

#include <algorithm>

namespace tarn::liveview {

namespace {
double captureMaxRate(const LvCaptureFormat& f) {
    double best = 0;
    for (const auto& r : f.ranges) best = std::max(best, r.maxFps);
    return best;
}
} // namespace

std::optional<std::size_t> lvBestCaptureFormat(const std::vector<LvCaptureFormat>& formats) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const auto& f = formats[i];
        // Comparing sides by length lets a portrait 1080 × 1920 format pass too.
        const int longer = std::max(f.width, f.height);
        const int shorter = std::min(f.width, f.height);
        if (shorter < 1 || longer > 1920 || shorter > 1080) continue;
        // Admits rates slightly under 25 but not 24; a format without ranges counts as 0 and drops
        // out.
        if (captureMaxRate(f) < 24.9) continue;
        if (!best) {
            best = i;
            continue;
        }
        const auto& b = formats[*best];
        const long long pixels = static_cast<long long>(f.width) * f.height;
        const long long bestPixels = static_cast<long long>(b.width) * b.height;
        // On a full tie the earlier format stays.
        if (pixels > bestPixels || (pixels == bestPixels && captureMaxRate(f) > captureMaxRate(b))) best = i;
    }
    return best;
}

// Each target is tried against all ranges before the next: 15–25 gives 25. Otherwise the highest
// maximum counts, capped at 30: 5–15 gives 15, 50–60 gives 30.
double lvCaptureFrameRate(const std::vector<LvFrameRateRange>& ranges) {
    for (const double target : {30.0, 25.0, 24.0})
        for (const auto& r : ranges)
            if (r.minFps <= target && r.maxFps >= target) return target;
    if (ranges.empty()) return 30;
    double best = 0;
    for (const auto& r : ranges) best = std::max(best, r.maxFps);
    return std::min(best, 30.0);
}

} // namespace tarn::liveview

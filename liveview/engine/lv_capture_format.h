#pragma once
// Which of a camera's formats the live view captures, and at what rate:
// the largest format within 1920 × 1080 that reaches about 25 frames per
// second, then 30, 25 or 24 frames per second where the format allows one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarn::liveview {

struct LvFrameRateRange {
    double minFps = 0;
    double maxFps = 0;
};

struct LvCaptureFormat {
    std::uint32_t fourcc = 0; // the device's pixel format
    int width = 0;
    int height = 0;
    std::vector<LvFrameRateRange> ranges;
};

// Index of the chosen format; none when no format qualifies.
std::optional<std::size_t> lvBestCaptureFormat(const std::vector<LvCaptureFormat>& formats);

double lvCaptureFrameRate(const std::vector<LvFrameRateRange>& ranges);

} // namespace tarn::liveview

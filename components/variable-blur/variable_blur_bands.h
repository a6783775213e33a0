#pragma once
// The variable blur's numbers: the strength from the radius and the eight
// layers' fade bands from smoothstep over the fade range. No Qt.
#include <array>
#include <optional>

namespace tarn::components {

inline constexpr int kBlurLayers = 8;
inline constexpr double kBlurMaskAlpha = 0.35;

// One layer's mask, in fractions of the height from the top: alpha α down
// to `a`, fading to nothing at `b`.
struct BlurBand {
    double a = 0;
    double b = 0;
};

// maxBlurRadius / (2√2) / 30, clamped to 0…1; not a number gives 0.
double blurFraction(double maxBlurRadius);
// The eight bands, bottom-most layer first. A fadeEnd that is not a number
// gives none: no layer shows, rather than masks of NaN.
std::optional<std::array<BlurBand, kBlurLayers>> blurBands(double fadeStart, double fadeEnd);
// How much of the blurred picture shows at height fraction `y`: the eight
// layers of alpha α stacked over each other.
double blurCoverage(const std::array<BlurBand, kBlurLayers>& bands, double y);

} // namespace tarn::components

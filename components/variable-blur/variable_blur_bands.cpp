/*
 * Does the arithmetic of the blur: a strength from the radius, adjoining bands from the fade
 * range, and one coverage per height from all bands together, by which the widget scales each row.
 */
#include "variable-blur/variable_blur_bands.h"

#include <algorithm>
#include <cmath>

namespace tarn::components {
namespace {

double blurSmoothstep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

} // namespace

double blurFraction(double maxBlurRadius) {
    if (std::isnan(maxBlurRadius)) return 0;
    // Radius 20 gives about 0.2357; from about 84.85 on the result stays 1.
    return std::clamp(maxBlurRadius / 2.8284271247461903 / 30.0, 0.0, 1.0);
}

std::optional<std::array<BlurBand, kBlurLayers>> blurBands(double fadeStart, double fadeEnd) {
    if (std::isnan(fadeEnd)) return std::nullopt;
    const double s = std::isnan(fadeStart) ? 1.0 : std::clamp(fadeStart, 0.0, 1.0);
    // The end stays at least 0.001 past the start: 0.8 and 0.5 become 0.8 and 0.801.
    const double e = std::max(std::min(fadeEnd, 1.0), s + 0.001);
    const double span = e - s;
    std::array<BlurBand, kBlurLayers> bands{};
    for (int i = 0; i < kBlurLayers; ++i) {
        const double a = s + span * blurSmoothstep(i * 0.125);
        const double b = s + span * blurSmoothstep((i + 1) * 0.125);
        // The minimum width keeps blurCoverage() from dividing by zero.
        bands[static_cast<std::size_t>(i)] = {a, std::max(b, a + 0.001)};
    }
    return bands;
}

double blurCoverage(const std::array<BlurBand, kBlurLayers>& bands, double y) {
    double clear = 1;
    for (const auto& band : bands) {
        double m = 1;
        if (y >= band.b)
            m = 0;
        else if (y > band.a)
            m = (band.b - y) / (band.b - band.a);
        // Each layer leaves 1 - 0.35 * m of what was still clear, so eight full layers cover 1 -
        // 0.65^8, about 0.968.
        clear *= 1 - kBlurMaskAlpha * m;
    }
    return 1 - clear;
}

} // namespace tarn::components

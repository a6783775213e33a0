/*
 * Stateless formulas that turn environment values into radiance, brightness and flash strength,
 * with floors on the divisors and fallbacks for absent inputs.
 */
#include "wire/env_readers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn {

float sunDiskRadiance(float angularRadiusDeg, float sunLux) {
    double diameterDeg = std::max(2.0 * angularRadiusDeg, 0.5);
    double r = diameterDeg / 2.0 * std::numbers::pi / 180.0;
    // At the smallest diameter, 0.5°, one lux gives about 27.2, so the cap of 24 is reached from
    // roughly 0.88 lux.
    double radiance = sunLux * 0.0016276041 / std::max(std::numbers::pi * r * r, 1e-9);
    return static_cast<float>(std::min(radiance, 24.0));
}

float skyBrightness(const NativeEnv& env, std::optional<float> domeMeanLuminance) {
    if (domeMeanLuminance && *domeMeanLuminance > 0) return env.skyScale.value_or(1.0f) * *domeMeanLuminance;
    return env.iblRadiance ? *env.iblRadiance * 1.086f : 0.0f;
}

float lightningFlashIntensity(const NativeLightning& lightning, double t) {
    double d = std::max(lightning.flashMs / 1000.0, 0.01);
    double best = 0;
    for (float start : lightning.flashesSec) {
        double since = t - start;
        // With flashMs 200, d is 0.2; 0.1 s after a start this gives exp(-1.5), about 0.22. At the
        // end of the flash it is still about 0.05, then drops to 0.
        if (since >= 0 && since <= d) best = std::max(best, std::exp(-3.0 * since / d));
    }
    return static_cast<float>(best);
}

} // namespace tarn

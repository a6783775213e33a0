#pragma once
// Formulas with which the renderer reads the environment records, kept
// beside the records so that every reader agrees on them.
#include <optional>

#include "wire/environment.h"

namespace tarn {

// Radiance of the drawn sun disk: diameter D = max(2·angularRadiusDeg, 0.5)°,
// r = D/2 in radians, lux × 0.0016276041 / max(π·r², 1e-9), at most 24.
float sunDiskRadiance(float angularRadiusDeg, float sunLux);

// Brightness of the sky that tints fog and the default precipitation:
// skyScale (1 when absent) × the sky texture's upper-hemisphere mean
// luminance when the sky dome is in use and that mean is positive (pass the
// mean only then), otherwise iblRadiance × 1.086, or 0 without iblRadiance.
float skyBrightness(const NativeEnv& env, std::optional<float> domeMeanLuminance);

// Flash intensity at clock time t: the largest exp(−3·(t − tᵢ)/d) over the
// flashes with 0 ≤ t − tᵢ ≤ d, d = max(flashMs / 1000, 0.01) s; 0 between
// flashes. Flashes play only while the environment's clock runs.
float lightningFlashIntensity(const NativeLightning& lightning, double t);

} // namespace tarn

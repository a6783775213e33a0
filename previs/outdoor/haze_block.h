#pragma once
// The stage haze as the fog kernels read it: 70 groups of four floats that
// follow the interior volumes in the clip array.
#include <array>
#include <optional>
#include <vector>

#include "outdoor/fog.h"
#include "wire/haze.h"

namespace tarn::HazeBlock {

inline constexpr int kEntries = 70;
inline constexpr int kMaxBeams = 8;
inline constexpr int kLights = 7; // first beam entry, within the block
inline constexpr int kCurve = 63; // the tone curve, within the block
inline constexpr int kCookieTiles = 7;
// More base samples along a beam only slow the frame; the wire allows far more.
inline constexpr int kMaxSteps = 64;

// Full-resolution form: no half-resolution result, its size 1 x 1.
std::vector<Float4> uniforms(const NativeHaze& haze, std::optional<float> hazeLinear);

// Position of a cookie name among the patterns, -1 for none.
int cookieIndex(const std::optional<std::string>& name);

} // namespace tarn::HazeBlock

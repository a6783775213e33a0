#pragma once
// Bounds on values that arrive from JavaScript without a limit of their own.
// A value over a bound is a reading error for the record that holds it (a
// lenient list drops that record); it never reaches an allocation or a loop.
#include <cstddef>
#include <cstdint>

namespace tarn {

// Still capture size, the same bound exports have.
inline constexpr std::int64_t kCaptureMinSide = 1;
inline constexpr std::int64_t kCaptureMaxSide = 8192;
// Base samples along a haze beam.
inline constexpr std::int64_t kHazeMaxSteps = 256;
// Segments around a generated sphere.
inline constexpr std::int64_t kSphereMaxSegments = 1024;
// Levels of a context menu, the top level counting as one.
inline constexpr int kMenuMaxDepth = 32;
// Generous list bounds that keep memory and per-frame loops in check.
inline constexpr std::size_t kMaxPolygonPoints = 4096;
inline constexpr std::size_t kMaxOpenings = 256;
inline constexpr std::size_t kMaxLightningFlashes = 4096;
inline constexpr std::size_t kMaxNodeListItems = 10000;

} // namespace tarn

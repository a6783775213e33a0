#pragma once
// Weather fog: exponential height fog with its optical depth in closed form,
// interior volumes it leaves clear, and the parameter block its kernels read
// (shared with the stage haze, which is composited in the same pass).
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "wire/haze.h"

namespace tarn {

using Float4 = std::array<float, 4>;

struct FogSpec {
    float extinction = 0; // per metre at and below the base; not above 0: no fog
    float baseHeightM = 0;
    float heightFalloffM = 0;
    std::array<float, 3> color{};    // Rec.709; display-referred as the outdoor state builds it
    std::vector<float> interiorClip; // six values a box: min xyz, max xyz
    std::array<float, 3> linearColor{};
    std::optional<NativeHaze> haze;
    std::optional<float> hazeLinear; // present: the haze composited linearly with this gain

    // Floats by value, so a NaN never equals.
    bool operator==(const FogSpec&) const = default;

    // For a pass over a scene-linear image exposed by 2^exposure.
    FogSpec exposed(float exposure) const;
    // One of the first eight beams names a known cookie pattern.
    bool hasBeamCookies() const;
};

// `FogParams` in the kernel text: 144 bytes, groups of four floats.
struct FogGpuParams {
    std::array<float, 16> camWorld{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // camera to world
    Float4 proj{1, 1, 0, -1};                                                       // 1/P00, 1/P11, P22, P23
    Float4 proj2{0.05f, 1, 1, 0};          // P32, depth scale x, y, encode sRGB
    Float4 fog{0, 0, 200, 0};              // sigma, base, falloff, interior volumes
    Float4 color{0.5f, 0.5f, 0.5f, 10000}; // Display P3, sky distance
    Float4 haze{0, 0, 0, 0};               // haze on, cookie atlas in use

    struct Built;
    // The block and clip array for a render with the caller's own camera.
    static Built make(const FogSpec& spec, int width, int height, bool encodeSRGB,
                      const std::array<float, 16>& cameraToWorld, float fovDeg);
    // For a frame of the renderer (rows bottom first) with its projection matrix (column-major).
    static Built forFrame(const FogSpec& spec, const std::array<float, 16>& projection, int depthWidth, int depthHeight,
                          int outWidth, int outHeight, const std::array<float, 16>& cameraToWorld);
};
static_assert(sizeof(FogGpuParams) == 144);

struct FogGpuParams::Built {
    FogGpuParams params;
    std::vector<Float4> clip; // never empty; 102 entries when the haze is on
};

namespace FogMath {

inline constexpr float kFarM = 1000.0f;
inline constexpr float kSkyM = 10000.0f;
inline constexpr int kMaxClipBoxes = 16;
inline constexpr int kHazeBase = 32;      // index of the haze block in the clip array
inline constexpr int kClipWithHaze = 102; // entries of a clip array that carries the haze

using Box = std::pair<Float4, Float4>;
// Groups of six values into (min, max), w = 0; a trailing partial group is
// ignored and at most 16 boxes are read.
std::vector<Box> packClipBoxes(const std::optional<std::vector<float>>& values);
// min, max, min, max ... of the first 16; an empty input gives one zero entry.
std::vector<Float4> packClipPairs(const std::vector<Box>& boxes);

// Transmittance between eye and q through the height fog.
float fogT(const std::array<float, 3>& eye, const std::array<float, 3>& q, float sigma, float base, float falloff);

// The haze is composited only with a finite extinction above 0 and a six-value box.
bool hazeUsable(const NativeHaze& haze);

} // namespace FogMath
} // namespace tarn

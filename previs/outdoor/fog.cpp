/*
 * Turns a FogSpec into the parameter block and clip array the fog kernels read, and computes the
 * height fog's transmittance on the CPU with the same steps as the kernel text. make and forFrame
 * differ in the projection terms they write; both then go through fogFillShared for fog, colour,
 * interior boxes and haze. The clip array holds min/max pairs, padded to 32 entries and followed
 * by the haze block when a usable haze is present.
 */
#include "outdoor/fog.h"

#include <algorithm>
#include <cmath>

#include "outdoor/haze_block.h"
#include "post/slog3_math.h"

namespace tarn {

namespace {

constexpr float kFogPi = 3.1415925f;

std::array<float, 3> fogToP3(const std::array<float, 3>& c) {
    const auto& m = SLog3Math::rec709ToDisplayP3();
    std::array<float, 3> out{};
    // The matrix is read row by row. Nothing is clamped, so linear values above 1 pass through.
    for (int r = 0; r < 3; ++r)
        out[r] = static_cast<float>(m[r * 3] * c[0] + m[r * 3 + 1] * c[1] + m[r * 3 + 2] * c[2]);
    return out;
}

// Steps shared by both builders: volumes, fog terms, colour and the haze.
void fogFillShared(const FogSpec& spec, FogGpuParams::Built& b) {
    const auto boxes = FogMath::packClipBoxes(spec.interiorClip);
    const float sigma = spec.extinction >= 0 ? spec.extinction : 0.0f; // NaN fails the test too
    // std::max(NaN, 0.001f) would return the NaN, so it is caught first.
    const float falloff = std::isnan(spec.heightFalloffM) ? 0.001f : std::max(spec.heightFalloffM, 0.001f);
    b.params.fog = {sigma, spec.baseHeightM, falloff, static_cast<float>(boxes.size())};
    const auto p3 = fogToP3(spec.color);
    b.params.color = {p3[0], p3[1], p3[2], FogMath::kSkyM};
    b.clip = FogMath::packClipPairs(boxes);
    if (spec.haze && FogMath::hazeUsable(*spec.haze)) {
        b.params.haze = {1, spec.hasBeamCookies() ? 1.0f : 0.0f, 0, 0};
        // At most 32 entries come before, so this pads and does not cut: two boxes fill 0 to 3,
        // and 4 to 31 become zero.
        b.clip.resize(FogMath::kHazeBase, Float4{});
        const auto block = HazeBlock::uniforms(*spec.haze, spec.hazeLinear);
        b.clip.insert(b.clip.end(), block.begin(), block.end());
    }
}

} // namespace

FogSpec FogSpec::exposed(float exposure) const {
    FogSpec out = *this;
    // One stop gives 2^-1 = 0.5. linearColor itself is kept, so a second call does not compound
    // the gain.
    const float gain = std::exp2(-exposure);
    for (int i = 0; i < 3; ++i) out.color[i] = linearColor[i] * gain;
    out.hazeLinear = gain;
    return out;
}

bool FogSpec::hasBeamCookies() const {
    if (!haze) return false;
    const std::size_t n = std::min<std::size_t>(haze->beams.size(), HazeBlock::kMaxBeams);
    for (std::size_t i = 0; i < n; ++i)
        if (HazeBlock::cookieIndex(haze->beams[i].cookie) >= 0) return true;
    return false;
}

FogGpuParams::Built FogGpuParams::make(const FogSpec& spec, int width, int height, bool encodeSRGB,
                                       const std::array<float, 16>& cameraToWorld, float fovDeg) {
    Built b;
    // Tangent of half the vertical angle: 90 degrees gives 1, and at 1920x1080 proj.x is then
    // 1.78.
    const float t = std::tan(fovDeg * kFogPi / 360.0f);
    b.params.proj = {t * static_cast<float>(width) / static_cast<float>(std::max(height, 1)), t, 0, -1};
    // With proj z = 0 and w = -1 the kernel's depth is 0.05 / d: 0.01 reads as 5 m and 0 as far.
    b.params.proj2 = {0.05f, 1, 1, encodeSRGB ? 1.0f : 0.0f};
    fogFillShared(spec, b);
    b.params.camWorld = cameraToWorld;
    return b;
}

FogGpuParams::Built FogGpuParams::forFrame(const FogSpec& spec, const std::array<float, 16>& p, int depthWidth,
                                           int depthHeight, int outWidth, int outHeight,
                                           const std::array<float, 16>& cameraToWorld) {
    Built b;
    const auto at = [&](int col, int row) {
        return p[static_cast<std::size_t>(col) * 4 + static_cast<std::size_t>(row)];
    };
    // The renderer's frames are stored bottom row first (GL): a negative y
    // scale turns the kernels' top-first rows back.
    b.params.proj = {1.0f / std::max(at(0, 0), 1e-6f), -1.0f / std::max(at(1, 1), 1e-6f), at(2, 2), at(2, 3)};
    // A 960-wide depth under a 1920-wide output gives a scale of 0.5.
    b.params.proj2 = {at(3, 2), static_cast<float>(depthWidth) / static_cast<float>(std::max(outWidth, 1)),
                      static_cast<float>(depthHeight) / static_cast<float>(std::max(outHeight, 1)), 0};
    fogFillShared(spec, b);
    b.params.camWorld = cameraToWorld;
    return b;
}

namespace FogMath {

std::vector<Box> packClipBoxes(const std::optional<std::vector<float>>& values) {
    std::vector<Box> boxes;
    if (!values) return boxes;
    for (std::size_t i = 0; i + 6 <= values->size() && boxes.size() < kMaxClipBoxes; i += 6) {
        const auto& v = *values;
        boxes.push_back({{v[i], v[i + 1], v[i + 2], 0}, {v[i + 3], v[i + 4], v[i + 5], 0}});
    }
    return boxes;
}

std::vector<Float4> packClipPairs(const std::vector<Box>& boxes) {
    std::vector<Float4> out;
    for (std::size_t i = 0; i < boxes.size() && i < kMaxClipBoxes; ++i) {
        out.push_back({boxes[i].first[0], boxes[i].first[1], boxes[i].first[2], 0});
        out.push_back({boxes[i].second[0], boxes[i].second[1], boxes[i].second[2], 0});
    }
    if (out.empty()) out.push_back(Float4{});
    return out;
}

float fogT(const std::array<float, 3>& eye, const std::array<float, 3>& q, float sigma, float b, float falloff) {
    const float dx = q[0] - eye[0], dy = q[1] - eye[1], dz = q[2] - eye[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The negated tests also catch NaN.
    if (!(d > 0) || !(sigma > 0)) return 1;
    const float h = std::max(0.001f, falloff);
    const float lo = std::min(eye[1], q[1]), hi = std::max(eye[1], q[1]);
    float sum = 0;
    if (lo <= b) {
        const float top = std::min(hi, b);
        const float frac = hi > lo ? (top - lo) / (hi - lo) : 1.0f;
        sum += sigma * d * frac;
    }
    // Example: straight up from 0 to 10 with b = 5, falloff 5 and sigma 0.02. The lower half adds
    // 0.1, the upper 0.02 * 5 * (1 - 1/e) = 0.063, so the result is exp(-0.163) = 0.85.
    if (hi > b) {
        const float bot = std::max(lo, b);
        const float frac = hi > lo ? (hi - bot) / (hi - lo) : 1.0f;
        const float seg = d * frac;
        const float dh = hi - bot;
        // A nearly level segment would divide by a height close to zero, so the density at its
        // foot is used.
        if (dh < 1e-6f)
            sum += sigma * seg * std::exp(-(bot - b) / h);
        else
            sum += sigma * seg * h * (std::exp(-(bot - b) / h) - std::exp(-(hi - b) / h)) / dh;
    }
    return std::exp(-sum);
}

bool hazeUsable(const NativeHaze& haze) {
    return std::isfinite(haze.extinction) && haze.extinction > 0 && haze.box.size() == 6;
}

} // namespace FogMath
} // namespace tarn

#pragma once
// Shared by the look chain's tests: one GPU device for the test program, half
// floats, and moving small images to and from textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/device.h"
#include "post/camera_post_reference.h"
#include "post/scope_math.h"

namespace tarn::posttest {

// Round to nearest even; keeps infinities and NaN.
inline std::uint16_t toHalf(float f) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t absx = x & 0x7fffffffu;
    if (absx >= 0x7f800000u) return static_cast<std::uint16_t>(sign | (absx > 0x7f800000u ? 0x7e00u : 0x7c00u));
    if (absx >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u); // rounds past 65504
    if (absx < 0x38800000u) {                                                   // subnormal half
        const float scaled = std::bit_cast<float>(absx) * 16777216.0f;          // 2^24
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(std::nearbyint(scaled)));
    }
    std::uint32_t mant = absx & 0x7fffffu;
    std::uint32_t exp = (absx >> 23) - 112;
    std::uint32_t half = (exp << 10) | (mant >> 13);
    const std::uint32_t rest = mant & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

// A LUT of half-float words as the reference reads it.
inline CameraPostReference::Lut referenceLut(const std::vector<std::uint16_t>& words, int n) {
    CameraPostReference::Lut lut{n, {}};
    for (auto w : words) lut.rgba.push_back(ScopeMath::halfToFloat(w));
    return lut;
}

inline gpu::Device& device() {
    static std::unique_ptr<gpu::Device> d = [] {
        auto made = gpu::Device::create();
        if (!made) ADD_FAILURE() << made.error().message;
        return made ? std::move(made.value()) : nullptr;
    }();
    return *d;
}

inline gpu::CommandQueue& queue() {
    static gpu::CommandQueueRef q = device().makeCommandQueue();
    return *q;
}

// Uploads float RGBA as half floats; the image is rounded in place so the
// reference sees exactly what the GPU reads.
inline gpu::TextureRef uploadHalf(CameraPostReference::Image& image, std::uint32_t usage = gpu::usageShaderRead) {
    auto tex = device().makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, image.width, image.height, usage));
    if (!tex) return nullptr;
    std::vector<std::uint16_t> half(image.rgba.size());
    for (std::size_t i = 0; i < half.size(); ++i) {
        half[i] = toHalf(image.rgba[i]);
        image.rgba[i] = ScopeMath::halfToFloat(half[i]);
    }
    if (!(*tex)->replaceRegion(gpu::Region::of2D(0, 0, image.width, image.height), half.data(),
                               static_cast<std::size_t>(image.width) * 8))
        return nullptr;
    return *tex;
}

inline gpu::TextureRef makeTarget(int width, int height,
                                  std::uint32_t usage = gpu::usageShaderRead | gpu::usageShaderWrite) {
    auto tex =
        device().makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, width, height, usage));
    return tex ? *tex : nullptr;
}

inline std::vector<float> readHalf(const gpu::Texture& tex) {
    std::vector<std::uint16_t> half(static_cast<std::size_t>(tex.width()) * tex.height() * 4);
    if (!tex.getBytes(half.data(), static_cast<std::size_t>(tex.width()) * 8,
                      gpu::Region::of2D(0, 0, tex.width(), tex.height())))
        return {};
    std::vector<float> out(half.size());
    for (std::size_t i = 0; i < half.size(); ++i) out[i] = ScopeMath::halfToFloat(half[i]);
    return out;
}

// The largest difference, NaN counting as infinitely far.
inline double maxDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t* where = nullptr) {
    if (a.size() != b.size()) return INFINITY;
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = std::isnan(a[i]) || std::isnan(b[i]) ? INFINITY : std::abs(double(a[i]) - double(b[i]));
        if (d > worst) {
            worst = d;
            if (where) *where = i;
        }
    }
    return worst;
}

// GL's bilinear fetch with clamp to edge, in float, of an RGBA image at uv.
inline std::array<float, 4> bilinear(const CameraPostReference::Image& img, float u, float v) {
    const float x = u * float(img.width) - 0.5f, y = v * float(img.height) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float ax = x - fx, ay = y - fy;
    auto at = [&](int px, int py, int c) {
        px = std::clamp(px, 0, img.width - 1);
        py = std::clamp(py, 0, img.height - 1);
        return img.rgba[(static_cast<std::size_t>(py) * img.width + px) * 4 + c];
    };
    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c) {
        const float top = at(x0, y0, c) * (1 - ax) + at(x0 + 1, y0, c) * ax;
        const float bottom = at(x0, y0 + 1, c) * (1 - ax) + at(x0 + 1, y0 + 1, c) * ax;
        out[c] = top * (1 - ay) + bottom * ay;
    }
    return out;
}

// Rounds every value through a half float, as a 16-bit float texture stores it.
inline void roundToHalf(std::vector<float>& values) {
    for (auto& v : values) v = ScopeMath::halfToFloat(toHalf(v));
}

// |a - b| within tol times max(1, |b|): half-float textures keep relative precision.
inline double maxRelativeDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = std::isnan(a[i]) || std::isnan(b[i])
                             ? INFINITY
                             : std::abs(double(a[i]) - double(b[i])) / std::max(1.0, std::abs(double(b[i])));
        worst = std::max(worst, d);
    }
    return worst;
}

} // namespace tarn::posttest

#pragma once
// The fog and haze kernels' maths on the CPU, for tests: the same formulas
// in 32-bit floats over a small frame.
#include <cstdint>
#include <vector>

#include "outdoor/fog.h"

namespace tarn::FogReference {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;  // row 0 at the top
    std::vector<float> depth; // view depth in metres, one a pixel (the depth texture's size equals the frame's)
};

// The full-resolution pass; atlas: the cookie atlas bytes (or none: cookies sample 0).
std::vector<float> run(const FogGpuParams& params, std::vector<Float4> clip, const Frame& frame,
                       const std::vector<std::uint8_t>* atlas);

// The half-resolution haze pass (rgb scattered light, a the surface distance).
std::vector<float> scatter(const FogGpuParams& params, std::vector<Float4> clip, const Frame& frame, int lowWidth,
                           int lowHeight, const std::vector<std::uint8_t>* atlas);

} // namespace tarn::FogReference

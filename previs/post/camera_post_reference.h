#pragma once
// A plain C++ rendition of the `cameraPost` and `cameraScope` kernels, step
// for step in single precision, so tests can check the GPU pixel by pixel.
// Used only by tests.
#include <cstdint>
#include <span>
#include <vector>

#include "post/camera_post_kernels.h"
#include "post/slog3_math.h"

namespace tarn::CameraPostReference {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> rgba; // rows from the top
};

struct Lut {
    int size = 0;
    std::vector<float> rgba; // red fastest, then green, then blue
};

Image post(const Image& source, int width, int height, const CameraPostParams& params,
           std::span<const CameraPostBand> bands, const ToneCurveGpu& curve, const Lut& lut);

// 4 bytes a cell, scope.x by scope.y cells, rows from the top.
std::vector<std::uint8_t> scope(const Image& source, const CameraPostParams& params, const ToneCurveGpu& curve,
                                const Lut& lut);

} // namespace tarn::CameraPostReference

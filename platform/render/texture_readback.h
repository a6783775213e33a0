#pragma once
// Offscreen frames back on the CPU: a rendered texture as floats.
#include <vector>

#include "core/expected.h"
#include "gpu/texture.h"
#include "render/render_error.h"

namespace tarn::render {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 4; // 4 for colour, 1 for depth
    // Row 0 is the bottom of the picture (GL order); values as stored
    // (linear for RGBA16F, display-encoded 0…1 for RGBA8, 0…1 depth).
    std::vector<float> pixels;
    float at(int x, int y, int channel = 0) const {
        return pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                          static_cast<std::size_t>(channels) +
                      static_cast<std::size_t>(channel)];
    }
};

// After every command buffer committed before the call.
Expected<Image, RenderError> readTexture(const gpu::Texture& texture);

// The half-precision value of 16 bits.
float halfToFloat(std::uint16_t h);

} // namespace tarn::render

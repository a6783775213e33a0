#pragma once
// The lens stage: a white-balance gain per channel, a vignette towards the
// corners and a horizontal flare streak grown from the bright areas, encoded
// as up to three compute passes (extract, blur, apply).
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gpu/device.h"
#include "wire/post_chain.h"

namespace tarn {

// `LensParams` in the kernel text; six groups of four floats.
struct LensGpuParams {
    using F4 = std::array<float, 4>;
    F4 wb{};    // gains rgb, 1 when the source goes through the inverse tone curve first
    F4 vig{};   // strength, start, P3 working space, flare on
    F4 flare{}; // colour rgb, threshold (x exposure factor)
    F4 misc{};  // flare step, white balance on, curve at its first and second boundary
    F4 geo{};   // source width, height
    F4 pad{};
};
static_assert(sizeof(LensGpuParams) == 96);

// Intermediate textures of one owner (preview, capture, export).
class CameraLensScratch {
public:
    std::mutex lock;
    gpu::TextureRef extract; // flare buffer, R16 float
    gpu::TextureRef blur;
    gpu::TextureRef out; // the source's size, the caller's format
};

class LensKernels {
public:
    gpu::ComputePipelineRef extract;
    gpu::ComputePipelineRef blur;
    gpu::ComputePipelineRef apply;
    gpu::TextureRef emptyFlare; // 1 x 1 R16 float

    static const std::string& source();
    // Compiled once per device under the process-wide lens kernel lock; a
    // device whose build failed is remembered and never built again.
    static std::shared_ptr<const LensKernels> shared(gpu::Device& device);
};

namespace CameraLensPost {

struct Resolved {
    std::array<double, 3> wb{1, 1, 1};
    double vignetteStrength = 0;
    double vignetteStart = 0;
    std::array<double, 3> flareColor{0, 0, 0};
    bool flareOff = true;
    double flareThreshold = 0;
    double flareLength = 0;
};

Resolved resolve(const std::optional<NativePostChain::Lens>& lens);
bool hasWhiteBalance(const Resolved& r);
// Flare on, a vignette, or a gain other than 1.
bool isActive(const Resolved& r);

struct FlareGeometry {
    int bw = 0;
    int bh = 0;
    double step = 1;
};
FlareGeometry flareGeometry(int width, int height, double length);

// The 65 blur weights exp(-|i| / 8), i = -32...32, summing to 1.
const std::array<float, 65>& flareWeights();

LensGpuParams gpuParams(const Resolved& r, std::optional<float> exposureFactor, bool displayP3, int width, int height);

// Encodes the stage onto the command buffer and returns the output texture;
// none when the lens does nothing or nothing could be encoded.
gpu::TextureRef apply(gpu::Device& device, gpu::CommandBuffer& commandBuffer, const gpu::TextureRef& source,
                      const std::optional<NativePostChain::Lens>& lens, std::optional<float> exposureFactor,
                      bool displayP3, gpu::PixelFormat outputFormat, CameraLensScratch& scratch);

} // namespace CameraLensPost

} // namespace tarn

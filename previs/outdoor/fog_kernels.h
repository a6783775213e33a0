#pragma once
// The fog and haze kernels: source text assembled once, six entry points (a
// fog pass and a half-resolution haze pass for each kind of depth texture),
// compiled once per GPU device, and the encoder of one frame's passes.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/device.h"
#include "outdoor/fog.h"
#include "post/dof.h"
#include "post/fog_stage.h"

namespace tarn {

class FogKernels {
public:
    std::array<gpu::ComputePipelineRef, 3> pso;        // "fog" + suffix, by DofDepthKind
    std::array<gpu::ComputePipelineRef, 3> scatterPso; // "hazeScatter" + suffix
    // The same passes without haze code ("fogPlain") and with only the
    // upsampling half of it ("fogUp"): a software device pays for code it skips.
    std::array<gpu::ComputePipelineRef, 3> plainPso;
    std::array<gpu::ComputePipelineRef, 3> upPso;

    static const std::string& source();
    // "HZ_BASE = 32" ... as spliced into the source, for tests.
    static std::string hazeConstants();
    // Built once per device; a device whose build failed is remembered, so a
    // broken compile is neither retried nor logged every frame.
    static std::shared_ptr<const FogKernels> shared(gpu::Device& device);

    // Encodes the half-resolution haze pass (with a scratch and the haze on)
    // and the full-resolution pass into destination; false, encoding
    // nothing, when the destination cannot be written or no pipeline fits.
    bool encode(gpu::Device& device, gpu::CommandBuffer& commandBuffer, const gpu::TextureRef& source,
                const gpu::TextureRef& depth, const gpu::TextureRef& destination, const FogGpuParams& params,
                std::vector<Float4> clip, HazeScratch* scratch) const;
};

// Guards the two per-device textures below; callers hold it around each call.
std::mutex& hazeResourceLock();
// The seven cookie patterns side by side, 1792 x 256, the pattern in red.
gpu::TextureRef hazeCookieAtlas(gpu::Device& device);
// 1 x 1, all zero: stands in for the atlas and the half-resolution result.
gpu::TextureRef hazeEmptyTexture(gpu::Device& device);
// Atlas bytes, one a texel, row 0 at the top (1792 a row).
std::vector<std::uint8_t> hazeCookieAtlasBytes();

// The stage the post chain runs while a scene has a fog.
class FogPass final : public FogStage {
public:
    // Keeps only what the kernels read (16 volumes, 8 beams): the fog's
    // settings are copied every frame, and the lists come from the scene unbounded.
    explicit FogPass(FogSpec spec);
    const FogSpec& spec() const { return spec_; }
    bool encode(const FogStageFrame& frame) const override;

private:
    FogSpec spec_;
};

} // namespace tarn

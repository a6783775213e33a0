#pragma once
// The fog and stage haze stage at the head of the post chain. Its maths and
// kernels live with the outdoor environment, which installs a stage in the
// post effect resources while the scene has a fog; without one the chain
// skips the stage at no cost.
#include <array>
#include <mutex>
#include <optional>

#include "gpu/device.h"

namespace tarn {

// The half-resolution haze intermediate of one owner (RGBA 16-bit float).
class HazeScratch {
public:
    std::mutex lock;
    gpu::TextureRef tex;
};

struct FogStageFrame {
    gpu::Device& device;
    gpu::CommandBuffer& commandBuffer;
    gpu::TextureRef source;
    gpu::TextureRef depth;
    gpu::TextureRef destination;        // allows shader writes
    std::array<float, 16> projection{}; // column-major; element [col * 4 + row]
    std::array<float, 16> camWorld{};   // camera to world, column-major
    std::optional<float> headroomStops; // a scene-linear source: its log headroom
    HazeScratch* scratch = nullptr;     // none: the haze at full resolution
};

class FogStage {
public:
    virtual ~FogStage() = default;
    // True when the passes were encoded into the destination.
    virtual bool encode(const FogStageFrame& frame) const = 0;
};

} // namespace tarn

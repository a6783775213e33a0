#pragma once
// Draws an entity tree on a GPU device into that device's textures: forward
// physically based shading with point, spot and directional lights, shadow
// maps, spot-light projective textures, image-based light, transparency,
// 4× multisampling and filmic tone mapping. GL work runs on the device's
// thread inside the command buffers this records.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <glm/vec4.hpp>

#include "core/expected.h"
#include "gpu/device.h"
#include "render/render_error.h"
#include "scene/entity.h"

namespace tarn::render {

namespace detail {
struct GpuState;
} // namespace detail

// Colour in rgba16Float (linear) or rgba8Unorm (display, sRGB-encoded), both
// with usageRenderTarget; depth, when wanted, in depth32Float of the same size.
struct RenderTarget {
    gpu::TextureRef color;
    gpu::TextureRef depth;
};

// What the post-process hook gets once the scene is in the target.
struct PostProcessContext {
    gpu::CommandBuffer& commandBuffer;
    const gpu::TextureRef& color;
    const gpu::TextureRef& depth;
};

struct RenderOptions {
    int sampleCount = 4;              // 1 or 4
    glm::vec4 clearColor{0, 0, 0, 1}; // linear; drawn through the tone mapping like the scene
    int shadowMapSize = 1024;
    std::function<void(const PostProcessContext&)> postProcess;
};

class Renderer {
public:
    // Waits for the set-up (the shaders' compiles) and reports its failure.
    static Expected<std::unique_ptr<Renderer>, RenderError> create(gpu::Device& device);
    // Returned at once, the set-up run on the GPU thread after the work queued
    // before it, so the caller never waits behind that work; a set-up that
    // fails fails each frame's command buffer instead.
    static std::unique_ptr<Renderer> post(gpu::Device& device);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Records one frame of root as seen from camera (an entity with a
    // PerspectiveCameraComponent, its tone mapping from a ToneMappingComponent
    // on it) and commits it; the caller waits on the returned buffer.
    // One caller at a time.
    Expected<gpu::CommandBufferRef, RenderError> render(scene::Entity& root, const scene::Entity& camera,
                                                        const RenderTarget& target, const RenderOptions& options = {});

private:
    explicit Renderer(gpu::CommandQueueRef queue);
    // The renderer and its committed set-up.
    static std::pair<std::unique_ptr<Renderer>, gpu::CommandBufferRef> begin(gpu::Device& device);
    gpu::CommandQueueRef queue_;
    std::shared_ptr<detail::GpuState> state_;
};

} // namespace tarn::render

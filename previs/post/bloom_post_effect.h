#pragma once
// The per-frame post chain of the main view, on the render thread: fog and
// stage haze, depth of field, the lens stage, bloom, and the camera look last. Every stage reads
// the previous one's output; a stage that does not run passes its input on,
// and the frame always ends with the last output in the target.
#include <array>
#include <memory>

#include "gpu/device.h"
#include "post/post_effect_resources.h"

namespace tarn {

struct PostFrame {
    gpu::Device& device;
    gpu::CommandBuffer& commandBuffer;
    gpu::TextureRef source;
    gpu::TextureRef depth;              // none: no depth-based effects
    std::array<float, 16> projection{}; // column-major; element [col * 4 + row]
    gpu::TextureRef target;
    double time = 0; // media clock, seconds
};

class BloomPostEffect {
public:
    explicit BloomPostEffect(std::shared_ptr<PostEffectResources> resources) : resources_(std::move(resources)) {}

    // Before the first frame on a device: compiles bloom and warms the DoF kernels.
    void prepare(gpu::Device& device);
    void postProcess(const PostFrame& frame);

    // Bloom's quarter size (at least 1 each way) and the blur's sigma for it.
    static std::pair<int, int> bloomSize(int width, int height);
    static float bloomSigma(int bloomHeight);
    // (threshold, knee) of the bright pass: a log source's headroom lowers the threshold.
    static std::pair<float, float> thresholdParams(float threshold, const std::optional<CameraPost::LogSource>& log);
    // Normalised Gaussian weights from the centre out, radius ceil(3 sigma).
    static std::vector<float> gaussianWeights(float sigma);

    // Raised once a log source arrives on a non-float frame; process-wide.
    static bool nonFloatSourceRaised();
    static void resetNonFloatSourceForTests();

private:
    void fogStage(const PostFrame& f, const gpu::TextureRef& target, const std::optional<CameraPost::LogSource>& log);
    void dofStage(const PostFrame& f, const gpu::TextureRef& input, const gpu::TextureRef& target,
                  const std::optional<CameraPost::LogSource>& log);
    void lensAndBloomStage(const PostFrame& f, gpu::TextureRef input, const gpu::TextureRef& target,
                           const std::optional<CameraPost::LogSource>& log);
    bool ensureTexture(gpu::Device& device, gpu::TextureRef& slot, int w, int h, gpu::PixelFormat format);

    std::shared_ptr<PostEffectResources> resources_;
};

// A blit copy of source into target where the formats allow one.
void blitCopy(gpu::CommandBuffer& cb, const gpu::TextureRef& source, const gpu::TextureRef& target);

} // namespace tarn

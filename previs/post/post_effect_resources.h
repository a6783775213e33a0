#pragma once
// The hand-over between a scene store (main thread) and its view's per-frame
// post chain (render thread): settings copied under one lock, timings and the
// autofocus result handed back, and the intermediates the chain reuses so a
// frame of stable size allocates nothing. Methods lock internally, never
// nested and never while calling out.
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/logger.h"
#include "gpu/device.h"
#include "post/camera_lens_post.h"
#include "post/camera_post.h"
#include "post/dof.h"
#include "post/fog_stage.h"
#include "wire/light_camera.h"
#include "wire/post_chain.h"

namespace tarn {

// Frame time stamps (media clock, seconds), oldest first, at most 2400.
class FrameStats {
public:
    static constexpr std::size_t kCapacity = 2400;
    struct Summary {
        int frames = 0;
        double fps = 0;
        double low1 = 0;    // 1 % low frame rate
        double frameMs = 0; // mean frame time
    };

    void record(double t);
    void record(const std::vector<double>& times);
    // Over the stamps no older than `window` seconds before the newest; with
    // fewer than three only the count is set.
    Summary summary(double window) const;
    void clear() { stamps_.clear(); }
    const std::vector<double>& stamps() const { return stamps_; }

private:
    std::vector<double> stamps_;
};

class PostEffectResources {
public:
    static constexpr std::size_t kMaxFrameTimes = 2400;
    static constexpr std::size_t kMaxGpuTimes = 120;

    // The view's live depth of field.
    struct DofLive {
        std::string cameraId;
        NativeDof dof;
        float radScale = 1;
        // Floats by value, so a NaN never equals.
        bool operator==(const DofLive& o) const;
    };
    struct AutoFocus {
        std::string cameraId;
        float distanceM = 0;
        bool fresh = false;
    };
    struct Bloom {
        bool enabled = true;
        float strength = 0.6f;
        float threshold = 0.85f;
    };

    // Settings: each copies under the lock.
    std::optional<DofLive> dof() const;
    void setDof(std::optional<DofLive> v);
    std::array<float, 16> fogCamera() const; // column-major world transform
    void setFogCamera(const std::array<float, 16>& m);
    // The fog and haze stage; none while the scene has no fog.
    std::shared_ptr<const FogStage> fog() const;
    void setFog(std::shared_ptr<const FogStage> stage);
    std::optional<NativePostChain> postChain() const;
    void setPostChain(std::optional<NativePostChain> v);
    std::optional<std::string> scopeKey() const;
    void setScopeKey(std::optional<std::string> v);
    std::optional<CameraPost::LogSource> logSource() const;
    void setLogSource(std::optional<CameraPost::LogSource> v);
    // The three camera-post settings in one hold, as the camera post state hands them over.
    void setCameraLook(std::optional<NativePostChain> chain, std::optional<std::string> scopeKey,
                       std::optional<CameraPost::LogSource> logSource);
    std::optional<AutoFocus> autoFocus() const;
    void setAutoFocus(std::optional<AutoFocus> v);
    // The fresh measurement, marked taken; none when there is no fresh one.
    std::optional<AutoFocus> takeFreshAutoFocus();
    Bloom bloom() const; // enabled, strength and threshold in one hold
    void setBloom(const Bloom& bloom);

    // Timings.
    std::vector<double> takeFrameTimes();
    // A post-processed frame was encoded at media time t; the first one's
    // source format is logged once. Keeps at most the newest 2400 (the store
    // drains them every update, but a store that stops must not grow this).
    void recordFrame(const gpu::Texture& input, const gpu::Texture& target, double t, bool logFirst = true);
    void addFrameTime(double t);
    void addGpuMs(double ms); // positive durations only; keeps the newest 120
    std::vector<double> gpuMs() const;
    std::optional<double> meanGpuMs() const;
    std::optional<gpu::PixelFormat> sourceFormat() const;

    // A completion handler recording the buffer's GPU time, holding the resources weakly.
    static std::function<void(gpu::CommandBuffer&)> gpuTimeRecorder(const std::weak_ptr<PostEffectResources>& weak);

    // The bloom kernels for `device`, compiled at the first call; a failed
    // compile leaves bloom off for the life of the resources.
    struct BloomPipelines {
        gpu::ComputePipelineRef threshold;
        gpu::ComputePipelineRef composite;
        gpu::ComputePipelineRef blur;
    };
    BloomPipelines compileBloom(gpu::Device& device);
    bool bloomCompileAttempted() const;

    // Render thread only (no lock): intermediates kept from frame to frame.
    gpu::TextureRef half;           // bloom extraction, a quarter of the frame each way
    gpu::TextureRef blurred;        // blurred copy of half
    gpu::TextureRef blurTemp;       // between the two passes of the separable blur
    float blurSigma = 0;            // sigma the blur weights were made for
    std::vector<float> blurWeights; // centre first
    gpu::TextureRef dofOut;
    gpu::TextureRef fogOut;
    gpu::TextureRef postIn;
    DofScratch dofScratch;
    CameraLensScratch lensScratch;
    HazeScratch hazeScratch;
    int texturesMade = 0; // how many intermediates were (re)made; a stable frame adds none

private:
    mutable std::mutex lock_;
    Logger log_{"cz.tarn.scene3d", "post"};
    std::uint64_t deviceId_ = 0; // non-zero once the bloom compile was attempted
    BloomPipelines bloomPipelines_;
    bool loggedFormat_ = false;
    std::optional<DofLive> dof_;
    std::array<float, 16> fogCamera_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::shared_ptr<const FogStage> fog_;
    std::optional<NativePostChain> postChain_;
    std::optional<std::string> scopeKey_;
    std::optional<CameraPost::LogSource> logSource_;
    std::optional<AutoFocus> autoFocus_;
    Bloom bloom_;
    std::vector<double> frameTimes_;
    std::vector<double> gpuMs_;
    std::optional<gpu::PixelFormat> sourceFormat_;
};

} // namespace tarn

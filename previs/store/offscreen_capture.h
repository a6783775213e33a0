#pragma once
// Stills and export frames rendered without a view: the scene through a
// capture camera into a linear half-float target, then (only when depth of
// field or fog asks for it) a depth-only render of the scene, the fog and
// haze stage, depth of field, the camera look, and a read-back into
// premultiplied BGRA. Main thread only. captureAsync never blocks it on the
// GPU: the textures come back at once (their storage is made on the GPU
// thread), each stage is recorded when the one before has completed on the
// GPU, and the pixels are read back and converted on a worker.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/expected.h"
#include "core/logger.h"
#include "gpu/device.h"
#include "post/camera_lens_post.h"
#include "post/dof.h"
#include "post/dof_depth_pass.h"
#include "post/fog_stage.h"
#include "render/renderer.h"
#include "scene/entity.h"
#include "wire/light_camera.h"
#include "wire/post_chain.h"

namespace tarn::previs {

enum class CaptureError { noDevice, texture, readback, encode, noCamera };
std::string_view captureErrorName(CaptureError e);
std::string_view captureErrorMessage(CaptureError e);
// The module error: "E_PREVIS_CAPTURE_" and the case name, with the Czech text.
Error captureError(CaptureError e);

// The camera a capture sees through (world space; scale is never used).
struct CaptureCamera {
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    float fovDeg = 40;
    float near = 0.05f;
    float far = 200;
};

// The half angle of a vertical field of view for the blur scale: 0.1° at
// least, 1.5620695 rad from 179° on.
float captureHalfAngle(float fovDeg);

// Which stages a capture runs. Depth of field runs when its blur reaches
// half a pixel or an autofocus point is given; the depth render only for
// depth of field or fog.
struct CapturePlan {
    std::optional<DofFrameParams> dof;
    bool fog = false;
    bool depth() const { return dof.has_value() || fog; }
};
CapturePlan planCapture(const std::optional<NativeDof>& dof, bool fog, float fovDeg, int height, float radScale = 1);

struct CaptureRequest {
    scene::EntityRef root;
    CaptureCamera camera;
    glm::vec3 background{0.0070f}; // linear
    int width = 1920;
    int height = 1080;
    int frames = 2;      // render passes; the last one is kept
    int sampleCount = 4; // 1 or 4
    std::optional<NativeDof> dof;
    scene::EntityRef dofSource; // the tree whose depth the blur uses
    std::shared_ptr<const FogStage> fog;
    scene::EntityRef fogSource;
    std::optional<NativePostChain> post;
    float radScale = 1;
    // Export frames keep the targets, depth tree and look output between calls.
    bool persistent = false;
    // Gives the capture camera the tone mapping of the scene (linear for a log look).
    std::function<void(scene::Entity& camera, bool linear)> toneMapping;
};

struct CaptureImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra; // premultiplied, top row first
    struct Stages {
        bool depth = false, fog = false, dof = false, look = false, linear = false;
    } stages;
    struct Timings {
        double renderMs = 0, depthMs = 0, fogMs = 0, dofMs = 0, lookMs = 0, readbackMs = 0;
    } timings;
    std::optional<float> autoFocusM; // measured at the autofocus point
};

class OffscreenCapture {
public:
    using Done = std::function<void(Expected<CaptureImage, Error>)>;

    // Without a device every capture fails with noDevice.
    explicit OffscreenCapture(gpu::Device* device);
    ~OffscreenCapture();
    OffscreenCapture(const OffscreenCapture&) = delete;
    OffscreenCapture& operator=(const OffscreenCapture&) = delete;

    // Records the capture and returns; `done` runs later on the main thread,
    // exactly once (also when the capturer goes first). The scene is read
    // only during this call, so the caller may pose it back at once. One
    // capture at a time: another while one runs fails.
    // Sizes are the caller's to check (1...8192).
    void captureAsync(const CaptureRequest& request, Done done);
    // The same, waiting in place (tools, benchmarks, tests).
    Expected<CaptureImage, Error> capture(const CaptureRequest& request);
    bool busy() const { return busy_; }
    // Ends an export: drops the kept targets and the depth tree.
    void resetExportState();
    gpu::Device* device() const { return device_; }

private:
    struct Run;
    using Step = void (OffscreenCapture::*)(std::shared_ptr<Run>);
    bool ensure(gpu::TextureRef& slot, int w, int h, gpu::PixelFormat format, std::uint32_t usage, bool keep);
    void detachDepthTree();
    void start(std::shared_ptr<Run> run);
    void afterRender(std::shared_ptr<Run> run);
    void afterFog(std::shared_ptr<Run> run);
    void afterDof(std::shared_ptr<Run> run);
    void afterLook(std::shared_ptr<Run> run);
    void readBack(std::shared_ptr<Run> run, const gpu::TextureRef& texture, bool encoded);
    // Continues with `next` once everything committed so far has completed.
    void hop(std::shared_ptr<Run> run, Step next);
    void release(Run& run);
    void finish(const std::shared_ptr<Run>& run, Expected<CaptureImage, Error> result);

    gpu::Device* device_;
    gpu::CommandQueueRef queue_;
    std::unique_ptr<render::Renderer> renderer_;
    std::unique_ptr<render::Renderer> depthRenderer_;
    scene::EntityRef camera_ = scene::Entity::make("capture-camera");
    DofDepthPass depthPass_;
    DofScratch dofScratch_;
    CameraLensScratch lensScratch_;
    HazeScratch hazeScratch_;
    gpu::TextureRef color_, depth_, post_, fogMid_, look_;
    bool busy_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // what continuations hold weakly
    Logger log_{"cz.tarn.scene3d", "capture"};
};

} // namespace tarn::previs

#pragma once
// The camera preview: what the scene's camera sees, drawn on demand (after a
// change, a short settle and a slow heartbeat, never above maxFps) with its
// own renderer, a depth copy of the scene for depth of field, and the camera
// look. Main thread only; the scene is reached through callbacks of its store.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <glm/glm.hpp>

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

namespace tarn {

// A rectangle in points.
struct PreviewRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PreviewRect&) const = default;
};

// The host view as the visibility rule sees it.
struct PreviewHostState {
    bool backgrounded = false; // the application is in the background
    bool alive = false;        // the host still exists
    bool inWindow = false;
    bool hidden = false;
    double alpha = 1;
    PreviewRect boundsInWindow; // the host's bounds in its window's coordinates
    PreviewRect windowBounds;
};

// The frame clock's rules: when to draw, at what rate, at what pixel size.
class PreviewPacer {
public:
    struct FrameRateRange {
        int minimum, maximum, preferred;
        bool operator==(const FrameRateRange&) const = default;
    };
    static FrameRateRange frameRateRange(int maxFps);
    // Nothing is drawn for a host that cannot be seen: backgrounded, gone, out
    // of a window, hidden, transparent, outside its window or a point thin.
    static bool hostIsVisible(const PreviewHostState& host);
    // Pixels for a rectangle in points; none for a size that is not finite.
    // displayScale none: no host, 2 is assumed.
    static std::optional<std::pair<int, int>> pixelSize(double widthPt, double heightPt,
                                                        std::optional<double> displayScale, double renderScale,
                                                        int maxPixelWidth);

    // One display-link tick: whether to draw now. Records what is drawn.
    bool tick(double now, long renderRevision, const glm::mat4& camera, float fov, std::pair<double, double> size,
              bool pendingAssets);

    void setMaxPixelWidth(int width);
    int maxPixelWidth() const { return maxPixelWidth_; }
    int maxFps = 30;
    int settleFrames = 0; // frames still to draw without a new change
    double lastDrawAt = 0;
    double lastChangeAt = 0;

private:
    int maxPixelWidth_ = 640;
    long drawnRevision_ = -1;
    glm::mat4 drawnCamera_{0.0f};
    float drawnFov_ = 0;
    std::pair<double, double> drawnSize_{0, 0};
};

// Passes an autofocus distance on when it moved by 1 % or more and 0.2 s went
// by since the last report of that camera; another camera always passes.
class AutoFocusReporter {
public:
    struct Last {
        std::string cameraId;
        float distanceM = 0;
        double at = 0;
    };
    std::function<void(const std::string& cameraId, float distanceM)> onAutoFocus;
    bool report(const std::string& cameraId, float distanceM, double now);
    const std::optional<Last>& last() const { return last_; }

private:
    std::optional<Last> last_;
};

// What the preview needs of its store.
struct PreviewScene {
    scene::EntityRef root;       // drawn through viewCamera
    scene::EntityRef viewCamera; // with a PerspectiveCameraComponent
    std::function<long()> renderRevision;
    std::function<double()> renderScale;
    std::function<std::optional<NativePostChain>()> chain; // the store's chain for its role
    std::function<std::optional<std::string>()> scopeKey;
    std::function<std::optional<std::string>()> cameraModeId;
    std::function<std::optional<NativeDof>(const std::string& id)> cameraDof;
    std::function<float()> radScale;
    std::function<bool()> msaa;
    std::function<glm::vec3()> background; // linear Rec.709
    // Sets the view camera's tone mapping to linear or not; answers what was set.
    std::function<bool(bool linear)> applyToneMapping;
    std::function<void(const std::string& cameraId, float distanceM)> reportAutoFocus;
    // Per tick, before anything is read: the store's camera mode, cut-away and
    // outdoor steps (an animated outdoor bumps the render revision).
    std::function<void()> prepare;
    // The camera viewport's render rectangle in the host's coordinates; none
    // without a viewport or outside the camera view mode.
    std::function<std::optional<PreviewRect>()> renderRect;
    std::function<bool()> pendingAssets; // some model is loading or retrying
    std::function<float()> fovDeg;       // when the view camera has no lens
    // The scene's fog and haze stage; none (or empty) while there is no fog.
    std::function<std::shared_ptr<const FogStage>()> fog;
};

class ScenePreviewRenderer {
public:
    ScenePreviewRenderer(gpu::Device& device, PreviewScene scene);

    struct Frame {
        bool presented = false;
        bool dof = false;    // the DoF stage ran
        bool fog = false;    // the fog and haze stage ran
        bool depth = false;  // the depth copy was rendered
        bool linear = false; // scene-linear colour fed to the look
        int width = 0, height = 0;
    };
    // Renders one frame for a rectangle in points and a vertical field of
    // view in degrees into `output` (display-encoded RGBA8), waiting for the GPU.
    Frame draw(double widthPt, double heightPt, float fovDeg, double now);

    // One step of the frame clock: prepares the store, places the surface and
    // draws when the pacer says so. Nothing happens while a draw runs or the
    // host cannot be seen.
    struct Tick {
        enum class Surface { unchanged, hidden, shown };
        Surface surface = Surface::unchanged;
        PreviewRect rect; // where the surface goes when shown
        std::optional<Frame> frame;
    };
    Tick tick(double now, bool hostVisible);
    bool inFlight = false; // a draw is running

    PreviewPacer pacer;
    std::optional<double> displayScale; // none: no host
    std::function<void(const gpu::TextureRef&)> present;

    gpu::TextureRef output; // the frame last presented
    gpu::TextureRef colorTex;
    gpu::TextureRef depthTex;
    gpu::TextureRef postTex;
    gpu::TextureRef fogTex; // the fog's output when depth of field follows
    HazeScratch hazeScratch;
    DofDepthPass depth;
    long depthRevision = -1;
    double depthBuiltAt = 0;
    DofScratch scratch;
    CameraLensScratch lensScratch;
    bool linearToneMapping = false;

private:
    bool ensure(gpu::TextureRef& slot, int w, int h, gpu::PixelFormat format, std::uint32_t usage);

    gpu::Device& device_;
    gpu::CommandQueueRef queue_;
    PreviewScene scene_;
    std::unique_ptr<render::Renderer> renderer_;
    std::unique_ptr<render::Renderer> depthRenderer_;
    Logger log_{"cz.tarn.scene3d", "preview"};
};

} // namespace tarn

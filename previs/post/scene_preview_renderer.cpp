/*
 * Decides when the camera preview needs a new frame and draws it. A tick of the frame clock checks
 * the host, asks the scene's callbacks for rectangle, camera and revision, and lets the pacer
 * choose whether to draw. A drawn frame goes from a linear half-float render, through an optional
 * depth copy, fog and depth of field, to the look, which writes the 8-bit texture handed to
 * present. Drawing steers later ticks too, by raising the pacer's settleFrames when the depth copy
 * is behind the scene. Textures, renderers and the depth tree are kept between frames.
 */
#include "post/scene_preview_renderer.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "post/camera_post.h"
#include "post/post_chain_rules.h"
#include "scene/components.h"

namespace tarn {

// ---- pacing ----

PreviewPacer::FrameRateRange PreviewPacer::frameRateRange(int maxFps) {
    // 0 gives {1, 1, 1}, 24 gives {8, 24, 24} and 100 gives {8, 60, 60}; the first value never
    // exceeds the other two.
    const int r = std::min(std::max(maxFps, 1), 60);
    return {std::min(8, r), r, r};
}

// Rectangles that only touch at an edge do not intersect. Writing the alpha test as a negated
// comparison also turns away NaN.
bool PreviewPacer::hostIsVisible(const PreviewHostState& h) {
    if (h.backgrounded || !h.alive || !h.inWindow || h.hidden || !(h.alpha > 0.01)) return false;
    const PreviewRect& b = h.boundsInWindow;
    const PreviewRect& w = h.windowBounds;
    const bool intersects = b.x < w.x + w.width && w.x < b.x + b.width && b.y < w.y + w.height && w.y < b.y + b.height;
    return intersects && b.width > 1 && b.height > 1;
}

// Turns points into pixels, lowering the scale of both sides when the width would pass the cap:
// 800 by 450 points at scale 2 with a cap of 1280 use 1.6 instead and give 1280 by 720. An unknown
// display scale counts as 2, and neither side goes below 2 pixels.
std::optional<std::pair<int, int>> PreviewPacer::pixelSize(double w, double h, std::optional<double> displayScale,
                                                           double renderScale, int maxPixelWidth) {
    if (!std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    double s = displayScale.value_or(2.0) * renderScale;
    if (w * s > maxPixelWidth) s = maxPixelWidth / std::max(w, 1.0);
    const double W = std::round(w * s), H = std::round(h * s);
    if (!std::isfinite(W) || !std::isfinite(H)) return std::nullopt;
    return std::pair{static_cast<int>(std::max(W, 2.0)), static_cast<int>(std::max(H, 2.0))};
}

void PreviewPacer::setMaxPixelWidth(int width) {
    if (width == maxPixelWidth_) return;
    maxPixelWidth_ = width;
    // tick compares sizes in points and would not notice a new cap, so a frame is asked for here.
    settleFrames = std::max(settleFrames, 1);
}

// Draws at least two frames for a change, then one a little over every second until six seconds
// have passed since it, or for as long as assets are pending. After a change at 10 s the heartbeat
// ends before 16 s.
bool PreviewPacer::tick(double now, long renderRevision, const glm::mat4& camera, float fov,
                        std::pair<double, double> size, bool pendingAssets) {
    // Compared with the values last drawn, not last seen, so a slow drift adds up until it passes
    // the tolerance.
    bool changed = renderRevision != drawnRevision_ || std::abs(fov - drawnFov_) > 0.01f || size != drawnSize_;
    for (int c = 0; c < 4 && !changed; ++c) changed = glm::length(camera[c] - drawnCamera_[c]) > 1e-5f;
    if (changed) {
        settleFrames = std::max(settleFrames, 2);
        lastChangeAt = now;
    }
    bool draw;
    if (now - lastDrawAt > 1.0) {
        draw = now - lastChangeAt < 6.0 || pendingAssets || settleFrames >= 1;
    } else {
        draw = settleFrames >= 1;
    }
    if (!draw) return false;
    settleFrames = std::max(settleFrames - 1, 0);
    drawnRevision_ = renderRevision;
    drawnCamera_ = camera;
    drawnFov_ = fov;
    drawnSize_ = size;
    lastDrawAt = now;
    return true;
}

// Thins out the focus readings of one camera: after 3.00 m, 3.02 m is a change under 1 % and is
// dropped, while 3.05 m passes once 0.2 s have gone by. A reading from another camera passes at
// once.
bool AutoFocusReporter::report(const std::string& cameraId, float distanceM, double now) {
    if (last_ && last_->cameraId == cameraId) {
        if (std::abs(last_->distanceM - distanceM) / std::max(last_->distanceM, 0.01f) < 0.01f) return false;
        if (now - last_->at < 0.2) return false;
    }
    last_ = Last{cameraId, distanceM, now};
    if (onAutoFocus) onAutoFocus(cameraId, distanceM);
    return true;
}

// ---- the frame clock ----

ScenePreviewRenderer::Tick ScenePreviewRenderer::tick(double now, bool hostVisible) {
    Tick result;
    // Leaves before the pacer is asked, so a change made meanwhile still counts as new on the next
    // tick that gets through.
    if (inFlight || !hostVisible) return result;
    // Runs before the rectangle and camera are read, also on ticks that end up drawing nothing.
    if (scene_.prepare) scene_.prepare();
    const auto rect = scene_.renderRect ? scene_.renderRect() : std::nullopt;
    if (!rect) {
        result.surface = Tick::Surface::hidden;
        return result;
    }
    result.surface = Tick::Surface::shown;
    result.rect = *rect;
    if (!scene_.viewCamera) return result;
    const glm::mat4 camera = scene_.viewCamera->worldMatrix();
    float fov = scene_.fovDeg ? scene_.fovDeg() : 60.0f;
    if (const auto* lens = scene_.viewCamera->get<scene::PerspectiveCameraComponent>())
        fov = lens->fieldOfViewInDegrees;
    const long revision = scene_.renderRevision ? scene_.renderRevision() : 0;
    const bool pending = scene_.pendingAssets && scene_.pendingAssets();
    if (!pacer.tick(now, revision, camera, fov, {rect->width, rect->height}, pending)) return result;
    inFlight = true;
    result.frame = draw(rect->width, rect->height, fov, now);
    inFlight = false;
    return result;
}

// ---- drawing ----

ScenePreviewRenderer::ScenePreviewRenderer(gpu::Device& device, PreviewScene scene)
    : device_(device), queue_(device.makeCommandQueue()), scene_(std::move(scene)) {
    (void)DepthMaterialSlot::shared().ensure();
}

// Keeps a texture that matches in size and format. The usage is not compared, so a slot must be
// asked for with the same usage each time. On failure the slot is left null.
bool ScenePreviewRenderer::ensure(gpu::TextureRef& slot, int w, int h, gpu::PixelFormat format, std::uint32_t usage) {
    if (slot && slot->width() == w && slot->height() == h && slot->pixelFormat() == format) return true;
    slot = nullptr;
    auto made = device_.makeTexture(gpu::TextureDescriptor::texture2D(format, w, h, usage));
    if (made) slot = *made;
    return slot != nullptr;
}

ScenePreviewRenderer::Frame ScenePreviewRenderer::draw(double widthPt, double heightPt, float fovDeg, double now) {
    Frame frame;
    if (!queue_ || !scene_.root || !scene_.viewCamera) return frame;
    const auto size = PreviewPacer::pixelSize(widthPt, heightPt, displayScale,
                                              scene_.renderScale ? scene_.renderScale() : 1.0, pacer.maxPixelWidth());
    if (!size) return frame;
    const auto [W, H] = *size;
    frame.width = W;
    frame.height = H;

    const auto chain = scene_.chain ? scene_.chain() : std::nullopt;
    const bool linear = chain && needsLinearToneMapping(*chain);
    frame.linear = linear;
    // Keeps what the callback returned rather than what was asked for, so a switch that did not
    // take is tried again with the next frame.
    if (linear != linearToneMapping && scene_.applyToneMapping) linearToneMapping = scene_.applyToneMapping(linear);

    // The scene renders into linear half floats in both modes (our renderer's
    // display output is already encoded, which the look would encode again).
    const auto rt = gpu::usageShaderRead | gpu::usageRenderTarget;
    if (!ensure(colorTex, W, H, gpu::PixelFormat::rgba16Float, rt)) return frame;
    if (!ensure(depthTex, W, H, gpu::PixelFormat::rgba16Float, rt)) depthTex = nullptr;
    if (!renderer_) {
        auto made = render::Renderer::create(device_);
        if (!made) {
            log_.error("Náhled kamery se nevykreslil: ", made.error().message);
            return frame;
        }
        renderer_ = std::move(*made);
    }

    // Depth of field inputs from the looked-through camera.
    std::optional<DofFrameParams> dof;
    std::optional<std::string> cameraId = scene_.cameraModeId ? scene_.cameraModeId() : std::nullopt;
    if (cameraId && scene_.cameraDof) {
        if (auto d = scene_.cameraDof(*cameraId)) {
            DofFrameParams p;
            p.focalMm = d->focalMm;
            p.tStop = d->tStop;
            p.focusM = d->focusM;
            if (auto af = d->afPoint()) p.afPoint = std::pair{af->x, af->y};
            const float phi = std::clamp(fovDeg, 0.1f, 179.0f);
            const float f = dofLensInputs(p.focalMm, p.tStop, p.focusM).focalMm;
            // Half the height over the tangent of half the angle is the focal length in pixels;
            // divided by f it gives pixels per millimetre. With H = 720, 40 degrees and f = 50:
            // 360 / 0.364 = 989, and 989 / 50 = 19.8.
            p.pxPerMm = 0.5f * float(H) / std::tan(phi * 3.1415925f / 360.0f) / std::max(f, 1.0f);
            p.maxRadius = 0.03f * float(H);
            p.depthTerms = {0, -1, 0.05f, 0};
            p.radScale = scene_.radScale ? scene_.radScale() : 1.0f;
            // An autofocus point keeps the pass even when no blur would show, because the focus
            // distance reported at the end comes from this pass.
            if (dofMaxCocRadius(p).visible || p.afPoint) dof = p;
        }
    }

    render::RenderOptions options;
    options.sampleCount = scene_.msaa && scene_.msaa() ? 4 : 1;
    const glm::vec3 bg = scene_.background ? scene_.background() : glm::vec3(0.08f);
    options.clearColor = glm::vec4(bg, 1.0f);
    auto colour = renderer_->render(*scene_.root, *scene_.viewCamera, {colorTex, nullptr}, options);
    if (!colour) {
        log_.error("Náhled kamery se nevykreslil: ", colour.error().message);
        return frame;
    }

    // Fog and haze measure the scene by the same depth copy as depth of field.
    const auto fog = scene_.fog ? scene_.fog() : nullptr;
    const bool wantsDepth = dof || fog;
    const auto material = DepthMaterialSlot::shared().ensure();
    gpu::CommandBufferRef depthBuffer;
    if (wantsDepth && material && depthTex) {
        const long revision = scene_.renderRevision ? scene_.renderRevision() : 0;
        // When sync fails, the tree is rebuilt only if there is none or 0.3 s have passed since
        // the last build. Until then the old tree is drawn, depthRevision stays behind, and one
        // more frame is asked for to try again.
        if (!(depthRevision == revision && depth.tree)) {
            if (depth.sync(*scene_.root)) {
                depthRevision = revision;
            } else if (!depth.tree || now - depthBuiltAt >= 0.3) {
                depth.install(*scene_.root, *material);
                depthRevision = revision;
                depthBuiltAt = now;
            } else {
                pacer.settleFrames = std::max(pacer.settleFrames, 1);
            }
        }
        // Despite its name, view holds the camera's place in the world. Its inverse brings the
        // depth world into the camera's space, so only the lens of the depth camera is set here.
        const glm::mat4 view = scene_.viewCamera->transformMatrix(nullptr);
        depth.world->setTransform(scene::Transform::fromMatrix(glm::inverse(view)));
        auto* cam = depth.camera->get<scene::PerspectiveCameraComponent>();
        const auto* viewCam = scene_.viewCamera->get<scene::PerspectiveCameraComponent>();
        cam->near = viewCam ? viewCam->near : 0.05f;
        cam->far = viewCam ? viewCam->far : 300.0f;
        cam->fieldOfViewInDegrees = fovDeg;
        if (!depthRenderer_) {
            if (auto made = render::Renderer::create(device_)) depthRenderer_ = std::move(*made);
        }
        if (depthRenderer_) {
            render::RenderOptions depthOptions;
            // One sample, as averaging depths across an edge would give a distance where no
            // surface is.
            depthOptions.sampleCount = 1;
            depthOptions.clearColor = {0, 0, 0, 1};
            if (auto b = depthRenderer_->render(*depth.world, *depth.camera, {depthTex, nullptr}, depthOptions))
                depthBuffer = *b;
        }
        frame.depth = depthBuffer != nullptr;
    } else if (wantsDepth && !material) {
        pacer.settleFrames = std::max(pacer.settleFrames, 1);
    }

    auto cb = queue_->makeCommandBuffer();
    if (!ensure(output, W, H, gpu::PixelFormat::rgba8Unorm, gpu::usageShaderRead | gpu::usageShaderWrite)) return frame;
    const bool havePost =
        ensure(postTex, W, H, gpu::PixelFormat::rgba16Float, gpu::usageShaderRead | gpu::usageShaderWrite);
    gpu::TextureRef lookSource = colorTex;
    if (fog && frame.depth && havePost) {
        // Depth of field reads lookSource and writes postTex, so with both effects on, fog needs a
        // texture of its own.
        const auto& fogTarget = dof ? fogTex : postTex;
        if (!dof || ensure(fogTex, W, H, gpu::PixelFormat::rgba16Float, gpu::usageShaderRead | gpu::usageShaderWrite)) {
            const auto* lens = scene_.viewCamera->get<scene::PerspectiveCameraComponent>();
            const float zNear = std::max(lens ? lens->near : 0.05f, 1e-4f);
            const float zFar = std::max(lens ? lens->far : 300.0f, zNear * 2);
            const glm::mat4 projection =
                glm::perspectiveRH_ZO(glm::radians(std::clamp(fovDeg, 1.0f, 179.0f)), float(W) / float(H), zNear, zFar);
            const glm::mat4 camWorld = scene_.viewCamera->transformMatrix(nullptr);
            FogStageFrame f{.device = device_,
                            .commandBuffer = *cb,
                            .source = colorTex,
                            .depth = depthTex,
                            .destination = fogTarget,
                            .headroomStops = linear ? std::optional<float>(5.0f) : std::nullopt,
                            .scratch = &hazeScratch};
            for (int i = 0; i < 16; ++i) {
                // Flattened column by column: i = 14 takes column 3, row 2.
                f.projection[static_cast<std::size_t>(i)] = projection[i / 4][i % 4];
                f.camWorld[static_cast<std::size_t>(i)] = camWorld[i / 4][i % 4];
            }
            if (fog->encode(f)) {
                lookSource = fogTarget;
                frame.fog = true;
            }
        }
    }
    if (dof && frame.depth && havePost) {
        if (auto kernels = DofKernels::shared(device_)) {
            if (kernels->encode(device_, *cb, lookSource, depthTex, postTex, *dof, scratch)) {
                lookSource = postTex;
                frame.dof = true;
            }
        }
    }
    // Runs without a chain too, as this step alone fills output from the half-float picture.
    const bool looked =
        CameraPost::apply(device_, *cb, chain.value_or(NativePostChain{}),
                          {.source = lookSource,
                           .target = output,
                           .encodedOutput = true,
                           .scopeKey = scene_.scopeKey ? scene_.scopeKey() : std::nullopt,
                           .always = true,
                           .logSource = linear ? std::optional(CameraPost::LogSource{5, false}) : std::nullopt,
                           .sourceInDisplayP3 = false,
                           .lensScratch = &lensScratch});
    cb->commit();
    // The CPU waits here for the frame's work, so present gets a finished texture and the
    // autofocus distance below is read after the pass that measures it.
    cb->waitUntilCompleted();
    if (depthBuffer) depthBuffer->waitUntilCompleted();
    (*colour)->waitUntilCompleted();
    if (!looked) {
        // Linear light cannot be shown raw; our display-mode source is not encoded either.
        log_.error("Náhled: Log obraz kamery se nevykreslil (řetězec kamery)");
        return frame;
    }
    frame.presented = cb->status() == gpu::CommandBufferStatus::completed;
    if (frame.presented && present) present(output);
    if (frame.dof && dof->afPoint && cameraId) {
        const float v = scratch.autoFocusDistance();
        if (std::isfinite(v) && v > 0 && scene_.reportAutoFocus) scene_.reportAutoFocus(*cameraId, v);
    }
    return frame;
}

} // namespace tarn

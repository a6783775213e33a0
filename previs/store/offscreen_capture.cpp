/*
 * Renders a still of a scene off screen and hands it back as BGRA bytes, top row first. One Run
 * carries a request through the scene and depth renders, fog, depth of field, the look and the
 * readback, with hop waiting for the GPU between stages, either in place or through a handler that
 * returns to the main thread. Textures, renderers and scratch belong to the capturer and are
 * shared by successive runs, so busy_ admits one at a time. A failed scene or depth render ends
 * the run, while an effect pass that fails is left out. The stages record in the output what
 * really ran and how long it took.
 */
#include "store/offscreen_capture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "post/camera_post.h"
#include "post/post_chain_rules.h"
#include "render/texture_readback.h"
#include "scene/components.h"

namespace tarn::previs {

namespace {

struct CaptureErrorRow {
    CaptureError error;
    std::string_view name;
    std::string_view message;
};

constexpr std::array<CaptureErrorRow, 5> kCaptureErrorRows{{
    {CaptureError::noDevice, "noDevice", "Metal zařízení není k dispozici"},
    {CaptureError::texture, "texture", "Nepodařilo se vytvořit texturu snímku"},
    {CaptureError::readback, "readback", "Snímek se nepodařilo přečíst z GPU"},
    {CaptureError::encode, "encode", "Snímek se nepodařilo uložit"},
    {CaptureError::noCamera, "noCamera", "Kamera pro snímek ve scéně není nebo je skrytá"},
}};

const CaptureErrorRow& captureRow(CaptureError e) {
    for (const auto& r : kCaptureErrorRows)
        if (r.error == e) return r;
    // An error without a row of its own reads as the readback row, picked by position, so
    // reordering the table changes this fallback.
    return kCaptureErrorRows[2];
}

double captureNowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The sRGB curve: a straight line near black and a power above it, so linear 0.5 becomes about
// 0.735. Light above 1 is clipped to white first.
float captureSrgbEncode(float linear) {
    const float v = std::clamp(linear, 0.0f, 1.0f);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

std::uint8_t captureByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Rows flipped to top first, premultiplied BGRA. The bytes are as the GPU
// keeps them (GL rows bottom up): display-encoded RGBA8, or linear RGBA16F
// encoded here.
std::vector<std::uint8_t> captureToBgra(const std::uint8_t* bytes, int width, int height, bool encoded) {
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> out(w * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        // The last row in memory is the top of the picture: with a height of 4, output row 0 reads
        // source row 3.
        const std::size_t src = static_cast<std::size_t>(height - 1 - y) * w;
        std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * w * 4;
        if (encoded) {
            const std::uint8_t* p = bytes + src * 4;
            for (std::size_t x = 0; x < w * 4; x += 4) {
                const unsigned a = p[x + 3];
                // Adding 127 before dividing rounds to the nearest value: v = 200 at a = 128 gives
                // 25727 / 255 = 100. Opaque pixels skip the arithmetic.
                auto pm = [a](unsigned v) { return static_cast<std::uint8_t>(a == 255 ? v : (v * a + 127) / 255); };
                row[x + 0] = pm(p[x + 2]);
                row[x + 1] = pm(p[x + 1]);
                row[x + 2] = pm(p[x]);
                row[x + 3] = static_cast<std::uint8_t>(a);
            }
            continue;
        }
        for (std::size_t x = 0; x < w; ++x) {
            float c[4];
            for (int k = 0; k < 4; ++k) {
                std::uint16_t h;
                // Each texel is four 2-byte halves. They are copied out because a byte buffer may
                // not be read through a 16-bit pointer.
                std::memcpy(&h, bytes + ((src + x) * 4 + static_cast<std::size_t>(k)) * 2, 2);
                c[k] = render::halfToFloat(h);
            }
            const float a = std::clamp(c[3], 0.0f, 1.0f);
            // Colour is encoded first and multiplied by alpha afterwards, as in the branch above,
            // which gets its bytes already encoded. The other order would bend the alpha through
            // the curve as well.
            row[x * 4 + 0] = captureByte(captureSrgbEncode(c[2]) * a);
            row[x * 4 + 1] = captureByte(captureSrgbEncode(c[1]) * a);
            row[x * 4 + 2] = captureByte(captureSrgbEncode(c[0]) * a);
            row[x * 4 + 3] = captureByte(a);
        }
    }
    return out;
}

// Pixels are converted off the main thread; kept for the life of the process
// like the device the captures draw with.
ThreadPool& captureWorkers() {
    // Never deleted, so no destructor runs at process exit while a worker may still be converting.
    static ThreadPool* pool = new ThreadPool("previs-capture", 2);
    return *pool;
}

std::array<float, 16> captureColumns(const glm::mat4& m) {
    std::array<float, 16> out{};
    // glm indexes the column first, so i = 13 takes column 3, row 1, which is the y of the
    // translation.
    for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = m[i / 4][i % 4];
    return out;
}

} // namespace

std::string_view captureErrorName(CaptureError e) { return captureRow(e).name; }
std::string_view captureErrorMessage(CaptureError e) { return captureRow(e).message; }
// The code is the prefix plus the row's name, for example E_PREVIS_CAPTURE_noDevice.
Error captureError(CaptureError e) {
    return Error{"E_PREVIS_CAPTURE_" + std::string(captureErrorName(e)), std::string(captureErrorMessage(e))};
}

// Half the field of view in radians: 60° gives about 0.5236. The negated test also sends NaN to
// the fallback, which is 89.5°, and the 0.1° floor keeps the tangent above zero for the division
// in planCapture.
float captureHalfAngle(float fovDeg) {
    if (!(fovDeg < 179.0f)) return 1.5620695f;
    return std::max(fovDeg, 0.1f) * 3.1415925f / 360.0f;
}

// Decides which passes a still needs. Fog is taken over as asked, but depth of field enters the
// plan only when it would show, which spares the depth render if fog is off too.
CapturePlan planCapture(const std::optional<NativeDof>& dof, bool fog, float fovDeg, int height, float radScale) {
    CapturePlan plan;
    plan.fog = fog;
    if (!dof) return plan;
    const DofLens lens = dofLensInputs(dof->focalMm, dof->tStop, dof->focusM);
    DofFrameParams p;
    p.focalMm = dof->focalMm;
    p.tStop = dof->tStop;
    p.focusM = dof->focusM;
    if (auto af = dof->afPoint()) p.afPoint = std::pair{af->x, af->y};
    // Pixels per millimetre on the film: at a height of 1080, a 90° field of view and a lens focal
    // of 50, 540 / tan 45° / 50 = 10.8. The floor of 1 guards the division.
    p.pxPerMm = 0.5f * static_cast<float>(height) / std::tan(captureHalfAngle(fovDeg)) / std::max(lens.focalMm, 1.0f);
    // The largest blur grows with the picture, 3 % of its height, so 1080 rows allow 32.4 pixels
    // and a still looks alike at other sizes.
    p.maxRadius = 0.03f * static_cast<float>(height);
    p.depthTerms = {0, -1, 0.05f, 0};
    p.radScale = radScale;
    // An autofocus point keeps the pass even if the given focus shows no blur, because the real
    // distance is measured only when the pass runs.
    if (dofMaxCocRadius(p).visible || p.afPoint) plan.dof = p;
    return plan;
}

// A null device is accepted; the queue then stays empty and start answers each request with
// noDevice.
OffscreenCapture::OffscreenCapture(gpu::Device* device) : device_(device) {
    if (device_) queue_ = device_->makeCommandQueue();
}

OffscreenCapture::~OffscreenCapture() = default;

// Lets go of what persistent captures keep between stills; the next one makes its textures anew
// and installs the depth tree again.
void OffscreenCapture::resetExportState() {
    color_ = depth_ = post_ = fogMid_ = look_ = nullptr;
    detachDepthTree();
}

void OffscreenCapture::detachDepthTree() {
    if (!depthPass_.tree) return;
    depthPass_.tree->removeFromParent();
    depthPass_.tree = nullptr;
}

// Makes sure the slot holds a texture of this size and format, reusing the old one only when keep
// is set. Usage is not compared, so a slot must be asked for with the same usage each time, as
// start does. On failure the slot is left null and its former texture is gone.
bool OffscreenCapture::ensure(gpu::TextureRef& slot, int w, int h, gpu::PixelFormat format, std::uint32_t usage,
                              bool keep) {
    if (keep && slot && slot->width() == w && slot->height() == h && slot->pixelFormat() == format) return true;
    auto made = device_->postTexture(gpu::TextureDescriptor::texture2D(format, w, h, usage));
    slot = made ? *made : nullptr;
    return slot != nullptr;
}

// The state of one still. It is held by shared pointer because completion handlers and the worker
// carry it on after the call that began it has returned.
struct OffscreenCapture::Run {
    CaptureRequest rq;
    Done done;
    bool async = true;
    CaptureImage out;
    CapturePlan plan;
    bool linear = false;
    scene::PerspectiveCameraComponent lens;
    glm::mat4 eye{1.0f};
    int width = 0, height = 0;
    std::vector<gpu::CommandBufferRef> renders;
    gpu::CommandBufferRef depth, fog, dof, look;
    gpu::TextureRef image; // what the next stage reads
    gpu::TextureRef fogged;
    gpu::TextureRef readFrom; // what is read back, until it is
    bool encoded = false;
    bool released = false; // the capturer is free again
    double started = 0, stageStarted = 0;
    // Shared on its own so that the GPU handler can write it without holding the run; 0 means the
    // handler has not fired.
    std::shared_ptr<double> renderEnd = std::make_shared<double>(0);
};

namespace {

// A null buffer counts as not completed, so a pass that was never recorded takes the same path as
// one that failed.
bool captureCompleted(const gpu::CommandBufferRef& cb) {
    return cb && cb->status() == gpu::CommandBufferStatus::completed;
}

} // namespace

// Runs the same stages as captureAsync, but hop blocks and readBack works in place, so the
// callback has filled result by the time start returns. That is also why it may hold a reference
// to a local.
Expected<CaptureImage, Error> OffscreenCapture::capture(const CaptureRequest& request) {
    std::optional<Expected<CaptureImage, Error>> result;
    auto run = std::make_shared<Run>();
    run->rq = request;
    run->async = false;
    run->done = [&result](Expected<CaptureImage, Error> r) { result = std::move(r); };
    start(std::move(run));
    if (!result) return unexpected(captureError(CaptureError::readback));
    return std::move(*result);
}

// A request turned away at the start calls done before this returns, so the caller must be ready
// for its callback already.
void OffscreenCapture::captureAsync(const CaptureRequest& request, Done done) {
    auto run = std::make_shared<Run>();
    run->rq = request;
    run->done = std::move(done);
    start(std::move(run));
}

// Frees the capturer for the next run, once per run. Persistent runs leave the textures and the
// depth tree in place for reuse.
void OffscreenCapture::release(Run& run) {
    if (run.released) return;
    run.released = true;
    busy_ = false;
    if (!run.rq.persistent) {
        color_ = depth_ = post_ = fogMid_ = look_ = nullptr;
        detachDepthTree();
    }
}

// The capturer is released before the callback, so done may begin another capture from inside.
// Moving done out of the run means it is called once at most.
void OffscreenCapture::finish(const std::shared_ptr<Run>& run, Expected<CaptureImage, Error> result) {
    release(*run);
    Done done = std::move(run->done);
    if (done) done(std::move(result));
}

// Commits an empty command buffer behind the stage's work and goes on to next when that buffer
// completes. Stages that recorded nothing call the next one directly instead.
void OffscreenCapture::hop(std::shared_ptr<Run> run, Step next) {
    auto marker = queue_->makeCommandBuffer();
    marker->label = "capture stage";
    if (!run->async) {
        marker->commit();
        marker->waitUntilCompleted();
        (this->*next)(std::move(run));
        return;
    }
    // The capturer may be destroyed while the GPU works. The handler therefore holds the run
    // strongly but only watches alive_, and touches this on the main thread after the check.
    std::weak_ptr<bool> alive = alive_;
    marker->addCompletedHandler([this, alive, run, next](gpu::CommandBuffer&) {
        onMain([this, alive, run, next]() mutable {
            if (alive.lock()) return (this->*next)(std::move(run));
            // The capturer went first: its owner still hears the end.
            if (Done done = std::move(run->done)) done(unexpected(captureError(CaptureError::readback)));
        });
    });
    // Committed last, since a completion handler has to be added before the commit.
    marker->commit();
}

void OffscreenCapture::start(std::shared_ptr<Run> run) {
    const CaptureRequest& rq = run->rq;
    if (!device_ || !queue_) {
        // The refusals up to busy_ = true call done themselves. Going through finish would release
        // the capturer, clearing busy_ and possibly the textures of a run still in progress.
        if (Done done = std::move(run->done)) done(unexpected(captureError(CaptureError::noDevice)));
        return;
    }
    if (busy_) {
        if (Done done = std::move(run->done))
            done(unexpected(Error{"E_PREVIS_CAPTURE_busy", "Předchozí snímek se ještě vykresluje"}));
        return;
    }
    if (!rq.root || rq.width < 1 || rq.height < 1) {
        if (Done done = std::move(run->done)) done(unexpected(captureError(CaptureError::texture)));
        return;
    }
    // From here on an early exit has to go through finish, or busy_ stays set and later captures
    // are turned away.
    busy_ = true;
    const int W = rq.width, H = rq.height;
    run->width = W;
    run->height = H;
    const bool keep = rq.persistent;
    run->linear = rq.post && needsLinearToneMapping(*rq.post);
    run->out.stages.linear = run->linear;
    run->started = run->stageStarted = captureNowMs();
    // Its set-up is posted like the textures; one that fails fails the render.
    if (!renderer_) renderer_ = render::Renderer::post(*device_);
    scene::PerspectiveCameraComponent& lens = run->lens;
    lens.near = rq.camera.near;
    lens.far = rq.camera.far;
    lens.fieldOfViewInDegrees = rq.camera.fovDeg;
    camera_->set(lens);
    camera_->setTransform(scene::Transform{glm::vec3(1.0f), rq.camera.rotation, rq.camera.position});
    if (rq.toneMapping) rq.toneMapping(*camera_, run->linear);

    // Every texture the still needs is posted (so are the later stages'
    // scratch textures): making one in place waits for the GPU thread, which
    // would first draw whatever was queued before it while the main thread
    // stood still.
    run->plan = planCapture(rq.dof, rq.fog != nullptr, rq.camera.fovDeg, H, rq.radScale);
    const auto rw = gpu::usageShaderRead | gpu::usageShaderWrite;
    // The scene always lands in linear half floats: our renderer's display
    // output is already encoded, and the look encodes once at the end.
    if (!ensure(color_, W, H, gpu::PixelFormat::rgba16Float, rw | gpu::usageRenderTarget, keep))
        return finish(run, unexpected(captureError(CaptureError::texture)));
    ensure(look_, W, H, gpu::PixelFormat::rgba8Unorm, rw, keep); // none: the picture goes without its look
    std::optional<scene::Material> depthMaterial;
    scene::EntityRef depthSource;
    if (run->plan.depth()) {
        // Fog and depth of field share a single depth render, so one source is chosen for both,
        // with the depth of field request going first.
        depthSource = rq.dof ? rq.dofSource : rq.fogSource;
        depthMaterial = DepthMaterialSlot::shared().waitUntilReady(8);
        const bool targets =
            ensure(depth_, W, H, gpu::PixelFormat::rgba16Float, gpu::usageShaderRead | gpu::usageRenderTarget, keep) &&
            ensure(post_, W, H, gpu::PixelFormat::rgba16Float, rw, keep);
        // Fog before depth of field goes through its own texture; without it the fog is skipped.
        if (targets && run->plan.dof && run->plan.fog) ensure(fogMid_, W, H, gpu::PixelFormat::rgba16Float, rw, keep);
        if (!depthMaterial || !targets || !depthSource) {
            log_.error("Snímek bez hloubky ostrosti / mlhy (materiál hloubky není k dispozici)");
            // An empty plan makes the later stages take their paths without depth, so the still
            // comes out plain instead of failing.
            run->plan = CapturePlan{};
        } else if (!depthRenderer_) {
            depthRenderer_ = render::Renderer::post(*device_);
        }
    }

    render::RenderOptions options;
    // Only 1 and 4 samples are used: a request for 1 is kept and other values become 4.
    options.sampleCount = rq.sampleCount == 1 ? 1 : 4;
    options.clearColor = glm::vec4(rq.background, 1.0f);
    // At least one frame is drawn, even for 0. All of them go to color_, so the last one is what
    // remains.
    for (int i = 0; i < std::max(rq.frames, 1); ++i) {
        auto cb = renderer_->render(*rq.root, *camera_, {color_, nullptr}, options);
        if (!cb) return finish(run, unexpected(Error{"RENDER", cb.error().message}));
        run->renders.push_back(*cb);
    }
    run->image = color_;
    // When the scene's frames are done (the depth render may follow).
    auto marker = queue_->makeCommandBuffer();
    // Placed between the scene's frames and the depth render, this marker splits the elapsed time
    // into renderMs and depthMs.
    marker->addCompletedHandler([end = run->renderEnd](gpu::CommandBuffer&) { *end = captureNowMs(); });
    marker->commit();

    // The depth render is recorded now too: past this call the scene is not read again.
    if (run->plan.depth()) {
        // A kept depth tree is first brought up to date by sync; it is installed anew if that
        // fails or the run is not persistent.
        if (!(keep && depthPass_.sync(*depthSource))) depthPass_.install(*depthSource, *depthMaterial);
        run->eye = composeMatrix(rq.camera.position, rq.camera.rotation, glm::vec3(1.0f));
        // The world is moved by the inverse of the eye rather than the depth camera: with the eye
        // at (0, 0, 5) and no rotation, a point at the origin goes to (0, 0, -5).
        depthPass_.world->setTransform(scene::Transform::fromMatrix(glm::inverse(run->eye)));
        auto* cam = depthPass_.camera->get<scene::PerspectiveCameraComponent>();
        if (!cam) {
            depthPass_.camera->set(scene::PerspectiveCameraComponent{});
            cam = depthPass_.camera->get<scene::PerspectiveCameraComponent>();
        }
        *cam = lens;
        render::RenderOptions depthOptions;
        depthOptions.sampleCount = 1;
        auto cb = depthRenderer_->render(*depthPass_.world, *depthPass_.camera, {depth_, nullptr}, depthOptions);
        if (!cb) {
            // run->depth stays null here while the plan still asks for depth, so afterRender ends
            // the run with an error.
            if (!keep) detachDepthTree();
            return hop(std::move(run), &OffscreenCapture::afterRender); // the scene's frames end first
        }
        run->depth = *cb;
    }
    hop(std::move(run), &OffscreenCapture::afterRender);
}

void OffscreenCapture::afterRender(std::shared_ptr<Run> run) {
    for (const auto& cb : run->renders) {
        if (captureCompleted(cb)) continue;
        // The colour target's storage, made on the GPU thread, was refused.
        if (cb->error() == std::optional<std::string>("target texture storage refused"))
            return finish(run, unexpected(captureError(CaptureError::texture)));
        return finish(run, unexpected(Error{"RENDER", cb->error().value_or("render")}));
    }
    const double now = captureNowMs();
    // If the marker has not reported yet, the present time stands in for it and depthMs comes out
    // as 0.
    const double renderEnd = *run->renderEnd > 0 ? *run->renderEnd : now;
    run->out.timings.renderMs = renderEnd - run->started;
    if (run->plan.depth() && !captureCompleted(run->depth))
        return finish(run, unexpected(Error{"RENDER", run->depth ? run->depth->error().value_or("depth") : "depth"}));
    if (run->plan.depth()) {
        run->out.stages.depth = true;
        run->out.timings.depthMs = now - renderEnd;
    }
    run->stageStarted = now;
    // With no fog pass there is nothing to wait for, so the next stage is called straight away.
    if (!run->plan.fog) return afterFog(std::move(run));
    const CaptureRequest& rq = run->rq;
    const int W = run->width, H = run->height;
    auto cb = queue_->makeCommandBuffer();
    if (!cb || (run->plan.dof && !fogMid_)) return afterFog(std::move(run));
    // Depth of field writes post_ and reads the fog's result, so the fog needs a texture of its
    // own when both run. Alone it can write post_.
    const gpu::TextureRef dest = run->plan.dof ? fogMid_ : post_;
    const float aspect = static_cast<float>(W) / static_cast<float>(H);
    const FogStageFrame frame{.device = *device_,
                              .commandBuffer = *cb,
                              .source = color_,
                              .depth = depth_,
                              .destination = dest,
                              .projection = captureColumns(glm::perspectiveRH_ZO(
                                  glm::radians(std::clamp(rq.camera.fovDeg, 1.0f, 179.0f)), aspect,
                                  std::max(rq.camera.near, 1e-4f), std::max(rq.camera.far, rq.camera.near * 2))),
                              .camWorld = captureColumns(run->eye),
                              .headroomStops = run->linear ? std::optional<float>(5.0f) : std::nullopt,
                              .scratch = &hazeScratch_};
    // On failure the command buffer is dropped uncommitted and run->fog stays null, which afterFog
    // reads as no fog pass.
    if (!rq.fog->encode(frame)) {
        log_.error("Snímek bez mlhy (průchod mlhy se nedokončil)");
        return afterFog(std::move(run));
    }
    cb->commit();
    run->fog = cb;
    run->fogged = dest;
    hop(std::move(run), &OffscreenCapture::afterFog);
}

void OffscreenCapture::afterFog(std::shared_ptr<Run> run) {
    if (run->fog) {
        // A fog pass that did not complete is skipped like one that could not
        // run: its output is never shown as a good frame.
        if (captureCompleted(run->fog)) {
            run->out.stages.fog = true;
        } else {
            run->fogged = nullptr;
            log_.error("Snímek bez mlhy (průchod mlhy se nedokončil)");
        }
        run->out.timings.fogMs = captureNowMs() - run->stageStarted;
    }
    run->stageStarted = captureNowMs();
    if (!run->plan.dof) {
        // Only without depth of field does the fogged texture become the image. Otherwise image
        // stays at color_, the plain scene, which is what a failed depth of field falls back to.
        if (run->fogged) run->image = run->fogged;
        return afterDof(std::move(run));
    }
    auto kernels = DofKernels::shared(*device_);
    auto cb = queue_->makeCommandBuffer();
    // Works on a copy, so the plan keeps its own values.
    DofFrameParams p = *run->plan.dof;
    p.encodeSRGB = false; // the look encodes
    if (kernels && cb &&
        kernels->encode(*device_, *cb, run->fogged ? run->fogged : color_, depth_, post_, p, dofScratch_)) {
        cb->commit();
        run->dof = cb;
        return hop(std::move(run), &OffscreenCapture::afterDof);
    }
    run->out.stages.fog = false; // a DoF that cannot run drops the fog result too
    run->out.timings.dofMs = captureNowMs() - run->stageStarted;
    afterDof(std::move(run));
}

void OffscreenCapture::afterDof(std::shared_ptr<Run> run) {
    if (run->dof) {
        if (captureCompleted(run->dof)) {
            run->image = post_;
            run->out.stages.dof = true;
            if (run->plan.dof->afPoint) {
                // The measured distance is read after the pass has completed, and passed on only
                // when finite and above zero; otherwise autoFocusM is left as it was.
                const float d = dofScratch_.autoFocusDistance();
                if (std::isfinite(d) && d > 0) run->out.autoFocusM = d;
            }
        } else {
            // The image is still color_, without the fog that went into the failed pass, so the
            // fog flag is taken back.
            run->out.stages.fog = false;
        }
        run->out.timings.dofMs = captureNowMs() - run->stageStarted;
    }
    // The depth texture has been used by now, so a run that keeps nothing can take its tree down
    // before the look and the readback.
    if (!run->rq.persistent) detachDepthTree();

    run->stageStarted = captureNowMs();
    NativePostChain chain = run->rq.post.value_or(NativePostChain{});
    if (!run->rq.post) chain.measure = "signal";
    // Without the look texture there is no target, so the pass is skipped and afterLook sees a
    // null buffer.
    auto cb = look_ ? queue_->makeCommandBuffer() : nullptr;
    if (cb &&
        CameraPost::apply(*device_, *cb, chain,
                          {.source = run->image,
                           .target = look_,
                           .encodedOutput = true,
                           .always = true,
                           .logSource = run->linear ? std::optional(CameraPost::LogSource{5, false}) : std::nullopt,
                           .lensScratch = &lensScratch_})) {
        cb->commit();
        run->look = cb;
        return hop(std::move(run), &OffscreenCapture::afterLook);
    }
    afterLook(std::move(run));
}

void OffscreenCapture::afterLook(std::shared_ptr<Run> run) {
    const bool looked = captureCompleted(run->look);
    run->out.stages.look = looked;
    run->out.timings.lookMs = captureNowMs() - run->stageStarted;
    // Scene-linear light cannot stand as a picture without its look.
    if (!looked && run->linear) return finish(run, unexpected(captureError(CaptureError::readback)));
    // Without the look, the half-float picture is read instead and passed on as not encoded, so
    // captureToBgra applies the sRGB curve itself.
    const gpu::TextureRef texture = looked ? look_ : run->image;
    readBack(std::move(run), texture, looked);
}

void OffscreenCapture::readBack(std::shared_ptr<Run> run, const gpu::TextureRef& texture, bool encoded) {
    run->stageStarted = captureNowMs();
    run->encoded = encoded;
    run->readFrom = texture;
    // Reading waits for the GPU thread, converting takes a while at 4K: both
    // on a worker. False when the texels cannot be read.
    auto read = [](Run& r) {
        // Bytes in a row follow the format: 1920 pixels take 15360 bytes as half floats and 7680
        // as RGBA8.
        const std::size_t row = static_cast<std::size_t>(r.width) * gpu::bytesPerPixel(r.readFrom->pixelFormat());
        std::vector<std::uint8_t> bytes(row * static_cast<std::size_t>(r.height));
        if (!r.readFrom->getBytes(bytes.data(), row, gpu::Region::of2D(0, 0, r.width, r.height))) return false;
        // Dropped as soon as the bytes are out, so the run does not hold the texture during the
        // conversion.
        r.readFrom = nullptr;
        r.out.width = r.width;
        r.out.height = r.height;
        r.out.bgra = captureToBgra(bytes.data(), r.width, r.height, r.encoded);
        return true;
    };
    if (!run->async) {
        const bool ok = read(*run);
        run->out.timings.readbackMs = captureNowMs() - run->stageStarted;
        if (!ok) return finish(run, unexpected(captureError(CaptureError::readback)));
        return finish(run, std::move(run->out));
    }
    std::weak_ptr<bool> alive = alive_;
    // The worker touches only the run; this is used back on the main thread. busy_ stays set
    // meanwhile, so no new run can draw into the texture being read.
    captureWorkers().post([this, alive, run, read] {
        const bool ok = read(*run);
        onMain([this, alive, run, ok] {
            run->out.timings.readbackMs = captureNowMs() - run->stageStarted;
            // Built before the check on alive_, so a picture that was read still reaches its owner
            // if the capturer has gone.
            Expected<CaptureImage, Error> result = ok ? Expected<CaptureImage, Error>(std::move(run->out))
                                                      : unexpected(captureError(CaptureError::readback));
            if (!alive.lock()) {
                if (Done done = std::move(run->done)) done(std::move(result));
                return;
            }
            finish(run, std::move(result));
        });
    });
}

} // namespace tarn::previs

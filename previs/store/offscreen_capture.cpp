#include "store/offscreen_capture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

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
    return kCaptureErrorRows[2];
}

double captureNowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

float captureSrgbEncode(float linear) {
    const float v = std::clamp(linear, 0.0f, 1.0f);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

std::uint8_t captureByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Rows flipped to top first, premultiplied BGRA; a linear source is encoded here.
std::vector<std::uint8_t> captureToBgra(const render::Image& image, bool encode) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    for (int y = 0; y < image.height; ++y) {
        const int src = image.height - 1 - y;
        std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) * 4;
        for (int x = 0; x < image.width; ++x) {
            float c[3] = {image.at(x, src, 0), image.at(x, src, 1), image.at(x, src, 2)};
            const float a = std::clamp(image.at(x, src, 3), 0.0f, 1.0f);
            for (float& v : c) v = (encode ? captureSrgbEncode(v) : std::clamp(v, 0.0f, 1.0f)) * a;
            row[x * 4 + 0] = captureByte(c[2]);
            row[x * 4 + 1] = captureByte(c[1]);
            row[x * 4 + 2] = captureByte(c[0]);
            row[x * 4 + 3] = captureByte(a);
        }
    }
    return out;
}

std::array<float, 16> captureColumns(const glm::mat4& m) {
    std::array<float, 16> out{};
    for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = m[i / 4][i % 4];
    return out;
}

} // namespace

std::string_view captureErrorName(CaptureError e) { return captureRow(e).name; }
std::string_view captureErrorMessage(CaptureError e) { return captureRow(e).message; }
Error captureError(CaptureError e) {
    return Error{"E_PREVIS_CAPTURE_" + std::string(captureErrorName(e)), std::string(captureErrorMessage(e))};
}

float captureHalfAngle(float fovDeg) {
    if (!(fovDeg < 179.0f)) return 1.5620695f;
    return std::max(fovDeg, 0.1f) * 3.1415925f / 360.0f;
}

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
    p.pxPerMm = 0.5f * static_cast<float>(height) / std::tan(captureHalfAngle(fovDeg)) / std::max(lens.focalMm, 1.0f);
    p.maxRadius = 0.03f * static_cast<float>(height);
    p.depthTerms = {0, -1, 0.05f, 0};
    p.radScale = radScale;
    if (dofMaxCocRadius(p).visible || p.afPoint) plan.dof = p;
    return plan;
}

OffscreenCapture::OffscreenCapture(gpu::Device* device) : device_(device) {
    if (device_) queue_ = device_->makeCommandQueue();
}

OffscreenCapture::~OffscreenCapture() = default;

void OffscreenCapture::resetExportState() {
    color_ = depth_ = post_ = fogMid_ = look_ = nullptr;
    detachDepthTree();
}

void OffscreenCapture::detachDepthTree() {
    if (!depthPass_.tree) return;
    depthPass_.tree->removeFromParent();
    depthPass_.tree = nullptr;
}

bool OffscreenCapture::ensure(gpu::TextureRef& slot, int w, int h, gpu::PixelFormat format, std::uint32_t usage,
                              bool keep) {
    if (keep && slot && slot->width() == w && slot->height() == h && slot->pixelFormat() == format) return true;
    auto made = device_->makeTexture(gpu::TextureDescriptor::texture2D(format, w, h, usage));
    slot = made ? *made : nullptr;
    return slot != nullptr;
}

bool OffscreenCapture::commitAndWait(gpu::CommandBuffer& cb) {
    cb.commit();
    cb.waitUntilCompleted();
    return cb.status() == gpu::CommandBufferStatus::completed;
}

Expected<CaptureImage, Error> OffscreenCapture::capture(const CaptureRequest& rq) {
    if (!device_ || !queue_) return unexpected(captureError(CaptureError::noDevice));
    if (!rq.root || rq.width < 1 || rq.height < 1) return unexpected(captureError(CaptureError::texture));
    const int W = rq.width, H = rq.height;
    const bool keep = rq.persistent;
    CaptureImage out;
    const bool linear = rq.post && needsLinearToneMapping(*rq.post);
    out.stages.linear = linear;

    double t0 = captureNowMs();
    if (!renderer_) {
        auto made = render::Renderer::create(*device_);
        if (!made) return unexpected(Error{"RENDER", made.error().message});
        renderer_ = std::move(*made);
    }
    scene::PerspectiveCameraComponent lens;
    lens.near = rq.camera.near;
    lens.far = rq.camera.far;
    lens.fieldOfViewInDegrees = rq.camera.fovDeg;
    camera_->set(lens);
    camera_->setTransform(scene::Transform{glm::vec3(1.0f), rq.camera.rotation, rq.camera.position});
    if (rq.toneMapping) rq.toneMapping(*camera_, linear);

    // The scene always lands in linear half floats: our renderer's display
    // output is already encoded, and the look encodes once at the end.
    const auto rw = gpu::usageShaderRead | gpu::usageShaderWrite;
    if (!ensure(color_, W, H, gpu::PixelFormat::rgba16Float, rw | gpu::usageRenderTarget, keep))
        return unexpected(captureError(CaptureError::texture));
    render::RenderOptions options;
    options.sampleCount = rq.sampleCount == 1 ? 1 : 4;
    options.clearColor = glm::vec4(rq.background, 1.0f);
    for (int i = 0; i < std::max(rq.frames, 1); ++i) {
        auto cb = renderer_->render(*rq.root, *camera_, {color_, nullptr}, options);
        if (!cb) return unexpected(Error{"RENDER", cb.error().message});
        (*cb)->waitUntilCompleted();
    }
    out.timings.renderMs = captureNowMs() - t0;

    const CapturePlan plan = planCapture(rq.dof, rq.fog != nullptr, rq.camera.fovDeg, H, rq.radScale);
    gpu::TextureRef image = color_;
    if (plan.depth()) {
        t0 = captureNowMs();
        const scene::EntityRef source = rq.dof ? rq.dofSource : rq.fogSource;
        const auto material = DepthMaterialSlot::shared().waitUntilReady(8);
        const bool targets =
            ensure(depth_, W, H, gpu::PixelFormat::rgba16Float, gpu::usageShaderRead | gpu::usageRenderTarget, keep) &&
            ensure(post_, W, H, gpu::PixelFormat::rgba16Float, rw, keep);
        if (!material || !targets || !source) {
            log_.error("Snímek bez hloubky ostrosti / mlhy (materiál hloubky není k dispozici)");
        } else {
            if (!(keep && depthPass_.sync(*source))) depthPass_.install(*source, *material);
            const glm::mat4 m = composeMatrix(rq.camera.position, rq.camera.rotation, glm::vec3(1.0f));
            depthPass_.world->setTransform(scene::Transform::fromMatrix(glm::inverse(m)));
            auto* cam = depthPass_.camera->get<scene::PerspectiveCameraComponent>();
            if (!cam) {
                depthPass_.camera->set(scene::PerspectiveCameraComponent{});
                cam = depthPass_.camera->get<scene::PerspectiveCameraComponent>();
            }
            *cam = lens;
            if (!depthRenderer_) {
                auto made = render::Renderer::create(*device_);
                if (!made) return unexpected(Error{"RENDER", made.error().message});
                depthRenderer_ = std::move(*made);
            }
            render::RenderOptions depthOptions;
            depthOptions.sampleCount = 1;
            auto cb = depthRenderer_->render(*depthPass_.world, *depthPass_.camera, {depth_, nullptr}, depthOptions);
            if (!cb) {
                if (!keep) detachDepthTree();
                return unexpected(Error{"RENDER", cb.error().message});
            }
            (*cb)->waitUntilCompleted();
            out.stages.depth = true;
            out.timings.depthMs = captureNowMs() - t0;

            gpu::TextureRef fogged;
            if (plan.fog) {
                t0 = captureNowMs();
                const bool mid = !plan.dof || ensure(fogMid_, W, H, gpu::PixelFormat::rgba16Float, rw, keep);
                auto cb2 = queue_->makeCommandBuffer();
                if (mid && cb2) {
                    const gpu::TextureRef dest = plan.dof ? fogMid_ : post_;
                    const float aspect = static_cast<float>(W) / static_cast<float>(H);
                    const FogStageFrame frame{
                        .device = *device_,
                        .commandBuffer = *cb2,
                        .source = color_,
                        .depth = depth_,
                        .destination = dest,
                        .projection = captureColumns(glm::perspectiveRH_ZO(
                            glm::radians(std::clamp(rq.camera.fovDeg, 1.0f, 179.0f)), aspect,
                            std::max(rq.camera.near, 1e-4f), std::max(rq.camera.far, rq.camera.near * 2))),
                        .camWorld = captureColumns(m),
                        .headroomStops = linear ? std::optional<float>(5.0f) : std::nullopt,
                        .scratch = &hazeScratch_};
                    // A fog pass that did not complete is skipped like one that
                    // could not run: its output is never shown as a good frame.
                    if (rq.fog->encode(frame) && commitAndWait(*cb2)) {
                        fogged = dest;
                        out.stages.fog = true;
                    } else {
                        log_.error("Snímek bez mlhy (průchod mlhy se nedokončil)");
                    }
                }
                out.timings.fogMs = captureNowMs() - t0;
            }
            if (plan.dof) {
                t0 = captureNowMs();
                auto kernels = DofKernels::shared(*device_);
                auto cb3 = queue_->makeCommandBuffer();
                DofFrameParams p = *plan.dof;
                p.encodeSRGB = false; // the look encodes
                if (kernels && cb3 &&
                    kernels->encode(*device_, *cb3, fogged ? fogged : color_, depth_, post_, p, dofScratch_) &&
                    commitAndWait(*cb3)) {
                    image = post_;
                    out.stages.dof = true;
                    if (p.afPoint) {
                        const float d = dofScratch_.autoFocusDistance();
                        if (std::isfinite(d) && d > 0) out.autoFocusM = d;
                    }
                } else {
                    out.stages.fog = false; // a DoF that cannot run drops the fog result too
                }
                out.timings.dofMs = captureNowMs() - t0;
            } else if (fogged) {
                image = fogged;
            }
            if (!keep) detachDepthTree();
        }
    }

    t0 = captureNowMs();
    NativePostChain chain = rq.post.value_or(NativePostChain{});
    if (!rq.post) chain.measure = "signal";
    bool looked = false;
    if (ensure(look_, W, H, gpu::PixelFormat::rgba8Unorm, rw, keep)) {
        if (auto cb = queue_->makeCommandBuffer()) {
            looked =
                CameraPost::apply(*device_, *cb, chain,
                                  {.source = image,
                                   .target = look_,
                                   .encodedOutput = true,
                                   .always = true,
                                   .logSource = linear ? std::optional(CameraPost::LogSource{5, false}) : std::nullopt,
                                   .lensScratch = &lensScratch_}) &&
                commitAndWait(*cb);
        }
    }
    out.stages.look = looked;
    out.timings.lookMs = captureNowMs() - t0;
    // Scene-linear light cannot stand as a picture without its look.
    if (!looked && linear) return unexpected(captureError(CaptureError::readback));

    t0 = captureNowMs();
    auto read = render::readTexture(looked ? *look_ : *image);
    if (!read) return unexpected(captureError(CaptureError::readback));
    out.width = W;
    out.height = H;
    out.bgra = captureToBgra(*read, !looked);
    out.timings.readbackMs = captureNowMs() - t0;
    if (!keep) color_ = depth_ = post_ = fogMid_ = look_ = nullptr;
    return out;
}

} // namespace tarn::previs

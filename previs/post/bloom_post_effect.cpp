/*
 * Encodes one frame's post effects into the caller's command buffer. postProcess picks where the
 * picture is built: in postIn when a camera look will follow, otherwise directly in the target.
 * From there fogStage calls dofStage, which calls lensAndBloomStage unless depth of field has
 * already written the final picture. Each call carries the newest picture as its input, so a step
 * that cannot run simply hands on what it was given. Settings, scratch textures and statistics
 * live in the shared PostEffectResources, and values read back from the GPU return to it through
 * completion handlers.
 */
#include "post/bloom_post_effect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/logger.h"
#include "post/post_chain_rules.h"

namespace tarn {

namespace {

const Logger& bloomLog() {
    static const Logger logger("cz.tarn.scene3d", "post");
    return logger;
}

// Guards the flag below. As function-local statics both are created on first use, so no other
// static's initialisation order matters.
std::mutex& nonFloatLock() {
    static std::mutex m;
    return m;
}
// Returns a bare reference, so the caller must hold nonFloatLock for as long as it uses it.
bool& nonFloatFlag() {
    static bool raised = false;
    return raised;
}

bool isFloatFormat(gpu::PixelFormat f) {
    return f == gpu::PixelFormat::rgba16Float || f == gpu::PixelFormat::r16Float || f == gpu::PixelFormat::r32Float ||
           f == gpu::PixelFormat::rgba32Float;
}

bool lensActive(const std::optional<NativePostChain>& chain) {
    return chain && CameraLensPost::isActive(CameraLensPost::resolve(chain->lens));
}

gpu::Size3 sizeOf(const gpu::TextureRef& t) { return {t->width(), t->height(), 1}; }

} // namespace

// Does nothing when either texture is missing or both are the same one, so callers may pass an
// input that already is the target.
void blitCopy(gpu::CommandBuffer& cb, const gpu::TextureRef& source, const gpu::TextureRef& target) {
    if (!source || !target || source == target) return;
    auto blit = cb.makeBlitEncoder();
    if (!blit) return;
    // The smaller extent on each axis keeps the copy inside both textures. Nothing is scaled, and
    // a larger target keeps its old pixels outside that area.
    const gpu::Size3 size{std::min(source->width(), target->width()), std::min(source->height(), target->height()), 1};
    blit->copyTexture(source, {0, 0, 0}, size, target, {0, 0, 0});
    blit->endEncoding();
}

std::pair<int, int> BloomPostEffect::bloomSize(int width, int height) {
    // Integer division rounds down, so 1920x1080 gives 480x270 and 7 gives 1. Sizes below 4 would
    // give 0, which is no valid texture size.
    return {width < 4 ? 1 : width / 4, height < 4 ? 1 : height / 4};
}

// The blur grows with the picture so that it covers about the same share of it: 270 rows give 4.5.
// From 120 rows down the floor of 2 holds, which also keeps gaussianWeights from dividing by zero.
float BloomPostEffect::bloomSigma(int bloomHeight) { return std::max(float(bloomHeight) / 60.0f, 2.0f); }

// One side of a symmetric kernel. Sigma 2 gives radius 6 and so 7 weights, with the centre at
// index 0.
std::vector<float> BloomPostEffect::gaussianWeights(float sigma) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> w;
    double sum = 0;
    for (int i = 0; i <= radius; ++i) {
        w.push_back(static_cast<float>(std::exp(-0.5 * double(i) * i / (double(sigma) * sigma))));
        // The blur reads each off-centre weight on both sides, so it counts twice here. Without
        // that the blurred picture would come out brighter than its source.
        sum += i == 0 ? w.back() : 2.0 * w.back();
    }
    for (auto& v : w) v = static_cast<float>(v / sum);
    return w;
}

std::pair<float, float> BloomPostEffect::thresholdParams(float threshold,
                                                         const std::optional<CameraPost::LogSource>& log) {
    // Each stop of headroom halves the threshold: 0.85 with 2 stops becomes 0.2125. The knee
    // follows as half of the lowered value, 0.10625.
    if (log) threshold *= std::exp2(-log->headroomStops);
    return {threshold, 0.5f * threshold};
}

bool BloomPostEffect::nonFloatSourceRaised() {
    std::lock_guard g(nonFloatLock());
    return nonFloatFlag();
}

void BloomPostEffect::resetNonFloatSourceForTests() {
    std::lock_guard g(nonFloatLock());
    nonFloatFlag() = false;
}

// Makes slot hold a texture of exactly this size and format, reusing the present one when it fits.
// On failure the slot is left empty, so a texture of the wrong size cannot be picked up later.
bool BloomPostEffect::ensureTexture(gpu::Device& device, gpu::TextureRef& slot, int w, int h, gpu::PixelFormat format) {
    if (slot && slot->width() == w && slot->height() == h && slot->pixelFormat() == format) return true;
    slot = nullptr;
    auto made = device.postTexture(
        gpu::TextureDescriptor::texture2D(format, w, h, gpu::usageShaderRead | gpu::usageShaderWrite));
    if (!made) return false;
    slot = *made;
    // Counts new textures and not reuse, so a steady frame size leaves the number unchanged.
    ++resources_->texturesMade;
    return true;
}

void BloomPostEffect::prepare(gpu::Device& device) {
    // Both results are dropped here; the stages ask for them again when they encode.
    resources_->compileBloom(device);
    (void)DofKernels::shared(device);
}

void BloomPostEffect::postProcess(const PostFrame& f) {
    if (!f.source || !f.target) return;
    const auto chain = resources_->postChain();
    const auto scopeKey = resources_->scopeKey();
    const auto logSource = resources_->logSource();
    // Without a look, or with a target that shaders cannot write, the stages draw straight into
    // the target. The log source is dropped on this path, so fog gets no headroom and bloom keeps
    // its plain threshold.
    if (!chain || !f.target->allows(gpu::usageShaderWrite)) {
        fogStage(f, f.target, std::nullopt);
        return;
    }
    if (logSource && !isFloatFormat(f.source->pixelFormat())) {
        // Test and set happen under one lock, so of several threads just one sees first as true.
        // The message is written after the lock is released, and stays at one per process until
        // the flag is reset.
        bool first = false;
        {
            std::lock_guard g(nonFloatLock());
            first = !nonFloatFlag();
            nonFloatFlag() = true;
        }
        if (first)
            bloomLog().error("Post: zdroj ", static_cast<unsigned long>(f.source->pixelFormat()),
                             " není float → Log obraz kamery v ⤢ vypnutý");
    }
    auto& postIn = resources_->postIn;
    // Target size but source format, so a float source keeps its values above 1 until the look is
    // applied. If the texture cannot be had, the frame is still drawn, without the look.
    if (!ensureTexture(f.device, postIn, f.target->width(), f.target->height(), f.source->pixelFormat())) {
        fogStage(f, f.target, logSource);
        return;
    }
    fogStage(f, postIn, logSource);
    const bool drawn = CameraPost::apply(f.device, f.commandBuffer, *chain,
                                         {.source = postIn,
                                          .target = f.target,
                                          .encodedOutput = false,
                                          .scopeKey = scopeKey,
                                          .always = true,
                                          .logSource = logSource,
                                          // The renderer draws in linear Rec.709.
                                          .sourceInDisplayP3 = false,
                                          .targetInDisplayP3 = false});
    // When the look was not drawn the target has nothing yet, so it gets the picture as the
    // earlier stages left it.
    if (!drawn) blitCopy(f.commandBuffer, postIn, f.target);
}

// Fog and stage haze first: every later stage sees the fogged frame. Without
// a fog, or without depth to measure it by, the stage is skipped.
void BloomPostEffect::fogStage(const PostFrame& f, const gpu::TextureRef& target,
                               const std::optional<CameraPost::LogSource>& log) {
    // fogOut takes the source's size and format, not the target's, because fog replaces the source
    // for the stages that follow.
    const auto fog = resources_->fog();
    if (!fog || !f.depth ||
        !ensureTexture(f.device, resources_->fogOut, f.source->width(), f.source->height(), f.source->pixelFormat())) {
        dofStage(f, f.source, target, log);
        return;
    }
    std::optional<float> headroom;
    if (log) headroom = log->headroomStops;
    const bool fogged = fog->encode({.device = f.device,
                                     .commandBuffer = f.commandBuffer,
                                     .source = f.source,
                                     .depth = f.depth,
                                     .destination = resources_->fogOut,
                                     .projection = f.projection,
                                     .camWorld = resources_->fogCamera(),
                                     .headroomStops = headroom,
                                     .scratch = &resources_->hazeScratch});
    // A failed encode falls back to the unfogged source, since fogOut may then hold an older
    // frame.
    dofStage(f, fogged ? resources_->fogOut : f.source, target, log);
}

void BloomPostEffect::dofStage(const PostFrame& f, const gpu::TextureRef& input, const gpu::TextureRef& target,
                               const std::optional<CameraPost::LogSource>& log) {
    const auto live = resources_->dof();
    const bool bloomOn = resources_->bloom().enabled;
    // Needed before depth of field is encoded: whether lens or bloom follows decides if its output
    // can be the target itself.
    const bool lensOn = lensActive(resources_->postChain());
    std::shared_ptr<const DofKernels> kernels;
    // The kernels are fetched only when there are settings, depth and a writable target, so the
    // one null check below covers every reason to skip.
    if (live && f.depth && target->allows(gpu::usageShaderWrite)) kernels = DofKernels::shared(f.device);
    if (!kernels) {
        lensAndBloomStage(f, input, target, log);
        return;
    }
    const auto& m = f.projection;
    const float p11 = m[1 * 4 + 1], p22 = m[2 * 4 + 2], p23 = m[2 * 4 + 3], p32 = m[3 * 4 + 2];
    const float h = static_cast<float>(target->height());
    DofFrameParams params;
    params.focalMm = live->dof.focalMm;
    params.tStop = live->dof.tStop;
    params.focusM = live->dof.focusM;
    if (auto af = live->dof.afPoint()) params.afPoint = std::pair{af->x, af->y};
    // The focal length as dofLensInputs returns it, so the pixel scale below rests on the same
    // value as the lens calculation.
    const float f1 = dofLensInputs(params.focalMm, params.tStop, params.focusM).focalMm;
    // Half the height times the projection's vertical scale is the focal length in pixels;
    // dividing by it in millimetres gives pixels per millimetre. With 1080 rows, a scale of 2.7
    // and 50 mm that is 1458 / 50 = 29.16. The lower bounds keep the result positive and the
    // division defined.
    params.pxPerMm = 0.5f * std::max(h, 1.0f) * std::max(p11, 1e-6f) / std::max(f1, 1.0f);
    // Three hundredths of the height, 32.4 pixels at 1080 rows, so the limit looks alike at
    // different resolutions.
    params.maxRadius = 0.03f * h;
    params.depthTerms = {p22, p23, p32, 0};
    params.radScale = live->radScale;
    params.encodeSRGB = false;
    // A blur too small to see is skipped, except when a focus point is set: the pass must then run
    // anyway, because it yields the measured distance.
    if (!dofMaxCocRadius(params).visible && !params.afPoint) {
        lensAndBloomStage(f, input, target, log);
        return;
    }
    gpu::TextureRef output = target;
    if (bloomOn || lensOn) {
        // If the intermediate texture cannot be made, output stays the target: the frame keeps its
        // depth of field and ends below without lens or bloom.
        if (ensureTexture(f.device, resources_->dofOut, target->width(), target->height(), input->pixelFormat()))
            output = resources_->dofOut;
    }
    auto& scratch = resources_->dofScratch;
    if (!kernels->encode(f.device, f.commandBuffer, input, f.depth, output, params, scratch)) {
        lensAndBloomStage(f, input, target, log);
        return;
    }
    if (params.afPoint) {
        // The handler runs once the GPU is done, perhaps after the resources are gone, so it holds
        // them weakly. The buffer handle and the camera's id are captured by value, which ties the
        // distance to the camera this frame was drawn for.
        std::weak_ptr<PostEffectResources> weak = resources_;
        f.commandBuffer.addCompletedHandler(
            [weak, buffer = scratch.afBuffer, id = live->cameraId](gpu::CommandBuffer&) {
                const void* bytes = buffer->contents(); // none when its posted storage was refused
                if (!bytes) return;
                float v;
                std::memcpy(&v, bytes, sizeof v);
                // Written as a negated test so that NaN is rejected too, along with infinity, zero
                // and negative distances.
                if (!(std::isfinite(v) && v > 0)) return;
                if (auto self = weak.lock()) self->setAutoFocus(PostEffectResources::AutoFocus{id, v, true});
            });
    }
    // This path does not reach lensAndBloomStage, so it records the frame and its GPU time itself.
    if (output == target) {
        resources_->recordFrame(*input, *target, f.time, false);
        f.commandBuffer.addCompletedHandler(PostEffectResources::gpuTimeRecorder(resources_));
        return;
    }
    lensAndBloomStage(f, output, target, log);
}

// The last stage before the camera look. It takes input by value because the lens replaces it with
// its own output.
void BloomPostEffect::lensAndBloomStage(const PostFrame& f, gpu::TextureRef input, const gpu::TextureRef& target,
                                        const std::optional<CameraPost::LogSource>& log) {
    const auto bloom = resources_->bloom();
    // Recorded before the early returns below, so a frame that ends as a plain copy is counted as
    // well.
    resources_->recordFrame(*input, *target, f.time);
    f.commandBuffer.addCompletedHandler(PostEffectResources::gpuTimeRecorder(resources_));
    const auto pipelines = resources_->compileBloom(f.device);

    const auto chain = resources_->postChain();
    const bool writable = target->allows(gpu::usageShaderWrite);
    if (lensActive(chain) && writable) {
        std::optional<float> exposure;
        // Headroom as a linear factor: 2 stops give 0.25.
        if (log) exposure = std::exp2(-log->headroomStops);
        if (auto out = CameraLensPost::apply(f.device, f.commandBuffer, input, chain->lens, exposure, false,
                                             input->pixelFormat(), resources_->lensScratch))
            input = out;
    }
    // One missing pipeline is enough to drop bloom whole; the copy still carries the lens result
    // when there is one.
    if (!bloom.enabled || !pipelines.threshold || !pipelines.composite || !pipelines.blur || !writable) {
        blitCopy(f.commandBuffer, input, target);
        return;
    }
    const auto [w, h] = bloomSize(input->width(), input->height());
    auto& r = *resources_;
    // Checking the size of half is enough, because the three textures are made together at one
    // size.
    if (!r.half || r.half->width() != w || r.half->height() != h || !r.blurred || !r.blurTemp) {
        r.half = r.blurred = r.blurTemp = nullptr;
        if (!ensureTexture(f.device, r.half, w, h, gpu::PixelFormat::rgba16Float) ||
            !ensureTexture(f.device, r.blurred, w, h, gpu::PixelFormat::rgba16Float) ||
            !ensureTexture(f.device, r.blurTemp, w, h, gpu::PixelFormat::rgba16Float)) {
            // With half empty the next frame tries again from the start.
            r.half = nullptr;
            blitCopy(f.commandBuffer, input, target);
            return;
        }
        // Sigma and weights depend on the height alone, so they change only together with the
        // textures.
        r.blurSigma = bloomSigma(h);
        r.blurWeights = gaussianWeights(r.blurSigma);
    }
    auto encoder = f.commandBuffer.makeComputeEncoder();
    if (!encoder) {
        blitCopy(f.commandBuffer, input, target);
        return;
    }
    const auto [threshold, knee] = thresholdParams(bloom.threshold, log);
    const float tk[2] = {threshold, knee};
    encoder->setPipeline(pipelines.threshold);
    encoder->setTexture(0, input, gpu::SamplerFilter::linear);
    encoder->setTexture(1, r.half);
    encoder->setBytes(0, tk, sizeof tk);
    encoder->dispatchThreads(sizeOf(r.half));
    // Two one-dimensional passes stand in for a square kernel: along x from half into blurTemp,
    // then along y into blurred. For radius 6 that is 13 reads twice instead of 169.
    for (int pass = 0; pass < 2; ++pass) {
        // The layout the kernel gets: step in x, step in y, radius, then radius + 1 weights. At
        // sigma 2 that makes 10 floats.
        std::vector<float> params{pass == 0 ? 1.0f : 0.0f, pass == 0 ? 0.0f : 1.0f,
                                  static_cast<float>(r.blurWeights.size() - 1)};
        params.insert(params.end(), r.blurWeights.begin(), r.blurWeights.end());
        encoder->setPipeline(pipelines.blur);
        encoder->setTexture(0, pass == 0 ? r.half : r.blurTemp);
        encoder->setTexture(1, pass == 0 ? r.blurTemp : r.blurred);
        encoder->setBytes(0, params.data(), params.size() * sizeof(float));
        encoder->dispatchThreads(sizeOf(r.half));
    }
    encoder->endEncoding();
    // The composite in its own encoder: when none can be had the frame still
    // gets its input instead of an undefined target.
    auto composite = f.commandBuffer.makeComputeEncoder();
    if (!composite) {
        blitCopy(f.commandBuffer, input, target);
        return;
    }
    const float strength = bloom.strength;
    composite->setPipeline(pipelines.composite);
    // The input is read at full size, while blurred is a quarter of it and relies on linear
    // filtering to be stretched smoothly.
    composite->setTexture(0, input);
    composite->setTexture(1, r.blurred, gpu::SamplerFilter::linear);
    composite->setTexture(2, target);
    composite->setBytes(0, &strength, sizeof strength);
    composite->dispatchThreads(sizeOf(target));
    composite->endEncoding();
}

} // namespace tarn

/*
 * Turns optional lens settings into bounded numbers, packs them for the GPU and records the
 * compute passes that apply them to a source texture. Settings flow from resolve through gpuParams
 * into the block the shader reads as L. flareGeometry decides both the flare buffer's size and the
 * spacing of the blur taps, so both must come from the same width, height and length. Encoding
 * fetches the device's pipelines, holds the scratch lock just while textures are picked, then
 * records extract and blur if there is a flare, and apply last, because each pass reads what the
 * one before it wrote.
 */
#include "post/camera_lens_post.h"

#include <algorithm>
#include <cmath>

#include "core/logger.h"
#include "post/kernel_cache.h"
#include "post/kernel_text.h"
#include "post/slog3_math.h"

namespace tarn {

namespace {

const Logger& lensLog() {
    static const Logger logger("cz.tarn.scene3d", "lens-post");
    return logger;
}

constexpr const char* kLensOpening = "#version 450 core\n"
                                     "\n"
                                     "// Lens stage: white balance, vignette and a horizontal flare streak.\n";

// Opens with a semicolon because source() leaves its last constant, MAX_ROWS, unterminated. hable1
// picks a curve segment from the scaled input; unHable1 picks the same segment from the output
// side, using the curve values in misc.z and misc.w, and solves it backwards. The extract pass
// averages the luma above the threshold over the source pixels behind each buffer texel. The blur
// skips taps outside the row without rescaling the rest, so whatever lies beyond the frame counts
// as black. Gains are applied in Rec. 709, hence the matrix round trip for P3 sources.
constexpr const char* kLensBody = R"GLSL(;

struct LensParams {
    vec4 wb;
    vec4 vig;
    vec4 flare;
    vec4 misc;
    vec4 geo;
    vec4 pad;
};
struct ToneCurve {
    vec4 head;
    vec4 seg[6];
};

layout(binding = 0) uniform sampler2D source;
layout(binding = 0) uniform sampler2D flareIn;    // blur pass: the extract buffer
layout(binding = 1) uniform sampler2D flareTex;   // apply pass: the blurred buffer
layout(binding = 1) writeonly uniform image2D flareOut;
layout(binding = 2) writeonly uniform image2D destination;
layout(std430, binding = 0) readonly buffer ParamsBlock { LensParams L; };
layout(std430, binding = 1) readonly buffer ToneBlock { ToneCurve T; };
layout(std430, binding = 2) readonly buffer WeightBlock { float weights[]; };

float hable1(float x) {
    float n = x * T.head.x;
    int i = n < T.head.y ? 0 : (n < T.head.z ? 1 : 2);
    vec4 a = T.seg[2 * i];
    vec4 b = T.seg[2 * i + 1];
    float z = (n - a.x) * a.z;
    return z > 0.0 ? a.y + a.w * exp(b.x + b.y * log(z)) : a.y;
}

float unHable1(float y) {
    float v = clamp(y, 0.0, 1.0);
    int i = v < L.misc.z ? 0 : (v < L.misc.w ? 1 : 2);
    vec4 a = T.seg[2 * i];
    vec4 b = T.seg[2 * i + 1];
    float y0 = (v - a.y) / a.w;
    float x0 = y0 > 0.0 ? exp((log(y0) - b.x) / b.y) : 0.0;
    float n = x0 / a.z + a.x;
    return clamp(n, 0.0, 1.0) / T.head.x;
}

// Display-referred sources go back through the tone curve before the lens works on them.
vec3 toWork(vec3 c) {
    if (L.wb.w < 0.5) return c;
    return vec3(unHable1(c.r), unHable1(c.g), unHable1(c.b));
}

float lumaOf(vec3 c) {
    return L.vig.z > 0.5 ? dot(c, LUMA_P3) : dot(c, LUMA_709);
}

void lensFlareExtract() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 bsize = imageSize(flareOut);
    if (gid.x >= bsize.x || gid.y >= bsize.y) return;
    ivec2 ssize = textureSize(source, 0);
    float fx = float(ssize.x) / float(bsize.x);
    float fy = float(ssize.y) / float(bsize.y);
    int x0 = int(floor(float(gid.x) * fx));
    int y0 = int(floor(float(gid.y) * fy));
    int x1 = min(max(int(floor(float(gid.x + 1) * fx)), x0 + 1), x0 + int(MAX_BLOCK));
    int y1 = min(max(int(floor(float(gid.y + 1) * fy)), y0 + 1), y0 + int(MAX_ROWS));
    float sum = 0.0;
    float count = 0.0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            vec3 c = texelFetch(source, min(ivec2(x, y), ssize - ivec2(1)), 0).rgb;
            sum += max(lumaOf(toWork(c)) - L.flare.w, 0.0);
            count += 1.0;
        }
    }
    imageStore(flareOut, gid, vec4(sum / max(count, 1.0), 0.0, 0.0, 1.0));
}

void lensFlareBlur() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 bsize = imageSize(flareOut);
    if (gid.x >= bsize.x || gid.y >= bsize.y) return;
    vec2 st = (vec2(gid) + 0.5) / vec2(bsize);
    float sum = 0.0;
    for (int i = 0; i <= 2 * HALF_TAPS; ++i) {
        float u = st.x + float(i - HALF_TAPS) * L.misc.x / float(bsize.x);
        if (u >= 0.0 && u <= 1.0) sum += weights[i] * textureLod(flareIn, vec2(u, st.y), 0.0).r;
    }
    imageStore(flareOut, gid, vec4(sum, 0.0, 0.0, 1.0));
}

void lensApply() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(destination);
    if (gid.x >= size.x || gid.y >= size.y) return;
    vec4 c = texelFetch(source, gid, 0);
    vec3 w = toWork(c.rgb);
    if (L.misc.y > 0.5) {
        if (L.vig.z > 0.5) {
            vec3 r = vec3(dot(P3_TO_709_R, w), dot(P3_TO_709_G, w), dot(P3_TO_709_B, w)) * L.wb.xyz;
            w = vec3(dot(R709_TO_P3_R, r), dot(R709_TO_P3_G, r), dot(R709_TO_P3_B, r));
        } else {
            w *= L.wb.xyz;
        }
    }
    vec2 uv = (vec2(gid) + 0.5) / vec2(size);
    if (L.vig.x > 0.0) {
        float a = float(size.x) / float(size.y);
        float d = length(vec2((uv.x - 0.5) * a, uv.y - 0.5)) / (0.5 * sqrt(a * a + 1.0));
        w *= 1.0 - L.vig.x * smoothstep(L.vig.y, 1.0, d);
    }
    if (L.vig.w > 0.5) {
        float f = textureLod(flareTex, uv, 0.0).r;
        vec3 col = L.flare.xyz;
        if (L.vig.z > 0.5) col = vec3(dot(R709_TO_P3_R, col), dot(R709_TO_P3_G, col), dot(R709_TO_P3_B, col));
        w += col * f;
    }
    vec3 o = L.wb.w > 0.5 ? vec3(hable1(max(w.r, 0.0)), hable1(max(w.g, 0.0)), hable1(max(w.b, 0.0))) : w;
    imageStore(destination, gid, vec4(o, c.a));
}
)GLSL";

PerDeviceKernels<LensKernels>& lensKernelCache() {
    static PerDeviceKernels<LensKernels> c;
    return c;
}

// Builds all the pipelines or returns null; a partly filled LensKernels is never handed out, so
// callers can use each member without checking it.
std::shared_ptr<const LensKernels> compile(gpu::Device& device) {
    auto library = device.makeLibrary(LensKernels::source());
    if (!library) {
        lensLog().error("Shadery vzhledu objektivu se nezkompilovaly: ", library.error().message);
        return nullptr;
    }
    auto kernels = std::make_shared<LensKernels>();
    // The names must match the function names in kLensBody, and each is paired with the member
    // that receives its pipeline.
    const std::pair<const char*, gpu::ComputePipelineRef*> slots[] = {
        {"lensFlareExtract", &kernels->extract}, {"lensFlareBlur", &kernels->blur}, {"lensApply", &kernels->apply}};
    for (const auto& [name, slot] : slots) {
        auto pipeline = (*library)->makeComputePipeline(name);
        if (!pipeline) {
            // A missing function fails the build without a log line; other pipeline errors are
            // logged.
            if (pipeline.error().kind != gpu::GpuError::Kind::functionMissing)
                lensLog().error("Shadery vzhledu objektivu se nezkompilovaly: ", pipeline.error().message);
            return nullptr;
        }
        *slot = *pipeline;
    }
    auto flare =
        device.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r16Float, 1, 1, gpu::usageShaderRead));
    if (!flare) return nullptr;
    // An all-zero half float is 0.0, so the fallback texture adds no light when it stands in for
    // the blurred flare.
    const std::uint16_t zero = 0;
    if (!(*flare)->replaceRegion(gpu::Region::of2D(0, 0, 1, 1), &zero, 2)) return nullptr;
    kernels->emptyFlare = *flare;
    return kernels;
}

// Limits v to lo..hi, whatever they are. NaN fails both comparisons and comes through unchanged,
// so callers test isfinite first.
double clamp01(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Reuses the texture in the slot if size, format and device all match, and otherwise replaces it.
// A failed allocation leaves the slot null, so the next call tries again. Callers hold the scratch
// lock, because the slot is rewritten in place.
gpu::TextureRef ensure(gpu::Device& device, gpu::TextureRef& slot, int width, int height, gpu::PixelFormat format) {
    if (slot && slot->width() == width && slot->height() == height && slot->pixelFormat() == format &&
        slot->deviceRegistryId() == device.registryId())
        return slot;
    auto made = device.postTexture(
        gpu::TextureDescriptor::texture2D(format, width, height, gpu::usageShaderRead | gpu::usageShaderWrite));
    slot = made ? *made : nullptr;
    return slot;
}

} // namespace

const std::string& LensKernels::source() {
    static const std::string text = [] {
        const auto& m = SLog3Math::displayP3ToRec709();
        double lumaP3[3];
        // Multiplies the Rec. 709 luma weights by the row-major P3 to Rec. 709 matrix. The result
        // gives the luma of a P3 colour with one dot product, without converting the colour first.
        for (int k = 0; k < 3; ++k) lumaP3[k] = 0.2126 * m[k] + 0.7152 * m[3 + k] + 0.0722 * m[6 + k];
        // Each piece starts with the semicolon that ends the statement before it, so pieces cannot
        // be reordered or dropped on their own. MAX_BLOCK matches the division by 64 in
        // flareGeometry: the buffer has at least a 64th of the source's columns, so the cap does
        // not cut a block short.
        return std::string(kLensOpening) + KernelText::colourConstants() +
               ";\nconst vec3 LUMA_709 = vec3(0.2126, 0.7152, 0.0722)" +
               ";\nconst vec3 LUMA_P3 = " + KernelText::vec3(lumaP3[0], lumaP3[1], lumaP3[2]) +
               ";\nconst int HALF_TAPS = 32;\nconst uint MAX_BLOCK = 64u;\nconst uint MAX_ROWS = 4u" + kLensBody;
    }();
    return text;
}

std::shared_ptr<const LensKernels> LensKernels::shared(gpu::Device& device) {
    return lensKernelCache().get(device, [&] { return compile(device); });
}

namespace CameraLensPost {

// Each effect is checked on its own, and one with unusable input stays at the neutral defaults of
// Resolved. The functions below rely on these ranges and do not check them again.
Resolved resolve(const std::optional<NativePostChain::Lens>& lens) {
    Resolved r;
    if (!lens) return r;
    if (lens->wbGain) {
        for (std::size_t i = 0; i < 3 && i < lens->wbGain->size(); ++i) {
            const double g = (*lens->wbGain)[i];
            // Gains that are zero, negative or not finite become 1, and large ones stop at 16: {0,
            // -1, 20} gives {1, 1, 16}. Channels missing from a short list keep their default of
            // 1.
            r.wb[i] = std::isfinite(g) && g > 0 ? std::min(g, 16.0) : 1.0;
        }
    }
    if (lens->vignette && std::isfinite(lens->vignette->strength)) {
        r.vignetteStrength = clamp01(lens->vignette->strength, 0, 1);
        const double start = lens->vignette->start;
        // The start stays below 1 because the shader calls smoothstep(start, 1, d), which is
        // undefined when both edges are equal.
        r.vignetteStart = r.vignetteStrength > 0 && std::isfinite(start) ? clamp01(start, 0, 0.999) : 0;
    }
    // The flare needs finite numbers throughout and a positive strength and length. The threshold
    // may be negative here, as it is raised to 0 below.
    if (const auto& f = lens->flare; f && std::isfinite(f->threshold) && std::isfinite(f->strength) &&
                                     f->strength > 0 && std::isfinite(f->length) && f->length > 0) {
        const double s = std::min(static_cast<double>(f->strength), 1.0);
        std::array<double, 3> color{};
        for (std::size_t i = 0; i < 3; ++i) {
            const double v = i < f->color.size() ? f->color[i] : 0.0;
            // Strength is folded into the colour, so the shader needs no separate factor. Colour
            // {1, 0.5} at strength 0.5 becomes {0.5, 0.25, 0}, the missing blue counting as 0.
            color[i] = (std::isfinite(v) && v > 0 ? std::min(v, 1.0) : 0.0) * s;
        }
        // A black flare would add nothing, so flareOff stays set and both flare passes are saved.
        if (std::max({color[0], color[1], color[2]}) > 0) {
            r.flareOff = false;
            r.flareColor = color;
            r.flareThreshold = std::max(static_cast<double>(f->threshold), 0.0);
            r.flareLength = clamp01(f->length, 0.005, 1);
        }
    }
    return r;
}

// Exact comparison works here because resolve stores a literal 1.0 for absent and rejected gains.
bool hasWhiteBalance(const Resolved& r) { return r.wb[0] != 1 || r.wb[1] != 1 || r.wb[2] != 1; }

bool isActive(const Resolved& r) { return !r.flareOff || r.vignetteStrength > 0 || hasWhiteBalance(r); }

// Sizes the flare buffer so that the fixed set of taps covers the wanted streak. span is the
// distance in source pixels over which the streak falls to 1/e: length 1 at width 1920 gives 320.
// Zero sizes are raised to 1 and a length that is not finite becomes 0.005, so no division by zero
// can occur.
FlareGeometry flareGeometry(int width, int height, double length) {
    const double wc = std::max(width, 1);
    const double hc = std::max(height, 1);
    const double l = std::isfinite(length) ? clamp01(length, 0.005, 1) : 0.005;
    const double span = l * wc / 6;
    FlareGeometry g;
    // Aims for 8 buffer texels per span, which comes to 48 / length columns. At width 1920, length
    // 1 gives 48 columns with a floor of 30, while length 0.005 asks for 9600 and is cut to 1920
    // on the next line.
    const double bw = std::max({static_cast<double>(std::lround(8 * wc / span)), std::ceil(wc / 64), 1.0});
    g.bw = static_cast<int>(std::min(bw, wc));
    g.bh = static_cast<int>(std::max(std::ceil(hc / 2), 1.0));
    // Tap spacing in buffer texels, which makes up for the rounding and limits applied to bw. It
    // is 48 * 320 / 1920 / 8 = 1 for length 1, and 1920 * 1.6 / 1920 / 8 = 0.2 for length 0.005.
    g.step = g.bw * span / wc / 8;
    return g;
}

const std::array<float, 65>& flareWeights() {
    static const std::array<float, 65> weights = [] {
        std::array<double, 65> w{};
        double sum = 0;
        for (std::size_t k = 0; k < w.size(); ++k)
            sum += (w[k] = std::exp(-std::abs(static_cast<double>(k) - 32) / 8.0));
        std::array<float, 65> out{};
        // The division happens in double and is narrowed last, which keeps the float sum close to
        // 1 so that the blur neither gains nor loses light inside the frame.
        for (std::size_t i = 0; i < 65; ++i) out[i] = static_cast<float>(w[i] / sum);
        return out;
    }();
    return weights;
}

// width and height must be those used to size the flare buffer, since the step stored here counts
// texels of that buffer. An absent exposureFactor marks a display-referred source: wb.w becomes 1
// and the shader undoes the tone curve before its work and reapplies it afterwards.
LensGpuParams gpuParams(const Resolved& r, std::optional<float> exposureFactor, bool displayP3, int width, int height) {
    const auto& curve = SLog3Math::agx();
    const bool flareOn = !r.flareOff;
    // Scales the threshold to the source's units: 0.5 with a factor of 1/32 becomes 0.015625. An
    // unusable factor counts as 1, yet the source is still treated as scene-referred.
    const double factor =
        exposureFactor && std::isfinite(*exposureFactor) && *exposureFactor > 0 ? *exposureFactor : 1.0;
    const auto geometry = flareOn ? flareGeometry(width, height, r.flareLength) : FlareGeometry{};
    LensGpuParams p;
    p.wb = {static_cast<float>(r.wb[0]), static_cast<float>(r.wb[1]), static_cast<float>(r.wb[2]),
            exposureFactor ? 0.0f : 1.0f};
    p.vig = {static_cast<float>(r.vignetteStrength), static_cast<float>(r.vignetteStart), displayP3 ? 1.0f : 0.0f,
             flareOn ? 1.0f : 0.0f};
    p.flare =
        flareOn ? LensGpuParams::F4{static_cast<float>(r.flareColor[0]), static_cast<float>(r.flareColor[1]),
                                    static_cast<float>(r.flareColor[2]), static_cast<float>(r.flareThreshold * factor)}
                : LensGpuParams::F4{0, 0, 0, 1e9f};
    // The last two entries are the curve's output at its segment boundaries. eval takes unscaled
    // input, hence the division by inputScale.
    p.misc = {flareOn ? static_cast<float>(geometry.step) : 1.0f, hasWhiteBalance(r) ? 1.0f : 0.0f,
              static_cast<float>(curve.eval(curve.x0 / curve.inputScale)),
              static_cast<float>(curve.eval(curve.x1 / curve.inputScale))};
    p.geo = {static_cast<float>(width), static_cast<float>(height), 0, 0};
    return p;
}

gpu::TextureRef apply(gpu::Device& device, gpu::CommandBuffer& commandBuffer, const gpu::TextureRef& source,
                      const std::optional<NativePostChain::Lens>& lens, std::optional<float> exposureFactor,
                      bool displayP3, gpu::PixelFormat outputFormat, CameraLensScratch& scratch) {
    const Resolved r = resolve(lens);
    // Null tells the caller to go on with its own source texture.
    if (!source || !isActive(r)) return nullptr;
    const auto kernels = LensKernels::shared(device); // takes and releases the kernel lock
    if (!kernels) return nullptr;

    const int w = source->width(), h = source->height();
    const auto geometry = r.flareOff ? FlareGeometry{} : flareGeometry(w, h, r.flareLength);
    gpu::TextureRef out, extract, blur;
    {
        // Covers just the choice of textures. The local references keep them alive during encoding
        // even if another call replaces the slots.
        std::lock_guard guard(scratch.lock);
        out = ensure(device, scratch.out, w, h, outputFormat);
        if (!out) return nullptr;
        if (!r.flareOff) {
            // Only the size and device of extract are compared, because both flare textures are
            // created together from the same geometry.
            const bool keep = scratch.extract && scratch.blur && scratch.extract->width() == geometry.bw &&
                              scratch.extract->height() == geometry.bh &&
                              scratch.extract->deviceRegistryId() == device.registryId();
            if (!keep) {
                // Both slots are dropped before either is allocated, so old and new buffers are
                // not held by the scratch at the same time.
                scratch.extract.reset();
                scratch.blur.reset();
                ensure(device, scratch.extract, geometry.bw, geometry.bh, gpu::PixelFormat::r16Float);
                ensure(device, scratch.blur, geometry.bw, geometry.bh, gpu::PixelFormat::r16Float);
            }
            extract = scratch.extract;
            blur = scratch.blur;
        }
    }

    const LensGpuParams params = gpuParams(r, exposureFactor, displayP3, w, h);
    const ToneCurveGpu curve = SLog3Math::agx().gpuCurve();
    auto encoder = commandBuffer.makeComputeEncoder();
    if (!encoder) return nullptr;
    if (!r.flareOff && extract && blur) {
        encoder->setPipeline(kernels->extract);
        encoder->setTexture(0, source);
        encoder->setTexture(1, extract);
        encoder->setBytes(0, &params, sizeof params);
        encoder->setBytes(1, &curve, sizeof curve);
        encoder->dispatchThreads({geometry.bw, geometry.bh, 1});

        encoder->setPipeline(kernels->blur);
        // Linear filtering matters here because the taps land between texels whenever the step is
        // not a whole number.
        encoder->setTexture(0, extract, gpu::SamplerFilter::linear);
        encoder->setTexture(1, blur);
        // Only the weights are new; the blur takes its step from the parameter block bound for the
        // extract pass.
        encoder->setBytes(2, flareWeights().data(), sizeof(float) * flareWeights().size());
        encoder->dispatchThreads({geometry.bw, geometry.bh, 1});
    }
    encoder->setPipeline(kernels->apply);
    encoder->setTexture(0, source);
    // Without a flare the 1 x 1 zero texture fills the binding, and vig.w = 0 keeps the shader
    // from sampling it.
    encoder->setTexture(1, blur ? blur : kernels->emptyFlare, gpu::SamplerFilter::linear);
    encoder->setTexture(2, out);
    encoder->setBytes(0, &params, sizeof params);
    encoder->setBytes(1, &curve, sizeof curve);
    encoder->dispatchThreads({w, h, 1});
    encoder->endEncoding();
    return out;
}

} // namespace CameraLensPost
} // namespace tarn

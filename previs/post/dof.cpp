/*
 * Builds a blurred picture from colour and depth with five compute passes: an optional focus
 * probe, signed blur radii, a half-size reduction, a spiral gather and a composite over the sharp
 * colour. DofKernels::source puts the GLSL together, compile turns it into pipelines kept per
 * device, and encode records the passes in that order, because each reads what an earlier one
 * wrote. The passes hand their results on through the textures and the buffer in DofScratch. The
 * CPU functions clean the lens inputs, fill the uniform block and repeat the shader's depth
 * formulas, so both sides must change together.
 */
#include "post/dof.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/logger.h"
#include "post/kernel_cache.h"

namespace tarn {

namespace {

// A function-local static is built on the first call, so logging does not depend on the
// initialisation order of other globals.
const Logger& dofLog() {
    static const Logger logger("cz.tarn.scene3d", "dof");
    return logger;
}

// These four values also stand as literals in kPreamble; changing one side alone makes the CPU and
// the kernels disagree about distances.
constexpr float kFarM = 1000.0f;
// The log curve maps 0.01 m to 0.05 and 1000 m to 0.05 + 0.078173 * ln(100000) = 0.95.
constexpr float kDepthV0 = 0.05f;
constexpr float kDepthK = 0.0781730f;
// This is ln(100), so subtracting it in the exponent undoes the division by 0.01 in
// encodeLogDepth.
constexpr float kDepthLnMin = 4.6051702f;

// Goes in front of each kernel, and #version has to stay its first line. The four vec4 must match
// DofParams float for float. cocRadius is negative in front of the focus and positive behind it:
// with a 50 mm lens at T2, focus 3 m and 50 px per mm, kPx is 2.5 / (2 * 2.95) * 50 = 21.2, so a
// point at 6 m gets +5.3 px and one at 1.5 m gets -10.6 px. It divides by S - f, so callers must
// pass a focus beyond the focal length.
constexpr const char* kPreamble = R"GLSL(#version 450 core

// Depth of field: thin-lens circle of confusion and a golden-spiral gather.
struct DofParams {
    vec4 lens;  // focusM, focalM, tStop, pxPerMm
    vec4 af;    // maxRadius, useAf, afU, afV
    vec4 depth; // p22, p23, p32, encodeSRGB
    vec4 grid;  // radScale, depthScaleX, depthScaleY, pad
};
// A uniform block: every thread reads the same values, which a software
// device loads once rather than lane by lane from a storage buffer.
layout(std140, binding = 0) uniform ParamsBlock { DofParams P; };

const float FAR_M = 1000.0;
const float AF_MIN_FOCUS_M = 0.3;
const float DEPTH_V0 = 0.05;
const float DEPTH_K = 0.0781730;
const float DEPTH_LN_MIN = 4.6051702;
const float MIN_DIST_M = 0.01;
const float GOLDEN = 2.39996323;

// Judged on the bits: optimisers may fold comparisons with NaN away.
bool finiteBits(float v) {
    return (floatBitsToUint(v) & 0x7f800000u) != 0x7f800000u;
}

float linFromNdc(float d) {
    float denom = d * P.depth.y - P.depth.x;
    if (abs(denom) < 1e-12) return FAR_M;
    float dist = -(P.depth.z / denom);
    if (!finiteBits(dist) || dist <= 0.0) return FAR_M;
    return min(FAR_M, dist);
}

float linFromTex(float v) {
    if (!finiteBits(v) || v < 0.025) return FAR_M;
    return min(FAR_M, exp((v - DEPTH_V0) / DEPTH_K - DEPTH_LN_MIN));
}

float cocRadius(float D, float S) {
    float f = P.lens.y;
    float N = max(P.lens.z, 0.5);
    float kMm = 1000.0 * f * f / (N * (S - f));
    float kPx = kMm * P.lens.w;
    float d = max(D, MIN_DIST_M);
    float r = kPx * (d - S) / d * 0.5;
    return clamp(r, -P.af.x, P.af.x);
}

ivec2 depthCoord(ivec2 gid, ivec2 size) {
    uvec2 q = uvec2((vec2(gid) + 0.5) * P.grid.yz);
    return ivec2(min(q, uvec2(size - ivec2(1))));
}

vec3 toSRGB(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    vec3 lo = 12.92 * c;
    vec3 hi = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return mix(hi, lo, lessThanEqual(c, vec3(0.0031308)));
}
)GLSL";

// Depth reads per kind: the sampler declaration and the read at ivec2 q.
struct KindText {
    // Completes the GLSL function name, which is also the name that compile asks for and source
    // matches.
    const char* suffix;
    // afText and cocText compare this with "sampler2DMS", because textureSize takes no mip level
    // for a multisample sampler.
    const char* sampler;
    // Relies on the names depthTex and q from the surrounding text. The final 0 is the mip level
    // for sampler2D but the sample index for sampler2DMS.
    const char* read;
};
// The order must follow DofDepthKind: compile stores pipelines by position here and encode looks
// them up by enum value.
constexpr KindText kKinds[] = {
    {"Ndc", "sampler2D", "linFromNdc(texelFetch(depthTex, q, 0).r)"},
    {"NdcMS", "sampler2DMS", "linFromNdc(texelFetch(depthTex, q, 0).r)"},
    {"Lin", "sampler2D", "linFromTex(texelFetch(depthTex, q, 0).r)"},
};

// A single invocation reads the depth under the focus point and stores the distance in afOut[0]. A
// probe at 999 m or more counts as a miss and falls back to the manual focus, and the result is
// never below 0.3 m. The texel is clamped because u = 1 on a width of 1920 would give column 1920,
// one past the last.
std::string afText(const KindText& k) {
    return std::string("layout(binding = 0) uniform ") + k.sampler +
           " depthTex;\n"
           "layout(std430, binding = 1) buffer AfBlock { float afOut[]; };\n"
           "float depthAt(ivec2 q) { return " +
           k.read +
           "; }\n"
           "void dofAf" +
           k.suffix +
           "() {\n"
           "    if (gl_GlobalInvocationID.x != 0u || gl_GlobalInvocationID.y != 0u) return;\n"
           "    ivec2 size = textureSize(depthTex" +
           (std::string(k.sampler) == "sampler2DMS" ? "" : ", 0") +
           ");\n"
           "    ivec2 c = clamp(ivec2(P.af.zw * vec2(size)), ivec2(0), size - ivec2(1));\n"
           "    float hit = depthAt(c);\n"
           "    float d = hit < FAR_M * 0.999 ? hit : P.lens.x;\n"
           "    afOut[0] = max(AF_MIN_FOCUS_M, d);\n"
           "}\n";
}

// Reads the buffer written by the autofocus kernel, here as a uniform vec4, and writes one signed
// radius per target pixel. focusOf lifts the focus to 1.01 focal lengths again, since the probe's
// 0.3 m floor is too close for a long lens: at 400 mm the focus becomes 0.404 m, which keeps S - f
// positive in cocRadius.
std::string cocText(const KindText& k) {
    return std::string("layout(binding = 0) uniform ") + k.sampler +
           " depthTex;\n"
           "layout(binding = 1, r16f) writeonly uniform image2D cocOut;\n"
           "layout(std140, binding = 1) uniform AfBlock { vec4 afIn; };\n"
           "float depthAt(ivec2 q) { return " +
           k.read +
           "; }\n"
           "float focusOf() {\n"
           "    float s = P.af.y > 0.5 ? afIn.x : P.lens.x;\n"
           "    return max(s, P.lens.y * 1.01);\n"
           "}\n"
           "void dofCoc" +
           k.suffix +
           "() {\n"
           "    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);\n"
           "    ivec2 size = imageSize(cocOut);\n"
           "    if (gid.x >= size.x || gid.y >= size.y) return;\n"
           "    ivec2 q = depthCoord(gid, textureSize(depthTex" +
           (std::string(k.sampler) == "sampler2DMS" ? "" : ", 0") +
           "));\n"
           "    imageStore(cocOut, gid, vec4(cocRadius(depthAt(q), focusOf()), 0.0, 0.0, 0.0));\n"
           "}\n";
}

// Averages 2x2 colour texels and keeps one radius for the block. Radii of -2 and 4 give -2, while
// -0.4 and 0.3 give 0.3, as a near blur of half a pixel or less does not count. At odd sizes the
// clamp repeats the edge: with width 5, output column 2 reads column 4 twice.
constexpr const char* kDown = R"GLSL(
layout(binding = 0) uniform sampler2D colourTex;
layout(binding = 1) uniform sampler2D cocTex;
layout(binding = 2, rgba16f) writeonly uniform image2D halfOut;

// The foreground wins, so its blurred edge spreads over a sharp background.
void dofDown() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(halfOut);
    if (gid.x >= size.x || gid.y >= size.y) return;
    ivec2 csize = textureSize(colourTex, 0);
    ivec2 ksize = textureSize(cocTex, 0);
    vec3 sum = vec3(0.0);
    float nearC = 0.0;
    float farC = 0.0;
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            ivec2 p = min(gid * 2 + ivec2(i, j), csize - ivec2(1));
            sum += texelFetch(colourTex, p, 0).rgb;
            float c = texelFetch(cocTex, min(p, ksize - ivec2(1)), 0).r;
            nearC = min(nearC, c);
            farC = max(farC, c);
        }
    }
    float c = nearC < -0.5 ? nearC : farC;
    imageStore(halfOut, gid, vec4(sum * 0.25, c));
}
)GLSL";

// Radii are in full-size pixels, so they are halved to compare with distances in the half-size
// image. A tap contributes where its own blur disc reaches the centre; otherwise the running mean
// is added, which leaves the average unchanged. A tap behind the centre is limited to twice the
// centre's size, so a blurred background does not bleed over a sharper foreground: centre size 1
// and tap size 10 give 2, which adds nothing at distance 5. The nearest radius that contributed
// goes into alpha for the composite.
constexpr const char* kGather = R"GLSL(
layout(binding = 0) uniform sampler2D halfTex;
layout(binding = 1, rgba16f) writeonly uniform image2D blurOut;

void dofGather() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(blurOut);
    if (gid.x >= size.x || gid.y >= size.y) return;
    vec2 inv = 1.0 / vec2(size);
    vec2 uv = (vec2(gid) + 0.5) * inv;
    vec4 c0 = textureLod(halfTex, uv, 0.0);
    float centerC = c0.a;
    float centerSize = abs(centerC) * 0.5;
    float maxR = P.af.x * 0.5;
    vec3 acc = c0.rgb;
    float tot = 1.0;
    float nearest = centerC;
    float radius = P.grid.x;
    // The golden-angle turn as a rotation: no sine and cosine per tap.
    const vec2 turn = vec2(cos(GOLDEN), sin(GOLDEN));
    vec2 dir = vec2(1.0, 0.0);
    for (int i = 0; i < 512 && radius < maxR; ++i) {
        vec4 s = textureLod(halfTex, uv + dir * radius * inv, 0.0);
        float sz = abs(s.a) * 0.5;
        if (s.a > centerC) sz = clamp(sz, 0.0, centerSize * 2.0);
        float m = smoothstep(radius - 0.5, radius + 0.5, sz);
        acc += mix(acc / tot, s.rgb, m);
        tot += 1.0;
        if (m > 0.5 && s.a < nearest) nearest = s.a;
        dir = vec2(dir.x * turn.x - dir.y * turn.y, dir.x * turn.y + dir.y * turn.x);
        radius += P.grid.x / radius;
    }
    imageStore(blurOut, gid, vec4(acc / tot, nearest));
}
)GLSL";

// The blend starts above a radius of 0.5 px, is half at 1 px and full at 1.5 px. Besides the
// pixel's own radius it uses the negative radius in the blur's alpha, so foreground blur can cover
// a background pixel that is itself sharp. Alpha comes from the sharp picture. targetOut names no
// format, which GLSL permits for a writeonly image, so the text does not tie the target to one
// pixel format.
constexpr const char* kComposite = R"GLSL(
layout(binding = 0) uniform sampler2D colourTex;
layout(binding = 1) uniform sampler2D cocTex;
layout(binding = 2) uniform sampler2D blurTex;
layout(binding = 3) writeonly uniform image2D targetOut;

void dofComposite() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(targetOut);
    if (gid.x >= size.x || gid.y >= size.y) return;
    vec4 sharp = texelFetch(colourTex, min(gid, textureSize(colourTex, 0) - ivec2(1)), 0);
    float c = texelFetch(cocTex, min(gid, textureSize(cocTex, 0) - ivec2(1)), 0).r;
    vec4 b = textureLod(blurTex, (vec2(gid) + 0.5) / vec2(size), 0.0);
    float amount = max(abs(c), max(0.0, -b.a));
    float t = smoothstep(0.5, 1.5, amount);
    vec3 colour = mix(sharp.rgb, b.rgb, t);
    if (P.depth.w > 0.5) colour = toSRGB(colour);
    imageStore(targetOut, gid, vec4(colour, sharp.a));
}
)GLSL";

PerDeviceKernels<DofKernels>& cache() {
    static PerDeviceKernels<DofKernels> c;
    return c;
}

// Builds all nine pipelines or returns null, so a partly filled set is never handed out. Each
// kernel is a library of its own because the kernels reuse the same binding numbers for different
// resources.
std::shared_ptr<const DofKernels> compile(gpu::Device& device) {
    auto kernels = std::make_shared<DofKernels>();
    // The name picks the source text and is also the entry point; the slot is filled only once
    // both steps have succeeded.
    auto build = [&](const std::string& name, gpu::ComputePipelineRef& slot) {
        auto library = device.makeLibrary(DofKernels::source(name));
        if (!library) {
            dofLog().error("DOF shadery se nezkompilovaly: ", library.error().message);
            return false;
        }
        auto pipeline = (*library)->makeComputePipeline(name);
        if (!pipeline) {
            dofLog().error("DOF shadery se nezkompilovaly: ", pipeline.error().message);
            return false;
        }
        slot = *pipeline;
        return true;
    };
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        if (!build(std::string("dofAf") + kKinds[i].suffix, kernels->kinds[i].af)) return nullptr;
        if (!build(std::string("dofCoc") + kKinds[i].suffix, kernels->kinds[i].coc)) return nullptr;
    }
    if (!build("dofDown", kernels->down) || !build("dofGather", kernels->gather) ||
        !build("dofComposite", kernels->composite))
        return nullptr;
    return kernels;
}

float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

} // namespace

// Only depth32Float is taken as NDC depth. Every other format counts as log-encoded, even when
// multisampled, and encode turns that combination down.
DofDepthKind depthKindOf(const gpu::Texture& depth) {
    if (depth.pixelFormat() != gpu::PixelFormat::depth32Float) return DofDepthKind::linear;
    return depth.type() == gpu::TextureType::type2DMultisample ? DofDepthKind::ndcMultisample : DofDepthKind::ndc;
}

// Distances below 0.01 m encode as 0.05, and 1 m gives 0.05 + 0.078173 * 4.605 = 0.41. NaN needs
// its own test because std::max would return it when it is the first argument.
float encodeLogDepth(float metres) {
    const float d = std::isnan(metres) ? 0.01f : std::max(metres, 0.01f);
    return kDepthV0 + kDepthK * std::log(d / 0.01f);
}

// The lowest encoded value is 0.05, so anything under half of that, such as a texel of 0, holds no
// distance and reads as far.
float linFromTex(float v) {
    if (!std::isfinite(v) || v < 0.025f) return kFarM;
    return std::min(kFarM, std::exp((v - kDepthV0) / kDepthK - kDepthLnMin));
}

// Solves d = (P22 * z + P32) / (P23 * z) for z and negates it, as the view looks along negative z.
// With P22 = 0, P23 = -1 and P32 = 0.1, a depth of 0.05 gives 2 m, and a depth of 0 makes the
// denominator vanish and gives 1000 m. Results at or behind the camera also become far.
float linFromNdc(float d, float p22, float p23, float p32) {
    const float denom = d * p23 - p22;
    if (std::abs(denom) < 1e-12f) return kFarM;
    const float dist = -(p32 / denom);
    if (!std::isfinite(dist) || dist <= 0) return kFarM;
    return std::min(kFarM, dist);
}

// Replaces non-finite values first, so that the lower limits never compare with NaN. The focal
// length is in millimetres and the focus in metres: a 50 mm lens focuses no closer than 0.0505 m.
DofLens dofLensInputs(float focalMm, float tStop, float focusM) {
    const float f = std::max(finiteOr(focalMm, 35), 1.0f);
    const float n = std::max(finiteOr(tStop, 2.8f), 0.5f);
    const float s = std::max(finiteOr(focusM, 3), 1.01f * f / 1000);
    return {f, n, s};
}

// Estimates the blur on the CPU from the two ends of the depth range, a point at infinity and one
// at 0.3 m, without reading any depth.
DofMaxCoc dofMaxCocRadius(const DofFrameParams& p) {
    const auto lens = dofLensInputs(p.focalMm, p.tStop, p.focusM);
    const double f = lens.focalMm / 1000.0;
    // The probed distance exists only on the GPU, so with autofocus 1000 m is used in place of the
    // manual focus.
    const double s = p.afPoint ? 1000.0 : lens.focusM;
    // This is kPx of cocRadius, a diameter in pixels. The floor matters for short lenses: at 1 mm
    // the smallest gap between focus and focal length is only 0.00001 m.
    const double c = 1000.0 * f * f / (lens.tStop * std::max(s - f, 1e-4)) * p.pxPerMm;
    // The same lens formula at 0.3 m: with the focus at 3 m it gives 2.7 / 0.3 = 9 times the
    // diameter at infinity.
    const double d = std::abs(0.3 - s) * c / 0.3;
    double radius = std::max(c, d) * 0.5;
    if (radius > p.maxRadius) radius = p.maxRadius;
    const auto r = static_cast<float>(radius);
    // Below 0.5 px the composite's smoothstep stays at zero, so the result would equal the sharp
    // picture.
    return {r, r >= 0.5f, c, d};
}

DofParams makeDofParams(const DofFrameParams& p, int targetWidth, int targetHeight, int depthWidth, int depthHeight) {
    const auto lens = dofLensInputs(p.focalMm, p.tStop, p.focusM);
    // std::clamp passes NaN through, so it is caught first and becomes 0.
    auto unitClamp = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    DofParams out{};
    out.focusM = lens.focusM;
    out.focalM = lens.focalMm / 1000;
    out.tStop = lens.tStop;
    out.pxPerMm = p.pxPerMm;
    out.maxRadius = p.maxRadius >= 1 ? p.maxRadius : 1; // NaN too
    out.useAf = p.afPoint ? 1 : 0;
    out.afU = p.afPoint ? unitClamp(p.afPoint->first) : 0.5f;
    out.afV = p.afPoint ? unitClamp(p.afPoint->second) : 0.5f;
    out.p22 = p.depthTerms[0];
    out.p23 = p.depthTerms[1];
    out.p32 = p.depthTerms[2];
    out.encodeSRGB = p.encodeSRGB ? 1 : 0;
    // The gather starts at this radius and grows by radScale / radius per tap, so zero would
    // divide by zero. Written with >= so that NaN also takes the minimum. The growth gives each
    // tap about the same area; at 1, the limit of 512 taps reaches roughly 32 half-size pixels.
    out.radScale = p.radScale >= 0.3f ? p.radScale : 0.3f;
    // Lets depth differ in size from the target: at a scale of 0.5, target column 101 reads depth
    // column 50, from 101.5 * 0.5 = 50.75.
    out.depthScaleX = float(depthWidth) / float(std::max(targetWidth, 1));
    out.depthScaleY = float(depthHeight) / float(std::max(targetHeight, 1));
    out.pad = 0;
    return out;
}

// Rounds up so that an odd last row or column keeps a texel: 5 becomes 3. encode dispatches with
// the same function, which keeps the thread grid equal to the textures.
std::pair<int, int> DofScratch::halfSize(int width, int height) {
    return {std::max(1, (width + 1) / 2), std::max(1, (height + 1) / 2)};
}

bool DofScratch::ensure(gpu::Device& device, int width, int height) {
    const bool sizeChanged = width != triedWidth_ || height != triedHeight_;
    const bool cocFits = coc && coc->width() == width && coc->height() == height;
    // coc stands for all three textures, as they are made together. Remembering the tried size
    // stops a failed allocation from being repeated on every call.
    if (!cocFits && sizeChanged) {
        triedWidth_ = width;
        triedHeight_ = height;
        // Dropped before the new ones are requested, so a failure leaves null instead of a texture
        // of the old size.
        coc = half = blur = nullptr;
        const auto usage = gpu::usageShaderRead | gpu::usageShaderWrite;
        if (auto t = device.postTexture(gpu::TextureDescriptor::texture2D(
                gpu::PixelFormat::r16Float, std::max(width, 1), std::max(height, 1), usage)))
            coc = *t;
        const auto [hw, hh] = halfSize(width, height);
        const auto desc = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, hw, hh, usage);
        if (auto t = device.postTexture(desc)) half = *t;
        if (auto t = device.postTexture(desc)) blur = *t;
    }
    // Independent of the picture size, so it survives a resize, and unlike the textures it is
    // requested again on each call while missing.
    if (!afBuffer) {
        // 16 bytes because cocText reads the buffer as one vec4.
        if (auto b = device.postBuffer(16)) afBuffer = *b;
    }
    return coc && half && blur && afBuffer;
}

// The value changes when the GPU runs the autofocus kernel, not when encode returns. Runs without
// afPoint skip that kernel and leave the earlier measurement in place.
float DofScratch::autoFocusDistance() const {
    // Unmapped: the device is gone, or the posted buffer was refused.
    const void* bytes = afBuffer ? afBuffer->contents() : nullptr;
    if (!bytes) return NAN;
    float v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

std::string DofKernels::source(const std::string& kernel) {
    std::string text = kPreamble;
    for (const auto& k : kKinds) {
        if (kernel == std::string("dofAf") + k.suffix) return text + afText(k);
        if (kernel == std::string("dofCoc") + k.suffix) return text + cocText(k);
    }
    if (kernel == "dofDown") return text + kDown;
    if (kernel == "dofGather") return text + kGather;
    if (kernel == "dofComposite") return text + kComposite;
    return text; // no such kernel: the pipeline reports it missing
}

std::shared_ptr<const DofKernels> DofKernels::shared(gpu::Device& device) {
    return cache().get(device, [&] { return compile(device); });
}

// Every check that can fail comes before the first pass is recorded, so false leaves no commands
// behind, though scratch may already have been resized.
bool DofKernels::encode(gpu::Device& device, gpu::CommandBuffer& commandBuffer, const gpu::TextureRef& colour,
                        const gpu::TextureRef& depth, const gpu::TextureRef& target, const DofFrameParams& params,
                        DofScratch& scratch) const {
    if (!colour || !depth || !target || !target->allows(gpu::usageShaderWrite)) return false;
    // Log-encoded depth is never multisampled; no kernel reads it per sample.
    if (depth->type() == gpu::TextureType::type2DMultisample && depthKindOf(*depth) == DofDepthKind::linear)
        return false;
    const auto& kind = kinds[static_cast<std::size_t>(depthKindOf(*depth))];
    if (!kind.af || !kind.coc || !down || !gather || !composite) return false;
    const int w = target->width(), h = target->height();
    if (!scratch.ensure(device, w, h)) return false;
    auto encoder = commandBuffer.makeComputeEncoder();
    if (!encoder) return false;
    const DofParams block = makeDofParams(params, w, h, depth->width(), depth->height());

    // Has to come before the radius pass, which reads the measured focus from the same buffer.
    if (params.afPoint) {
        encoder->setPipeline(kind.af);
        encoder->setTexture(0, depth);
        encoder->setBytes(0, &block, sizeof block);
        encoder->setBuffer(1, scratch.afBuffer);
        encoder->dispatchThreads({1, 1, 1});
    }
    encoder->setPipeline(kind.coc);
    encoder->setTexture(0, depth);
    encoder->setTexture(1, scratch.coc);
    encoder->setBytes(0, &block, sizeof block);
    // Bound without autofocus too, since the kernel text declares the block; useAf = 0 makes
    // focusOf ignore its content.
    encoder->setBuffer(1, scratch.afBuffer);
    encoder->dispatchThreads({w, h, 1});

    auto* enc = encoder.get();
    // The position in the list is the binding number, so each list must follow the order of the
    // layout lines in its kernel.
    auto rebind = [enc](std::initializer_list<std::pair<gpu::TextureRef, gpu::SamplerFilter>> textures) {
        int i = 0;
        for (const auto& [t, f] : textures) enc->setTexture(i++, t, f);
    };
    using F = gpu::SamplerFilter;
    const auto [hw, hh] = DofScratch::halfSize(w, h);
    encoder->setPipeline(down);
    rebind({{colour, F::nearest}, {scratch.coc, F::nearest}, {scratch.half, F::nearest}});
    encoder->dispatchThreads({hw, hh, 1});

    encoder->setPipeline(gather);
    // The spiral taps fall between texels, so the half-size input is filtered linearly.
    rebind({{scratch.half, F::linear}, {scratch.blur, F::nearest}});
    encoder->dispatchThreads({hw, hh, 1});

    encoder->setPipeline(composite);
    // Only the blur is sampled linearly, to enlarge it from half size; colour and radii are
    // fetched texel by texel.
    rebind({{colour, F::nearest}, {scratch.coc, F::nearest}, {scratch.blur, F::linear}, {target, F::nearest}});
    encoder->dispatchThreads({w, h, 1});
    encoder->endEncoding();
    return true;
}

} // namespace tarn

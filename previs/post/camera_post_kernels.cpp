/*
 * Builds the GLSL for the look and scope kernels, compiles it once per device and hands out
 * pipelines specialised to a frame's settings. The generic text reads its choices from the
 * parameter block, while a variant has the same choices spliced in as constants; both share one
 * body. shared() fetches or compiles the device's generic pair and probes its 3-D filtering.
 * postFor() and scopeFor() then turn the frame's parameters into a key and look it up in a map
 * guarded by a mutex, building on a miss. The pipeline postFor() returns has to be passed on to
 * postGrid(), because the number of rows an invocation covers depends on it.
 */
#include "post/camera_post_kernels.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/logger.h"
#include "post/camera_post_luts.h"
#include "post/kernel_cache.h"
#include "post/kernel_text.h"
#include "post/scope_math.h"

namespace tarn {

namespace {

// Built on first use, so logging does not depend on the order in which statics in different files
// are initialised.
const Logger& kernelsLog() {
    static const Logger logger("cz.tarn.scene3d", "camera-post");
    return logger;
}

// GLSL wants #version ahead of any other statement, so this text leads both the generic source and
// every variant.
constexpr const char* kOpening = "#version 450 core\n"
                                 "\n"
                                 "// Camera look: display signal, S-Log3, 3-D LUT, false colour and the scope grid.\n";

// What the look kernel decides per frame; a variant splices them in as constants.
constexpr const char* kGenericFlags = R"GLSL(#define K_LUT (P.flags.x > 0.5)
#define K_FALSE (P.flags.y > 0.5)
#define K_ENCODED (P.flags.z > 0.5)
#define K_GRADED (P.flags.w > 0.5)
#define K_LOG (P.logp.x > 0.5)
#define K_TONE (P.logp.w > 0.0)
#define K_SRC_P3 (P.gamut[0].w > 0.5)
#define K_OUT_P3 (P.gamut[1].w > 0.5)
#define K_HW_TRILINEAR false
#define K_HALF_BITS false
#define K_PLAIN_LUT false
#define K_UNORM_OUT false
#define K_ROWS 1
)GLSL";

// The index of a name is its bit in the variant key, so this order must match the bits array in
// variantKey(). K_ENCODED sits at index 2: a key of 4 defines it as true and the other seven as
// false.
constexpr const char* kFlagNames[] = {"K_LUT", "K_FALSE", "K_ENCODED", "K_GRADED",
                                      "K_LOG", "K_TONE",  "K_SRC_P3",  "K_OUT_P3"};
// Bits 0 to 7 belong to kFlagNames; a ninth name there would collide with this bit.
constexpr std::uint32_t kHwTrilinearBit = 1u << 8;
constexpr std::uint32_t kBandShift = 9; // two bits: CameraPostBandTable
// Covers bits 9 and 10, which is why the next flag starts at bit 11.
constexpr std::uint32_t kBandMask = 3u << kBandShift;
constexpr std::uint32_t kHalfBitsBit = 1u << 11;
constexpr std::uint32_t kPlainLutBit = 1u << 12;
constexpr std::uint32_t kUnormOutBit = 1u << 13;

// A fixed band table as straight-line code: later bands first, so the first
// band that holds v has the last word. Values narrowed to float as the bound
// array carries them.
std::string fixedBands(const std::vector<ScopeMath::Band>& table) {
    // The colour starts as grey v, so a value that no band holds stays grey, just as it does when
    // the loop in falseColor() finds no match.
    std::string text = "#define K_FIXED_BANDS\nvec3 fixedBands(float v) {\n    vec3 c = vec3(v);\n";
    // The index is unsigned, so it is tested before it is decremented. Three bands are visited as
    // 2, 1, 0, and an empty table skips the loop.
    for (std::size_t i = table.size(); i-- > 0;) {
        const auto& b = table[i];
        auto f = [](double x) { return KernelText::fixed10(static_cast<float>(x)); };
        // Only the table's final band closes its upper end. Between neighbours the shared edge
        // belongs to the upper one, because the lower one tests with a strict less-than.
        const bool last = i + 1 == table.size();
        text += "    if (v >= " + f(b.from) + (last ? " && v <= " : " && v < ") + f(b.to) + ") c = vec3(" +
                f(b.rgb[0]) + ", " + f(b.rgb[1]) + ", " + f(b.rgb[2]) + ");\n";
    }
    return text + "    return c;\n}\n";
}

// Has to define each macro that kGenericFlags defines, because the body tests them all and a
// variant's text does not include that block. A key of 0x105, for example, turns on K_LUT,
// K_ENCODED and K_HW_TRILINEAR and leaves the other switches false.
std::string variantFlags(std::uint32_t key) {
    std::string text;
    for (std::size_t i = 0; i < std::size(kFlagNames); ++i)
        text += std::string("#define ") + kFlagNames[i] + ((key >> i) & 1u ? " true\n" : " false\n");
    text += std::string("#define K_HW_TRILINEAR ") + (key & kHwTrilinearBit ? "true\n" : "false\n");
    text += std::string("#define K_HALF_BITS ") + (key & kHalfBitsBit ? "true\n" : "false\n");
    text += std::string("#define K_PLAIN_LUT ") + (key & kPlainLutBit ? "true\n" : "false\n");
    text += std::string("#define K_UNORM_OUT ") + (key & kUnormOutBit ? "true\n" : "false\n");
    // postGrid() divides the height by this same constant. If the two differed, rows would be left
    // unwritten or invocations wasted.
    text += "#define K_ROWS " + std::to_string(CameraPostKernels::rowsPerInvocation) + "\n";
    // With the bound table nothing is added, so K_FIXED_BANDS stays undefined and falseColor()
    // loops over the band buffer instead.
    switch (static_cast<CameraPostBandTable>((key & kBandMask) >> kBandShift)) {
    case CameraPostBandTable::arri: text += fixedBands(ScopeMath::arriBands()); break;
    case CameraPostBandTable::classic: text += fixedBands(ScopeMath::classicBands()); break;
    case CameraPostBandTable::bound: break;
    }
    return text;
}

// Does the device filter a 3-D half-float texture with full-precision weights?
// Some rasterisers quantise the weights to 8 bits (about 2e-3 off), which a
// LUT cannot afford; those keep the hand-written eight-read path.
constexpr const char* kProbe = R"GLSL(#version 450 core
layout(binding = 0) uniform sampler3D probeTex;
layout(std430, binding = 0) writeonly buffer ProbeOut { float probeOut[]; };
void probeFilter() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= 4u || gl_GlobalInvocationID.y != 0u) return;
    float f = 0.1234567 + 0.2 * float(i);
    // Texel centres of a 2-texel axis sit at 0.25 and 0.75.
    vec3 c = vec3(0.25 + 0.5 * f, 0.25 + 0.5 * (1.0 - f), 0.25 + 0.5 * f * f);
    vec3 v = textureLod(probeTex, c, 0.0).rgb;
    probeOut[3u * i] = v.r - f;
    probeOut[3u * i + 1u] = v.g - (1.0 - f);
    probeOut[3u * i + 2u] = v.b - f * f;
}
)GLSL";

// Fills a 2 x 2 x 2 texture in which each texel's colour equals its own coordinates, so a filtered
// read at fraction f should return f; the kernel stores the differences. Any failure on the way
// also answers false, which only means that LUT variants keep the eight-read path.
bool filtersInFullPrecision(gpu::Device& device) {
    std::vector<std::uint16_t> texels;
    // Red varies fastest, then green, then blue, so the texel at x = 1, y = 0, z = 0 holds (1, 0,
    // 0, 1).
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                for (int v : {r, g, b, 1}) texels.push_back(v ? 0x3c00 : 0); // 1.0 and 0.0 as halves
    auto tex = device.makeTexture(
        gpu::TextureDescriptor::texture3D(gpu::PixelFormat::rgba16Float, 2, 2, 2, gpu::usageShaderRead));
    // Four probe points with three channel differences each.
    auto out = device.makeBuffer(12 * sizeof(float));
    auto library = device.makeLibrary(kProbe);
    if (!tex || !out || !library) return false;
    // A row is 2 texels of 8 bytes, so 16 bytes, and a slice is two rows, so 32.
    if (!(*tex)->replaceRegion(gpu::Region::of3D(2, 2, 2), texels.data(), 16, 32)) return false;
    auto pipeline = (*library)->makeComputePipeline("probeFilter");
    if (!pipeline) return false;
    auto cb = device.makeCommandQueue()->makeCommandBuffer();
    auto enc = cb->makeComputeEncoder();
    if (!enc) return false;
    enc->setPipeline(*pipeline);
    enc->setTexture(0, *tex, gpu::SamplerFilter::linear);
    enc->setBuffer(0, *out);
    enc->dispatchThreads({4, 1, 1});
    enc->endEncoding();
    cb->commit();
    // The differences are read on the CPU straight after this, so the GPU work must have finished.
    cb->waitUntilCompleted();
    if (cb->status() != gpu::CommandBufferStatus::completed) return false;
    const auto* diff = static_cast<const float*>((*out)->contents());
    // The comparison is negated so that a NaN fails too. With 8-bit weights the first point,
    // 0.1234567, would be rounded to 32/256 = 0.125, an error of about 0.0015 and far over this
    // limit.
    for (int i = 0; i < 12; ++i)
        if (!(std::abs(diff[i]) < 1e-5f)) return false;
    return true;
}

// Begins with the semicolon that closes the last spliced constant.
constexpr const char* kBody = R"GLSL(;

struct PostParams {
    vec4 dmin;
    vec4 dmax;
    vec4 flags;
    vec4 scope;
    vec4 logp;
    vec4 gamut[3];
};
struct Band {
    vec4 range;
    vec4 rgb;
};
struct ToneCurve {
    vec4 head;
    vec4 seg[6];
};

layout(binding = 0) uniform sampler2D source;
// The same half-float source as raw words (bound with setTextureBits).
layout(binding = 0, rg32ui) readonly uniform uimage2D sourceBits;
layout(binding = 1) uniform sampler3D lut;
layout(binding = 2) writeonly uniform image2D destination;
layout(std430, binding = 0) readonly buffer ParamsBlock { PostParams params; };
layout(std430, binding = 1) readonly buffer BandBlock { Band bands[]; };
layout(std430, binding = 2) writeonly buffer ScopeBlock { uint cells[]; };
layout(std430, binding = 3) readonly buffer ToneBlock { ToneCurve tone; };

// Copies the kernels read, taken once per invocation: on a software
// rasteriser a buffer read costs per lane every time it is made.
PostParams P;
ToneCurve T;
void loadParams() {
    P = params;
    T = tone;
}

// Out-of-gamut colours lose their negative parts channel by channel.
vec3 p3To709(vec3 c) {
    return max(vec3(dot(P3_TO_709_R, c), dot(P3_TO_709_G, c), dot(P3_TO_709_B, c)), vec3(0.0));
}

vec3 rec709ToP3(vec3 c) {
    return vec3(dot(R709_TO_P3_R, c), dot(R709_TO_P3_G, c), dot(R709_TO_P3_B, c));
}

// The curve's power part as a polynomial in the fourth root (within 3e-6 of
// 1.055 c^(1/2.4) - 0.055 over 0.0031308...1): two square roots and six
// multiply-adds cost a software rasteriser far less than pow.
vec3 toSRGB(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    vec3 lo = 12.92 * c;
    vec3 t = sqrt(sqrt(c));
    vec3 hi = 0.06173430755734444 * t - 0.2942476272583008;
    hi = hi * t + 0.6210022568702698;
    hi = hi * t - 0.8252800107002258;
    hi = hi * t + 1.3545726537704468;
    hi = hi * t + 0.14195826649665833;
    hi = hi * t - 0.05973901227116585;
    return mix(hi, lo, lessThanEqual(c, vec3(0.0031308)));
}

vec3 toLinear(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    vec3 lo = c / 12.92;
    vec3 hi = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(hi, lo, lessThanEqual(c, vec3(0.04045)));
}

// Judged on the bits: optimisers may fold the library tests away.
bool finiteBits(float v) {
    return (floatBitsToUint(v) & 0x7f800000u) != 0x7f800000u;
}

float hableSeg(float x, vec4 a, vec4 b) {
    float z = (x - a.x) * a.z;
    float y = z > 0.0 ? exp(b.x + b.y * log(z)) : 0.0;
    return y * a.w + a.y;
}

float hable1(float x) {
    float n = x * T.head.x;
    // Selects rather than an index: each lane may take another segment.
    bool toe = n < T.head.y;
    bool linear = n < T.head.z;
    vec4 a = toe ? T.seg[0] : (linear ? T.seg[2] : T.seg[4]);
    vec4 b = toe ? T.seg[1] : (linear ? T.seg[3] : T.seg[5]);
    return hableSeg(n, a, b);
}

vec3 hable(vec3 c) {
    return vec3(hable1(c.r), hable1(c.g), hable1(c.b));
}

// Sony's S-Log3 as a code value over 1023, full range.
float slog3(float x) {
    if (x >= 0.01125) return (420.0 + log2((x + 0.01) / 0.19) * 0.30102999566398120 * 261.5) / 1023.0;
    return (x * (171.2102946929 - 95.0) / 0.01125 + 95.0) / 1023.0;
}

float logPos(float v) {
    if (floatBitsToUint(v) == 0x7f800000u) return 65504.0 * P.logp.y * exp2(-P.logp.w);
    if (finiteBits(v) && v > 0.0) return v * P.logp.y;
    return 0.0;
}

vec3 toLog(vec3 src) {
    vec3 v = vec3(logPos(src.r), logPos(src.g), logPos(src.b));
    vec3 g = vec3(dot(P.gamut[0].xyz, v), dot(P.gamut[1].xyz, v), dot(P.gamut[2].xyz, v));
    g = min(g, vec3(P.logp.z));
    return clamp(vec3(slog3(g.r), slog3(g.g), slog3(g.b)), 0.0, 1.0);
}

// The display signal: Rec.709 primaries, sRGB-encoded 0...1.
vec3 signalOf(vec3 src) {
    vec3 lin = src;
    if (K_TONE) lin = hable(max(src, vec3(0.0)) * exp2(P.logp.w));
    if (K_SRC_P3) lin = p3To709(lin);
    return toSRGB(lin);
}

void lutAxis(float x, float lo, float hi, int n, out int i, out float f) {
    float span = hi - lo;
    float u = (span > 0.0 && finiteBits(x)) ? clamp((x - lo) / span, 0.0, 1.0) : 0.0;
    float c = u * float(n - 1);
    i = min(int(floor(c)), n - 2);
    f = c - float(i);
}

// Never reads outside the texture.
vec3 lutAt(int r, int g, int b) {
    ivec3 last = textureSize(lut, 0) - ivec3(1);
    return texelFetch(lut, min(max(ivec3(r, g, b), ivec3(0)), last), 0).rgb;
}

// The hardware path's axis mapping, worked out once per invocation:
// coordinate = clamp((x - min) / span, 0, 1) * (n - 1) / n + 0.5 / n.
vec3 lutInvSpan;
vec3 lutScale;
vec3 lutBias;
void lutSetup() {
    float n = P.dmax.w;
    lutInvSpan = vec3(1.0) / (P.dmax.xyz - P.dmin.xyz);
    lutScale = vec3((n - 1.0) / n);
    lutBias = vec3(0.5 / n);
}

vec3 sampleLut(vec3 rgb) {
    if (K_HW_TRILINEAR) {
        // The device filters the texture in full float precision (probed when compiled).
        bvec3 finite = notEqual(floatBitsToUint(rgb) & 0x7f800000u, uvec3(0x7f800000u));
        if (K_PLAIN_LUT) {
            // Over the unit cube the signal is the coordinate: it is already
            // clamped to 0...1, and the sampler keeps to the edge texels.
            return textureLod(lut, mix(vec3(0.0), rgb, finite) * lutScale + lutBias, 0.0).rgb;
        }
        bvec3 ok = bvec3(uvec3(greaterThan(P.dmax.xyz, P.dmin.xyz)) & uvec3(finite));
        vec3 u = mix(vec3(0.0), clamp((rgb - P.dmin.xyz) * lutInvSpan, 0.0, 1.0), ok);
        return textureLod(lut, u * lutScale + lutBias, 0.0).rgb;
    }
    int n = int(P.dmax.w);
    int ir, ig, ib;
    float fr, fg, fb;
    lutAxis(rgb.r, P.dmin.x, P.dmax.x, n, ir, fr);
    lutAxis(rgb.g, P.dmin.y, P.dmax.y, n, ig, fg);
    lutAxis(rgb.b, P.dmin.z, P.dmax.z, n, ib, fb);
    vec3 c00 = mix(lutAt(ir, ig, ib), lutAt(ir + 1, ig, ib), fr);
    vec3 c10 = mix(lutAt(ir, ig + 1, ib), lutAt(ir + 1, ig + 1, ib), fr);
    vec3 c01 = mix(lutAt(ir, ig, ib + 1), lutAt(ir + 1, ig, ib + 1), fr);
    vec3 c11 = mix(lutAt(ir, ig + 1, ib + 1), lutAt(ir + 1, ig + 1, ib + 1), fr);
    vec3 c0 = mix(c00, c10, fg);
    vec3 c1 = mix(c01, c11, fg);
    return mix(c0, c1, fb);
}

// The mix happens on encoded values. At full strength there is nothing to
// mix, and a store that clamps by itself takes the LUT's values as they are.
vec3 applyLut(vec3 sig, bool storeClamps) {
    if (!K_LUT) return sig;
    if (K_PLAIN_LUT) {
        vec3 l = sampleLut(sig);
        return storeClamps ? l : clamp(l, 0.0, 1.0);
    }
    return clamp(sig + (sampleLut(sig) - sig) * P.dmin.w, 0.0, 1.0);
}

vec3 falseColor(float y) {
    float v = finiteBits(y) ? clamp(y, 0.0, 1.0) : 0.0;
#ifdef K_FIXED_BANDS
    return fixedBands(v);
#endif
    int n = int(P.scope.z);
    for (int i = 0; i < n; ++i) {
        vec4 r = bands[i].range;
        if (v >= r.x && (v < r.y || (r.z > 0.5 && v <= r.y))) return bands[i].rgb.rgb;
    }
    return vec3(v);
}

// Unpacking the halves in the kernel is bit-identical to the sampler's fetch
// and, on a software rasteriser, far cheaper.
vec4 sourceTexel(ivec2 q) {
    if (K_HALF_BITS) {
        uvec2 w = imageLoad(sourceBits, q).xy;
        return vec4(unpackHalf2x16(w.x), unpackHalf2x16(w.y));
    }
    return texelFetch(source, q, 0);
}

// One pixel of the look.
void lookPixel(ivec2 gid, ivec2 ssize, ivec2 dsize) {
    ivec2 q = gid;
    if (ssize != dsize) {
        q = min(ivec2(floor((vec2(gid) + 0.5) * vec2(ssize) / vec2(dsize))), ssize - ivec2(1));
    }
    vec4 c = sourceTexel(q);
    // Branches rather than selects: the flags are the same for every pixel,
    // so only the taken side is worked out.
    bool logOn = K_LOG;
    vec3 img;
    if (logOn) {
        img = toLog(c.rgb);
    } else {
        img = signalOf(c.rgb);
    }
    // An 8-bit destination clamps what it stores: only the encoded picture goes there as it is.
    vec3 graded = applyLut(img, K_UNORM_OUT && K_ENCODED && !K_FALSE);
    vec3 o = graded;
    if (K_FALSE) {
        // False colour reads the display signal even when the picture is S-Log3.
        vec3 m;
        if (K_GRADED) {
            m = graded;
        } else if (logOn) {
            m = signalOf(c.rgb);
        } else {
            m = img;
        }
        o = falseColor(dot(m, vec3(0.2126, 0.7152, 0.0722)));
    }
    if (!K_ENCODED) {
        vec3 lin = toLinear(o);
        if (K_OUT_P3) lin = rec709ToP3(lin);
        o = lin;
    }
    imageStore(destination, gid, vec4(o, c.a));
}

// Each invocation works down a short column of the destination: a software
// rasteriser pays per invocation, so fewer of them doing more each is cheaper.
void cameraPost() {
    loadParams();
    ivec2 dsize = imageSize(destination);
    ivec2 ssize = textureSize(source, 0);
    int x = int(gl_GlobalInvocationID.x);
    int y0 = int(gl_GlobalInvocationID.y) * K_ROWS;
    if (x >= dsize.x) return;
    if (K_LUT && K_HW_TRILINEAR) lutSetup();
    for (int k = 0; k < K_ROWS; ++k) {
        int y = y0 + k;
        if (y < dsize.y) lookPixel(ivec2(x, y), ssize, dsize);
    }
}

void cameraScope() {
    loadParams();
    uint W = uint(P.scope.x);
    uint H = uint(P.scope.y);
    uvec2 gid = gl_GlobalInvocationID.xy;
    if (gid.x >= W || gid.y >= H) return;
    uvec2 ssize = uvec2(textureSize(source, 0));
    uint x0 = min(gid.x * ssize.x / W, ssize.x - 1u);
    uint y0 = min(gid.y * ssize.y / H, ssize.y - 1u);
    uint x1 = min(max(x0 + 1u, (gid.x + 1u) * ssize.x / W), ssize.x);
    uint y1 = min(max(y0 + 1u, (gid.y + 1u) * ssize.y / H), ssize.y);
    uint sx = max(1u, (x1 - x0 + 7u) / 8u);
    uint sy = max(1u, (y1 - y0 + 7u) / 8u);
    bool graded = K_GRADED;
    bool logMeasure = graded && K_LOG;
    if (K_LUT && K_HW_TRILINEAR) lutSetup();
    vec3 sum = vec3(0.0);
    uint count = 0u;
    for (uint y = y0; y < y1; y += sy) {
        for (uint x = x0; x < x1; x += sx) {
            vec3 c = texelFetch(source, ivec2(x, y), 0).rgb;
            vec3 s;
            if (logMeasure) {
                s = toLog(c);
            } else {
                s = signalOf(c);
            }
            if (graded) s = applyLut(s, false);
            sum += s;
            count += 1u;
        }
    }
    vec3 m = clamp(sum / float(max(count, 1u)), 0.0, 1.0);
    uvec3 b = uvec3(floor(m * 255.0 + 0.5));
    cells[gid.y * W + gid.x] = b.r | (b.g << 8) | (b.b << 16) | (255u << 24);
}
)GLSL";

// One cache for the whole process. It holds the generic kernels of each device, and each of those
// objects keeps its own map of variants.
PerDeviceKernels<CameraPostKernels>& cache() {
    static PerDeviceKernels<CameraPostKernels> c;
    return c;
}

// All or nothing: the result is null unless both kernels and the empty LUT were made, so callers
// need to test only the pointer. A failed filter probe is not an error here; it just leaves
// hwTrilinear false.
std::shared_ptr<const CameraPostKernels> compile(gpu::Device& device, const std::string& text) {
    auto library = device.makeLibrary(text);
    if (!library) {
        // Only a text that does not compile is logged; other library errors end in the same null
        // without a line.
        if (library.error().kind == gpu::GpuError::Kind::compileFailed)
            kernelsLog().error("Shadery řetězce kamery se nezkompilovaly: ", library.error().message);
        return nullptr;
    }
    auto kernels = std::make_shared<CameraPostKernels>();
    // Pairs each GLSL function name with the address of the member that receives its pipeline, so
    // the names must match the entry points in kBody.
    for (auto [name, slot] : {std::pair{"cameraPost", &kernels->post}, std::pair{"cameraScope", &kernels->scope}}) {
        auto pipeline = (*library)->makeComputePipeline(name);
        if (!pipeline) {
            // A missing kernel is not worth a log line; a pipeline that would not link is.
            if (pipeline.error().kind != gpu::GpuError::Kind::functionMissing)
                kernelsLog().error("Shadery řetězce kamery se nezkompilovaly: ", pipeline.error().message);
            return nullptr;
        }
        *slot = *pipeline;
    }
    // Probed once here and kept, because variantKey() consults the answer for each frame that has
    // a LUT.
    kernels->hwTrilinear = filtersInFullPrecision(device);
    // Eight texels of four half-float channels; zero bits are 0.0 as a half.
    const std::vector<std::uint16_t> zeros(4 * 8, 0);
    kernels->emptyLut = CameraPostLuts::makeTexture(device, 2, zeros);
    if (!kernels->emptyLut) return nullptr;
    return kernels;
}

} // namespace

const std::string& CameraPostKernels::source() {
    // The colour constants must stand directly before kBody, since they leave their last
    // declaration open. Being static, the string outlives every reference handed out.
    static const std::string text = std::string(kOpening) + kGenericFlags + KernelText::colourConstants() + kBody;
    return text;
}

// Only the flag block differs from source(). The text is assembled anew on each call, which
// variantFor() makes just once per key.
std::string CameraPostKernels::variantSource(std::uint32_t key) {
    return std::string(kOpening) + variantFlags(key) + KernelText::colourConstants() + kBody;
}

// Two frames share a compiled kernel exactly when their keys are equal, so anything variantFlags()
// splices must be in the key. An encoded, full-strength LUT over the unit cube, on a device with
// precise filtering and an 8-bit target, sets bits 0, 2, 8, 12 and 13: 1 + 4 + 256 + 4096 + 8192 =
// 12549.
std::uint32_t CameraPostKernels::variantKey(const CameraPostParams& p, CameraPostBandTable bands, bool halfBits,
                                            bool unormTarget) const {
    // These are the tests of kGenericFlags with the same thresholds, so a variant takes the
    // branches the generic kernel would. False colour counts as on for both 1 and 2, and the tone
    // test asks only for headroom above zero.
    const bool bits[] = {p.flags[0] > 0.5f, p.flags[1] > 0.5f, p.flags[2] > 0.5f,    p.flags[3] > 0.5f,
                         p.logp[0] > 0.5f,  p.logp[3] > 0.0f,  p.gamut[0][3] > 0.5f, p.gamut[1][3] > 0.5f};
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < std::size(bits); ++i) key |= bits[i] ? 1u << i : 0u;
    // Without a LUT the fetch method makes no difference, so the bit stays clear and no duplicate
    // kernel is compiled.
    if (hwTrilinear && bits[0]) key |= kHwTrilinearBit;
    // Compared exactly, because the plain path skips the domain mapping altogether. A domain of 0
    // to 0.999 must still go through it.
    const bool unitCube =
        p.dmin[0] == 0 && p.dmin[1] == 0 && p.dmin[2] == 0 && p.dmax[0] == 1 && p.dmax[1] == 1 && p.dmax[2] == 1;
    // dmin[3] is the strength. The plain path returns the LUT's colour without mixing in the
    // signal, so a strength of 0.8 must not reach it.
    if (hwTrilinear && bits[0] && unitCube && p.dmin[3] >= 1) {
        key |= kPlainLutBit;
        // Nested here because applyLut() looks at storeClamps only on the plain path. The other
        // two tests repeat the condition in lookPixel(), so the bit is set only where it changes
        // the kernel.
        if (unormTarget && bits[2] && !bits[1]) key |= kUnormOutBit;
    }
    // The table counts only while false colour is on; otherwise each choice of table yields the
    // same key. The arri table adds 512 and the classic one 1024.
    if (bits[1]) key |= static_cast<std::uint32_t>(bands) << kBandShift;
    if (halfBits) key |= kHalfBitsBit;
    return key;
}

// The reference stays valid after the lock is released, because map nodes do not move and no entry
// is erased. Compiling happens with the lock held: a key is never built twice, but other threads
// wait meanwhile, even for variants that already exist.
const CameraPostKernels::Variant& CameraPostKernels::variantFor(gpu::Device& device, std::uint32_t key) const {
    std::lock_guard guard(variantLock_);
    if (auto it = variants_.find(key); it != variants_.end()) return it->second;
    Variant made{post, scope}; // a variant that will not build falls back for good
    if (auto library = device.makeLibrary(variantSource(key))) {
        auto p = (*library)->makeComputePipeline("cameraPost");
        auto s = (*library)->makeComputePipeline("cameraScope");
        // Both pipelines are replaced or neither, so one entry never mixes a variant with a
        // generic kernel.
        if (p && s) made = {*p, *s};
    }
    // Still holding the generic pipeline means the build failed. The entry is stored right after,
    // so later calls find it and the message appears once per key.
    if (made.post == post) kernelsLog().error("Varianta shaderu řetězce kamery se nezkompilovala: ", key);
    return variants_.emplace(key, made).first->second;
}

// The parameters are used only to choose the kernel. They must still be bound, because the LUT
// domain, strength and matrices are read from the block even in a variant.
gpu::ComputePipelineRef CameraPostKernels::postFor(gpu::Device& device, const CameraPostParams& params,
                                                   CameraPostBandTable bands, bool halfBits, bool unormTarget) const {
    return variantFor(device, variantKey(params, bands, halfBits, unormTarget)).post;
}

// Rounds up so that a last partial group of rows is covered. For height 5 and four rows each, (5 +
// 3) / 4 gives 2 invocations; the second writes row 4 and skips rows 5 to 7, which lie below the
// target.
gpu::Size3 CameraPostKernels::postGrid(const gpu::ComputePipelineRef& pipeline, int width, int height) const {
    // A variant that failed to build was replaced by the generic pipeline, so comparing with it
    // catches the fallback; dividing by four then would leave three rows in four unwritten.
    const int rows = pipeline == post ? 1 : rowsPerInvocation;
    return {width, (height + rows - 1) / rows, 1};
}

// The key uses the defaults for the band table, half bits and target format, since cameraScope
// applies no false colour, reads through the sampler and asks for a clamped LUT result. A source
// bound as raw words for the look must therefore be bound as a normal texture here.
gpu::ComputePipelineRef CameraPostKernels::scopeFor(gpu::Device& device, const CameraPostParams& params) const {
    return variantFor(device, variantKey(params)).scope;
}

std::shared_ptr<const CameraPostKernels> CameraPostKernels::shared(gpu::Device& device) {
    return shared(device, source());
}

// The text is not part of the cache key: once the device has an entry, that entry is returned
// whatever text is passed.
std::shared_ptr<const CameraPostKernels> CameraPostKernels::shared(gpu::Device& device, const std::string& text) {
    return cache().get(device, [&] { return compile(device, text); });
}

} // namespace tarn

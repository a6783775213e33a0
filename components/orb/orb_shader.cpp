/*
 * Computes the orb's colour for a pixel, once as GLSL text and once in C++. orbPixel masks the
 * disc, bends the position near the rim, asks orbStrandRGB for the light there, then adds rim
 * light, highlight and alpha; renderOrbReference calls it for each pixel. The functions share no
 * mutable state, so a picture depends only on its size and time. A change to the formula or its
 * constants has to be made in both versions, or the GPU and the C++ picture drift apart.
 */
#include "orb/orb_shader.h"

#include <algorithm>
#include <cmath>

namespace tarn::components {
namespace {

// Kept equal to the constants of the GLSL text below.
constexpr int kOrbStrandCount = 1;
constexpr float kOrbSpeed = 0.5f, kOrbAmplitude = 1.1f, kOrbWaviness = 3.0f, kOrbThickness = 2.3f, kOrbScale = 3.0f,
                kOrbDispersion = 1.0f, kOrbGlow = 3.0f, kOrbTaper = 3.6f, kOrbSpread = 0.6f, kOrbHueShift = 0.0f,
                kOrbIntensity = 0.65f, kOrbSaturation = 1.5f, kOrbRefraction = 2.0f, kOrbPi = 3.14159265f;

struct OrbVec3 {
    float r, g, b;
};

OrbVec3 orbMix(OrbVec3 a, OrbVec3 b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Floor rounds down, so negative input also lands in 0 to 1: -0.25 gives 0.75, as GLSL's fract
// does.
float orbFract(float v) { return v - std::floor(v); }

// e0 may lie above e1, and then the ramp falls: with e0 = 1, e1 = 0.55 and x = 0.7, t is 0.67 and
// the result about 0.74. The two must differ, as their difference is the divisor.
float orbSmoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Runs through three colours and back to the first, so there is no seam where t wraps. For t =
// 0.5, s is 1.5, seg 1 and blend 0.5: halfway from pal1 to pal2.
OrbVec3 orbSamplePalette(float t) {
    constexpr OrbVec3 pal0{0.4392f, 0.5255f, 1.0f}, pal1{0.2667f, 0.3608f, 0.8039f}, pal2{0.1490f, 0.2118f, 0.6392f};
    const float s = 3.0f * orbFract(t);
    const float seg = std::floor(s), blend = orbFract(s);
    if (seg < 1.0f) return orbMix(pal0, pal1, blend);
    if (seg < 2.0f) return orbMix(pal1, pal2, blend);
    return orbMix(pal2, pal0, blend);
}

OrbVec3 orbStrandRGB(float qx, float qy, float t) {
    const float ux = qx / std::max(kOrbScale, 0.0001f), uy = qy / std::max(kOrbScale, 0.0001f);
    const float e = 0.06f + 0.94f * kOrbIntensity;
    // Dims the strand away from the middle. The cosine is cut at 0 before the power, because a
    // negative base with the fractional exponent 3.6 gives NaN.
    const float env = std::pow(std::max(std::cos(ux * kOrbPi * 1.3f), 0.0f), kOrbTaper);
    OrbVec3 col{0, 0, 0};
    constexpr int strands = std::min(kOrbStrandCount, 12); // never more than 12
    for (int i = 0; i < strands; ++i) {
        const float fi = static_cast<float>(i);
        const float phase = 1.7f * fi * kOrbSpread;
        const float freq = (2.0f + 0.35f * fi) * kOrbWaviness;
        const float rate = 1.4f + 1.2f * fi;
        const float tt = t * kOrbSpeed;
        const float wave = 0.60f * std::sin(ux * freq + tt * rate + phase) +
                           0.40f * std::sin(1.1f * ux * freq - 0.7f * tt * rate + 1.7f * phase);
        const float y = wave * (0.1f + 0.02f * e) * env * kOrbAmplitude;
        const float dist = std::abs(uy - y);
        const float thickness = (0.001f + 0.05f * e) * (0.35f + env) * kOrbThickness;
        // Brightness falls with the distance from the curve: g is about 4.9 on it (1 / 0.45,
        // squared) and 0.48 one thickness away. thickness stays above 0, so the division also
        // holds on the curve.
        const float g0 = thickness / (dist + 0.45f * thickness);
        const float g = g0 * g0;
        const float h = fi / static_cast<float>(kOrbStrandCount) + 0.30f * ux + 0.04f * t + kOrbHueShift;
        const OrbVec3 p = orbSamplePalette(h);
        col.r += p.r * g * env;
        col.g += p.g * g * env;
        col.b += p.b * g * env;
    }
    const float k = 0.45f + 0.7f * e;
    // Squeezes the unbounded sum below 1, so bright spots level off gradually instead of being
    // cut.
    col = {1.0f - std::exp(-col.r * k * kOrbGlow), 1.0f - std::exp(-col.g * k * kOrbGlow),
           1.0f - std::exp(-col.b * k * kOrbGlow)};
    const float grey = 0.2126f * col.r + 0.7152f * col.g + 0.0722f * col.b;
    // Saturation 1.5 pushes each channel away from grey. One below grey can turn negative (grey
    // 0.4 and channel 0.1 give -0.05) and is cut at 0; one above may pass 1, which orbPixel
    // clamps.
    return {std::max(grey + kOrbSaturation * (col.r - grey), 0.0f),
            std::max(grey + kOrbSaturation * (col.g - grey), 0.0f),
            std::max(grey + kOrbSaturation * (col.b - grey), 0.0f)};
}

} // namespace

const char* orbShaderSource() {
    return R"(#version 450 core
layout(rgba8, binding = 0) writeonly uniform image2D outImage;
layout(std430, binding = 0) readonly buffer OrbUniforms { float time; float padding; vec2 resolution; } u;

const int uStrandCount = 1;
const float uSpeed = 0.5, uAmplitude = 1.1, uWaviness = 3.0, uThickness = 2.3, uScale = 3.0, uRadius = 0.46,
            uDispersion = 1.0, uGlow = 3.0, uTaper = 3.6, uSpread = 0.6, uHueShift = 0.0, uIntensity = 0.65,
            uSaturation = 1.5, uRefraction = 2.0, PI = 3.14159265;
const vec3 PAL0 = vec3(0.4392, 0.5255, 1.0), PAL1 = vec3(0.2667, 0.3608, 0.8039), PAL2 = vec3(0.1490, 0.2118, 0.6392);

float hermite(float e0, float e1, float x) {
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

vec3 samplePalette(float t) {
    float s = 3.0 * fract(t);
    float seg = floor(s), blend = fract(s);
    if (seg < 1.0) return mix(PAL0, PAL1, blend);
    if (seg < 2.0) return mix(PAL1, PAL2, blend);
    return mix(PAL2, PAL0, blend);
}

vec3 strandRGB(vec2 q, float t) {
    vec2 uv = q / max(uScale, 0.0001);
    float e = 0.06 + 0.94 * uIntensity;
    float env = pow(max(cos(uv.x * PI * 1.3), 0.0), uTaper);
    vec3 col = vec3(0.0);
    for (int i = 0; i < uStrandCount && i < 12; ++i) {
        float fi = float(i);
        float phase = 1.7 * fi * uSpread;
        float freq = (2.0 + 0.35 * fi) * uWaviness;
        float rate = 1.4 + 1.2 * fi;
        float tt = t * uSpeed;
        float wave = 0.60 * sin(uv.x * freq + tt * rate + phase) + 0.40 * sin(1.1 * uv.x * freq - 0.7 * tt * rate + 1.7 * phase);
        float y = wave * (0.1 + 0.02 * e) * env * uAmplitude;
        float dist = abs(uv.y - y);
        float thickness = (0.001 + 0.05 * e) * (0.35 + env) * uThickness;
        float g0 = thickness / (dist + 0.45 * thickness);
        float h = fi / float(uStrandCount) + 0.30 * uv.x + 0.04 * t + uHueShift;
        col += samplePalette(h) * (g0 * g0) * env;
    }
    col = vec3(1.0) - exp(-col * (0.45 + 0.7 * e) * uGlow);
    float grey = dot(col, vec3(0.2126, 0.7152, 0.0722));
    return max(vec3(grey) + uSaturation * (col - vec3(grey)), vec3(0.0));
}

void tarn_orb_fragment() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(outImage);
    if (gid.x >= size.x || gid.y >= size.y) return;
    vec2 f = vec2(gid) + 0.5;
    vec2 p = (f - u.resolution * 0.5) / u.resolution.y;
    float d = length(p);
    float r = uRadius;
    float edge = 1.5 / u.resolution.y;
    float mask = 1.0 - hermite(r - edge, r + edge, d);
    if (mask <= 0.0) {
        imageStore(outImage, gid, vec4(0.0));
        return;
    }
    float z = sqrt(max(r * r - d * d, 0.0)) / r;
    float nd = d / r;
    vec2 dir = d > 0.0 ? p / d : vec2(0.0);
    float lens = hermite(0.85, 1.0, nd) * pow(nd, 6.0);
    vec2 offset = -dir * lens * uRefraction * 0.15;
    vec2 split = -dir * lens * uDispersion * 0.012;
    vec3 light = vec3(strandRGB(p + offset - split, u.time).r, strandRGB(p + offset, u.time).g,
                      strandRGB(p + offset + split, u.time).b);
    float f3 = pow(1.0 - z, 3.0);
    vec3 rim = vec3(0.18 * f3);
    vec2 lightDir = normalize(vec2(-0.55, 0.6));
    float spec = pow(max(dot(p / max(r, 0.0001), lightDir), 0.0), 6.0) * hermite(r, 0.55 * r, d);
    vec3 emissive = light + rim + 0.4 * spec;
    float ea = clamp(max(emissive.r, max(emissive.g, emissive.b)), 0.0, 1.0);
    float body = 0.05 + 0.05 * f3;
    float alpha = ea + body * (1.0 - ea);
    // Each channel at most 1 (so at most alpha): a premultiplied colour above its alpha wraps when composited.
    imageStore(outImage, gid, vec4(clamp(emissive, 0.0, 1.0) * mask, alpha * mask));
}
)";
}

std::array<float, 4> orbPixel(float x, float y, float time, float width, float height) {
    // Both axes are divided by the height, which keeps the disc round at any aspect: at 400x200, x
    // = 292 on the middle row gives px = 0.46, the rim.
    const float px = (x - width * 0.5f) / height, py = (y - height * 0.5f) / height;
    const float d = std::sqrt(px * px + py * py);
    const float r = kOrbRadius;
    // The soft edge reaches 1.5 pixels to either side of the rim; at height 200 it runs from
    // 0.4525 to 0.4675, with mask 0.5 on the rim itself.
    const float edge = 1.5f / height;
    const float mask = 1.0f - orbSmoothstep(r - edge, r + edge, d);
    if (mask <= 0.0f) return {0, 0, 0, 0};
    // The height of a unit dome over the pixel, 1 at the centre and 0 at the rim. In the outer
    // half of the soft edge d exceeds r, and without the max the root would be NaN.
    const float z = std::sqrt(std::max(r * r - d * d, 0.0f)) / r;
    const float nd = d / r;
    const float dx = d > 0.0f ? px / d : 0.0f, dy = d > 0.0f ? py / d : 0.0f; // no direction at the centre
    // Zero up to 85% of the radius, so only the outer ring is bent; at the rim the sample moves
    // inwards by 2.0 * 0.15 = 0.3 of the height.
    const float lens = orbSmoothstep(0.85f, 1.0f, nd) * std::pow(nd, 6.0f);
    const float ox = -dx * lens * kOrbRefraction * 0.15f, oy = -dy * lens * kOrbRefraction * 0.15f;
    const float sx = -dx * lens * kOrbDispersion * 0.012f, sy = -dy * lens * kOrbDispersion * 0.012f;
    // The strand is evaluated at three slightly shifted places and one channel is kept from each:
    // red from a little further out than green, blue from further in.
    const float lr = orbStrandRGB(px + ox - sx, py + oy - sy, time).r;
    const float lg = orbStrandRGB(px + ox, py + oy, time).g;
    const float lb = orbStrandRGB(px + ox + sx, py + oy + sy, time).b;
    const float f3 = std::pow(1.0f - z, 3.0f);
    const float rim = 0.18f * f3;
    const float ll = std::sqrt(0.55f * 0.55f + 0.6f * 0.6f);
    // y grows downwards, so the direction (-0.55, 0.6) puts the highlight at the lower left.
    const float dot = std::max((px * -0.55f + py * 0.6f) / ll / std::max(r, 0.0001f), 0.0f);
    // The power grows towards the rim while the falling smoothstep reaches 0 there, so the
    // highlight peaks inside the disc.
    const float spec = std::pow(dot, 6.0f) * orbSmoothstep(r, 0.55f * r, d);
    const float er = lr + rim + 0.4f * spec, eg = lg + rim + 0.4f * spec, eb = lb + rim + 0.4f * spec;
    const float ea = std::clamp(std::max({er, eg, eb}), 0.0f, 1.0f);
    // The body adds a faint tint in whatever opacity the light leaves over: an unlit centre would
    // still have alpha 0.05.
    const float body = 0.05f + 0.05f * f3;
    const float alpha = ea + body * (1.0f - ea);
    // Each channel at most 1, so at most alpha: a premultiplied colour above its alpha wraps when composited.
    return {std::clamp(er, 0.0f, 1.0f) * mask, std::clamp(eg, 0.0f, 1.0f) * mask, std::clamp(eb, 0.0f, 1.0f) * mask,
            alpha * mask};
}

QImage renderOrbReference(int width, int height, float time) {
    // A negative size becomes 0, which gives an empty image and skips the loops.
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // The added 0.5 samples at the pixel's centre, as the kernel does.
            const auto px = orbPixel(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, time,
                                     static_cast<float>(width), static_cast<float>(height));
            for (int c = 0; c < 4; ++c)
                row[4 * x + c] = static_cast<std::uint8_t>(std::lround(std::clamp(px[c], 0.0f, 1.0f) * 255.0f));
        }
    }
    return image;
}

} // namespace tarn::components

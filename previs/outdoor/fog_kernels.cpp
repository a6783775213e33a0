/*
 * Builds the GLSL text of the fog and stage-haze kernels, compiles it through a per-device cache
 * and encodes the result over a rendered frame. FogPass::encode fetches the kernels, turns its
 * spec into a parameter block and clip array, and hands both to FogKernels::encode. That runs one
 * dispatch, or two when the haze is first scattered into a half-resolution scratch texture. The
 * text is joined from shared pieces plus one set of kernels for each depth kind. The cookie atlas
 * and a placeholder texture are kept by device in static maps, which are used under
 * hazeResourceLock.
 */
#include "outdoor/fog_kernels.h"

#include <charconv>
#include <map>

#include "core/logger.h"
#include "entities/cookies.h"
#include "outdoor/haze_block.h"
#include "post/kernel_cache.h"

namespace tarn {

namespace {

const Logger& fogLog() {
    static const Logger logger("cz.tarn.scene3d", "fog");
    return logger;
}

// Declarations and the fog itself; the text must open with #version. Three depth samplers share
// binding 1, and a kernel reads the one its FogKindText names. linFromNdc inverts the projection;
// linFromTex undoes a log curve, so 0.05 reads as 0.01 m, 0.41 as 1 m and 0.77 as 100 m. Both turn
// non-finite depth into FAR_M. fogPixel takes depth from 99.9% of FAR_M on as sky: it puts the
// point P.color.w out along the ray and skips the room test. A nearer point inside a clip box
// keeps its colour unfogged.
constexpr const char* kFogHeader = R"GLSL(#version 450 core

// Weather fog and stage haze over a rendered frame.
struct FogParams {
    mat4 camWorld;
    vec4 proj;
    vec4 proj2;
    vec4 fog;
    vec4 color;
    vec4 haze;
};
// Uniform blocks: every thread reads the same values.
layout(std140, binding = 0) uniform ParamsBlock { FogParams P; };
layout(std140, binding = 1) uniform ClipBlock { vec4 B[102]; };

layout(binding = 0) uniform sampler2D source;
layout(binding = 2) writeonly uniform image2D destination;
layout(binding = 3) uniform sampler2D cookieAtlas;
layout(binding = 4) uniform sampler2D hazeLow;
layout(binding = 1) uniform sampler2D depthNdc;
layout(binding = 1) uniform sampler2DMS depthNdcMS;
layout(binding = 1) uniform sampler2D depthLin;

const float FAR_M = 1000.0;
const float DEPTH_V0 = 0.05;
const float DEPTH_K = 0.0781730;
const float DEPTH_LN_MIN = 4.6051702;

// Judged on the bits: optimisers may fold comparisons with NaN away.
bool finiteBits(float v) {
    return (floatBitsToUint(v) & 0x7f800000u) != 0x7f800000u;
}

float linFromNdc(float d) {
    float denom = d * P.proj.w - P.proj.z;
    if (abs(denom) < 1e-12) return FAR_M;
    float dist = -P.proj2.x / denom;
    if (!finiteBits(dist) || !(dist > 0.0)) return FAR_M;
    return min(FAR_M, dist);
}

float linFromTex(float v) {
    if (!finiteBits(v) || v < 0.025) return FAR_M;
    return min(FAR_M, exp((v - DEPTH_V0) / DEPTH_K - DEPTH_LN_MIN));
}

vec3 toSRGB(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    vec3 lo = 12.92 * c;
    vec3 hi = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return mix(hi, lo, lessThanEqual(c, vec3(0.0031308)));
}

// Optical depth of the segment in closed form: constant below the base,
// exponential above it.
float fogT(vec3 eye, vec3 q, float sigma, float b, float H) {
    float d = length(q - eye);
    if (!(d > 0.0) || !(sigma > 0.0)) return 1.0;
    H = max(0.001, H);
    float lo = min(eye.y, q.y);
    float hi = max(eye.y, q.y);
    float sum = 0.0;
    if (lo <= b) {
        float top = min(hi, b);
        float frac = hi > lo ? (top - lo) / (hi - lo) : 1.0;
        sum += sigma * d * frac;
    }
    if (hi > b) {
        float bot = max(lo, b);
        float frac = hi > lo ? (hi - bot) / (hi - lo) : 1.0;
        float seg = d * frac;
        float dh = hi - bot;
        if (dh < 1e-6) {
            sum += sigma * seg * exp(-(bot - b) / H);
        } else {
            sum += sigma * seg * H * (exp(-(bot - b) / H) - exp(-(hi - b) / H)) / dh;
        }
    }
    return exp(-sum);
}

bool inRoom(vec3 q) {
    int n = min(int(P.fog.w), 16);
    for (int k = 0; k < n; ++k) {
        if (all(greaterThanEqual(q, B[2 * k].xyz)) && all(lessThanEqual(q, B[2 * k + 1].xyz))) return true;
    }
    return false;
}

vec4 fogPixel(vec4 c, float D, ivec2 gid, ivec2 size) {
    vec2 ndc = vec2((float(gid.x) + 0.5) / float(size.x) * 2.0 - 1.0, 1.0 - (float(gid.y) + 0.5) / float(size.y) * 2.0);
    vec3 ray = vec3(ndc.x * P.proj.x, ndc.y * P.proj.y, -1.0);
    bool sky = D >= FAR_M * 0.999;
    vec3 vpos = sky ? normalize(ray) * P.color.w : ray * D;
    vec3 eye = (P.camWorld * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    vec3 q = (P.camWorld * vec4(vpos, 1.0)).xyz;
    if (!sky && inRoom(q)) return c;
    float t = fogT(eye, q, P.fog.x, P.fog.y, P.fog.z);
    return vec4(P.color.rgb * (1.0 - t) + c.rgb * t, c.a);
}

)GLSL";

// hzBeams cuts the ray's span to the beam's sphere and cone, then spaces samples evenly in angle
// about the beam's origin, so they crowd where the ray passes closest. With baseN 8, an angle of
// 1.0 gives ceil(8 / 0.6) = 14 samples, 2.5 is capped at 24, and a cookie doubles the count.
// hzRayBox floors each direction component at 1e-9 but keeps its sign, so a ray parallel to a face
// does not divide by zero. hzCompose either adds the light linearly with a gain, or undoes the
// tone curve, mixes, and applies the curve again.
constexpr const char* kHazeFunctions = R"GLSL(
// Entry and exit distances of the ray through the box.
vec2 hzRayBox(vec3 o, vec3 d, vec3 bmin, vec3 bmax) {
    vec3 s = mix(vec3(-1.0), vec3(1.0), greaterThanEqual(d, vec3(0.0)));
    vec3 inv = 1.0 / (max(abs(d), vec3(1e-9)) * s);
    vec3 a = (bmin - o) * inv;
    vec3 c = (bmax - o) * inv;
    vec3 lo = min(a, c);
    vec3 hi = max(a, c);
    return vec2(max(max(lo.x, lo.y), lo.z), min(min(hi.x, hi.y), hi.z));
}

float hzSegInBox(vec3 a, vec3 b, vec3 bmin, vec3 bmax) {
    vec3 v = b - a;
    float len = max(length(v), 1e-9);
    vec2 r = hzRayBox(a, v / len, bmin, bmax);
    return max(min(len, r.y) - max(r.x, 0.0), 0.0);
}

float hzPhase(float c, float g) {
    float gg = g * g;
    float den = max(1.0 + gg - 2.0 * g * clamp(c, -1.0, 1.0), 1e-6);
    return (1.0 - gg) / (4.0 * HZ_PI * den * sqrt(den));
}

// smoothstep with equal edges defined as a step (GLSL leaves it undefined).
float hzSmooth(float e0, float e1, float x) {
    if (e1 == e0) return x < e0 ? 0.0 : 1.0;
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Light of the spot beams along [s0, s1], equiangular samples about each
// beam's origin.
vec3 hzBeams(vec3 o, vec3 d, float s0, float s1, float jit) {
    float sigma = B[HZ_BASE].x;
    float g = B[HZ_BASE].y;
    int count = min(int(B[HZ_BASE].z), 8);
    float baseN = B[HZ_BASE].w;
    vec3 bmin = B[HZ_BASE + 1].xyz;
    vec3 bmax = B[HZ_BASE + 2].xyz;
    float tiles = B[HZ_BASE + 5].w;
    vec3 result = vec3(0.0);
    for (int i = 0; i < count; ++i) {
        int e = HZ_LIGHTS + 7 * i;
        vec3 org = B[e].xyz;
        float cosOuter = B[e].w;
        vec3 axis = B[e + 1].xyz;
        float cosInner = B[e + 1].w;
        vec3 I = B[e + 2].xyz;
        float R = B[e + 2].w;
        vec3 right = B[e + 3].xyz;
        float soft = B[e + 3].w;
        vec3 up = B[e + 4].xyz;
        float cookie = B[e + 4].w;
        vec4 cut = B[e + 5];
        float cookieScale = B[e + 6].x;
        bool shaped = B[e + 6].y > 0.5;

        float ta = s0;
        float tb = s1;
        vec3 oc = o - org;
        float ocd = dot(oc, d);
        float ococ = dot(oc, oc);
        bool hit = true;
        if (R > 0.0) {
            float disc = ocd * ocd - (ococ - R * R);
            if (disc < 0.0) hit = false;
            float sq = sqrt(max(disc, 0.0));
            ta = max(ta, -ocd - sq);
            tb = min(tb, -ocd + sq);
        }
        if (cosOuter > 0.0) {
            float c2 = cosOuter * cosOuter;
            float dv = dot(d, axis);
            float ov = dot(oc, axis);
            float qa = dv * dv - c2;
            float qb = ov * dv - c2 * ocd;
            float qc = ov * ov - c2 * ococ;
            if (abs(qa) > 1e-6) {
                float disc = qb * qb - qa * qc;
                float sq = sqrt(max(disc, 0.0));
                float r1 = (-qb - sq) / qa;
                float r2 = (-qb + sq) / qa;
                float lo = min(r1, r2);
                float hi = max(r1, r2);
                if (qa < 0.0) {
                    if (disc < 0.0 || ov + 0.5 * (lo + hi) * dv < 0.0) hit = false;
                    ta = max(ta, lo);
                    tb = min(tb, hi);
                } else if (dv > 0.0) {
                    ta = max(ta, hi);
                } else {
                    tb = min(tb, lo);
                }
            }
        }
        if (!hit || !(tb > ta)) continue;

        float delta = dot(org - o, d);
        float Dm = max(length(o + d * delta - org), 1e-3);
        float thA = atan((ta - delta) / Dm);
        float thB = atan((tb - delta) / Dm);
        float j = fract(jit + float(i) * 0.618034);
        float nF = min(baseN * HZ_STEPS_MAX, max(baseN, ceil(baseN * (thB - thA) / HZ_THETA_REF)));
        if (cookie >= 0.0) nF *= 2.0;
        int n = int(nF);
        float acc = 0.0;
        for (int k = 0; k < n; ++k) {
            float off = (k & 1) == 0 ? j : 1.0 - j;
            float th = thA + (float(k) + off) / nF * (thB - thA);
            float t = delta + Dm * tan(th);
            vec3 x = o + d * t;
            vec3 v = x - org;
            float r2 = dot(v, v);
            vec3 w = v / max(sqrt(r2), 1e-9);
            float spot = hzSmooth(cosOuter, cosInner, dot(w, axis));
            if (!(spot > 0.0)) continue;
            float mask = 1.0;
            if (shaped) {
                float z = max(dot(v, axis), 1e-4);
                float xx = dot(v, right);
                float yy = dot(v, up);
                float ax = atan(xx, z);
                float ay = atan(yy, z);
                float h = soft / 2.0;
                mask = (1.0 - hzSmooth(cut.w - h, cut.w + h, ax)) * (1.0 - hzSmooth(cut.z - h, cut.z + h, -ax)) *
                       (1.0 - hzSmooth(cut.x - h, cut.x + h, ay)) * (1.0 - hzSmooth(cut.y - h, cut.y + h, -ay));
                if (cookie >= 0.0) {
                    float inset = 0.5 / HZ_TILE;
                    float cu = clamp(xx / z * cookieScale + 0.5, inset, 1.0 - inset);
                    float cv = clamp(0.5 - yy / z * cookieScale, inset, 1.0 - inset);
                    mask *= textureLod(cookieAtlas, vec2((cookie + cu) / tiles, cv), 0.0).r;
                }
            }
            float q = r2 / max(R * R, 1e-9);
            float fade = 1.0;
            if (R > 0.0) {
                float f = clamp(1.0 - q * q, 0.0, 1.0);
                fade = f * f;
            }
            float ph = hzPhase(-dot(w, d), g);
            float tl = exp(-sigma * hzSegInBox(org, x, bmin, bmax));
            float te = exp(-sigma * (t - s0));
            float wgt = (thB - thA) / Dm * r2 / max(r2, 0.01);
            acc += spot * mask * ph * tl * fade * te * wgt;
        }
        result += I * (sigma * acc / nF);
    }
    return result;
}

// In-scattered light and transmittance of the ray up to the surface.
vec4 hzScatter(vec3 o, vec3 d, float tSurf, vec2 px) {
    float sigma = B[HZ_BASE].x;
    vec2 seg = hzRayBox(o, d, B[HZ_BASE + 1].xyz, B[HZ_BASE + 2].xyz);
    float s0 = max(seg.x, 0.0);
    float s1 = min(tSurf, seg.y);
    float len = max(s1 - s0, 0.0);
    float T = exp(-sigma * len);
    if (!(len > 0.0)) return vec4(0.0, 0.0, 0.0, 1.0);
    vec3 s = B[HZ_BASE + 3].rgb * (1.0 - T);
    if (B[HZ_BASE + 4].w > 0.5) s += B[HZ_BASE + 4].rgb * hzPhase(dot(B[HZ_BASE + 5].xyz, d), B[HZ_BASE].y) * (1.0 - T);
    float jit = fract(52.9829189 * fract(px.x * 0.06711056 + px.y * 0.00583715));
    s += hzBeams(o, d, s0, s1, jit);
    return vec4(s, T);
}

float hzHableSeg(float x, vec4 a, vec4 b) {
    float x0 = (x - a.x) * a.z;
    float y0 = x0 > 0.0 ? exp(b.x + b.y * log(x0)) : 0.0;
    return y0 * a.w + a.y;
}

float hzHable(float x) {
    vec4 head = B[HZ_CURVE];
    float n = x * head.x;
    int i = n < head.y ? 0 : (n < head.z ? 1 : 2);
    return hzHableSeg(n, B[HZ_CURVE + 1 + 2 * i], B[HZ_CURVE + 2 + 2 * i]);
}

float hzHableInv(float y) {
    vec4 head = B[HZ_CURVE];
    float v = clamp(y, 0.0, 1.0);
    int i = v < B[HZ_BASE + 6].x ? 0 : (v < B[HZ_BASE + 6].y ? 1 : 2);
    vec4 a = B[HZ_CURVE + 1 + 2 * i];
    vec4 b = B[HZ_CURVE + 2 + 2 * i];
    float y0 = (v - a.y) / a.w;
    float x0 = y0 > 0.0 ? exp((log(y0) - b.x) / b.y) : 0.0;
    return clamp(x0 / a.z + a.x, 0.0, 1.0) / head.x;
}

vec3 hzCompose(vec3 c, vec3 s, float T) {
    if (B[HZ_BASE + 1].w > 0.5) return c * T + s * B[HZ_BASE + 2].w;
    vec3 lin = vec3(hzHableInv(c.r), hzHableInv(c.g), hzHableInv(c.b)) * T + s;
    return vec3(hzHable(max(lin.r, 0.0)), hzHable(max(lin.g, 0.0)), hzHable(max(lin.b, 0.0)));
}

// Depth-aware bilinear fetch of the half-resolution result.
vec3 hzUpsample(vec2 st, float tSurf) {
    vec2 ls = B[HZ_BASE + 6].zw;
    vec2 p = st * ls - 0.5;
    vec2 i0 = floor(p);
    vec2 f = p - i0;
    vec2 lmax = max(ls - 1.0, vec2(0.0));
    vec3 acc = vec3(0.0);
    float wsum = 0.0;
    for (int k = 0; k < 4; ++k) {
        vec2 o = vec2(float(k & 1), float(k >> 1));
        vec2 q = clamp(i0 + o, vec2(0.0), lmax);
        vec4 s = texelFetch(hazeLow, ivec2(q), 0);
        float bw = (o.x > 0.5 ? f.x : 1.0 - f.x) * (o.y > 0.5 ? f.y : 1.0 - f.y);
        float rel = abs(s.a - tSurf) / max(tSurf, 1e-3);
        float wd = max(1.0 - smoothstep(0.02, 0.2, rel), 1e-3);
        acc += s.rgb * bw * wd;
        wsum += bw * wd;
    }
    return acc / max(wsum, 1e-6);
}
)GLSL";

// D is depth along the view axis, while tSurf is distance along the ray: D = 4 with the ray (0.75,
// 0, -1) gives (3, 0, -4) and tSurf = 5. The box distances are measured along the ray too, so they
// are compared with tSurf and not with D. hazePixelUp works out the transmittance for the
// full-resolution pixel and takes just the scattered light from the half-resolution texture, so a
// surface edge is dimmed by its own distance and not by a blurred one.
constexpr const char* kHazeRay = R"GLSL(
void hzRay(float D, vec2 st, out vec3 eye, out vec3 d, out float tSurf) {
    vec2 ndc = vec2(2.0 * st.x - 1.0, 1.0 - 2.0 * st.y);
    vec3 ray = vec3(ndc.x * P.proj.x, ndc.y * P.proj.y, -1.0);
    bool sky = D >= FAR_M * 0.999;
    vec3 vpos = sky ? normalize(ray) * HZ_SKY : ray * D;
    eye = (P.camWorld * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    vec3 q = (P.camWorld * vec4(vpos, 1.0)).xyz;
    d = normalize(q - eye);
    tSurf = sky ? HZ_SKY : length(vpos);
}

vec4 hazePixel(vec4 c, float D, ivec2 gid, ivec2 size) {
    vec2 st = (vec2(gid) + 0.5) / vec2(size);
    vec3 eye;
    vec3 d;
    float tSurf;
    hzRay(D, st, eye, d, tSurf);
    vec3 s;
    float T;
    if (B[HZ_BASE + 3].w > 0.5) {
        vec2 seg = hzRayBox(eye, d, B[HZ_BASE + 1].xyz, B[HZ_BASE + 2].xyz);
        T = exp(-B[HZ_BASE].x * max(min(tSurf, seg.y) - max(seg.x, 0.0), 0.0));
        s = hzUpsample(st, tSurf);
    } else {
        vec4 r = hzScatter(eye, d, tSurf, vec2(gid) + 0.5);
        s = r.rgb;
        T = r.a;
    }
    return vec4(hzCompose(c.rgb, s, T), c.a);
}

// hazePixel when the half-resolution result exists, without the scatter code.
vec4 hazePixelUp(vec4 c, float D, ivec2 gid, ivec2 size) {
    vec2 st = (vec2(gid) + 0.5) / vec2(size);
    vec3 eye;
    vec3 d;
    float tSurf;
    hzRay(D, st, eye, d, tSurf);
    vec2 seg = hzRayBox(eye, d, B[HZ_BASE + 1].xyz, B[HZ_BASE + 2].xyz);
    float T = exp(-B[HZ_BASE].x * max(min(tSurf, seg.y) - max(seg.x, 0.0), 0.0));
    return vec4(hzCompose(c.rgb, hzUpsample(st, tSurf), T), c.a);
}
)GLSL";

// The suffix ends the kernel names; size and read are GLSL expressions pasted into the bodies.
// read uses a variable q, so a body must declare q before it. The multisampled kind reads sample 0
// alone.
struct FogKindText {
    const char* suffix;
    const char* sampler;
    const char* size;
    const char* read;
};
// Same order as DofDepthKind.
constexpr FogKindText kFogKinds[] = {
    {"Ndc", "depthNdc", "textureSize(depthNdc, 0)", "linFromNdc(texelFetch(depthNdc, q, 0).r)"},
    {"NdcMS", "depthNdcMS", "textureSize(depthNdcMS)", "linFromNdc(texelFetch(depthNdcMS, q, 0).r)"},
    {"Lin", "depthLin", "textureSize(depthLin, 0)", "linFromTex(texelFetch(depthLin, q, 0).r)"},
};

// One full-resolution kernel; `haze` is the haze step's call, empty for none.
std::string fogMainText(const std::string& name, const FogKindText& k, const std::string& haze) {
    const std::string size = k.size, read = k.read;
    // The pixel is mapped into the depth texture by proj2.yz: at a scale of 0.5, pixel 101 reads
    // texel floor(101.5 * 0.5) = 50, and the min keeps the last pixels in range. Fog is blended
    // before haze, and sRGB encoding follows both. With haze on and no fog extinction, fogPixel is
    // skipped and the source colour goes straight to the haze step.
    return "\nvoid " + name +
           "() {\n"
           "    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);\n"
           "    ivec2 size = imageSize(destination);\n"
           "    if (gid.x >= size.x || gid.y >= size.y) return;\n"
           "    ivec2 dsize = " +
           size +
           ";\n"
           "    ivec2 q = min(ivec2((vec2(gid) + 0.5) * P.proj2.yz), dsize - ivec2(1));\n"
           "    vec4 c = texelFetch(source, min(gid, textureSize(source, 0) - ivec2(1)), 0);\n"
           "    float D = " +
           read + ";\n" +
           (haze.empty() ? std::string("    vec4 o = fogPixel(c, D, gid, size);\n")
                         : "    bool hazeOn = P.haze.x > 0.5;\n"
                           "    vec4 o = (hazeOn && !(P.fog.x > 0.0)) ? c : fogPixel(c, D, gid, size);\n"
                           "    if (hazeOn) o = " +
                               haze + "(o, D, gid, size);\n") +
           "    if (P.proj2.w > 0.5) o.rgb = toSRGB(o.rgb);\n"
           "    imageStore(destination, gid, o);\n"
           "}\n";
}

// The fog kernel, then the haze kernel, of one depth kind; on a software
// device the haze code slows every pixel even when skipped, so the fog alone
// and the fog after a half-resolution pass have kernels of their own.
std::string fogKernelsText(const FogKindText& k) {
    const std::string s = k.suffix, size = k.size, read = k.read;
    // For the suffix "Ndc" this gives fogNdc, fogPlainNdc, fogUpNdc and hazeScatterNdc; fogCompile
    // looks them up by these names, so change both together. The scatter kernel finds its depth
    // texel from the relative position st and not from proj2.yz, because its target is half size:
    // pixel 100 of 960 over a 1920-wide depth reads around texel 201. It stores tSurf in alpha,
    // which hzUpsample compares with the full-resolution distance to weight the four neighbours.
    return fogMainText("fog" + s, k, "hazePixel") + fogMainText("fogPlain" + s, k, "") +
           fogMainText("fogUp" + s, k, "hazePixelUp") + "\nvoid hazeScatter" + s +
           "() {\n"
           "    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);\n"
           "    ivec2 size = imageSize(destination);\n"
           "    if (gid.x >= size.x || gid.y >= size.y) return;\n"
           "    vec2 st = (vec2(gid) + 0.5) / vec2(size);\n"
           "    ivec2 dsize = " +
           size +
           ";\n"
           "    ivec2 q = min(ivec2(st * vec2(dsize)), dsize - ivec2(1));\n"
           "    float D = " +
           read +
           ";\n"
           "    vec3 eye;\n"
           "    vec3 d;\n"
           "    float tSurf;\n"
           "    hzRay(D, st, eye, d, tSurf);\n"
           "    vec4 r = hzScatter(eye, d, tSurf, vec2(gid) + 0.5);\n"
           "    imageStore(destination, gid, vec4(r.rgb, tSurf));\n"
           "}\n";
}

// The shortest text that reads back as the same float, with a point.
std::string fogFloatText(float v) {
    // The longest fixed text of a finite float is about 50 characters, so the buffer has room to
    // spare.
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    std::string out(text, r.ptr);
    // "10000" would be an integer literal in GLSL, so it becomes "10000.0"; 0.6 already has its
    // point.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

// Made at first use; the language lets one thread build a function's static while others wait.
PerDeviceKernels<FogKernels>& fogKernelCache() {
    static PerDeviceKernels<FogKernels> c;
    return c;
}

// All or nothing: one kernel that is absent or fails to build gives null, so a set returned from
// here has its twelve pipelines filled.
std::shared_ptr<const FogKernels> fogCompile(gpu::Device& device) {
    auto library = device.makeLibrary(FogKernels::source());
    if (!library) {
        fogLog().error("Kernely mlhy se nezkompilovaly: ", library.error().message);
        return nullptr;
    }
    auto kernels = std::make_shared<FogKernels>();
    // i picks both the text kind and the array slot. encode later indexes the same arrays with
    // depthKindOf, so the order of kFogKinds decides which kernel meets which depth texture.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string suffix = kFogKinds[i].suffix;
        // Pairs each kernel name with the address of the slot it fills; a new kernel variant needs
        // a line here as well as its text in fogKernelsText.
        const std::pair<std::string, gpu::ComputePipelineRef*> slots[] = {
            {"fog" + suffix, &kernels->pso[i]},
            {"hazeScatter" + suffix, &kernels->scatterPso[i]},
            {"fogPlain" + suffix, &kernels->plainPso[i]},
            {"fogUp" + suffix, &kernels->upPso[i]}};
        for (const auto& [name, slot] : slots) {
            if (!(*library)->hasFunction(name)) return nullptr;
            auto pipeline = (*library)->makeComputePipeline(name);
            if (!pipeline) {
                fogLog().error("Kernely mlhy se nezkompilovaly: ", pipeline.error().message);
                return nullptr;
            }
            *slot = *pipeline;
        }
    }
    return kernels;
}

// Keyed by the device's registry id. Entries are added and not removed, so an atlas stays alive
// until the process ends.
std::map<std::uint64_t, gpu::TextureRef>& fogAtlases() {
    static std::map<std::uint64_t, gpu::TextureRef> m;
    return m;
}

std::map<std::uint64_t, gpu::TextureRef>& fogPlaceholders() {
    static std::map<std::uint64_t, gpu::TextureRef> m;
    return m;
}

} // namespace

// The indices are generated from the C++ constants, so the kernels follow a change of kHazeBase,
// kLights or kCurve. The kernels read 7 entries from HZ_BASE, 7 for each of up to 8 beams, and 7
// for the curve: 70 in all, which with the 32 clip entries makes the 102 of the array B.
std::string FogKernels::hazeConstants() {
    std::string text;
    const std::pair<const char*, int> ints[] = {{"HZ_BASE", FogMath::kHazeBase},
                                                {"HZ_LIGHTS", FogMath::kHazeBase + HazeBlock::kLights},
                                                {"HZ_CURVE", FogMath::kHazeBase + HazeBlock::kCurve}};
    for (const auto& [name, value] : ints)
        text += std::string("const int ") + name + " = " + std::to_string(value) + ";\n";
    // HZ_TILE must equal the tile width in hazeCookieAtlasBytes: the inset of 0.5 / 256 keeps
    // linear filtering from picking up the neighbouring pattern. HZ_SKY matches the sky distance
    // the fog gets in P.color.w.
    const std::pair<const char*, float> floats[] = {
        {"HZ_SKY", FogMath::kSkyM}, {"HZ_THETA_REF", 0.6f}, {"HZ_STEPS_MAX", 3.0f}, {"HZ_TILE", 256.0f}};
    for (const auto& [name, value] : floats)
        text += std::string("const float ") + name + " = " + fogFloatText(value) + ";\n";
    return text;
}

const std::string& FogKernels::source() {
    // Joined once; later calls return a reference to the same string.
    static const std::string text = [] {
        std::string s = kFogHeader;
        // GLSL needs a name declared before its use: the constants come first, then the functions
        // that read them, then the ray code that calls those functions, and the kernels last.
        s += hazeConstants();
        s += "const float HZ_PI = 3.14159265358979;\n";
        s += kHazeFunctions;
        s += kHazeRay;
        for (const auto& k : kFogKinds) s += fogKernelsText(k);
        return s;
    }();
    return text;
}

// The result can be null when the text does not compile, so callers test it as FogPass::encode
// does.
std::shared_ptr<const FogKernels> FogKernels::shared(gpu::Device& device) {
    return fogKernelCache().get(device, [&] { return fogCompile(device); });
}

// Guards the atlas and placeholder maps, whose lookup functions take no lock themselves.
std::mutex& hazeResourceLock() {
    static std::mutex m;
    return m;
}

// Lays the patterns side by side in one row of tiles. Row j of pattern i starts at j * width + i *
// 256, so row 2 of pattern 1 is at 2 * width + 256. The buffer has kCookieTiles tiles, so
// kAllCookiePatterns must not be longer than that.
std::vector<std::uint8_t> hazeCookieAtlasBytes() {
    constexpr int tile = 256;
    constexpr int width = tile * HazeBlock::kCookieTiles;
    std::vector<std::uint8_t> atlas(static_cast<std::size_t>(width) * tile, 0);
    for (std::size_t i = 0; i < kAllCookiePatterns.size(); ++i) {
        const auto pattern = Cookie::rasterize(kAllCookiePatterns[i], tile);
        // Copied row by row, because a pattern's rows lie a whole atlas width apart.
        for (int j = 0; j < tile; ++j)
            std::copy_n(pattern.begin() + static_cast<std::ptrdiff_t>(j) * tile, tile,
                        atlas.begin() + static_cast<std::ptrdiff_t>(j) * width + static_cast<std::ptrdiff_t>(i) * tile);
    }
    return atlas;
}

// Call with hazeResourceLock held. A failed creation or upload returns null and stores nothing, so
// the next call tries again.
gpu::TextureRef hazeCookieAtlas(gpu::Device& device) {
    auto& atlases = fogAtlases();
    if (auto it = atlases.find(device.registryId()); it != atlases.end()) return it->second;
    constexpr int width = 256 * HazeBlock::kCookieTiles, height = 256;
    // The device has no single-channel 8-bit format: the pattern goes in red.
    auto tex = device.makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, width, height, gpu::usageShaderRead));
    if (!tex) return nullptr;
    const auto bytes = hazeCookieAtlasBytes();
    // Byte i moves to i * 4; the other three channels stay zero, which is enough because the
    // kernel reads red alone.
    std::vector<std::uint8_t> rgba(bytes.size() * 4, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) rgba[i * 4] = bytes[i];
    if (!(*tex)->replaceRegion(gpu::Region::of2D(0, 0, width, height), rgba.data(),
                               static_cast<std::size_t>(width) * 4))
        return nullptr;
    atlases.emplace(device.registryId(), *tex);
    return *tex;
}

// A single zero texel, bound to the cookie and half-resolution slots when they have no texture of
// their own. The lock and retry rules are those of hazeCookieAtlas.
gpu::TextureRef hazeEmptyTexture(gpu::Device& device) {
    auto& placeholders = fogPlaceholders();
    if (auto it = placeholders.find(device.registryId()); it != placeholders.end()) return it->second;
    auto tex = device.makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, 1, 1, gpu::usageShaderRead));
    if (!tex) return nullptr;
    // Four 16-bit zeros make one texel, so sizeof zero, 8 bytes, is also the row stride.
    const std::uint16_t zero[4] = {0, 0, 0, 0};
    if (!(*tex)->replaceRegion(gpu::Region::of2D(0, 0, 1, 1), zero, sizeof zero)) return nullptr;
    placeholders.emplace(device.registryId(), *tex);
    return *tex;
}

// clip comes by value because it is resized and the half-resolution size is written into it. A
// null scratch is allowed: the haze is then scattered at full resolution. A false return comes
// before an encoder has been opened, so this call has added no work to the command buffer.
bool FogKernels::encode(gpu::Device& device, gpu::CommandBuffer& commandBuffer, const gpu::TextureRef& source,
                        const gpu::TextureRef& depth, const gpu::TextureRef& destination, const FogGpuParams& params,
                        std::vector<Float4> clip, HazeScratch* scratch) const {
    if (!source || !depth || !destination || !destination->allows(gpu::usageShaderWrite)) return false;
    const auto kind = static_cast<std::size_t>(depthKindOf(*depth));
    if (!pso[kind]) return false;
    if (clip.empty()) clip.push_back(Float4{});
    // Read before the resize below, which brings the list to 102 entries whatever it held. A
    // shorter list has no haze block, so the frame gets fog alone even if the parameters ask for
    // haze.
    const bool haze = params.haze[0] > 0.5f && clip.size() >= FogMath::kClipWithHaze;
    // The kernels declare the whole array; entries past the list stay zero.
    clip.resize(FogMath::kClipWithHaze, Float4{});

    gpu::TextureRef placeholder, cookies;
    {
        // Held over lookup and creation together, so two threads do not both create a texture for
        // one device. The references are copied out, and the lock is released before encoding.
        std::lock_guard guard(hazeResourceLock());
        placeholder = hazeEmptyTexture(device);
        cookies = placeholder;
        // If the atlas cannot be made, the placeholder stays bound: a beam with a cookie then
        // reads 0 in its mask and adds no light, while the rest of the haze is still drawn.
        if (haze && params.haze[1] > 0.5f)
            if (auto atlas = hazeCookieAtlas(device)) cookies = atlas;
    }
    // Tested before the encoder is made, so no early return leaves an encoder open.
    if (!placeholder) return false;
    auto encoder = commandBuffer.makeComputeEncoder();
    if (!encoder) return false;

    gpu::TextureRef low;
    if (haze && scratch && scatterPso[kind]) {
        // Rounds up, so an odd width keeps its last column: 1921 gives 961.
        const int w = std::max((destination->width() + 1) / 2, 1), h = std::max((destination->height() + 1) / 2, 1);
        {
            std::lock_guard guard(scratch->lock);
            auto& tex = scratch->tex;
            // The scratch texture is reused from frame to frame while size and device stay the
            // same.
            if (!tex || tex->width() != w || tex->height() != h || tex->deviceRegistryId() != device.registryId()) {
                auto made = device.postTexture(gpu::TextureDescriptor::texture2D(
                    gpu::PixelFormat::rgba16Float, w, h, gpu::usageShaderRead | gpu::usageShaderWrite));
                // On failure the slot becomes null, low with it, and the choice of pipeline below
                // falls back to full-resolution scattering.
                tex = made ? *made : nullptr;
            }
            // low holds its own reference, so the texture outlives a later replacement in the
            // scratch.
            low = tex;
        }
        if (low) {
            const std::size_t base = FogMath::kHazeBase;
            clip[base + 3][3] = 1;
            // hzUpsample reads this size from B[HZ_BASE + 6].zw to place a pixel among the low
            // texels, so it must be set before the array is bound.
            clip[base + 6][2] = static_cast<float>(w);
            clip[base + 6][3] = static_cast<float>(h);
            // Binding 2 is `destination` in the text, so the scatter kernel's imageSize gives the
            // half size. It reads no source colour, so slot 0 is left alone here.
            encoder->setPipeline(scatterPso[kind]);
            encoder->setTexture(1, depth);
            encoder->setTexture(2, low);
            encoder->setTexture(3, cookies, gpu::SamplerFilter::linear);
            encoder->setBytes(0, &params, sizeof params);
            encoder->setBytes(1, clip.data(), clip.size() * sizeof(Float4));
            // Encoded ahead of the full-resolution dispatch, which reads low.
            encoder->dispatchThreads({w, h, 1});
        }
    }
    // Without haze the plain kernel runs; with a half-resolution result, the one that upsamples
    // it; otherwise the one that scatters at each full-resolution pixel.
    encoder->setPipeline(!haze ? plainPso[kind] : (low ? upPso[kind] : pso[kind]));
    encoder->setTexture(0, source);
    encoder->setTexture(1, depth);
    encoder->setTexture(2, destination);
    encoder->setTexture(3, cookies, gpu::SamplerFilter::linear);
    // Kernels that do not use hazeLow still get a texture in its slot.
    encoder->setTexture(4, low ? low : placeholder);
    encoder->setBytes(0, &params, sizeof params);
    encoder->setBytes(1, clip.data(), clip.size() * sizeof(Float4));
    // The dispatch covers the destination; a smaller source repeats its last row and column,
    // because the kernel clamps the fetch.
    encoder->dispatchThreads({destination->width(), destination->height(), 1});
    encoder->endEncoding();
    return true;
}

// Trims the stored spec to what the kernels can read: 16 boxes of six values, so a list of 100
// floats is cut to 96, and the first kMaxBeams beams.
FogPass::FogPass(FogSpec spec) : spec_(std::move(spec)) {
    const std::size_t clipValues = static_cast<std::size_t>(FogMath::kMaxClipBoxes) * 6;
    if (spec_.interiorClip.size() > clipValues) spec_.interiorClip.resize(clipValues);
    if (spec_.haze && spec_.haze->beams.size() > HazeBlock::kMaxBeams) spec_.haze->beams.resize(HazeBlock::kMaxBeams);
}

// False when a texture is null, the kernels did not compile, or FogKernels::encode refuses; the
// caller must then treat the destination as not written.
bool FogPass::encode(const FogStageFrame& f) const {
    if (!f.source || !f.depth || !f.destination) return false;
    const auto kernels = FogKernels::shared(f.device);
    if (!kernels) return false;
    // With headroomStops set, the fog colour comes from linearColor scaled to the frame's
    // exposure: 2 stops give a gain of 0.25, used for the haze too. Otherwise the stored
    // display-referred colour is used as it is.
    const FogSpec spec = f.headroomStops ? spec_.exposed(*f.headroomStops) : spec_;
    // Depth and destination sizes may differ; their ratio becomes the depth scale in proj2.
    auto built = FogGpuParams::forFrame(spec, f.projection, f.depth->width(), f.depth->height(), f.destination->width(),
                                        f.destination->height(), f.camWorld);
    // The clip array is moved because encode takes it by value, and it is not needed here
    // afterwards.
    return kernels->encode(f.device, f.commandBuffer, f.source, f.depth, f.destination, built.params,
                           std::move(built.clip), f.scratch);
}

} // namespace tarn

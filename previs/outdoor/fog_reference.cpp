/*
 * Computes on the CPU, pixel by pixel, the image the fog and haze passes should give, for
 * comparison with GPU output. run first calls scatter for a small haze image if the clip list asks
 * for one, then fogs each pixel, adds the haze along its view ray and applies the sRGB curve last.
 * The small image carries the surface distance in alpha, which refUpsample compares with the
 * full-resolution distance. Helpers read their settings from the clip list through Ctx, so
 * refContext must have padded that list before anything calls b().
 */
#include "outdoor/fog_reference.h"

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>

namespace tarn::FogReference {

namespace {

using glm::vec2;
using glm::vec3;
using glm::vec4;

// Layout of the clip list: entries 0 to 31 hold 16 rooms of two corners, 32 to 38 the haze
// settings, 39 to 94 eight beams of seven entries (39 + 7 * 8 = 95), and 95 to 101 the tone curve,
// a head and three segments of two entries.
constexpr int kRefBase = 32, kRefLights = 39, kRefCurve = 95;
constexpr float kRefPi = 3.14159265358979f;

// Holds references, so the parameters and the clip list must outlive it.
struct Ctx {
    const FogGpuParams& p;
    const std::vector<Float4>& clip;
    const std::vector<std::uint8_t>* atlas;
    glm::mat4 camWorld;
    // Null means the haze is computed per full-resolution pixel; otherwise run points it at the
    // result of scatter.
    const std::vector<float>* low = nullptr; // half-resolution result
    int lowW = 1, lowH = 1;

    vec4 b(int i) const {
        // The index is not checked; the padding done in refContext is what keeps it in range.
        const auto& e = clip[static_cast<std::size_t>(i)];
        return {e[0], e[1], e[2], e[3]};
    }
};

float refSmooth(float e0, float e1, float x) {
    // Equal edges make a hard step instead of 0 / 0, which happens for a beam with zero softness.
    if (e1 == e0) return x < e0 ? 0.0f : 1.0f;
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Returns the distances where the ray enters and leaves the box. An entry beyond the exit is a
// miss, and a negative entry means the origin is inside or past the box. From z = 6 looking down
// -z, a box from z = -14 to 2 gives 4 and 20.
vec2 refRayBox(vec3 o, vec3 d, vec3 bmin, vec3 bmax) {
    vec3 inv;
    // A component near zero is lifted to 1e-9 with its sign kept, so an axis-parallel ray gets a
    // huge finite inverse and no NaN.
    for (int i = 0; i < 3; ++i) inv[i] = 1.0f / (std::max(std::abs(d[i]), 1e-9f) * (d[i] >= 0 ? 1.0f : -1.0f));
    const vec3 a = (bmin - o) * inv, c = (bmax - o) * inv;
    const vec3 lo = glm::min(a, c), hi = glm::max(a, c);
    return {std::max({lo.x, lo.y, lo.z}), std::min({hi.x, hi.y, hi.z})};
}

float refSegInBox(vec3 a, vec3 b, vec3 bmin, vec3 bmax) {
    const vec3 v = b - a;
    const float len = std::max(glm::length(v), 1e-9f);
    const vec2 r = refRayBox(a, v / len, bmin, bmax);
    // Clamps the crossing to the segment: 10 m long with entry at 4 and exit at 20 leaves 6 m
    // inside, and a miss leaves 0.
    return std::max(std::min(len, r.y) - std::max(r.x, 0.0f), 0.0f);
}

// The Henyey-Greenstein phase function. With g = 0 it is 1 / (4 pi), about 0.08, in every
// direction; the floor on den keeps the peak finite as g nears 1.
float refPhase(float c, float g) {
    const float gg = g * g;
    const float den = std::max(1 + gg - 2 * g * std::clamp(c, -1.0f, 1.0f), 1e-6f);
    return (1 - gg) / (4 * kRefPi * den * std::sqrt(den));
}

// GL's bilinear fetch, clamp to edge, of the atlas's red channel.
float refCookie(const Ctx& x, float u, float v) {
    if (!x.atlas) return 0;
    constexpr int w = 1792, h = 256;
    // Texel centres lie at half positions, so u = 0.5 / 1792 lands exactly on texel 0. At u = 0
    // the floor is -1, and the clamp in at() turns both neighbours into texel 0.
    const float fx = u * w - 0.5f, fy = v * h - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float ax = fx - x0, ay = fy - y0;
    auto at = [&](int px, int py) {
        px = std::clamp(px, 0, w - 1);
        py = std::clamp(py, 0, h - 1);
        return float((*x.atlas)[static_cast<std::size_t>(py) * w + px]) / 255.0f;
    };
    const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
    const float top = at(ix, iy) * (1 - ax) + at(ix + 1, iy) * ax;
    const float bottom = at(ix, iy + 1) * (1 - ax) + at(ix + 1, iy + 1) * ax;
    return top * (1 - ay) + bottom * ay;
}

// Adds up the light the beams scatter toward the eye between s0 and s1. For each beam the ray is
// cut to the lamp's range and cone, then sampled at equal steps of the angle seen from the lamp,
// which crowds the samples where the light is strongest. d must have unit length, as the
// quadratics below leave out its square.
vec3 refBeams(const Ctx& x, vec3 o, vec3 d, float s0, float s1, float jit) {
    const vec4 base = x.b(kRefBase);
    const float sigma = base.x, g = base.y, baseN = base.w;
    const int count = std::min(static_cast<int>(base.z), 8);
    const vec3 bmin = vec3(x.b(kRefBase + 1)), bmax = vec3(x.b(kRefBase + 2));
    const float tiles = x.b(kRefBase + 5).w;
    vec3 result(0.0f);
    for (int i = 0; i < count; ++i) {
        const int e = kRefLights + 7 * i;
        const vec3 org = vec3(x.b(e)), axis = vec3(x.b(e + 1)), I = vec3(x.b(e + 2));
        const vec3 right = vec3(x.b(e + 3)), up = vec3(x.b(e + 4));
        const float cosOuter = x.b(e).w, cosInner = x.b(e + 1).w, R = x.b(e + 2).w, soft = x.b(e + 3).w;
        const float cookie = x.b(e + 4).w;
        const vec4 cut = x.b(e + 5);
        const float cookieScale = x.b(e + 6).x;
        const bool shaped = x.b(e + 6).y > 0.5f;
        float ta = s0, tb = s1;
        const vec3 oc = o - org;
        const float ocd = glm::dot(oc, d), ococ = glm::dot(oc, oc);
        bool hit = true;
        // Zero range means unlimited. Otherwise the ray is cut to the sphere around the lamp,
        // whose crossings are -ocd - sq and -ocd + sq.
        if (R > 0) {
            const float disc = ocd * ocd - (ococ - R * R);
            if (disc < 0) hit = false;
            const float sq = std::sqrt(std::max(disc, 0.0f));
            ta = std::max(ta, -ocd - sq);
            tb = std::min(tb, -ocd + sq);
        }
        // The cut applies to cones narrower than a half space; for wider ones the spot factor on
        // each sample does the shaping alone.
        if (cosOuter > 0) {
            const float c2 = cosOuter * cosOuter, dv = glm::dot(d, axis), ov = glm::dot(oc, axis);
            // A point is inside the double cone where qa t^2 + 2 qb t + qc is positive, that is
            // where its squared component along the axis exceeds c2 times its squared distance.
            const float qa = dv * dv - c2, qb = ov * dv - c2 * ocd, qc = ov * ov - c2 * ococ;
            // When the ray runs nearly parallel to the cone's side the division would blow up, so
            // the interval stays uncut and the spot factor rejects the samples outside.
            if (std::abs(qa) > 1e-6f) {
                const float disc = qb * qb - qa * qc;
                const float sq = std::sqrt(std::max(disc, 0.0f));
                const float r1 = (-qb - sq) / qa, r2 = (-qb + sq) / qa;
                const float lo = std::min(r1, r2), hi = std::max(r1, r2);
                if (qa < 0) {
                    // Here the inside lies between the two roots. The equation also describes the
                    // mirror cone behind the lamp, so the midpoint's sign along the axis tells
                    // which one was hit.
                    if (disc < 0 || ov + 0.5f * (lo + hi) * dv < 0) hit = false;
                    ta = std::max(ta, lo);
                    tb = std::min(tb, hi);
                } else if (dv > 0) {
                    // A ray steeper than the cone's side crosses each half once. Running with the
                    // axis it enters the lit half at the far root and stays in; running against
                    // it, it leaves at the near root.
                    ta = std::max(ta, hi);
                } else {
                    tb = std::min(tb, lo);
                }
            }
        }
        // Written as a negation so that a NaN bound skips the beam as well.
        if (!hit || !(tb > ta)) continue;
        // Distance along the ray to the point nearest the lamp. Dm is the gap there, kept at 1 mm
        // or more so a ray through the lamp does not divide by zero.
        const float delta = glm::dot(org - o, d);
        const float Dm = std::max(glm::length(o + d * delta - org), 1e-3f);
        const float thA = std::atan((ta - delta) / Dm), thB = std::atan((tb - delta) / Dm);
        // The golden ratio step gives each beam its own offset, so their sampling noise does not
        // line up.
        const float j = glm::fract(jit + float(i) * 0.618034f);
        // Wide angles get more samples, up to three times the base. With a base of 12 and a spread
        // of 1.57 rad this is ceil(31.4) = 32, and a cookie doubles it to 64 to catch its finer
        // detail.
        float nF = std::min(baseN * 3.0f, std::max(baseN, std::ceil(baseN * (thB - thA) / 0.6f)));
        if (cookie >= 0) nF *= 2;
        const int n = static_cast<int>(nF);
        float acc = 0;
        for (int k = 0; k < n; ++k) {
            // Odd steps mirror the offset of even ones, so a pair averages to the middle of its
            // steps.
            const float off = (k & 1) == 0 ? j : 1 - j;
            const float th = thA + (float(k) + off) / nF * (thB - thA);
            const float t = delta + Dm * std::tan(th);
            const vec3 px = o + d * t, v = px - org;
            const float r2 = glm::dot(v, v);
            const vec3 w = v / std::max(std::sqrt(r2), 1e-9f);
            const float spot = refSmooth(cosOuter, cosInner, glm::dot(w, axis));
            if (!(spot > 0)) continue;
            float mask = 1;
            if (shaped) {
                const float z = std::max(glm::dot(v, axis), 1e-4f);
                const float xx = glm::dot(v, right), yy = glm::dot(v, up);
                const float ax = std::atan2(xx, z), ay = std::atan2(yy, z);
                const float h = soft / 2;
                // One soft edge per side, in radians from the axis: w right, z left, x up and y
                // down. The softness is a full width centred on the edge, hence the half.
                mask = (1 - refSmooth(cut.w - h, cut.w + h, ax)) * (1 - refSmooth(cut.z - h, cut.z + h, -ax)) *
                       (1 - refSmooth(cut.x - h, cut.x + h, ay)) * (1 - refSmooth(cut.y - h, cut.y + h, -ay));
                if (cookie >= 0) {
                    // Staying half a texel inside the tile keeps the bilinear fetch from mixing in
                    // the neighbouring pattern. Pattern 2 of 7 at cu = 0.5 reads u = 2.5 / 7,
                    // which is atlas column 640.
                    const float inset = 0.5f / 256.0f;
                    const float cu = std::clamp(xx / z * cookieScale + 0.5f, inset, 1 - inset);
                    const float cv = std::clamp(0.5f - yy / z * cookieScale, inset, 1 - inset);
                    mask *= refCookie(x, (cookie + cu) / tiles, cv);
                }
            }
            const float q = r2 / std::max(R * R, 1e-9f);
            float fade = 1;
            if (R > 0) {
                // q is already the squared ratio, so the fade is (1 - (r / R)^4)^2: about 0.88 at
                // half the range and 0 at its end.
                const float f = std::clamp(1 - q * q, 0.0f, 1.0f);
                fade = f * f;
            }
            // w points away from the lamp and d away from the eye, so the minus gives the cosine
            // between the light's travel and the way to the eye.
            const float ph = refPhase(-glm::dot(w, d), g);
            // Light from the lamp is dimmed over the part of its path inside the haze box; the
            // next line dims it from the sample back to where the view ray entered.
            const float tl = std::exp(-sigma * refSegInBox(org, px, bmin, bmax));
            const float te = std::exp(-sigma * (t - s0));
            // A step in angle covers r2 / Dm of ray length, which cancels the inverse-square
            // falloff and leaves the angle over Dm. The last factor tames samples within 10 cm of
            // the lamp: at 5 cm it is 0.0025 / 0.01 = 0.25.
            const float wgt = (thB - thA) / Dm * r2 / std::max(r2, 0.01f);
            acc += spot * mask * ph * tl * fade * te * wgt;
        }
        result += I * (sigma * acc / nF);
    }
    return result;
}

// Returns the scattered light in rgb and the share of the background that gets through in w. The
// segment runs from the box entry, or the eye if inside, to the surface or the box exit, whichever
// is nearer.
vec4 refScatter(const Ctx& x, vec3 o, vec3 d, float tSurf, vec2 px) {
    const float sigma = x.b(kRefBase).x;
    const vec2 seg = refRayBox(o, d, vec3(x.b(kRefBase + 1)), vec3(x.b(kRefBase + 2)));
    const float s0 = std::max(seg.x, 0.0f), s1 = std::min(tSurf, seg.y);
    const float len = std::max(s1 - s0, 0.0f);
    const float T = std::exp(-sigma * len);
    if (!(len > 0)) return {0, 0, 0, 1};
    // The closed form for even light along the segment. With sigma 0.08 over 10 m, T is 0.45 and
    // the ambient colour counts for 0.55.
    vec3 s = vec3(x.b(kRefBase + 3)) * (1 - T);
    if (x.b(kRefBase + 4).w > 0.5f)
        s += vec3(x.b(kRefBase + 4)) * refPhase(glm::dot(vec3(x.b(kRefBase + 5)), d), x.b(kRefBase).y) * (1 - T);
    // Interleaved gradient noise from the pixel centre of the image being drawn, so the
    // half-resolution pass gets its own pattern.
    const float jit = glm::fract(52.9829189f * glm::fract(px.x * 0.06711056f + px.y * 0.00583715f));
    s += refBeams(x, o, d, s0, s1, jit);
    return {s, T};
}

// One power segment of the tone curve: a holds offsets in x and y, then scales in x and y, and b
// holds the log factor and the exponent. Inputs at or below the start skip the logarithm and give
// the offset.
float refHableSeg(float v, vec4 a, vec4 b) {
    const float x0 = (v - a.x) * a.z;
    const float y0 = x0 > 0 ? std::exp(b.x + b.y * std::log(x0)) : 0.0f;
    return y0 * a.w + a.y;
}

float refHable(const Ctx& x, float v) {
    const vec4 head = x.b(kRefCurve);
    const float n = v * head.x;
    const int i = n < head.y ? 0 : (n < head.z ? 1 : 2);
    return refHableSeg(n, x.b(kRefCurve + 1 + 2 * i), x.b(kRefCurve + 2 + 2 * i));
}

// Undoes refHable. The segment is picked by output value, so it needs its own break points, kept
// in entry 38. Input is clamped to 0..1, so the result tops out at 1 / head.x.
float refHableInv(const Ctx& x, float y) {
    const vec4 head = x.b(kRefCurve);
    const float v = std::clamp(y, 0.0f, 1.0f);
    const int i = v < x.b(kRefBase + 6).x ? 0 : (v < x.b(kRefBase + 6).y ? 1 : 2);
    const vec4 a = x.b(kRefCurve + 1 + 2 * i), b = x.b(kRefCurve + 2 + 2 * i);
    const float y0 = (v - a.y) / a.w;
    const float x0 = y0 > 0 ? std::exp((std::log(y0) - b.x) / b.y) : 0.0f;
    return std::clamp(x0 / a.z + a.x, 0.0f, 1.0f) / head.x;
}

vec3 refCompose(const Ctx& x, vec3 c, vec3 s, float T) {
    // A linear frame takes the haze directly, scaled by entry 34 w. Otherwise the frame is already
    // tone mapped, so the colour goes back to scene light, gets dimmed and lit there, and is
    // mapped again.
    if (x.b(kRefBase + 1).w > 0.5f) return c * T + s * x.b(kRefBase + 2).w;
    vec3 out;
    for (int i = 0; i < 3; ++i) out[i] = refHable(x, std::max(refHableInv(x, c[i]) * T + s[i], 0.0f));
    return out;
}

vec3 refUpsample(const Ctx& x, vec2 st, float tSurf) {
    const vec2 ls = vec2(x.b(kRefBase + 6).z, x.b(kRefBase + 6).w);
    // Pixel 0 of 24 over a 12-wide image gives 0.25 - 0.5 = -0.25, so i0 is -1 and f is 0.75; the
    // clamp below then reads texel 0 for both columns.
    const vec2 p = st * ls - 0.5f;
    const vec2 i0 = glm::floor(p), f = p - i0;
    const vec2 lmax = glm::max(ls - 1.0f, vec2(0.0f));
    vec3 acc(0.0f);
    float wsum = 0;
    for (int k = 0; k < 4; ++k) {
        const vec2 o(float(k & 1), float(k >> 1));
        const vec2 q = glm::clamp(i0 + o, vec2(0.0f), lmax);
        const std::size_t at = (static_cast<std::size_t>(q.y) * x.lowW + static_cast<std::size_t>(q.x)) * 4;
        const vec4 s((*x.low)[at], (*x.low)[at + 1], (*x.low)[at + 2], (*x.low)[at + 3]);
        const float bw = (o.x > 0.5f ? f.x : 1 - f.x) * (o.y > 0.5f ? f.y : 1 - f.y);
        const float rel = std::abs(s.w - tSurf) / std::max(tSurf, 1e-3f);
        // Texels within 2 % of this pixel's distance count fully, and beyond 20 % they drop to a
        // thousandth. That floor matters when all four disagree: the weights then fall back to
        // plain bilinear instead of summing to zero.
        const float wd = std::max(1 - glm::smoothstep(0.02f, 0.2f, rel), 1e-3f);
        acc += vec3(s) * bw * wd;
        wsum += bw * wd;
    }
    return acc / std::max(wsum, 1e-6f);
}

void refRay(const Ctx& x, float D, vec2 st, vec3& eye, vec3& d, float& tSurf) {
    const vec2 ndc(2 * st.x - 1, 1 - 2 * st.y);
    // z is -1, so multiplying by D gives a point at view depth D. Its distance from the eye, which
    // tSurf holds, is longer away from the image centre.
    const vec3 ray(ndc.x * x.p.proj[0], ndc.y * x.p.proj[1], -1);
    // The small margin still catches sky after rounding in the depth decode.
    const bool sky = D >= FogMath::kFarM * 0.999f;
    const vec3 vpos = sky ? glm::normalize(ray) * FogMath::kSkyM : ray * D;
    eye = vec3(x.camWorld * vec4(0, 0, 0, 1));
    const vec3 q = vec3(x.camWorld * vec4(vpos, 1));
    d = glm::normalize(q - eye);
    tSurf = sky ? FogMath::kSkyM : glm::length(vpos);
}

// Box faces count as inside, and at most 16 rooms are read, as many as fit below the haze entries.
bool refInRoom(const Ctx& x, vec3 q) {
    const int n = std::min(static_cast<int>(x.p.fog[3]), 16);
    for (int k = 0; k < n; ++k) {
        const vec3 lo = vec3(x.b(2 * k)), hi = vec3(x.b(2 * k + 1));
        if (glm::all(glm::greaterThanEqual(q, lo)) && glm::all(glm::lessThanEqual(q, hi))) return true;
    }
    return false;
}

vec4 refFogPixel(const Ctx& x, vec4 c, float D, int gx, int gy, int w, int h) {
    const vec2 ndc((float(gx) + 0.5f) / float(w) * 2 - 1, 1 - (float(gy) + 0.5f) / float(h) * 2);
    const vec3 ray(ndc.x * x.p.proj[0], ndc.y * x.p.proj[1], -1);
    const bool sky = D >= FogMath::kFarM * 0.999f;
    const vec3 vpos = sky ? glm::normalize(ray) * x.p.color[3] : ray * D;
    const vec3 eye = vec3(x.camWorld * vec4(0, 0, 0, 1));
    const vec3 q = vec3(x.camWorld * vec4(vpos, 1));
    // The room test looks at the surface point, so a wall indoors stays clear even when the eye is
    // outside.
    if (!sky && refInRoom(x, q)) return c;
    const float t = FogMath::fogT({eye.x, eye.y, eye.z}, {q.x, q.y, q.z}, x.p.fog[0], x.p.fog[1], x.p.fog[2]);
    // t is the share of the surface colour that survives, so the fog colour gets the rest; alpha
    // passes through.
    return {vec3(x.p.color[0], x.p.color[1], x.p.color[2]) * (1 - t) + vec3(c) * t, c.w};
}

Ctx refContext(const FogGpuParams& params, std::vector<Float4>& clip, const std::vector<std::uint8_t>* atlas) {
    // Resizes the caller's own list. Added entries are zero, which reads as every haze flag being
    // off.
    clip.resize(FogMath::kClipWithHaze, Float4{});
    glm::mat4 m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m[c][r] = params.camWorld[static_cast<std::size_t>(c) * 4 + static_cast<std::size_t>(r)];
    return Ctx{params, clip, atlas, m};
}

float refSRGB(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

} // namespace

std::vector<float> scatter(const FogGpuParams& params, std::vector<Float4> clip, const Frame& frame, int lowWidth,
                           int lowHeight, const std::vector<std::uint8_t>* atlas) {
    const Ctx x = refContext(params, clip, atlas);
    std::vector<float> out(static_cast<std::size_t>(lowWidth) * lowHeight * 4);
    for (int gy = 0; gy < lowHeight; ++gy)
        for (int gx = 0; gx < lowWidth; ++gx) {
            const vec2 st((float(gx) + 0.5f) / float(lowWidth), (float(gy) + 0.5f) / float(lowHeight));
            // Takes one depth texel and does not average, since a mean across an edge would
            // describe no real surface. Column 3 of 12 over a width of 24 gives 3.5 / 12 * 24 = 7.
            const int qx = std::min(static_cast<int>(st.x * float(frame.width)), frame.width - 1);
            const int qy = std::min(static_cast<int>(st.y * float(frame.height)), frame.height - 1);
            const float D = frame.depth[static_cast<std::size_t>(qy) * frame.width + qx];
            vec3 eye, d;
            float tSurf;
            refRay(x, D, st, eye, d, tSurf);
            const vec4 r = refScatter(x, eye, d, tSurf, vec2(float(gx) + 0.5f, float(gy) + 0.5f));
            const std::size_t at = (static_cast<std::size_t>(gy) * lowWidth + gx) * 4;
            out[at] = r.x;
            out[at + 1] = r.y;
            out[at + 2] = r.z;
            // Alpha holds the distance and not T, because the upsampling needs it to weigh texels;
            // run works T out again.
            out[at + 3] = tSurf;
        }
    return out;
}

std::vector<float> run(const FogGpuParams& params, std::vector<Float4> clip, const Frame& frame,
                       const std::vector<std::uint8_t>* atlas) {
    Ctx x = refContext(params, clip, atlas);
    std::vector<float> low;
    // scatter does not look at this flag, so it can be given the same list.
    if (x.b(kRefBase + 3).w > 0.5f) {
        x.lowW = static_cast<int>(x.b(kRefBase + 6).z);
        x.lowH = static_cast<int>(x.b(kRefBase + 6).w);
        low = scatter(params, clip, frame, x.lowW, x.lowH, atlas);
        x.low = &low;
    }
    const int w = frame.width, h = frame.height;
    std::vector<float> out(frame.rgba.size());
    const bool hazeOn = params.haze[0] > 0.5f;
    for (int gy = 0; gy < h; ++gy)
        for (int gx = 0; gx < w; ++gx) {
            const std::size_t at = (static_cast<std::size_t>(gy) * w + gx) * 4;
            const vec4 c(frame.rgba[at], frame.rgba[at + 1], frame.rgba[at + 2], frame.rgba[at + 3]);
            const float D = frame.depth[static_cast<std::size_t>(gy) * w + gx];
            // With haze on and no fog density the colour is passed on untouched, which also skips
            // the room test.
            vec4 o = (hazeOn && !(params.fog[0] > 0)) ? c : refFogPixel(x, c, D, gx, gy, w, h);
            if (hazeOn) {
                const vec2 st((float(gx) + 0.5f) / float(w), (float(gy) + 0.5f) / float(h));
                vec3 eye, d;
                float tSurf;
                refRay(x, D, st, eye, d, tSurf);
                vec3 s;
                float T;
                if (x.low) {
                    const vec2 seg = refRayBox(eye, d, vec3(x.b(kRefBase + 1)), vec3(x.b(kRefBase + 2)));
                    // T comes from the full-resolution distance, so the dimming keeps sharp edges
                    // and just the added light is upsampled.
                    T = std::exp(-x.b(kRefBase).x * std::max(std::min(tSurf, seg.y) - std::max(seg.x, 0.0f), 0.0f));
                    s = refUpsample(x, st, tSurf);
                } else {
                    const vec4 r = refScatter(x, eye, d, tSurf, vec2(float(gx) + 0.5f, float(gy) + 0.5f));
                    s = vec3(r);
                    T = r.w;
                }
                // The haze goes over the already fogged colour, so it dims the fog as well.
                o = vec4(refCompose(x, vec3(o), s, T), o.w);
            }
            // Encoding comes last because the fog and haze mixing needs the values before it;
            // alpha is left as it is.
            if (params.proj2[3] > 0.5f)
                for (int i = 0; i < 3; ++i) o[i] = refSRGB(o[i]);
            for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = o[i];
        }
    return out;
}

} // namespace tarn::FogReference

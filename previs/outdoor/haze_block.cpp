/*
 * Packs a stage haze into the flat run of four-float groups that the fog kernels index by fixed
 * position. Settings, box, ambient, sun and curve ends fill the first seven entries, then come
 * seven entries for each beam kept, then the tone curve. Colours are turned to Display P3 and
 * scaled by one gain on the way in. Short vectors take fallbacks, and entries of unused beams stay
 * zero.
 */
#include "outdoor/haze_block.h"

#include <algorithm>
#include <cmath>

#include "entities/cookies.h"
#include "post/slog3_math.h"

namespace tarn::HazeBlock {

namespace {

using Vec3 = std::array<float, 3>;

Vec3 hazeVec3(const std::vector<float>& v, Vec3 fallback) {
    if (v.size() < 3) return fallback;
    return {v[0], v[1], v[2]};
}

Vec3 hazeP3(const Vec3& c, float gain) {
    const auto& m = SLog3Math::rec709ToDisplayP3();
    Vec3 out{};
    for (int r = 0; r < 3; ++r)
        out[r] = static_cast<float>(m[r * 3] * c[0] + m[r * 3 + 1] * c[1] + m[r * 3 + 2] * c[2]) * gain;
    return out;
}

// None for a vector of zero or non-finite length: such a sun or beam has no direction.
std::optional<Vec3> hazeUnit(const Vec3& v) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(len > 0) || !std::isfinite(len)) return std::nullopt;
    return Vec3{v[0] / len, v[1] / len, v[2] / len};
}

Float4 hazeEntry(const Vec3& v, float w) { return {v[0], v[1], v[2], w}; }

} // namespace

int cookieIndex(const std::optional<std::string>& name) {
    if (!name) return -1;
    const auto p = Cookie::fromRaw(*name);
    return p ? static_cast<int>(*p) : -1;
}

std::vector<Float4> uniforms(const NativeHaze& haze, std::optional<float> hazeLinear) {
    std::vector<Float4> b(kEntries, Float4{});
    // A scale that is zero, negative, infinite or NaN counts as 1, so it cannot black out or spoil
    // the colours.
    const float gain = std::isfinite(haze.scale) && haze.scale > 0 ? haze.scale : 1.0f;
    const auto steps = std::clamp<std::int64_t>(haze.steps, 1, kMaxSteps);

    Vec3 lo{}, hi{};
    if (haze.box.size() >= 6) {
        lo = {haze.box[0], haze.box[1], haze.box[2]};
        hi = {haze.box[3], haze.box[4], haze.box[5]};
    }
    // The w of entry 1 tells whether hazeLinear was given; the w of entry 2 holds its value, or 1
    // when absent.
    b[1] = hazeEntry(lo, hazeLinear ? 1.0f : 0.0f);
    b[2] = hazeEntry(hi, hazeLinear ? *hazeLinear : 1.0f);
    b[3] = hazeEntry(hazeP3(hazeVec3(haze.ambient, {0, 0, 0}), gain), 0);
    b[4] = {0, 0, 0, 0};
    b[5] = {0, 1, 0, static_cast<float>(kCookieTiles)};
    if (haze.sun) {
        // A sun without a direction leaves the defaults above: no colour, flag 0, but still the
        // cookie tile count.
        if (const auto dir = hazeUnit(hazeVec3(haze.sun->direction, {0, 1, 0}))) {
            b[4] = hazeEntry(hazeP3(hazeVec3(haze.sun->lux, {0, 0, 0}), gain), 1);
            b[5] = hazeEntry(*dir, static_cast<float>(kCookieTiles));
        }
    }
    const auto& curve = SLog3Math::agx();
    b[6] = {static_cast<float>(curve.eval(curve.x0 / curve.inputScale)),
            static_cast<float>(curve.eval(curve.x1 / curve.inputScale)), 1, 1};

    int used = 0;
    // The cap applies before the skip below: of nine beams with the first pointing nowhere, seven
    // are packed and the ninth is dropped.
    const std::size_t n = std::min<std::size_t>(haze.beams.size(), kMaxBeams);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& beam = haze.beams[i];
        const auto axis = hazeUnit(hazeVec3(beam.d, {0, -1, 0}));
        if (!axis) continue; // a beam pointing nowhere lights nothing
        const int cookie = cookieIndex(beam.cookie);
        const std::array<float, 4> cut = beam.cut.size() >= 4
                                             ? std::array<float, 4>{beam.cut[0], beam.cut[1], beam.cut[2], beam.cut[3]}
                                             : std::array<float, 4>{4, 4, 4, 4};
        const bool shaped = cookie >= 0 || std::any_of(cut.begin(), cut.end(), [](float c) { return c < 3.99f; });
        // Counting by used, not i, closes the gap a skipped beam would leave. The third beam kept
        // starts at 7 + 14 = 21, and an eighth ends at 62, just before the curve.
        const std::size_t e = kLights + 7 * static_cast<std::size_t>(used);
        b[e] = hazeEntry(hazeVec3(beam.p, {0, 0, 0}), beam.cosOuter);
        b[e + 1] = hazeEntry(*axis, beam.cosInner);
        b[e + 2] = hazeEntry(hazeP3(hazeVec3(beam.cd, {0, 0, 0}), gain), beam.cutoffM);
        b[e + 3] = hazeEntry(hazeVec3(beam.right, {1, 0, 0}), beam.soft);
        b[e + 4] = hazeEntry(hazeVec3(beam.up, {0, 1, 0}), static_cast<float>(cookie));
        b[e + 5] = {cut[0], cut[1], cut[2], cut[3]};
        b[e + 6] = {beam.cookieScale, shaped ? 1.0f : 0.0f, 0, 0};
        ++used;
    }
    // Written after the loop, since only then is the number of beams kept known.
    b[0] = {haze.extinction, haze.g, static_cast<float>(used), static_cast<float>(steps)};

    const ToneCurveGpu packed = curve.gpuCurve();
    b[kCurve] = packed.head;
    // Entries 64 to 69 follow the head, so the block has room for six segments.
    for (std::size_t i = 0; i < packed.seg.size(); ++i) b[kCurve + 1 + i] = packed.seg[i];
    return b;
}

} // namespace tarn::HazeBlock

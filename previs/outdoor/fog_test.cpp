/*
 * Checks the fog and haze maths on the CPU, without running a shader. Closed-form transmittance is
 * compared with a numeric integral, then fog settings go through the parameter builders and the
 * resulting floats are compared slot by slot with worked values. Haze settings start as JSON text,
 * are decoded, and end up as a block appended to the clip box array, so a change of layout there
 * must be matched by the index constants tested near the end. The last tests cover the trimming of
 * oversized lists, the assembled kernel source and the cookie atlas.
 */
#include "outdoor/fog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "entities/cookies.h"
#include "outdoor/fog_kernels.h"
#include "outdoor/haze_block.h"
#include "post/slog3_math.h"
#include "wire/scene_json.h"

namespace tarn {
namespace {

// Midpoint sum of the same density along the segment.
double integrateDensity(std::array<float, 3> e, std::array<float, 3> q, double sigma, double b, double h) {
    // The steps must be much finer than the smallest falloff in the table. The last case climbs 1
    // m with a falloff of 0.001 m, and 200000 steps move 0.000005 m in height each.
    const int n = 200000;
    const double dx = q[0] - e[0], dy = q[1] - e[1], dz = q[2] - e[2];
    const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) / n;
        // Density depends on height alone, so x and z matter only through the segment's length.
        const double y = e[1] + dy * t;
        sum += y <= b ? sigma : sigma * std::exp(-(y - b) / h);
    }
    // sum / n is the mean density, and times the length it gives the optical depth. The
    // exponential turns that into the fraction of light that gets through.
    return std::exp(-sum * len / n);
}

TEST(Fog, HeightFogMatchesNumericIntegrationInBothLayers) {
    struct Case {
        const char* name;
        std::array<float, 3> eye, q;
        float sigma, base, falloff;
    };
    // Base and falloff are heights in the same unit as y. The cases put the segment below, above
    // and across the base in both directions, because the density formula changes at the base.
    const Case cases[] = {
        {"both below the base, level", {0, 1, 0}, {0, 1, -80}, 0.02f, 5, 20},
        {"both above the base, level", {0, 30, 0}, {50, 30, -80}, 0.02f, 5, 20},
        {"crossing the base upwards", {0, 1, 0}, {10, 60, -200}, 0.015f, 5, 20},
        {"crossing the base downwards", {0, 80, 0}, {0, -3, -120}, 0.01f, 0, 35},
        {"wholly above, climbing", {0, 10, 0}, {0, 90, -40}, 0.05f, 2, 8},
        {"falloff below the floor", {0, 5, 0}, {0, 6, -10}, 0.1f, 0, 0.0001f},
    };
    for (const auto& c : cases) {
        // The integral takes the 0.001 floor explicitly, since it would otherwise divide by the
        // raw falloff. In the last case the segment starts 5000 floored falloffs above the base,
        // so the density vanishes and the expected result is 1.
        const double expected = integrateDensity(c.eye, c.q, c.sigma, c.base, std::max(c.falloff, 0.001f));
        EXPECT_NEAR(FogMath::fogT(c.eye, c.q, c.sigma, c.base, c.falloff), expected, 2e-4) << c.name;
    }
    // Level segments have their own closed forms.
    EXPECT_NEAR(FogMath::fogT({0, 1, 0}, {0, 1, -80}, 0.02f, 5, 20), std::exp(-0.02 * 80), 1e-5);
    // The eye is 25 m above the base, so the density is scaled by exp(-1.25), about 0.287. The
    // optical depth is 1.6 * 0.287 = 0.458, which lets about 0.632 through.
    EXPECT_NEAR(FogMath::fogT({0, 30, 0}, {0, 30, -80}, 0.02f, 5, 20), std::exp(-0.02 * 80 * std::exp(-25.0 / 20)),
                1e-5);
    // The degenerate inputs must give exactly 1, not nearly 1: a segment of no length, a density
    // of zero, and a NaN density, which counts as no fog.
    EXPECT_EQ(FogMath::fogT({0, 1, 0}, {0, 1, 0}, 0.02f, 5, 20), 1.0f);
    EXPECT_EQ(FogMath::fogT({0, 1, 0}, {0, 1, -9}, 0, 5, 20), 1.0f);
    EXPECT_EQ(FogMath::fogT({0, 1, 0}, {0, 1, -9}, NAN, 5, 20), 1.0f);
}

TEST(Fog, ParameterBlockLayoutIsByteForByte) {
    // A 16-float matrix and five vectors of 4 floats make 36 floats, or 144 bytes with no padding.
    // The offsets therefore go up by 16 after the matrix ends at 64.
    EXPECT_EQ(sizeof(FogGpuParams), 144u);
    EXPECT_EQ(offsetof(FogGpuParams, camWorld), 0u);
    EXPECT_EQ(offsetof(FogGpuParams, proj), 64u);
    EXPECT_EQ(offsetof(FogGpuParams, proj2), 80u);
    EXPECT_EQ(offsetof(FogGpuParams, fog), 96u);
    EXPECT_EQ(offsetof(FogGpuParams, color), 112u);
    EXPECT_EQ(offsetof(FogGpuParams, haze), 128u);

    // A default block has to be usable as it stands: identity camera, no extinction and a falloff
    // of 200, so a changed default shows up here.
    const FogGpuParams d;
    const float expected[36] = {1,     0,    0,    0,     0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, // camWorld
                                1,     1,    0,    -1,                                        // proj
                                0.05f, 1,    1,    0,                                         // proj2
                                0,     0,    200,  0,                                         // fog
                                0.5f,  0.5f, 0.5f, 10000,                                     // color
                                0,     0,    0,    0};                                        // haze
    // Copying the raw bytes checks the order in memory and not just the member names. The array's
    // 144 bytes must match the struct's size.
    float bytes[36];
    std::memcpy(bytes, &d, sizeof bytes);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(bytes[i], expected[i]) << "float " << i;
}

TEST(Fog, MakeFillsTheBlockFromTheSpecAndCamera) {
    FogSpec spec;
    spec.extinction = 0.03f;
    spec.baseHeightM = 2;
    spec.heightFalloffM = 15;
    spec.color = {0.2f, 0.4f, 0.6f};
    spec.interiorClip = {0, 0, 0, 1, 1, 1};
    std::array<float, 16> cam{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    const auto b = FogGpuParams::make(spec, 1920, 1080, true, cam, 60);
    // Dividing by 360 rather than 180 halves the angle: 60 degrees gives tan(30), about 0.577.
    // That is the vertical half extent, and 1920 / 1080 widens it to about 1.026 horizontally.
    const float t = std::tan(60.0f * 3.1415925f / 360.0f);
    EXPECT_FLOAT_EQ(b.params.proj[0], t * 1920.0f / 1080.0f);
    EXPECT_FLOAT_EQ(b.params.proj[1], t);
    EXPECT_EQ(b.params.proj[2], 0);
    EXPECT_EQ(b.params.proj[3], -1);
    EXPECT_EQ(b.params.proj2, (Float4{0.05f, 1, 1, 1}));
    EXPECT_EQ(b.params.fog, (Float4{0.03f, 2, 15, 1}));
    EXPECT_EQ(b.params.camWorld, cam);
    // The colour is given in Rec.709 and stored in Display P3. The matrix is flat and row by row,
    // so its first three numbers make the new red.
    const auto& m = SLog3Math::rec709ToDisplayP3();
    EXPECT_FLOAT_EQ(b.params.color[0], float(m[0] * 0.2f + m[1] * 0.4f + m[2] * 0.6f));
    EXPECT_EQ(b.params.color[3], 10000);
    EXPECT_EQ(b.params.haze, (Float4{0, 0, 0, 0}));
    // One box takes two entries, its minimum corner and its maximum corner.
    ASSERT_EQ(b.clip.size(), 2u);

    // Height 0 takes a height of 1 for the aspect; NaN and negative values are clamped.
    spec.extinction = NAN;
    spec.heightFalloffM = NAN;
    // With the height taken as 1, the aspect is 4 / 1, so the horizontal extent is finite.
    const auto z = FogGpuParams::make(spec, 4, 0, false, cam, 60);
    EXPECT_FLOAT_EQ(z.params.proj[0], t * 4);
    EXPECT_EQ(z.params.fog[0], 0);
    // A falloff is divided by later, so NaN ends at the 0.001 floor rather than at zero. The
    // extinction has no such need and falls to 0.
    EXPECT_EQ(z.params.fog[2], 0.001f);
    spec.extinction = -1;
    spec.heightFalloffM = -5;
    const auto n = FogGpuParams::make(spec, 4, 4, false, cam, 60);
    EXPECT_EQ(n.params.fog[0], 0);
    EXPECT_EQ(n.params.fog[2], 0.001f);
}

TEST(Fog, FrameVariantReadsTheProjection) {
    // The matrix is stored column by column and the names give the column first: P32 is column 3,
    // row 2, at index 3 * 4 + 2 = 14.
    std::array<float, 16> p{};
    p[0] = 2;      // P00
    p[5] = 4;      // P11
    p[10] = 0.01f; // P22
    p[11] = -1;    // P23
    p[14] = 0.05f; // P32
    const auto b = FogGpuParams::forFrame(FogSpec{}, p, 320, 180, 640, 360, FogGpuParams{}.camWorld);
    // The extents are the reciprocals of P00 and P11: 1 / 2 = 0.5 and 1 / 4 = 0.25. The second is
    // negated because the rows run from the bottom up.
    EXPECT_EQ(b.params.proj, (Float4{0.5f, -0.25f, 0.01f, -1})) << "rows bottom first";
    // The two halves are the size ratios 320 / 640 and 180 / 360, and 0.05 is P32 carried over.
    EXPECT_EQ(b.params.proj2, (Float4{0.05f, 0.5f, 0.5f, 0}));
    p[0] = 0;
    // A zero P00 has no reciprocal, so the result is held at a large finite number instead of
    // infinity.
    EXPECT_EQ(FogGpuParams::forFrame(FogSpec{}, p, 1, 1, 0, 0, FogGpuParams{}.camWorld).params.proj[0], 1e6f);
}

TEST(Fog, ClipBoxesArePackedAndCapped) {
    struct Case {
        const char* name;
        std::optional<std::vector<float>> values;
        std::size_t boxes;
        std::size_t entries;
    };
    std::vector<float> seventeen;
    seventeen.reserve(17 * 6);
    // Each value equals its index, so box k starts with 6k and a misplaced box is easy to spot.
    for (int i = 0; i < 17 * 6; ++i) seventeen.push_back(float(i));
    // A box needs six values and a partial one at the end is dropped: 13 / 6 gives two boxes with
    // one value left over. With no boxes the packed list still holds one zero entry, so it is not
    // empty.
    const Case cases[] = {
        {"absent", std::nullopt, 0, 1},
        {"empty", std::vector<float>{}, 0, 1},
        {"five values", std::vector<float>(5, 1.0f), 0, 1},
        {"13 values: two boxes, one ignored", std::vector<float>(13, 1.0f), 2, 4},
        {"17 boxes: the first 16", seventeen, 16, 32},
    };
    for (const auto& c : cases) {
        const auto boxes = FogMath::packClipBoxes(c.values);
        EXPECT_EQ(boxes.size(), c.boxes) << c.name;
        const auto pairs = FogMath::packClipPairs(boxes);
        EXPECT_EQ(pairs.size(), c.entries) << c.name;
        if (c.boxes == 0) {
            EXPECT_EQ(pairs[0], Float4{}) << c.name;
        }
    }
    const auto boxes = FogMath::packClipBoxes(seventeen);
    // Box 15 is the last one kept, and its values start at 15 * 6 = 90. Its corners become packed
    // entries 30 and 31.
    EXPECT_EQ(boxes[15].first, (Float4{90, 91, 92, 0}));
    EXPECT_EQ(boxes[15].second, (Float4{93, 94, 95, 0}));
    const auto pairs = FogMath::packClipPairs(boxes);
    EXPECT_EQ(pairs[31], (Float4{93, 94, 95, 0}));
}

TEST(Fog, ExposedAndEquality) {
    FogSpec spec;
    spec.color = {0.9f, 0.9f, 0.9f};
    spec.linearColor = {0.25f, 0.5f, 1};
    // Exposing replaces the display colour with the linear one, even at zero stops, and sets the
    // haze gain. Here the gain is 2^0 = 1.
    const auto same = spec.exposed(0);
    EXPECT_EQ(same.color, spec.linearColor);
    EXPECT_EQ(same.hazeLinear, 1.0f);
    // Two stops divide by 2^2 = 4, so 0.25 becomes 0.0625 and the haze gain becomes 0.25.
    const auto two = spec.exposed(2);
    EXPECT_EQ(two.color, (std::array<float, 3>{0.0625f, 0.125f, 0.25f}));
    EXPECT_EQ(two.hazeLinear, 0.25f);
    EXPECT_EQ(two.interiorClip, spec.interiorClip);
    FogSpec nan = spec;
    nan.extinction = NAN;
    // Equality follows float rules, so a spec holding NaN differs even from itself. Code that
    // compares specs to detect a change would see one each time.
    EXPECT_FALSE(nan == nan);
    FogSpec withHaze = spec;
    withHaze.haze = NativeHaze{};
    EXPECT_NE(withHaze, spec);
}

// A failed decode is recorded but does not stop the test, so a default haze is returned instead of
// reading an empty optional.
NativeHaze decodeHaze(const std::string& text) {
    auto h = SceneJSON::decode<NativeHaze>(text);
    EXPECT_TRUE(h) << text;
    return h ? *h : NativeHaze{};
}

// The extra text goes in just before the closing brace, so it must start with a comma. The
// direction has length 2 on purpose, to show that it is normalised.
std::string beamJson(const char* extra = "") {
    return std::string(R"({"p":[0,4,0],"d":[0,-2,0],"cosOuter":0.9,"cosInner":0.95,"cd":[100,100,100],"cutoffM":10,)"
                       R"("right":[1,0,0],"up":[0,0,-1],"cut":[0.2,0.3,0.4,0.5],"soft":0.1,"cookieScale":1.5)") +
           extra + "}";
}

TEST(HazeBlock, SeventyEntriesInTheirPlaces) {
    const auto haze = decodeHaze(R"({"extinction":0.05,"g":0.4,"box":[-1,0,-2,3,4,5],"ambient":[0.1,0.2,0.3],)"
                                 R"("sun":{"lux":[2,2,2],"direction":[0,3,4]},"steps":16,"scale":2,"beams":[)" +
                                 beamJson(R"(,"cookie":"leaves")") + "," + beamJson() + "]}");
    const auto b = HazeBlock::uniforms(haze, std::nullopt);
    // The layout is 7 shared entries, 8 beam slots of 7 entries each, then 7 for the tone curve: 7
    // + 56 + 7 = 70. The assertion is fatal because the checks below index up to entry 69.
    ASSERT_EQ(b.size(), 70u);
    const auto& m = SLog3Math::rec709ToDisplayP3();
    auto p3 = [&](int row, float r, float g, float bl) {
        return float(m[row * 3] * r + m[row * 3 + 1] * g + m[row * 3 + 2] * bl);
    };
    // The order is extinction, g, number of beams used, then steps.
    EXPECT_EQ(b[0], (Float4{0.05f, 0.4f, 2, 16}));
    EXPECT_EQ(b[1], (Float4{-1, 0, -2, 0}));
    EXPECT_EQ(b[2], (Float4{3, 4, 5, 1}));
    // Light values are converted to Display P3 and multiplied by the haze scale, 2 here. The sun
    // and the beams get the same treatment.
    EXPECT_FLOAT_EQ(b[3][0], p3(0, 0.1f, 0.2f, 0.3f) * 2);
    EXPECT_FLOAT_EQ(b[3][2], p3(2, 0.1f, 0.2f, 0.3f) * 2);
    EXPECT_EQ(b[3][3], 0);
    EXPECT_FLOAT_EQ(b[4][1], p3(1, 2, 2, 2) * 2);
    EXPECT_EQ(b[4][3], 1);
    // The sun direction (0, 3, 4) has length 5, so it is stored as (0, 0.6, 0.8).
    EXPECT_FLOAT_EQ(b[5][1], 0.6f);
    EXPECT_FLOAT_EQ(b[5][2], 0.8f);
    EXPECT_EQ(b[5][3], 7);
    const auto& curve = SLog3Math::agx();
    EXPECT_EQ(b[6], (Float4{float(curve.eval(curve.x0 / curve.inputScale)),
                            float(curve.eval(curve.x1 / curve.inputScale)), 1, 1}));
    // Beam 0 at block entries 7 to 13, beam 1 at 14 to 20.
    EXPECT_EQ(b[7], (Float4{0, 4, 0, 0.9f}));
    EXPECT_EQ(b[8], (Float4{0, -1, 0, 0.95f}));
    EXPECT_FLOAT_EQ(b[9][0], p3(0, 100, 100, 100) * 2);
    EXPECT_EQ(b[9][3], 10);
    EXPECT_EQ(b[10], (Float4{1, 0, 0, 0.1f}));
    // The last slot is the cookie's index, here 3 for "leaves". A beam without a cookie stores -1,
    // as beam 1 does in entry 14 + 4 = 18.
    EXPECT_EQ(b[11], (Float4{0, 0, -1, 3}));
    EXPECT_EQ(b[12], (Float4{0.2f, 0.3f, 0.4f, 0.5f}));
    EXPECT_EQ(b[13], (Float4{1.5f, 1, 0, 0}));
    EXPECT_EQ(b[18][3], -1);
    EXPECT_EQ(b[20], (Float4{1.5f, 1, 0, 0})) << "cuts below 3.99 shape the beam without a cookie";
    // Two beams fill entries 7 to 20, and the six unused slots up to entry 62 must be zero so the
    // curve stays at 63.
    for (int e = 21; e < 63; ++e) EXPECT_EQ(b[e], Float4{}) << "entry " << e;
    const auto packed = curve.gpuCurve();
    EXPECT_EQ(b[63], packed.head);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b[64 + i], packed.seg[i]);

    // Linear composite with its gain.
    const auto lin = HazeBlock::uniforms(haze, 0.5f);
    // Passing a gain sets the flag in entry 1 and puts the gain in entry 2. Without one, as above,
    // they are 0 and 1.
    EXPECT_EQ(lin[1][3], 1);
    EXPECT_EQ(lin[2][3], 0.5f);
}

TEST(HazeBlock, DecodingAndLimitsTable) {
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += (i ? "," : "") + beamJson();
    struct Case {
        const char* name;
        std::string json;
        Float4 entry0;
    };
    // Only entry 0 is compared, which is enough to see the beam count and the defaults of 0.7 for
    // g and 12 for steps. Steps are held between 1 and 64. A skipped beam does not use up a slot,
    // while a beam with missing keys costs the whole list.
    const Case cases[] = {
        {"nine beams: eight used", R"({"extinction":0.1,"beams":[)" + nine + "]}", {0.1f, 0.7f, 8, 12}},
        {"steps 0: one base sample", R"({"extinction":0.1,"steps":0})", {0.1f, 0.7f, 0, 1}},
        {"steps negative: one base sample", R"({"extinction":0.1,"steps":-5})", {0.1f, 0.7f, 0, 1}},
        {"steps 200: capped at 64", R"({"extinction":0.1,"steps":200})", {0.1f, 0.7f, 0, 64}},
        {"g a string: 0.7, the rest decodes", R"({"extinction":0.1,"g":"x","steps":5})", {0.1f, 0.7f, 0, 5}},
        {"one malformed beam empties the list",
         R"({"extinction":0.1,"beams":[)" + beamJson() + R"(,{"p":[0,0,0]}]})",
         {0.1f, 0.7f, 0, 12}},
        {"a beam with a zero axis is skipped",
         R"({"extinction":0.1,"beams":[{"p":[0,4,0],"d":[0,0,0],"cosOuter":0.9,"cosInner":0.95,"cd":[1,1,1],)"
         R"("cutoffM":10,"right":[1,0,0],"up":[0,0,-1],"cut":[4,4,4,4],"soft":0,"cookieScale":1},)" +
             beamJson() + "]}",
         {0.1f, 0.7f, 1, 12}},
    };
    for (const auto& c : cases) EXPECT_EQ(HazeBlock::uniforms(decodeHaze(c.json), std::nullopt)[0], c.entry0) << c.name;

    // A sun pointing nowhere is no sun (and never a NaN).
    const auto noSun = HazeBlock::uniforms(decodeHaze(R"({"sun":{"lux":[5,5,5],"direction":[0,0,0]}})"), std::nullopt);
    // A zero direction cannot be normalised, so the light is dropped too and the direction falls
    // back to straight up.
    EXPECT_EQ(noSun[4], Float4{});
    EXPECT_EQ(noSun[5], (Float4{0, 1, 0, 7}));
    // Short vectors take their defaults; cut with fewer than four values cuts nothing.
    const auto shortBeam = HazeBlock::uniforms(
        decodeHaze(R"({"beams":[{"p":[1],"d":[1,2],"cosOuter":0,"cosInner":0,"cd":[],"cutoffM":0,"right":[],)"
                   R"("up":[],"cut":[1,2,3],"soft":0,"cookie":"nope","cookieScale":0}]})"),
        std::nullopt);
    // A vector that is too short is replaced as a whole, so the 1 in "p" is lost. A short
    // direction becomes straight down and the beam is kept, unlike one given as three zeros.
    EXPECT_EQ(shortBeam[7], (Float4{0, 0, 0, 0}));
    EXPECT_EQ(shortBeam[8], (Float4{0, -1, 0, 0}));
    EXPECT_EQ(shortBeam[10], (Float4{1, 0, 0, 0}));
    EXPECT_EQ(shortBeam[11], (Float4{0, 1, 0, -1}));
    // The default cut of 4 lies above the 3.99 limit, so it does not count as shaping.
    EXPECT_EQ(shortBeam[12], (Float4{4, 4, 4, 4}));
    EXPECT_EQ(shortBeam[13], (Float4{0, 0, 0, 0})) << "an unknown cookie and no cut: not shaped";
}

TEST(HazeBlock, ClipArrayCarriesTheHazeOnlyWhenUsable) {
    FogSpec spec;
    spec.extinction = 0.01f;
    spec.interiorClip = {0, 0, 0, 1, 1, 1};
    NativeHaze haze =
        decodeHaze(R"({"extinction":0.05,"box":[0,0,0,4,4,4],"beams":[)" + beamJson(R"(,"cookie":"blinds")") + "]}");
    spec.haze = haze;
    const auto on = FogGpuParams::make(spec, 8, 8, false, FogGpuParams{}.camWorld, 50);
    EXPECT_EQ(on.params.haze, (Float4{1, 1, 0, 0}));
    // The clip boxes are padded to their full 32 entries and the 70 haze entries follow: 32 + 70 =
    // 102.
    ASSERT_EQ(on.clip.size(), 102u);
    EXPECT_EQ(on.clip[1], (Float4{1, 1, 1, 0}));
    // The single box uses entries 0 and 1. The zero padding keeps the haze block at entry 32
    // however many boxes there are.
    for (int i = 2; i < 32; ++i) EXPECT_EQ(on.clip[i], Float4{});
    EXPECT_EQ(on.clip[32], HazeBlock::uniforms(haze, std::nullopt)[0]);
    EXPECT_TRUE(spec.hasBeamCookies());

    struct Case {
        const char* name;
        float extinction;
        std::vector<float> box;
    };
    // Each case breaks one condition for usable haze: a full six-value box, and an extinction that
    // is positive and finite.
    const Case off[] = {{"five-value box", 0.05f, {0, 0, 0, 4, 4}},
                        {"zero extinction", 0, {0, 0, 0, 4, 4, 4}},
                        {"infinite extinction", INFINITY, {0, 0, 0, 4, 4, 4}}};
    for (const auto& c : off) {
        spec.haze->extinction = c.extinction;
        spec.haze->box = c.box;
        const auto b = FogGpuParams::make(spec, 8, 8, false, FogGpuParams{}.camWorld, 50);
        EXPECT_EQ(b.params.haze, Float4{}) << c.name;
        // Without usable haze there is no padding either, so the array shrinks back to the one
        // box's two entries.
        EXPECT_EQ(b.clip.size(), 2u) << c.name;
    }
    spec.haze->beams[0].cookie = "nope";
    EXPECT_FALSE(spec.hasBeamCookies());
}

TEST(FogKernels, ThePassKeepsOnlyTheListsTheKernelsRead) {
    FogSpec spec;
    spec.extinction = 0.01f;
    // A thousand boxes and three stray values go far past the limit. The pass should keep 16 * 6 =
    // 96 floats, and 8 of the 5000 beams below.
    spec.interiorClip.assign(6 * 1000 + 3, 1.0f);
    spec.haze = decodeHaze(R"({"extinction":0.05,"box":[0,0,0,4,4,4]})");
    spec.haze->beams.assign(5000, spec.haze->beams.empty() ? NativeHaze::Beam{} : spec.haze->beams[0]);
    const FogPass pass(spec);
    EXPECT_EQ(pass.spec().interiorClip.size(), 96u);
    EXPECT_EQ(pass.spec().haze->beams.size(), 8u);
    const auto a = FogGpuParams::make(spec, 8, 8, false, FogGpuParams{}.camWorld, 50);
    const auto b = FogGpuParams::make(pass.spec(), 8, 8, false, FogGpuParams{}.camWorld, 50);
    // Both routes apply the same limits, so trimming early saves storage without changing what the
    // kernels receive.
    EXPECT_EQ(a.clip, b.clip) << "the same block either way";
}

TEST(FogKernels, SourceHoldsTheConstantsAndSixEntryPoints) {
    // These indices must follow the packed layout: 32 clip entries, then the beams at 32 + 7 = 39
    // and the curve at 32 + 63 = 95. If the block changes shape, the constants must change with
    // it.
    EXPECT_EQ(FogKernels::hazeConstants(), "const int HZ_BASE = 32;\n"
                                           "const int HZ_LIGHTS = 39;\n"
                                           "const int HZ_CURVE = 95;\n"
                                           "const float HZ_SKY = 10000.0;\n"
                                           "const float HZ_THETA_REF = 0.6;\n"
                                           "const float HZ_STEPS_MAX = 3.0;\n"
                                           "const float HZ_TILE = 256.0;\n");
    const auto& s = FogKernels::source();
    EXPECT_NE(s.find("const float HZ_PI = 3.14159265358979;"), std::string::npos);
    for (const char* name : {"void fogNdc()", "void fogNdcMS()", "void fogLin()", "void hazeScatterNdc()",
                             "void hazeScatterNdcMS()", "void hazeScatterLin()"})
        EXPECT_NE(s.find(name), std::string::npos) << name;
    // Shader source is read from top to bottom, so a name has to be declared before it is used.
    // These two checks pin the order in which the pieces are joined.
    EXPECT_LT(s.find("fogPixel"), s.find("HZ_BASE"));
    EXPECT_LT(s.find("hzUpsample"), s.find("hazePixel"));
}

TEST(FogKernels, CookieAtlasHoldsThePatternsSideBySide) {
    const auto atlas = hazeCookieAtlasBytes();
    // The atlas is 256 rows of 1792 bytes, one byte a pixel, and 1792 is seven tiles of 256.
    ASSERT_EQ(atlas.size(), 1792u * 256u);
    for (std::size_t i = 0; i < kAllCookiePatterns.size(); ++i) {
        const auto tile = Cookie::rasterize(kAllCookiePatterns[i], 256);
        // The tiles share each atlas row, so a tile's row is not followed by its next one. Row 77
        // of pattern 2 starts at 77 * 1792 + 2 * 256 = 138496. The first, last and an inner row
        // are enough to catch a wrong stride.
        for (int row : {0, 77, 255})
            EXPECT_TRUE(std::equal(tile.begin() + row * 256, tile.begin() + row * 256 + 256,
                                   atlas.begin() + row * 1792 + static_cast<std::ptrdiff_t>(i) * 256))
                << "pattern " << i << " row " << row;
    }
}

} // namespace
} // namespace tarn

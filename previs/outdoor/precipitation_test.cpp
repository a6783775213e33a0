/*
 * Checks the precipitation code at two levels. The plain tests pin the helper functions to fixed
 * numbers: counts, sizes, hash values, tier boxes and atlas texels. The GPU tests run
 * PrecipitationLayer on a real device, wait for the command buffer, read the vertices back and
 * compare them with referenceVertices, a C++ copy of the kernel's arithmetic fed with the
 * parameters of that same dispatch. They also cover the skipped dispatch, growth to the limit and
 * a layer without a device.
 */
#include "outdoor/precipitation.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/glm.hpp>

#include "post/post_test_support.h"
#include "render/compute_mesh_component.h"

namespace tarn {
namespace {

TEST(Precipitation, CountsCapacitiesAndSizes) {
    struct Case {
        std::int64_t count;
        float share;
        int n, capacity;
    };
    // The rows cover a plain share (500 * 0.3 = 150), the upper limit, one particle past a
    // capacity step, and three ways to reach zero. Zero particles still map to one step of 1024.
    const Case cases[] = {{500, 0.3f, 150, 1024}, {30000, 1, 24000, 24000}, {1025, 1, 1025, 2048},
                          {500, 0, 0, 1024},      {0, 1, 0, 1024},          {-5, 1, 0, 1024}};
    for (const auto& c : cases) {
        EXPECT_EQ(Precip::liveCount(c.count, c.share), c.n) << c.count << " x " << c.share;
        EXPECT_EQ(Precip::capacityFor(c.n), c.capacity) << c.count;
    }
    EXPECT_EQ(Precip::trueSize(0.05f), 0.0001f) << "0.05 mm is drawn as 0.1 mm";
    EXPECT_EQ(Precip::trueSize(NAN), 0.0001f);
    EXPECT_FLOAT_EQ(Precip::trueSize(2), 0.002f);
    NativePrecipLook look;
    look.refHeight = 1000;
    look.minSize = 1.5f;
    // Angles outside 1...170 degrees, and NaN, must equal the result at the nearest limit; NaN
    // counts as the lower one.
    EXPECT_EQ(Precip::sizePerMetre(0, look), Precip::sizePerMetre(1, look));
    EXPECT_EQ(Precip::sizePerMetre(200, look), Precip::sizePerMetre(170, look));
    EXPECT_EQ(Precip::sizePerMetre(NAN, look), Precip::sizePerMetre(1, look));
    // At 90 degrees the tangent of the half angle is 1, which leaves 2 / 1000 * 1.5 = 0.003.
    EXPECT_FLOAT_EQ(Precip::sizePerMetre(90, look), 2 * 1.0f / 1000 * 1.5f);
}

TEST(Precipitation, HashGoldensTiersAndLooks) {
    // Fixed hash values: any change to the constants or shifts would move the particles for a
    // given seed, and part this copy from the kernel's.
    EXPECT_EQ(Precip::pcg(0), 129708002u);
    EXPECT_EQ(Precip::pcg(1), 2831084092u);
    EXPECT_EQ(Precip::pcg(12345), 4099845390u);
    EXPECT_EQ(Precip::pcg(0xffffffffu), 3861530882u);
    EXPECT_EQ(Precip::rand01(7, 0, 0), 0.9395436644554138f);
    EXPECT_EQ(Precip::rand01(7, 3, 2), 0.7814043164253235f);
    EXPECT_EQ(Precip::rand01(0xdeadbeefu, 23999, 3), 0.6048411130905151f);

    // Zero and negative edges both come out as 0, the mark for the default box.
    const auto tiers = Precip::packTierBoxes(std::vector<float>{0, 12, -1});
    EXPECT_EQ(tiers[0], (Float4{0, 12, 0, 0}));
    EXPECT_EQ(tiers[1], Float4{});
    EXPECT_EQ(tiers[2], Float4{});
    // Eleven values for ten slots: the ninth and tenth land in the last group and the eleventh is
    // dropped.
    std::vector<float> many{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(Precip::packTierBoxes(many)[2], (Float4{9, 10, 0, 0}));
    EXPECT_EQ(Precip::packTierBoxes(std::nullopt)[0], Float4{});

    NativePrecip p;
    p.kind = "hail";
    EXPECT_FALSE(Precip::resolveLook(p, 1).snow) << "an unknown kind falls like rain";
    EXPECT_EQ(Precip::resolveLook(p, 1).minSize, 1.5f);
    p.kind = "snow";
    EXPECT_TRUE(Precip::resolveLook(p, 1).snow);
    p.kind = "rain";
    p.look = NativePrecipLook{};
    p.look->snow = true;
    EXPECT_TRUE(Precip::resolveLook(p, 1).snow) << "its own look decides";

    // Atlases: tile l holds its shape at coverage (l + 1) / 16, in alpha.
    const auto flakes = Precip::flakeAtlas();
    ASSERT_EQ(flakes.size(), 512u * 32u * 4u);
    // The index is (row * 512 + tile * 32 + column) * 4 + 3, the last term picking alpha. Row 16
    // and column 16 sit next to the tile's centre.
    EXPECT_EQ(flakes[(16 * 512 + 15 * 32 + 16) * 4 + 3], 255) << "full disc centre, top tile";
    // 255 / 16 is 15.94, cut down to 15 by the cast to a byte.
    EXPECT_EQ(flakes[(16 * 512 + 0 * 32 + 16) * 4 + 3], 15) << "centre at 1/16";
    EXPECT_EQ(flakes[(0 * 512 + 15 * 32 + 0) * 4 + 3], 0) << "corner";
    const auto streak = Precip::streakAtlas(0.65f);
    EXPECT_GT(streak[(0 * 512 + 15 * 32 + 16) * 4 + 3], streak[(31 * 512 + 15 * 32 + 16) * 4 + 3]) << "head over tail";
}

// The kernel's corners in C++, for the particles of a dispatch.
std::vector<float> referenceVertices(const PrecipParams& P, const std::vector<Float4>& clip) {
    using glm::vec3;
    // Has to change together with the kernel text, step by step, including the small lower limits
    // and the fallback axes. It yields 48 floats a particle, six vertices of eight, for the full
    // capacity.
    std::vector<float> out;
    const std::uint32_t seed = P.seedCount[0];
    const vec3 v(P.velocity[0], P.velocity[1], P.velocity[2]);
    const vec3 eye(P.eye[0], P.eye[1], P.eye[2]);
    for (std::uint32_t i = 0; i < P.seedCount[1]; ++i) {
        const std::uint32_t k = i % 10;
        float tier = k < 4 ? P.tiers0[k] : (k < 8 ? P.tiers1[k - 4] : P.tiers2[k - 8]);
        const float size = tier > 0 ? tier : P.boxCenter[3];
        // Spreads the fall speed over 0.85 to 1.15 of the nominal one, fixed for each index.
        const float j = 1 + 0.15f * (2 * Precip::rand01(seed, i, 3) - 1);
        const vec3 mn = vec3(P.boxCenter[0], P.boxCenter[1], P.boxCenter[2]) - size / 2;
        const vec3 base =
            vec3(Precip::rand01(seed, i, 0), Precip::rand01(seed, i, 1), Precip::rand01(seed, i, 2)) * size;
        // Taken relative to the box corner, so that the remainder below puts the particle inside
        // the box around the eye.
        const vec3 x = base + v * j * P.eye[3] - mn;
        const vec3 p = mn + (x - size * glm::floor(x / size));
        const vec3 toEye = eye - p;
        const float dist = std::max(glm::length(toEye), 0.05f);
        const vec3 vd = toEye / dist;
        const float trueS = std::max(P.look2[2], 1e-5f);
        // Far particles are drawn larger than they are and made up for with lower coverage. At
        // 0.003 per metre a 1 mm drop 10 m away is drawn 30 mm wide with coverage 1/30, before the
        // floor applies.
        const float drawn = std::max(trueS, dist * P.look[0]);
        const float nearK = glm::smoothstep(P.look[2], std::max(P.look[3], P.look[2] + 0.001f), dist);
        const float cover = std::max(trueS / drawn, P.look[1]) * nearK;
        const float levels = std::max(P.look2[1], 1.0f);
        // Coverage 1/30 times 16 levels is 0.53, which rounds to 1 and gives band 0. Below 1/32 it
        // rounds to 0 and gives band -1, which means not drawn.
        const float band = std::clamp(std::round(cover * levels) - 1, -1.0f, levels - 1);
        bool inside = false;
        for (int b = 0; b < int(P.misc[2]); ++b)
            inside = inside || (p.x >= clip[2 * b][0] && p.y >= clip[2 * b][1] && p.z >= clip[2 * b][2] &&
                                p.x <= clip[2 * b + 1][0] && p.y <= clip[2 * b + 1][1] && p.z <= clip[2 * b + 1][2]);
        const bool dead = float(i) >= P.misc[3] || inside || band < 0;
        vec3 c[4];
        glm::vec2 uv[4];
        if (P.look2[0] > 0.5f) {
            vec3 r = glm::cross(vd, vec3(0, 1, 0));
            // Looking straight up or down makes the cross product vanish, and normalizing it would
            // give NaN; a fixed axis steps in.
            r = glm::length(r) > 1e-5f ? glm::normalize(r) : vec3(1, 0, 0);
            const vec3 up = glm::cross(r, vd);
            const float h = dead ? 0 : drawn / 2;
            c[0] = p - r * h - up * h, c[1] = p + r * h - up * h, c[2] = p + r * h + up * h, c[3] = p - r * h + up * h;
            uv[0] = {0, 1}, uv[1] = {1, 1}, uv[2] = {1, 0}, uv[3] = {0, 0};
        } else {
            const float speed = std::max(glm::length(v), 1e-4f);
            const vec3 axis = v / speed;
            vec3 side = glm::cross(axis, vd);
            side = glm::length(side) > 1e-5f ? glm::normalize(side) : vec3(1, 0, 0);
            const float hw = dead ? 0 : drawn / 2;
            // At least twice the drawn width, so a slow or very short streak still has a length.
            const float len = dead ? 0 : std::max(speed * j * P.velocity[3], 2 * drawn);
            const vec3 tail = p - axis * len;
            c[0] = p - side * hw, c[1] = p + side * hw, c[2] = tail + side * hw, c[3] = tail - side * hw;
            uv[0] = {0, 0}, uv[1] = {1, 0}, uv[2] = {1, 1}, uv[3] = {0, 1};
        }
        // Two triangles sharing the diagonal from corner 0 to 2. The u coordinate selects the
        // atlas tile: band 7 spans 7/16 to 8/16.
        for (int q : {0, 1, 2, 0, 2, 3})
            out.insert(out.end(),
                       {c[q].x, c[q].y, c[q].z, vd.x, vd.y, vd.z, (std::max(band, 0.0f) + uv[q].x) / levels, uv[q].y});
    }
    return out;
}

// Copies the whole buffer, dead slots included. The contents are meaningful only once the command
// buffer that wrote them has completed.
std::vector<float> readVertices(PrecipitationLayer& layer) {
    const auto* mesh = layer.model->get<render::ComputeMeshComponent>();
    if (!mesh || !mesh->vertices) return {};
    const auto* f = static_cast<const float*>(mesh->vertices->contents());
    return std::vector<float>(f, f + mesh->vertices->length() / sizeof(float));
}

TEST(PrecipitationGpu, VerticesMatchTheReferenceAndIdenticalInputsDispatchNothing) {
    // One layer serves both passes, so snow follows rain in the same vertex buffer and its
    // different inputs must trigger a new dispatch.
    PrecipitationLayer layer(&posttest::device());
    for (bool snow : {false, true}) {
        NativePrecip p;
        p.kind = snow ? "snow" : "rain";
        p.count = 16;
        p.velocity = snow ? std::vector<float>{0.3f, -1.2f, 0.1f} : std::vector<float>{0, -9, 1};
        p.sizeMm = snow ? 4 : 1;
        p.seed = 1234567;
        p.streakSec = 0.02f;
        p.clip = {-40, -40, -40, 0, 40, 40}; // everything left of the eye
        // Indices ending in 1 get a 6 m box; the 0 and the unset entries fall back to 30 m.
        p.tierBoxM = std::vector<float>{0, 6};
        const glm::vec3 eye{1, 2, 3};
        auto cb = layer.update(p, 12.5, eye, 1, 0.5f, 1, 50);
        ASSERT_TRUE(cb);
        cb->waitUntilCompleted();
        EXPECT_EQ(layer.capacity, 1024);
        EXPECT_EQ(layer.liveCount, 16);
        EXPECT_TRUE(layer.root->isEnabled());
        const auto gpu = readVertices(layer);
        const auto params = layer.params();
        auto clip = FogMath::packClipPairs(FogMath::packClipBoxes(p.clip));
        const auto ref = referenceVertices(params, clip);
        ASSERT_GE(gpu.size(), ref.size());
        double worst = 0;
        // Only the 16 live particles are compared, 48 floats each. The largest difference counts,
        // as GPU and CPU round differently.
        for (std::size_t i = 0; i < 16 * 48; ++i) worst = std::max(worst, double(std::abs(gpu[i] - ref[i])));
        EXPECT_LT(worst, 2e-4) << (snow ? "snow" : "rain");
        // Particles 16... of the capacity are degenerate; the live ones sit in their box, and
        // those in the clip volume (x <= 0) are degenerate too.
        int live = 0, clipped = 0;
        for (int i = 0; i < 1024; ++i) {
            const float* v = &gpu[std::size_t(i) * 48];
            // Floats 0, 8 and 16 are the x of the first three vertices. A collapsed quad has them
            // all at one point.
            const bool degenerate = v[0] == v[8] && v[1] == v[9] && v[2] == v[10] && v[0] == v[16];
            if (i >= 16) {
                EXPECT_TRUE(degenerate) << i;
                continue;
            }
            const float edge = i % 10 == 1 ? 6.0f : 30.0f;
            for (int a = 0; a < 3; ++a) EXPECT_LE(std::abs(v[a] - eye[a]), edge / 2 + 1e-3f) << i;
            // The clip volume ends at x = 0 and the eye stands at x = 1, so both boxes reach into
            // it.
            if (v[0] <= 0) {
                ++clipped;
                EXPECT_TRUE(degenerate) << "particle " << i << " inside the clip volume";
            } else if (!degenerate) {
                ++live;
            }
        }
        EXPECT_GT(live, 0);
        EXPECT_GT(clipped, 0);
        const int before = layer.dispatches;
        EXPECT_FALSE(layer.update(p, 12.5, eye, 1, 0.5f, 1, 50)) << "same inputs, same time";
        EXPECT_EQ(layer.dispatches, before);
        layer.drawnKey.clear();
        EXPECT_TRUE(layer.update(p, 12.5, eye, 1, 0.5f, 1, 50)) << "an emptied key draws anew";
        // Lets this dispatch finish before the next pass writes the same vertices.
        layer.lastCommandBuffer->waitUntilCompleted();
    }
    // A share of 0 brings the live count to 0, so update hides the root before it touches the
    // mesh.
    NativePrecip none;
    none.count = 10;
    EXPECT_FALSE(layer.update(none, 0, {}, 0, 1, 1, 50));
    EXPECT_FALSE(layer.root->isEnabled());
    EXPECT_EQ(layer.liveCount, 0);
}

TEST(PrecipitationGpu, CapacityGrowsAndAMissingDeviceSwitchesTheLayerOff) {
    PrecipitationLayer layer(&posttest::device());
    NativePrecip p;
    // Above the limit on purpose: the count is clamped to 24000 and the capacity stops there too,
    // although whole steps would give 24576.
    p.count = 30000;
    p.velocity = {0, -8, 0};
    ASSERT_TRUE(layer.update(p, 0, {}, 1, 1, 1, 50));
    EXPECT_EQ(layer.capacity, 24000);
    EXPECT_EQ(layer.liveCount, 24000);
    layer.lastCommandBuffer->waitUntilCompleted();

    PrecipitationLayer off(nullptr);
    // The first call finds no device and marks the layer failed. The second, at another time,
    // takes the early branch for failed layers and keeps the root disabled.
    EXPECT_FALSE(off.update(p, 0, {}, 1, 1, 1, 50));
    EXPECT_TRUE(off.failed);
    EXPECT_FALSE(off.update(p, 1, {}, 1, 1, 1, 50));
    EXPECT_FALSE(off.root->isEnabled());
}

} // namespace
} // namespace tarn

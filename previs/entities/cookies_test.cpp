/*
 * Checks barn door parsing, keys, masks and cone angles, then the generated leaves and branches,
 * the noise and the rasters. Expected values are worked out by hand, pinned as rounded constants,
 * or computed by a second, slower evaluation that is compared byte for byte with the raster. The
 * lists come from fixed seeds, so a change in the order of draws shows up as a failure here.
 */
#include "entities/cookies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tarn {
namespace {

TEST(BarnDoors, ParseAndKey) {
    struct Case {
        const char* name;
        std::optional<std::vector<float>> values;
        std::optional<std::string> key; // none: no doors
    };
    const float nan = std::nanf("");
    // The cases cover the length steps at five and ten values, and values that are dropped or
    // corrected. The entry 99 past the tenth value is ignored, whereas a NaN in the same place
    // rejects the whole list.
    const Case cases[] = {
        {"plain", std::vector<float>{10, 12, 15, 15, 2}, "10.0|12.0|15.0|15.0|2.0"},
        {"negative softness", std::vector<float>{10, 12, 15, 15, -3}, "10.0|12.0|15.0|15.0|0.0"},
        {"seven values", std::vector<float>{10, 12, 15, 15, 2, 5, 6}, "10.0|12.0|15.0|15.0|2.0"},
        {"iris", std::vector<float>{10, 12, 15, 15, 2, 0, 0, 0, 0, 8}, "10.0|12.0|15.0|15.0|2.0|i8.00"},
        {"rotations", std::vector<float>{10, 12, 15, 15, 2, 5, 0, 0, 0, 0, 99},
         "10.0|12.0|15.0|15.0|2.0|r5.0,0.0,0.0,0.0"},
        {"NaN after index 9", std::vector<float>{10, 12, 15, 15, 2, 0, 0, 0, 0, 8, nan}, std::nullopt},
        {"infinite", std::vector<float>{10, INFINITY, 15, 15, 2}, std::nullopt},
        {"four values", std::vector<float>{10, 12, 15, 15}, std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto doors = BarnDoors::parse(c.values);
        // An assertion that stops the test, since the key is read below only when both sides agree
        // that doors exist.
        ASSERT_EQ(doors.has_value(), c.key.has_value()) << c.name;
        if (doors) {
            EXPECT_EQ(doors->cacheKey(), *c.key) << c.name;
        }
    }
}

TEST(BarnDoors, MaskAndHalfAngle) {
    const auto hard = *BarnDoors::parse(std::vector<float>{10, 10, 10, 10, 0});
    struct Case {
        float x, y, mask;
    };
    // With softness 0 the mask is exactly 0 or 1, so plain equality holds. The point at y = 10
    // shows that the edge itself is blocked.
    const Case points[] = {{0, 0, 1}, {0, 10, 0}, {0, 9.99f, 1}, {-10.5f, 0, 0}, {10.5f, 0, 0}, {0, -11, 0}};
    for (const auto& p : points) EXPECT_EQ(hard.mask(p.x, p.y), p.mask) << p.x << "," << p.y;
    // Rotations of 0 through the rotated form agree with the plain one.
    const auto rotated = *BarnDoors::parse(std::vector<float>{10, 10, 10, 10, 2, 0.0001f, 0, 0, 0, 0});
    const auto soft = *BarnDoors::parse(std::vector<float>{10, 10, 10, 10, 2});
    // The rotation of 0.0001 keeps the rotated branch in use; parse() drops four zeros, and both
    // sides would then run the same plain formula.
    for (float y : {8.5f, 9.5f, 10.0f, 10.7f}) EXPECT_NEAR(rotated.mask(0, y), soft.mask(0, y), 1e-3f) << y;
    const auto iris = *BarnDoors::parse(std::vector<float>{30, 30, 30, 30, 0, 0, 0, 0, 0, 5});
    // (3, 3) is about 4.24 from the axis, inside the iris of 5, and (4, 4) is about 5.66, outside
    // it.
    EXPECT_EQ(iris.mask(3, 3), 1);
    EXPECT_EQ(iris.mask(4, 4), 0);

    // All four flaps are cut from 30 to the beam's 20, and the mean of equal edges is that edge.
    EXPECT_FLOAT_EQ(BarnDoors::parse(std::vector<float>{30, 30, 30, 30, 0})->effectiveHalfAngle(20), 20);
    // Nearly closed doors are raised to the 0.5 floor.
    EXPECT_FLOAT_EQ(BarnDoors::parse(std::vector<float>{0.2f, 0.2f, 0.2f, 0.2f, 0})->effectiveHalfAngle(20), 0.5f);
    EXPECT_LE(iris.effectiveHalfAngle(20), 5);
    // Left and right average 10, top and bottom 15.
    EXPECT_FLOAT_EQ(BarnDoors::parse(std::vector<float>{10, 20, 5, 15, 0})->effectiveHalfAngle(30),
                    std::sqrt(10.0f * 15.0f));
}

TEST(Cookies, GeneratedListsGoldenValues) {
    const auto& leaves = Cookie::leaves();
    // 28 clusters of ten leaves each.
    ASSERT_EQ(leaves.size(), 280u);
    ASSERT_EQ(Cookie::leafClusters().size(), 28u);
    // The constants are rounded to four places, so the tolerance is half a unit of the last one.
    EXPECT_NEAR(Cookie::leafClusters()[0][0], -0.5273, 5e-5);
    EXPECT_NEAR(Cookie::leafClusters()[0][1], 0.6159, 5e-5);
    EXPECT_NEAR(leaves[0].cx, -0.6077, 5e-5);
    EXPECT_NEAR(leaves[0].cy, 0.6967, 5e-5);
    EXPECT_NEAR(leaves[0].a, 0.0784, 5e-5);
    EXPECT_NEAR(leaves[0].b, 0.0317, 5e-5);
    // The pair is a cosine and sine of one angle, which leafFactor() relies on to rotate without
    // scaling.
    EXPECT_NEAR(leaves[0].c * leaves[0].c + leaves[0].s * leaves[0].s, 1.0, 1e-12);

    const auto& segs = Cookie::segments();
    // Three roots of seven steps give 21 segments with no twig at all, and 21 × 5 = 105 when each
    // step grows a twig of four.
    ASSERT_GE(segs.size(), 21u);
    ASSERT_LE(segs.size(), 105u);
    EXPECT_DOUBLE_EQ(segs[0].x0, -1.1);
    EXPECT_DOUBLE_EQ(segs[0].y0, -0.45);
    EXPECT_NEAR(segs[0].x1, -1.1 + 0.16 * std::cos(0.3), 1e-12);
    EXPECT_NEAR(segs[0].y1, -0.45 + 0.16 * std::sin(0.3), 1e-12);
    EXPECT_DOUBLE_EQ(segs[0].w, 0.065);
    // The first step grows a twig (its draw, 0.0109, is below 0.85): four
    // segments of 0.096 from the first segment's end, half-width 0.55 w.
    const std::uint32_t s1 = 1664525u * 739964u + 1013904223u;
    EXPECT_NEAR(s1 / 4294967296.0, 0.0109, 5e-5);
    // A twig is stored right after the step it grows from, so entries 1 to 4 belong to it.
    EXPECT_DOUBLE_EQ(segs[1].x0, segs[0].x1);
    EXPECT_NEAR(std::hypot(segs[1].x1 - segs[1].x0, segs[1].y1 - segs[1].y0), 0.096, 1e-12);
    EXPECT_NEAR(segs[1].w, 0.55 * 0.065, 1e-12);
    EXPECT_NEAR(segs[2].w, 0.8 * 0.55 * 0.065, 1e-12);
    EXPECT_DOUBLE_EQ(segs[5].x0, segs[0].x1); // the second main segment after the twig
    EXPECT_NEAR(segs[5].w, 0.88 * 0.065, 1e-12);
}

TEST(Cookies, NoiseAndRasters) {
    // At integer coordinates the noise is its corner value; inside a cell it
    // interpolates the four corners.
    const double a = Cookie::noise(1, 7.0, 3.0);
    // Corner values are a 32-bit hash divided by 2^32, so 1 itself is not reached.
    EXPECT_GE(a, 0.0);
    EXPECT_LT(a, 1.0);
    const double b = Cookie::noise(1, 8.0, 3.0), c = Cookie::noise(1, 7.0, 4.0), d = Cookie::noise(1, 8.0, 4.0);
    auto f = [](double t) { return t * t * (3 - 2 * t); };
    const double fx = f(0.3), fy = f(0.1);
    // The point lies 0.3 and 0.1 into the cell whose corners are a, b, c and d, and the fade curve
    // is applied to both fractions before blending.
    EXPECT_NEAR(Cookie::noise(1, 7.3, 3.1), a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy, 1e-9);
    EXPECT_NE(Cookie::noise(1, 7.0, 3.0), Cookie::noise(2, 7.0, 3.0));
    // Such coordinates exceed the integer range and fall back to cell 0; they have no fractional
    // part, so the result stays finite.
    EXPECT_TRUE(std::isfinite(Cookie::noise(1, 1e300, -1e300)));

    // A single texel samples the point (0, 0), which is on the window's upright bar and at the
    // centre of a dot.
    EXPECT_EQ(Cookie::rasterize(CookiePattern::window, 1), std::vector<std::uint8_t>{0});
    EXPECT_EQ(Cookie::rasterize(CookiePattern::dots, 1), std::vector<std::uint8_t>{255});
    EXPECT_TRUE(Cookie::rasterize(CookiePattern::leaves, 0).empty());
    EXPECT_TRUE(Cookie::rasterize(CookiePattern::leaves, -5).empty());
    for (auto p : kAllCookiePatterns) {
        // Each name must lead back to its own pattern, which also catches two patterns sharing a
        // name.
        EXPECT_EQ(Cookie::fromRaw(Cookie::rawValue(p)), p);
        const auto r = Cookie::rasterize(p, 64);
        ASSERT_EQ(r.size(), 64u * 64);
        // Every pattern lets some light through and blocks some.
        EXPECT_NE(std::count(r.begin(), r.end(), 0), 0) << Cookie::rawValue(p);
        EXPECT_GT(std::count_if(r.begin(), r.end(), [](std::uint8_t v) { return v > 128; }), 0) << Cookie::rawValue(p);
    }
    // Names are matched with their case.
    EXPECT_FALSE(Cookie::fromRaw("Window"));
    // Leaves at a leaf's centre are dark; far from every leaf the raster is clear.
    const auto& leaf = Cookie::leaves()[0];
    const int n = 256;
    // Inverts the texel centre formula, with rows counted from the top. Leaf 0 at (-0.6077,
    // 0.6967) lands in column 50, row 38. That texel's centre is at most 1/256 off on each axis,
    // well inside the dark core of a leaf whose short half-axis is 0.0317.
    const int j = static_cast<int>(std::floor((leaf.cx + 1) * n / 2)),
              i = static_cast<int>(std::floor((1 - leaf.cy) * n / 2));
    EXPECT_EQ(Cookie::rasterize(CookiePattern::leaves, n)[static_cast<std::size_t>(i) * n + j], 0);
}

double sat(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }
// The reference has its own copy of the fade, so a mistake in the raster's helper shows as a
// difference. Its edges are always apart here, so it needs no case for equal ones.
double smooth(double e0, double e1, double v) {
    const double t = sat((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// Leaves and branches drawn texel by texel, every element box-tested at every
// texel: the raster's row-wise culling must give the same bytes.
TEST(Cookies, ElementRastersMatchPerTexelEvaluation) {
    const int n = 64;
    for (auto p : {CookiePattern::leaves, CookiePattern::branches}) {
        const auto r = Cookie::rasterize(p, n);
        for (int i = 0; i < n; ++i) {
            const double y = 1 - 2 * (i + 0.5) / n;
            for (int j = 0; j < n; ++j) {
                const double x = 2 * (j + 0.5) / n - 1;
                double v = 1;
                if (p == CookiePattern::leaves) {
                    for (const auto& l : Cookie::leaves()) {
                        const double dx = x - l.cx, dy = y - l.cy;
                        // This test must match the raster's box, since it can cut off the outer
                        // end of a leaf's fade and so affects the bytes.
                        if (std::fabs(dx) > l.a + 0.012 || std::fabs(dy) > l.a + 0.012) continue;
                        v *= smooth(0.85, 1.15, std::hypot((dx * l.c + dy * l.s) / l.a, (dy * l.c - dx * l.s) / l.b));
                    }
                } else {
                    for (const auto& s : Cookie::segments()) {
                        const double e = s.w + 0.012;
                        if (x < std::min(s.x0, s.x1) - e || x > std::max(s.x0, s.x1) + e ||
                            y < std::min(s.y0, s.y1) - e || y > std::max(s.y0, s.y1) + e)
                            continue;
                        const double ex = s.x1 - s.x0, ey = s.y1 - s.y0;
                        // Divides without a check for zero length because generated segments
                        // measure 0.16 or 0.096.
                        const double t = sat((ex * (x - s.x0) + ey * (y - s.y0)) / (ex * ex + ey * ey));
                        v *= smooth(s.w - 0.012, s.w + 0.012, std::hypot(x - s.x0 - t * ex, y - s.y0 - t * ey));
                    }
                }
                // The product of factors from 0 to 1 stays in that range, so rounding needs no
                // clamping. Elements are multiplied in list order on both sides, which keeps the
                // floating point results the same.
                ASSERT_EQ(r[static_cast<std::size_t>(i) * n + j], static_cast<std::uint8_t>(std::lround(255 * v)))
                    << Cookie::rawValue(p) << " " << i << "," << j;
            }
        }
    }
}

} // namespace
} // namespace tarn

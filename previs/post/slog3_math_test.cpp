/*
 * Compares the derived matrices and the built-in tone curve with fixed numbers, then checks
 * properties that must hold whatever the numbers are. Those are the round trip between Display P3
 * and Rec.709, the unit luminance of white, and a curve that never falls. The packed form of the
 * curve is compared field by field with its source.
 */
#include "post/slog3_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn {
namespace {

using SLog3Math::Matrix3;

void expectRows(const Matrix3& m, const Matrix3& expected, double tolerance) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expected[i], tolerance) << "element " << i;
}

TEST(SLog3Math, MatricesMatchTheirPublishedValues) {
    // The expected values carry seven decimals, so 5e-8 allows just their rounding error.
    expectRows(SLog3Math::rgbToXyz(SLog3Math::rec709, SLog3Math::d65),
               {0.4123908, 0.3575843, 0.1804808, 0.2126390, 0.7151687, 0.0721923, 0.0193308, 0.1191948, 0.9505322},
               5e-8);
    // The zeros in the third column arise because both spaces have the same blue primary: Display
    // P3 blue needs no Rec.709 red or green.
    expectRows(SLog3Math::displayP3ToRec709(),
               {1.2249402, -0.2249402, 0, -0.0420570, 1.0420570, 0, -0.0196376, -0.0786360, 1.0982736}, 5e-8);
    expectRows(SLog3Math::rec709ToSGamut3Cine(),
               {0.6456795, 0.2591145, 0.0952060, 0.0875300, 0.7596996, 0.1527704, 0.0369574, 0.1292809, 0.8337617},
               5e-8);
    expectRows(SLog3Math::rec709ToSGamut3(),
               {0.5660491, 0.3427631, 0.0911878, 0.0769614, 0.7990545, 0.1239841, 0.0223509, 0.1086121, 0.8690370},
               5e-8);

    const Matrix3 identity = SLog3Math::multiply(SLog3Math::displayP3ToRec709(), SLog3Math::rec709ToDisplayP3());
    expectRows(identity, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-12);
    for (const auto& p : {SLog3Math::rec709, SLog3Math::displayP3, SLog3Math::sGamut3Cine, SLog3Math::sGamut3}) {
        // The middle row gives Y, and RGB (1, 1, 1) must have luminance 1 for any set of
        // primaries.
        const auto m = SLog3Math::rgbToXyz(p, SLog3Math::d65);
        EXPECT_NEAR(m[3] + m[4] + m[5], 1.0, 1e-12);
    }
}

TEST(SLog3Math, GamutRowsForDisplayP3Sources) {
    struct Case {
        const char* gamut;
        float rows[9];
    };
    const Case cases[] = {
        {"sgamut3cine",
         {0.7781516f, 0.1172862f, 0.1045622f, 0.0722683f, 0.7599479f, 0.1677837f, 0.0234604f, 0.0608411f, 0.9156984f}},
        {"sgamut3",
         {0.6771700f, 0.2226808f, 0.1001492f, 0.0582325f, 0.8055990f, 0.1361685f, 0.0057449f, 0.0398147f, 0.9544404f}},
    };
    for (const auto& c : cases) {
        auto rows = SLog3Math::gamutRows(c.gamut, true);
        ASSERT_TRUE(rows) << c.gamut;
        // Element i of the flat list is row i / 3, column i % 3, which skips the fourth float of
        // each row.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR((*rows)[i / 3][i % 3], c.rows[i], 2e-7) << c.gamut << " " << i;
        EXPECT_EQ((*rows)[0][3], 0.0f);
    }
    // The gamut text is matched exactly, including its case.
    EXPECT_FALSE(SLog3Math::gamutRows("SGAMUT3", true));
    // Without the Display P3 step the first element equals that of the plain Rec.709 matrix
    // checked above.
    auto rec709 = SLog3Math::gamutRows("sgamut3cine", false);
    ASSERT_TRUE(rec709);
    EXPECT_NEAR((*rec709)[0][0], 0.6456795f, 1e-7);
}

TEST(SLog3Math, AgxCurveMatchesItsChecks) {
    const auto& agx = SLog3Math::agx();
    EXPECT_NEAR(agx.inputScale, 0.0768250017, 1e-10);
    EXPECT_NEAR(agx.x0, 0.000361764308, 1e-12);
    EXPECT_NEAR(agx.x1, 0.000883311882, 1e-12);
    struct Point {
        double x, y;
    };
    // With the scale of about 0.0768, input 0.01 becomes 0.000768 and lies on the linear segment
    // between x0 and x1; the other points fall on the shoulder. Input 16 scales to about 1.23,
    // past white, where the overshoot lets the result slightly exceed 1.
    for (const auto& p : {Point{0.01, 0.0080659}, Point{0.18, 0.1759993}, Point{1, 0.6647823}, Point{4, 0.9883399},
                          Point{16, 1.0000002}}) {
        EXPECT_NEAR(agx.eval(p.x), p.y, 1e-7) << p.x;
    }
    // Exact equality holds because the toe skips the power at 0 and its offset is 0.
    EXPECT_EQ(agx.eval(0), 0.0);
    // The inverse of the input scale is the white point, where the curve is normalised to 1.
    EXPECT_NEAR(agx.eval(1 / agx.inputScale), 1.0, 1e-9);
    // 200 scales to about 15.4, beyond the overshoot point near 7.3, so this is the flat end of
    // the shoulder.
    EXPECT_NEAR(agx.eval(200), 1.000000237, 1e-9);
    double previous = -1;
    // The flat end starts near input 95, inside this range, so equal neighbours must be accepted.
    // The first step of 0.05 already passes both joins, which leaves nearly all samples on the
    // shoulder.
    for (double x = 0; x < 100; x += 0.05) {
        const double y = agx.eval(x);
        EXPECT_GE(y, previous) << x;
        previous = y;
    }
}

TEST(SLog3Math, GpuCurvePacksHeadAndSegments) {
    const auto& agx = SLog3Math::agx();
    const ToneCurveGpu g = agx.gpuCurve();
    EXPECT_EQ(g.head[0], static_cast<float>(agx.inputScale));
    EXPECT_EQ(g.head[3], 0.0f);
    // Exact comparison works because both sides narrow the same double to float.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g.seg[2 * i][0], static_cast<float>(agx.segments[i].offsetX));
        EXPECT_EQ(g.seg[2 * i][3], static_cast<float>(agx.segments[i].scaleY));
        EXPECT_EQ(g.seg[2 * i + 1][0], static_cast<float>(agx.segments[i].lnA));
        EXPECT_EQ(g.seg[2 * i + 1][1], static_cast<float>(agx.segments[i].b));
        EXPECT_EQ(g.seg[2 * i + 1][2], 0.0f);
    }
}

} // namespace
} // namespace tarn

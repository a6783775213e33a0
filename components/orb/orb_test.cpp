/*
 * Checks the orb at three levels: the C++ formula for its shape, alpha and repeatability, the GPU
 * picture against that formula byte by byte, and the view running inside a host screen. The two
 * radius helpers measure the disc by walking from the centre until alpha is 0. The GPU and view
 * tests need a working device and fail, rather than skip, without one.
 */
#include <cmath>

#include <QTest>
#include <gtest/gtest.h>

#include "component_screen_test_util.h"
#include "orb/orb_gpu.h"
#include "orb/orb_shader.h"
#include "orb/tarn_orb_view.h"

namespace tarn::components {
namespace {

// Pixels from the centre, along the middle row, before the disc ends.
int orbRadiusAlongRow(const QImage& image) {
    // The walk also stops at the picture's border, so a disc cut off by the sides reports half the
    // width.
    const int y = image.height() / 2, cx = image.width() / 2;
    int x = cx;
    while (x < image.width() && qAlpha(image.pixel(x, y)) > 0) ++x;
    return x - cx;
}
int orbRadiusAlongColumn(const QImage& image) {
    const int x = image.width() / 2, cy = image.height() / 2;
    int y = cy;
    while (y < image.height() && qAlpha(image.pixel(x, y)) > 0) ++y;
    return y - cy;
}

TEST(OrbReference, ADiscOfRadius046HeightAndNothingOutside) {
    // The centre: no direction to refract along, nothing divides by zero.
    for (float t : {0.0f, 2.5f}) {
        const auto centre = orbPixel(100, 100, t, 200, 200);
        for (float c : centre) EXPECT_TRUE(std::isfinite(c)) << t;
        // The disc's body alone gives an alpha of about 0.05 at the centre, so a larger value
        // shows that light was added.
        EXPECT_GT(centre[3], 0.05f);
    }
    struct Case {
        int w, h;
    };
    for (const Case& c : {Case{200, 200}, Case{400, 200}, Case{150, 300}}) {
        const QImage image = renderOrbReference(c.w, c.h, 0);
        // For 150x300 the radius is 138, but only 75 pixels lie beside the centre, so the row
        // expects 75 and the column 138.
        const double radius = kOrbRadius * c.h;
        // A tall target cuts the disc at its sides.
        EXPECT_NEAR(orbRadiusAlongRow(image), std::min(radius, c.w / 2.0), 2.0) << c.w << "x" << c.h;
        EXPECT_NEAR(orbRadiusAlongColumn(image), radius, 2.0) << c.w << "x" << c.h; // round in any shape
        for (QPoint corner : {QPoint(0, 0), QPoint(c.w - 1, 0), QPoint(0, c.h - 1), QPoint(c.w - 1, c.h - 1)})
            EXPECT_EQ(image.pixel(corner), 0u) << c.w << "x" << c.h;
        const auto outside = orbPixel(0.5f, 0.5f, 1, static_cast<float>(c.w), static_cast<float>(c.h));
        EXPECT_EQ(outside, (std::array<float, 4>{0, 0, 0, 0}));
    }
    // A valid premultiplied picture: no channel above its alpha, even at the disc's soft edge.
    for (float t : {0.0f, 3.0f}) {
        const QImage image = renderOrbReference(160, 160, t);
        for (int y = 0; y < image.height(); ++y) {
            // This format stores the bytes as R, G, B, A, so px[3] is the alpha.
            const uchar* px = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x, px += 4)
                ASSERT_LE(std::max({px[0], px[1], px[2]}), px[3]) << x << "," << y << " at " << t;
        }
    }
    // Time 0 gives the same picture every time; the strand drifts with time.
    EXPECT_EQ(renderOrbReference(120, 120, 0), renderOrbReference(120, 120, 0));
    EXPECT_NE(renderOrbReference(120, 120, 0), renderOrbReference(120, 120, 1.5f));
}

TEST(OrbGpu, TheGlslPictureMatchesTheReference) {
    OrbGpu& gpu = OrbGpu::shared();
    ASSERT_TRUE(gpu.available()) << "OpenGL through EGL is expected (llvmpipe)";
    struct Case {
        int w, h;
        float t;
    };
    // The sizes all differ, so each render has to replace the shared texture.
    for (const Case& c : {Case{200, 200, 0}, Case{320, 160, 1.7f}, Case{97, 131, 12.25f}}) {
        auto image = gpu.render(c.w, c.h, c.t);
        ASSERT_TRUE(image) << c.w << "x" << c.h;
        const QImage reference = renderOrbReference(c.w, c.h, c.t);
        int worst = 0;
        for (int y = 0; y < c.h; ++y) {
            const uchar* a = image->constScanLine(y);
            const uchar* b = reference.constScanLine(y);
            for (int i = 0; i < 4 * c.w; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        }
        // Up to two steps of 255 are allowed, because functions such as sin, exp and pow may round
        // differently on the GPU.
        EXPECT_LE(worst, 2) << c.w << "x" << c.h << " at " << c.t;
        EXPECT_EQ(image->pixel(0, 0), 0u);
        EXPECT_NEAR(orbRadiusAlongRow(*image), std::min(kOrbRadius * c.h, c.w / 2.0f), 2.0);
    }
    // An empty size is refused even though the device works.
    EXPECT_FALSE(gpu.render(0, 10, 0));
}

TEST(TarnOrbView, DrawsFramesThroughTheHost) {
    test::ComponentScreen s(std::type_identity<TarnOrbModule>{}, "TarnOrb");
    EXPECT_EQ(s.eval("String(Tarn.modules.TarnOrb.available)"), "true");
    ASSERT_EQ(s.eval("var v = Tarn.createView('TarnOrb.TarnOrbView', { style: { width: 120, height: 120 } });"
                     " v.mount(); 'ok'"),
              "ok");
    s.settle();
    auto& v = s.view<TarnOrbView>();
    ASSERT_NE(v.orbWidget(), nullptr);
    // Animated: it keeps drawing while shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.orbWidget()->frames() >= 3; }, 20000));
    // A reference to the widget's own picture, which a later paint replaces; no events run between
    // here and the checks, so it holds still.
    const QImage& frame = v.orbWidget()->frame();
    ASSERT_FALSE(frame.isNull());
    EXPECT_GT(qAlpha(frame.pixel(frame.width() / 2, frame.height() / 2)), 0);
    EXPECT_EQ(frame.pixel(0, 0), 0u);
}

} // namespace
} // namespace tarn::components

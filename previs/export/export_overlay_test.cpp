/*
 * Draws small overlays into memory and reads the pixels back. Canvas holds the frame, and the
 * tests look at single pixels, count lit ones along a row or add up the red channel. The text test
 * compares amounts and empty areas instead of exact pixels, since glyph shapes depend on the
 * system's fonts. The colour and alignment rules are checked directly, without drawing.
 */
#include "export/export_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::previs {
namespace {

// A black, opaque frame with tightly packed rows, so the stride is w * 4.
struct Canvas {
    int w, h;
    std::vector<std::uint8_t> px;
    Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<std::size_t>(w_ * h_ * 4), 0) {
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255; // opaque black
    }
    void draw(const NativeOverlayDraw& o) { drawOverlay(o, px.data(), w, h, w * 4); }
    // B, G, R, A
    std::array<int, 4> at(int x, int y) const {
        const std::size_t i =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
    // Adds up red alone, so it suits white drawings; pure green or blue would count as nothing.
    long ink() const {
        long s = 0;
        for (std::size_t i = 0; i < px.size(); i += 4) s += px[i + 2];
        return s;
    }
};

// Width and height are optional so that a test can leave one out.
NativeOverlayOp rect(double x, double y, std::optional<double> w, std::optional<double> h, std::vector<double> rgba) {
    NativeOverlayOp op;
    op.k = "rect";
    op.x = x;
    op.y = y;
    op.w = w;
    op.h = h;
    op.rgba = std::move(rgba);
    return op;
}

// Alpha is not divided by 255: 2 is clamped to 1 and 0.5 stays. Exact comparison works for 128
// because the expected value comes from the same division.
TEST(ExportOverlayTest, Colours) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        std::vector<double> rgba;
        OverlayColor c;
    } rows[] = {
        {{255, 128, 0}, {1, 128 / 255.0, 0, 1}}, {{255, 0, 0, 2}, {1, 0, 0, 1}},
        {{300, -5, 0, 0.5}, {1, 0, 0, 0.5}},     {{}, {0, 0, 0, 1}},
        {{nan, 255, nan, nan}, {0, 1, 0, 1}},
    };
    for (const auto& r : rows) EXPECT_EQ(overlayColor(r.rgba), r.c);
}

TEST(ExportOverlayTest, TextAlignment) {
    EXPECT_DOUBLE_EQ(overlayTextStart(100, 40, std::string("center")), 80);
    EXPECT_DOUBLE_EQ(overlayTextStart(100, 40, std::string("right")), 60);
    // An unknown alignment falls back to x, as "left" does.
    EXPECT_DOUBLE_EQ(overlayTextStart(100, 40, std::string("justify")), 100);
    EXPECT_DOUBLE_EQ(overlayTextStart(100, 40, std::string("left")), 100);
    EXPECT_DOUBLE_EQ(overlayTextStart(100, 40, std::nullopt), 100);
}

// 100 × 50 units on 200 × 100 pixels double every coordinate. The blue rectangle therefore covers
// pixels 40 to 80 both ways.
TEST(ExportOverlayTest, RectsScaleToTheFrameAndSkipBadOnes) {
    Canvas c(200, 100);
    NativeOverlayDraw o{100, 50, {}};
    o.ops.push_back(rect(10, 10, 20, std::nullopt, {0, 255, 0})); // no h: skipped
    o.ops.push_back(rect(10, 10, 0, 20, {0, 255, 0}));            // w 0: skipped
    o.ops.push_back(rect(10, 10, 20, 20, {255, 0, 0}));           // drawn at 20,20 .. 60,60
    o.ops.push_back(rect(20, 20, 20, 20, {0, 0, 255, 1}));        // later covers earlier
    c.draw(o);
    // Inside the red rectangle only; red is the third byte.
    EXPECT_EQ(c.at(25, 25), (std::array<int, 4>{0, 0, 255, 255}));
    // Both rectangles cover this pixel, and the blue one was drawn last.
    EXPECT_EQ(c.at(55, 55), (std::array<int, 4>{255, 0, 0, 255}));
    // Without the scale the red rectangle would cover 10 to 30 and reach this pixel.
    EXPECT_EQ(c.at(15, 15), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(c.at(70, 30), (std::array<int, 4>{0, 0, 0, 255}));

    Canvas none(200, 100);
    // A width of 0 units must draw nothing rather than be divided by.
    NativeOverlayDraw zero{0, 50, {rect(0, 0, 100, 50, {255, 255, 255})}};
    none.draw(zero);
    EXPECT_EQ(none.ink(), 0);
}

TEST(ExportOverlayTest, LinesSolidAndDashed) {
    auto line = [](std::optional<std::vector<double>> dash) {
        NativeOverlayOp op;
        op.k = "line";
        op.x1 = 0;
        op.y1 = 10;
        op.x2 = 100;
        op.y2 = 10;
        op.width = 4;
        op.dash = std::move(dash);
        op.rgba = {255, 255, 255};
        return op;
    };
    // Reads row 10, which lies within the line's rows 8 to 11, and counts a pixel as drawn when it
    // is more than half lit.
    auto covered = [](const Canvas& c) {
        int n = 0;
        for (int x = 0; x < 100; ++x) n += c.at(x, 10)[2] > 128;
        return n;
    };
    Canvas solid(100, 20), zeros(100, 20), dashed(100, 20);
    solid.draw({100, 20, {line(std::nullopt)}});
    zeros.draw({100, 20, {line(std::vector<double>{0, 0})}});
    // Six whole periods of 16 give 48 pixels and the last 4 fall into the dash of 6, so about 52
    // are expected, within the tolerance below.
    dashed.draw({100, 20, {line(std::vector<double>{6, 0, 2})}});
    EXPECT_GE(covered(solid), 99);
    EXPECT_EQ(covered(zeros), covered(solid)); // only zeros: a solid line
    // 6 on, 0 off, 2 on, 6 off, 0 on, 2 off: 8 of every 16 pixels drawn.
    EXPECT_NEAR(covered(dashed), 50, 4);
    NativeOverlayOp thin = line(std::nullopt);
    // Qt draws a pen of width 0 as a hairline, so the empty canvas shows that the line was skipped
    // before reaching Qt.
    thin.width = 0;
    Canvas nothing(100, 20);
    nothing.draw({100, 20, {thin}});
    EXPECT_EQ(nothing.ink(), 0);
}

TEST(ExportOverlayTest, TextIsDrawnAtItsBaselineAndSemiboldFrom600) {
    auto text = [](std::int64_t weight, std::optional<std::string> align) {
        NativeOverlayOp op;
        op.k = "text";
        op.text = "TC 01:02:03:04";
        op.x = 100;
        op.y = 30;
        op.px = 20;
        op.weight = weight;
        op.mono = true;
        op.align = std::move(align);
        op.rgba = {255, 255, 255};
        return op;
    };
    // 599 and 600 sit on either side of the step to semibold, so the two drawings differ in weight
    // alone.
    Canvas regular(200, 40), bold(200, 40), right(200, 40);
    regular.draw({200, 40, {text(599, std::nullopt)}});
    bold.draw({200, 40, {text(600, std::nullopt)}});
    right.draw({200, 40, {text(600, std::string("right"))}});
    EXPECT_GT(regular.ink(), 0);
    EXPECT_GT(bold.ink(), regular.ink());
    // Left aligned: nothing left of x; right aligned: nothing right of it.
    long leftOfX = 0, rightOfX = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) {
            // The 2 pixels of slack around x = 100 allow for smoothed glyph edges.
            if (x < 98) leftOfX += bold.at(x, y)[2];
            if (x > 102) rightOfX += right.at(x, y)[2];
        }
    EXPECT_EQ(leftOfX, 0);
    EXPECT_EQ(rightOfX, 0);
    // Nothing below the baseline but descenders: the digits sit on it.
    long below = 0;
    // The baseline is at 30; rows from 35 on leave some slack, and the text has no letters with
    // descenders.
    for (int y = 35; y < 40; ++y)
        for (int x = 0; x < 200; ++x) below += bold.at(x, y)[2];
    EXPECT_EQ(below, 0);
}

} // namespace
} // namespace tarn::previs

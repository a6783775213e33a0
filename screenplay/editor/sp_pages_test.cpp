/*
 * Checks the page arithmetic against worked numbers: format sizes and pitch, the bands between
 * pages, and the labels of one page. The band cases cover known pages, a fractional bottom, no
 * pages at all and a scaled format. The label case calls one page view repeatedly, so each step
 * depends on the key and labels left by the one before.
 */
#include "editor/sp_pages.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(SPPages, FormatsAndPitch) {
    EXPECT_DOUBLE_EQ(spPageWidthPoints(SPPageFormat::a4), 793.92);
    EXPECT_DOUBLE_EQ(spPageHeightPoints(SPPageFormat::a4), 1122.24);
    EXPECT_EQ(spPageFormatInfo(SPPageFormat::a4).rowsPerPage, 58);
    EXPECT_DOUBLE_EQ(spPageWidthPoints(SPPageFormat::letter), 816);
    EXPECT_DOUBLE_EQ(spPageHeightPoints(SPPageFormat::letter), 1056);
    EXPECT_EQ(spPageFormatInfo(SPPageFormat::letter).rowsPerPage, 54);
    EXPECT_DOUBLE_EQ(spPagePitch(SPPageFormat::a4, 1), 1138.24);
    // Only the page is scaled, not the gap: 1056 × 0.5 + 16.
    EXPECT_DOUBLE_EQ(spPagePitch(SPPageFormat::letter, 0.5), 544);
}

void expectRect(const SPRect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x, x, 1e-9);
    EXPECT_NEAR(r.y, y, 1e-9);
    EXPECT_NEAR(r.width, w, 1e-9);
    EXPECT_NEAR(r.height, h, 1e-9);
}

TEST(SPPages, BandRectangles) {
    std::vector<SPPageInfo> pages(2);
    pages[0] = SPPageInfo{1, 0, 50, {}, {}, {}};
    pages[1] = SPPageInfo{2, 2, 57, {}, {}, {}};
    auto rects = spPageBandRects(pages, SPPageFormat::a4, 1);
    ASSERT_EQ(rects.size(), 4u) << "two known pages, then three virtual ones";
    // Rows 0 to 50 end at 51 × 16 = 816. The band runs to row 2 of the next page, 1138.24 + 32 =
    // 1170.24, which leaves 353.24 after the half points.
    expectRect(rects[0], -4, 816.5, 801.92, 353.24);
    expectRect(rects[1], -4, 2066.74, 801.92, 2276.48 - 2066.24 - 1);

    // An explicit bottom replaces the last row and is itself the end: 49.5 × 16 = 792.
    pages[0].bottom = 49.5;
    EXPECT_NEAR(spPageBandRects(pages, SPPageFormat::a4, 1)[0].y, 792.5, 1e-9);

    const auto empty = spPageBandRects({}, SPPageFormat::a4, 1);
    ASSERT_EQ(empty.size(), 3u);
    // Without known pages every page counts as full, so a band starts 58 × 16 = 928 below each
    // page's top.
    const double tops[] = {928, 2066.24, 3204.48};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(empty[i].y, tops[i] + 0.5, 1e-9);
        EXPECT_NEAR(empty[i].height, 1138.24 * (i + 1) - tops[i] - 1, 1e-9);
    }
    // Letter at scale 0.5: 54 rows of 8 points, pitch 544.
    const auto letter = spPageBandRects({}, SPPageFormat::letter, 0.5);
    expectRect(letter[0], -4, 432.5, 416, 544 - 432 - 1);
}

TEST(SPPages, PageViewLabels) {
    SPPageView page;
    page.frame = SPRect{0, 0, 793.92, 1122.24};
    EXPECT_TRUE(page.configure(1, {}, SPPageFormat::a4, 1));
    EXPECT_TRUE(page.number.hidden);
    EXPECT_FALSE(page.configure(1, {}, SPPageFormat::a4, 1)) << "same key: nothing redrawn";

    const std::vector<SPPageDeco> decos{SPPageDeco{3, 1.5, "(POKRAČ.)", {}}, SPPageDeco{3, 6, "x", 3.5}};
    EXPECT_TRUE(page.configure(5, decos, SPPageFormat::a4, 1));
    EXPECT_FALSE(page.number.hidden);
    EXPECT_EQ(page.number.text, "5.");
    // The number's box ends 7.5 inches from the left edge, at 720.
    expectRect(page.number.frame, 7.5 * 96 - 0.8 * 96, 48, 0.8 * 96, 16);
    ASSERT_EQ(page.decos.size(), 2u);
    expectRect(page.decos[0].frame, 144, 3 * 16 + 96, 793.92 - 144, 16);
    EXPECT_NEAR(page.decos[1].frame.y - page.decos[0].frame.y, 8, 1e-9) << "rowF 3.5 is half a row lower";

    // Dropping a decoration changes the key, so the labels are updated.
    EXPECT_TRUE(page.configure(5, {decos[0]}, SPPageFormat::a4, 1));
    ASSERT_EQ(page.decos.size(), 2u) << "surplus labels stay";
    EXPECT_TRUE(page.decos[1].hidden);
}

} // namespace
} // namespace tarn

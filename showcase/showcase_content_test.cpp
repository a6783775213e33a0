/*
 * Checks the showcase's arithmetic against worked numbers and drives the carousel through its
 * timer, taps and list changes. No window or clock is needed: the carousel is handed the time in
 * seconds with each call, so a test can jump straight to the moment it wants to see. The steps
 * within one carousel test build on each other, since index, slide start and deadline carry over
 * from call to call.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "showcase/showcase_carousel.h"
#include "showcase/showcase_content.h"

namespace tarn::showcase {
namespace {

TEST(ShowcaseContent, HexColoursAndPalettes) {
    // Written as a float division like the parser's own, so the exact comparison holds.
    const ShowcaseColor orange{1, 128 / 255.0f, 0};
    for (const char* t : {"#FF8000", "ff8000", " \t#ff8000 ", "##FF8000", "FF#8000"})
        EXPECT_EQ(showcaseHexColor(t), orange) << t;
    const ShowcaseColor green{0, 1, 0};
    for (const char* t : {"#00ff00", "00FF00", "##00ff00"}) EXPECT_EQ(showcaseHexColor(t), green) << t;
    // Only blanks and tabs are trimmed, so the newline stays and makes seven characters, as does
    // the blank inside "00 ff00". "+12345" and "GG0000" have the right length and fail on a
    // character that is no hex digit.
    for (const char* t : {"#0f0", "12345", "1234567", "GG0000", "", "#", "\n#00ff00", "00 ff00", "+12345"})
        EXPECT_FALSE(showcaseHexColor(t)) << t;

    // The second piece keeps its leading blank and still parses. "bad" consists of hex digits but
    // has only three, and the double comma leaves an empty piece.
    const auto p = showcasePaletteFromText("#FF0000, #00FF00,bad,,#0000FF");
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], (ShowcaseColor{1, 0, 0}));
    EXPECT_EQ(p[1], green);
    EXPECT_EQ(p[2], (ShowcaseColor{0, 0, 1}));
    for (const char* t : {"", ",,", "bad", ",#12,"}) EXPECT_TRUE(showcasePaletteFromText(t).empty()) << t;
    EXPECT_EQ(showcasePaletteFromText(",#FF0000,").size(), 1u);
}

TEST(ShowcaseContent, CoverMeshGoldenPoints) {
    struct Golden {
        double seed;
        float top, left, cx, cy, right, bottom;
    };
    // The columns are seed, top, left, centre x, centre y, right, bottom, which is not the order
    // of the mesh points. For seed 0 the top value is 0.5 + 0.3 · sin(0.4) = 0.6168.
    for (const Golden& g : {Golden{0, 0.6168f, 0.7674f, 0.6694f, 0.7728f, 0.5423f, 0.7728f},
                            Golden{12.4, 0.2511f, 0.2017f, 0.2001f, 0.5539f, 0.6658f, 0.3040f},
                            Golden{47.1, 0.7771f, 0.6380f, 0.3736f, 0.5319f, 0.2256f, 0.5428f}}) {
        const auto pts = coverMeshPoints(g.seed);
        const std::array<CoverPoint, 9> want{
            {{0, 0}, {g.top, 0}, {1, 0}, {0, g.left}, {g.cx, g.cy}, {1, g.right}, {0, 1}, {g.bottom, 1}, {1, 1}}};
        for (std::size_t i = 0; i < 9; ++i) {
            // The table is rounded to four decimals, so half a unit of the last one is allowed.
            EXPECT_NEAR(pts[i].x, want[i].x, 5e-5) << "seed " << g.seed << " point " << i;
            EXPECT_NEAR(pts[i].y, want[i].y, 5e-5) << "seed " << g.seed << " point " << i;
        }
        EXPECT_EQ(coverMeshPoints(g.seed), pts);
    }
    // The float steps exactly: sine in double, the rest in float.
    const float s = static_cast<float>(std::sin(0.55 * 0.6 * 63.2 + 0.6));
    // Point 4 is the centre, whose x uses factor 0.55 and phase 0.6. The comparison is exact, so a
    // change in where the value is narrowed to float can show here even when the golden points
    // still pass.
    EXPECT_EQ(coverMeshPoints(63.2)[4].x, 0.5f + 0.3f * s);
    for (double seed = -50; seed < 200; seed += 3.7)
        for (const auto& p : coverMeshPoints(seed))
            for (float v : {p.x, p.y}) {
                // Fixed at an edge, or moving within 0.5 ± 0.3.
                if (v != 0 && v != 1) {
                    // The small extra allows for float rounding when the sine is close to 1 or -1.
                    EXPECT_LE(std::abs(v - 0.5f), 0.3f + 1e-6f) << seed;
                }
            }
}

TEST(ShowcaseContent, DesignSizes) {
    // The rows from "kalendar" on have no size of their own and expect the fallback: three known
    // slides, the empty id, a capitalised one and an unknown one.
    const struct {
        const char* id;
        double w, h;
    } rows[] = {{"smeny", 460, 340},    {"ukoly", 350, 230},  {"meetingy", 360, 340},    {"organizace", 360, 300},
                {"soubory", 360, 280},  {"lokace", 360, 260}, {"schvalovani", 360, 400}, {"storyboard", 370, 290},
                {"kalendar", 360, 320}, {"chaty", 360, 320},  {"ai", 360, 320},          {"", 360, 320},
                {"Smeny", 360, 320},    {"neznámý", 360, 320}};
    for (const auto& r : rows) {
        EXPECT_EQ(showcaseDesignSize(r.id, false), (DesignSize{r.w, r.h})) << r.id;
        // In landscape the id is not looked at, so even the unknown ones get the one shared size.
        EXPECT_EQ(showcaseDesignSize(r.id, true), (DesignSize{600, 440})) << r.id;
    }
    EXPECT_TRUE(showcaseKnowsSlide("storyboard"));
    EXPECT_FALSE(showcaseKnowsSlide("Smeny"));
    EXPECT_FALSE(showcaseKnowsSlide(""));
}

TEST(ShowcaseContent, GeometryOfThePieces) {
    // 210 · 1.25 is 262.5, a half that goes up.
    EXPECT_DOUBLE_EQ(shiftCardHeight(210), 263);
    EXPECT_DOUBLE_EQ(shiftCardHeight(2), 3) << "2.5 rounds away from zero";
    EXPECT_DOUBLE_EQ(miniCoverHeight(40), 22.5);
    EXPECT_NEAR(orgLogoRadius(20), 4.474, 1e-9);
    EXPECT_NEAR(orgLogoLetterSize(20), 8.4, 1e-9);
    EXPECT_NEAR(iconTileRadius(22), 4.9214, 1e-9);
    EXPECT_DOUBLE_EQ(symbolIconGlyphSize(22), 11);
    EXPECT_NEAR(avatarStackWidth(3, 22), 52.8, 1e-9);
    EXPECT_DOUBLE_EQ(avatarStackWidth(1, 26), 26);
    EXPECT_DOUBLE_EQ(avatarStackWidth(0, 26), 0);

    // The calendar: 312 inner width, columns of 54.4, boxes by the table.
    EXPECT_NEAR(calendarColumnWidth(312), 54.4, 1e-9);
    // Each height is hours · 34 - 2, so 4.5 hours give 151; each top is (start - 8) · 34, so 9.5
    // gives 51.
    const double heights[] = {49, 168, 32, 66, 151};
    const double tops[] = {34, 0, 102, 51, 0};
    for (std::size_t i = 0; i < 5; ++i) {
        const CalendarBox b = calendarEventBox(calendarEvents()[i], 312, 34, 8);
        EXPECT_NEAR(b.width, 51.4, 1e-9) << i;
        EXPECT_NEAR(b.height, heights[i], 1e-9) << i;
        EXPECT_NEAR(b.y, tops[i], 1e-9) << i;
        EXPECT_NEAR(b.x, 40 + calendarEvents()[i].day * 54.4 + 1.5, 1e-9) << i;
    }

    // Rings: the trim, clamped, and the check from a full ring on.
    EXPECT_DOUBLE_EQ(taskRingSweepDegrees(0.75), 270);
    EXPECT_DOUBLE_EQ(taskRingSweepDegrees(0.25), 90);
    EXPECT_DOUBLE_EQ(taskRingSweepDegrees(1.5), 360);
    EXPECT_DOUBLE_EQ(taskRingSweepDegrees(-1), 0);
    EXPECT_DOUBLE_EQ(taskRingSweepDegrees(std::nan("")), 0);
    EXPECT_TRUE(taskRingShowsCheck(1.0));
    // The check has no tolerance: a ring that looks full at 0.999 still goes without it.
    EXPECT_FALSE(taskRingShowsCheck(0.999));

    // The folder glyph of 70.
    const FolderGlyphGeometry f = folderGlyphGeometry(70);
    EXPECT_NEAR(f.frameHeight, 54.6, 1e-9);
    EXPECT_NEAR(f.tabWidth, 29.4, 1e-9);
    EXPECT_NEAR(f.tabHeight, 11.2, 1e-9);
    EXPECT_NEAR(f.tabRadius, 5.6, 1e-9);
    EXPECT_NEAR(f.bodyHeight, 47.6, 1e-9);
    EXPECT_NEAR(f.bodyRadius, 7, 1e-9);
    EXPECT_NEAR(f.bodyTop, 7, 1e-9);
    EXPECT_NEAR(f.bodyTop + f.bodyHeight, f.frameHeight, 1e-9) << "the body ends at the frame's bottom";
    EXPECT_DOUBLE_EQ(folderTopWhite(true), 1.0);
    EXPECT_DOUBLE_EQ(folderTopWhite(false), 0.13);
    EXPECT_DOUBLE_EQ(folderBottomWhite(true), 0.53);
    EXPECT_DOUBLE_EQ(folderBottomWhite(false), 0.5);

    EXPECT_EQ(locationCardCount(false), 2);
    EXPECT_EQ(locationCardCount(true), 4);
    // The height is 4/3 of the width, so these cards stand upright.
    EXPECT_NEAR(locationCardWidth(false) * 4 / 3, 213.333, 1e-3);
    EXPECT_NEAR(locationCardWidth(true) * 4 / 3, 181.333, 1e-3);
}

TEST(ShowcaseCarousel, AdvanceWrapsAndTapsPickTheDirection) {
    ShowcaseCarousel c;
    c.start(0, 3);
    // The first argument is the step and the second the time; one step back from 0 of three slides
    // lands on 2.
    c.advance(-1, 1);
    EXPECT_EQ(c.index(), 2);
    c.advance(+1, 2);
    EXPECT_EQ(c.index(), 0);
    EXPECT_DOUBLE_EQ(c.slideStart(), 2);
    // Three slides at 0: W/3 − 1 goes back to 2, exactly W/3 forward to 1.
    const double W = 300;
    // The three boundary taps in turn: x = 99 goes back from 0 to 2 and again to 1, then x = 100
    // goes forward to 2.
    c.tap(W / 3 - 1, W, 3);
    EXPECT_EQ(c.index(), 2);
    c.tap(W / 3 - 1, W, 4);
    EXPECT_EQ(c.index(), 1);
    c.tap(W / 3, W, 5);
    EXPECT_EQ(c.index(), 2);
    c.tap(W - 1, W, 6);
    EXPECT_EQ(c.index(), 0);
    EXPECT_DOUBLE_EQ(c.slideStart(), 6) << "a tap restarts the slide's time";
    EXPECT_EQ(c.previousIndex(), 2);
}

TEST(ShowcaseCarousel, TimerRunsFiveSecondsPerSlide) {
    ShowcaseCarousel c;
    c.start(10, 3);
    // The run ends at start + 5, and the deadline itself counts: 14.99 is too early, 15 advances.
    EXPECT_FALSE(c.tick(14.99));
    EXPECT_EQ(c.index(), 0);
    EXPECT_TRUE(c.tick(15));
    EXPECT_EQ(c.index(), 1);
    EXPECT_DOUBLE_EQ(c.slideStart(), 15);
    EXPECT_EQ(c.deadline(), 20.0);
    // A tap changes the index: the timer starts anew from the tap.
    c.tap(250, 300, 17);
    EXPECT_EQ(c.index(), 2);
    EXPECT_EQ(c.deadline(), 22.0);
    // 21 is past the old deadline of 20, so this fails if the tap leaves the former timer running.
    EXPECT_FALSE(c.tick(21));
    EXPECT_TRUE(c.tick(22));
    EXPECT_EQ(c.index(), 0) << "wraps after the last";
}

TEST(ShowcaseCarousel, EmptyOneSlideAndLateLists) {
    // Empty: nothing moves, and the first expiry ends the timer.
    ShowcaseCarousel empty;
    empty.start(0, 0);
    empty.tap(10, 300, 1);
    EXPECT_EQ(empty.index(), 0);
    // The deadline has come, but with no slide to show tick reports no change and leaves no new
    // deadline.
    EXPECT_FALSE(empty.tick(5));
    EXPECT_FALSE(empty.deadline());
    EXPECT_FALSE(empty.hasCurrent());

    // A list arriving after that restarts the timer and the slide's time.
    empty.slidesChanged(3, 12);
    EXPECT_TRUE(empty.hasCurrent());
    EXPECT_DOUBLE_EQ(empty.slideStart(), 12);
    EXPECT_EQ(empty.deadline(), 17.0);
    EXPECT_TRUE(empty.tick(17));
    EXPECT_EQ(empty.index(), 1);

    // A list within the first five seconds: the first run advances it.
    ShowcaseCarousel early;
    early.start(0, 0);
    early.slidesChanged(2, 2);
    EXPECT_TRUE(early.tick(7));
    EXPECT_EQ(early.index(), 1);

    // One slide: the expiry restarts the fill but no further run.
    ShowcaseCarousel one;
    one.start(0, 1);
    // A true result does not mean that the index moved: with one slide it stays 0 and only the
    // slide's start becomes 5.
    EXPECT_TRUE(one.tick(5));
    EXPECT_EQ(one.index(), 0);
    EXPECT_DOUBLE_EQ(one.slideStart(), 5);
    EXPECT_FALSE(one.deadline());
    one.tap(250, 300, 8);
    EXPECT_DOUBLE_EQ(one.slideStart(), 8);
    EXPECT_EQ(one.index(), 0);
}

TEST(ShowcaseCarousel, ShrinkingListResetsTheIndex) {
    ShowcaseCarousel c;
    c.start(0, 5);
    // Four steps reach index 4, which a list of three no longer has.
    for (int i = 0; i < 4; ++i) c.advance(+1, 1);
    ASSERT_EQ(c.index(), 4);
    c.slidesChanged(3, 3);
    EXPECT_EQ(c.index(), 0);
    EXPECT_DOUBLE_EQ(c.slideStart(), 3) << "the fill starts anew with the timer";
    EXPECT_EQ(c.deadline(), 8.0) << "the timer starts anew";
    EXPECT_EQ(c.previousIndex(), -1) << "no cross-fade";
    // Same length: nothing changes.
    c.advance(+1, 4);
    c.slidesChanged(3, 5);
    EXPECT_EQ(c.index(), 1);
    // Still 4 + 5, counted from the advance; the equal-length list at 5 did not touch the timer.
    EXPECT_EQ(c.deadline(), 9.0);
    // Growing keeps the index.
    c.slidesChanged(6, 6);
    EXPECT_EQ(c.index(), 1);
}

// Back on screen after the slide's time ran out: the dot fills from its start again.
TEST(ShowcaseCarousel, ResumingRestartsTheTimerAndTheFill) {
    ShowcaseCarousel c;
    c.start(0, 3);
    c.pause();
    c.resume(30);
    EXPECT_EQ(c.deadline(), 35.0);
    // Measured from the resume at 30, 2.5 seconds are half a run and fill half the dot. Measured
    // from the start at 0 the dot would be full.
    EXPECT_DOUBLE_EQ(progressFillWidth(32.5 - c.slideStart()), kCurrentDotWidth / 2);
    EXPECT_EQ(c.index(), 0);
}

TEST(ShowcaseCarousel, ProgressFillDotsAndScale) {
    EXPECT_DOUBLE_EQ(progressFillWidth(0), 6);
    // One second of five would be 24 / 5 = 4.8, below the minimum of 6, so the minimum shows.
    EXPECT_DOUBLE_EQ(progressFillWidth(1), 6);
    EXPECT_DOUBLE_EQ(progressFillWidth(2.5), 12);
    EXPECT_DOUBLE_EQ(progressFillWidth(5), 24);
    EXPECT_DOUBLE_EQ(progressFillWidth(60), 24);
    EXPECT_DOUBLE_EQ(progressFillWidth(-3), 6) << "a start in the future shows the minimum";
    EXPECT_DOUBLE_EQ(dotWidth(1, 1), 24);
    EXPECT_DOUBLE_EQ(dotWidth(0, 1), 6);
    EXPECT_DOUBLE_EQ(dotOpacity(0, 1), 0.55);
    EXPECT_DOUBLE_EQ(dotOpacity(1, 1), 0.22);
    EXPECT_DOUBLE_EQ(dotOpacity(2, 1), 0.22);
    // One current dot of 24, two others of 6 and two gaps of 6 make 48.
    EXPECT_DOUBLE_EQ(dotsRowWidth(3), 24 + 6 + 6 + 2 * 6);
    EXPECT_DOUBLE_EQ(dotsRowWidth(0), 0);
    EXPECT_DOUBLE_EQ(slideScale(1000, 1000, 600, 440), 1) << "never enlarged";
    EXPECT_DOUBLE_EQ(slideScale(300, 1000, 600, 440), 0.5);
    // With no height the scale stops at 0.1 instead of falling to 0.
    EXPECT_DOUBLE_EQ(slideScale(600, 0, 600, 440), 0.1);
    // The smaller ratio decides: the width alone would allow 1, the height only 220 / 440.
    EXPECT_DOUBLE_EQ(slideScale(600, 220, 600, 440), 0.5);
}

} // namespace
} // namespace tarn::showcase

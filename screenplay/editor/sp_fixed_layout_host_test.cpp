// The deterministic layout host: monospace lines, line heights and bands.
#include "editor/sp_editor_test_util.h"

namespace tarn {
namespace {

// An empty subclass that gives these tests their own suite name while using the shared fixture
// unchanged.
class SPFixedLayout : public sptest::EditorFixture {};

TEST_F(SPFixedLayout, LinesFollowTheParagraphStyles) {
    // At scale 1: 12-point type is 16 points high and advances 9.6 points
    // (ten characters an inch); action text runs from 1.5 to 7.5 inches.
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT"},{"id":"a1","type":"action","text":"jedna\ndvě"}])", "1");
    const auto& lines = host->lines();
    // An assertion that stops the test, because the checks below index the lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_DOUBLE_EQ(lines[0].height, 16);
    EXPECT_DOUBLE_EQ(lines[0].advance, 9.6);
    EXPECT_DOUBLE_EQ(lines[0].x, 1.5 * 96);
    EXPECT_DOUBLE_EQ(lines[1].y, 32) << "one line of space before the action";
    EXPECT_EQ(lines[1].length, 5) << "the line break inside the element ends the line";
    EXPECT_DOUBLE_EQ(lines[2].y, 48);

    const SPInsets inset = host->containerInsets();
    // The heading takes offsets 0 to 7 and its break 8, so the action starts at 9 and offset 11 is
    // column 2 of its first line. The inner break at 14 puts the third line's start at 15, hence
    // column 3 is offset 18 below.
    EXPECT_EQ(host->caretRect(11), (SPRect{inset.left + 1.5 * 96 + 2 * 9.6, inset.top + 32, 2, 16}));
    EXPECT_EQ(host->lineTop(16), inset.top + 48);
    EXPECT_EQ(host->closestPosition({inset.left + 1.5 * 96 + 3 * 9.6, inset.top + 50}), 18);
}

// Each paragraph is 60 letters, a space and 40 letters, so it wraps once, and 80 of them are
// enough to reach several page gaps.
TEST_F(SPFixedLayout, LongParagraphsWrapAtWordsAndLinesSkipTheBands) {
    std::string doc = "[";
    for (int i = 0; i < 80; ++i)
        doc += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(i) + R"(","text":")" + std::string(60, 'x') +
               " " + std::string(40, 'y') + R"("})";
    load(doc + "]", "1");
    const auto& lines = host->lines();
    EXPECT_EQ(lines[0].length, 61) << "sixty characters a line, the space after them hangs";
    EXPECT_EQ(lines[1].length, 40);
    ASSERT_EQ(host->exclusions.size(), 3u);
    std::size_t afterBand = 0;
    for (const auto& line : lines) {
        // Strict comparisons, so a line may touch a band's edge without counting as an overlap.
        for (const SPRect& band : host->exclusions)
            EXPECT_FALSE(line.y < band.maxY() && line.y + line.height > band.minY()) << "a line at " << line.y;
        // Exact equality works because a pushed line is given the band's bottom itself as its
        // position.
        if (line.y == host->exclusions[0].maxY()) ++afterBand;
    }
    EXPECT_EQ(afterBand, 1u) << "the next line starts right below the first band";
}

} // namespace
} // namespace tarn

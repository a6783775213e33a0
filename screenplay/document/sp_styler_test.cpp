/*
 * Checks how SPStyler turns an element's type, alignment and marks into paragraph styles and run
 * attributes. The expected numbers are worked out by hand: 96 units to the inch and a 16-unit line
 * for 12 point text at scale 1, both multiplied by the scale. Some tests change the styler's
 * public fields between calls, so an expectation depends on the mode and maps set just before it.
 * The last test starts from a built document, because refreshing paragraph styles works on text
 * that already carries attributes.
 */
#include "document/sp_styler.h"

#include <gtest/gtest.h>

#include "document/sp_build.h"
#include "document/sp_palette.h"
#include "document/sp_test_util.h"
#include "text/standard_attributes.h"

namespace tarn {
namespace {

using text::AttrDict;
using text::ParagraphStyle;
using text::TextAlignment;

// The default id is in none of the styler's maps, so a paragraph made without an id gets neither
// page-top nor dual-column treatment.
SPParaMeta meta(SPElementType type, std::string id = "p") {
    SPParaMeta m;
    m.id = std::move(id);
    m.type = type;
    return m;
}

SPStyler pages(double scale) {
    SPStyler s;
    s.scale = scale;
    return s;
}

TEST(SPStyler, PageViewNumbers) {
    struct Case {
        double scale;
        SPElementType type;
        double line, head, tail, before;
    };
    // Indents are inches times 96: action starts at 1.5 × 96 = 144 and ends at 7.5 × 96 + 0.25 =
    // 720.25. The quarter unit is added after scaling, so at 0.5 the tail is 360 + 0.25, not
    // 360.125.
    const Case cases[] = {
        {1, SPElementType::action, 16, 144, 720.25, 16},
        {0.5, SPElementType::action, 8, 72, 360.25, 8},
        {1, SPElementType::character, 16, 3.7 * 96, 720.25, 16},
        {1, SPElementType::parenthetical, 16, 3.1 * 96, 5.6 * 96 + 0.25, 0},
        {1, SPElementType::dialogue, 16, 240, 576.25, 0},
        {1, SPElementType::transition, 16, 528, 720.25, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawName(c.type)) + " at " + std::to_string(c.scale));
        const ParagraphStyle p = pages(c.scale).paragraphStyle(meta(c.type), 12);
        EXPECT_DOUBLE_EQ(p.minimumLineHeight, c.line);
        EXPECT_DOUBLE_EQ(p.maximumLineHeight, c.line);
        EXPECT_DOUBLE_EQ(p.headIndent, c.head);
        EXPECT_DOUBLE_EQ(p.firstLineHeadIndent, c.head);
        EXPECT_DOUBLE_EQ(p.tailIndent, c.tail);
        EXPECT_DOUBLE_EQ(p.paragraphSpacingBefore, c.before);
        EXPECT_EQ(p.paragraphSpacing, 0);
        EXPECT_EQ(p.hyphenationFactor, 0);
        EXPECT_EQ(p.lineBreakMode, text::LineBreakMode::byWordWrapping);
    }
}

TEST(SPStyler, ScreenViewNumbers) {
    SPStyler s;
    // The line is the screen font size times 1.25: 17 gives 21.25, which rounds down to 21.
    s.mode = SPViewMode::screen; // width 360, font size 17
    EXPECT_EQ(s.lineUnit(), 21);
    EXPECT_EQ(s.baseSize(), 17);
    const ParagraphStyle character = s.paragraphStyle(meta(SPElementType::character), 12);
    EXPECT_DOUBLE_EQ(character.headIndent, 132);
    // The tail is the full view width, without the quarter unit that page tails get.
    EXPECT_DOUBLE_EQ(character.tailIndent, 360);
    EXPECT_DOUBLE_EQ(character.minimumLineHeight, 21);
    EXPECT_DOUBLE_EQ(s.paragraphStyle(meta(SPElementType::action), 12).paragraphSpacingBefore, 21);
    EXPECT_DOUBLE_EQ(s.paragraphStyle(meta(SPElementType::dialogue), 12).headIndent, 60);
    s.screenFontSize = 18; // 22.5 rounds away from zero
    EXPECT_EQ(s.lineUnit(), 23);
}

TEST(SPStyler, PageTopsAlignmentAndDualColumns) {
    SPStyler s = pages(1);
    // A paragraph that opens a page drops its space before, so its first line starts at the top.
    // The screen view has no page tops, and there the same id keeps its 21.
    s.pageTopIds = {"top"};
    EXPECT_EQ(s.paragraphStyle(meta(SPElementType::action, "top"), 12).paragraphSpacingBefore, 0);
    s.mode = SPViewMode::screen;
    EXPECT_EQ(s.paragraphStyle(meta(SPElementType::action, "top"), 12).paragraphSpacingBefore, 21);
    s.mode = SPViewMode::pages;

    SPParaMeta tr = meta(SPElementType::transition);
    EXPECT_EQ(s.paragraphStyle(tr, 12).alignment, TextAlignment::right);
    // An alignment stored on the element beats the default of its type, which is right for
    // transitions and left for scenes.
    tr.align = SPAlign::left;
    EXPECT_EQ(s.paragraphStyle(tr, 12).alignment, TextAlignment::left);
    EXPECT_EQ(s.paragraphStyle(meta(SPElementType::scene), 12).alignment, TextAlignment::left);

    // Dual sides move character and dialogue into narrower columns: right dialogue runs from 4.5
    // to 7.25 inches. Action ignores its side, and the screen view ignores the whole map.
    s.dualSides = {{"r", SPDualSide::right}, {"l", SPDualSide::left}};
    const ParagraphStyle right = s.paragraphStyle(meta(SPElementType::dialogue, "r"), 12);
    EXPECT_DOUBLE_EQ(right.headIndent, 4.5 * 96);
    EXPECT_DOUBLE_EQ(right.tailIndent, 7.25 * 96 + 0.25);
    EXPECT_DOUBLE_EQ(s.paragraphStyle(meta(SPElementType::character, "l"), 12).headIndent, 2.5 * 96);
    EXPECT_DOUBLE_EQ(s.paragraphStyle(meta(SPElementType::action, "l"), 12).headIndent, 144); // keeps its own
    s.mode = SPViewMode::screen;
    EXPECT_DOUBLE_EQ(s.paragraphStyle(meta(SPElementType::dialogue, "r"), 12).headIndent, 60);
}

TEST(SPStyler, RunAttributes) {
    const SPStyler s = pages(1);
    SPMark mark;
    mark.size = 24;
    mark.color = "#0040dd";
    // The font follows the mark, 24 / 12 × 16 = 32, while the paragraph style stays at the 12
    // point line. A single run cannot tell the largest size in its paragraph;
    // refreshTextParagraphStyles settles that later.
    const AttrDict onText = s.attributes(meta(SPElementType::text), mark, std::nullopt);
    EXPECT_DOUBLE_EQ(onText.font(text::kFontKey())->size, 32);                                  // 2 × B
    EXPECT_DOUBLE_EQ(onText.paragraphStyle(text::kParagraphStyleKey())->minimumLineHeight, 16); // for 12
    EXPECT_EQ(*onText.color(text::kForegroundColorKey()), text::Color::rgb8(0x00, 0x40, 0xDD));
    // Size and colour marks take effect in text paragraphs; the same mark on action gives the
    // plain size and the default ink.
    const AttrDict onAction = s.attributes(meta(SPElementType::action), mark, std::nullopt);
    EXPECT_DOUBLE_EQ(onAction.font(text::kFontKey())->size, 16);
    EXPECT_EQ(*onAction.color(text::kForegroundColorKey()), spDefaultInk(false));
    // Dark ink changes what is drawn, not what is stored: the mark still says #0040dd and comes
    // out as #409CFF.
    SPStyler dark = s;
    dark.darkInk = true;
    EXPECT_EQ(*dark.attributes(meta(SPElementType::text), mark, std::nullopt).color(text::kForegroundColorKey()),
              text::Color::rgb8(0x40, 0x9C, 0xFF));
    EXPECT_EQ(*dark.attributes(meta(SPElementType::action), SPMark{}, std::nullopt).color(text::kForegroundColorKey()),
              text::Color::white(0.92));
}

TEST(SPStyler, UnderlinesHighlightsAndNotes) {
    SPStyler s = pages(1);
    s.noteColors = {{"blue-note", "blue"}, {"odd-note", "mauve"}};
    SPMark mark;
    mark.hl = "yellow";
    mark.u = true;
    mark.x = true;
    const auto yellow = *spHighlightColor(std::string_view("yellow"));
    const auto blue = *spHighlightColor(std::string_view("blue"));

    // Where a note and marks meet, the note owns the underline, thick and blue, even though the
    // mark asks for one too. The highlight owns the background, and the strikethrough is
    // independent of both.
    const AttrDict both = s.attributes(meta(SPElementType::action), mark, "blue-note");
    EXPECT_EQ(both.integer(text::kUnderlineStyleKey()), static_cast<int>(text::LineStyle::thick));
    EXPECT_EQ(*both.color(text::kUnderlineColorKey()), blue);
    EXPECT_EQ(*both.color(text::kBackgroundColorKey()), yellow.withAlpha(0.38));
    EXPECT_EQ(both.integer(text::kStrikethroughStyleKey()), static_cast<int>(text::LineStyle::single));

    // A note id missing from noteColors falls back to yellow. Without a highlight the note tints
    // the background itself, at 0.16 instead of the highlight's 0.38.
    const AttrDict noteOnly = s.attributes(meta(SPElementType::action), SPMark{}, "unknown-id");
    EXPECT_EQ(*noteOnly.color(text::kUnderlineColorKey()), yellow);
    EXPECT_EQ(*noteOnly.color(text::kBackgroundColorKey()), yellow.withAlpha(0.16));

    // A listed note whose colour is not in the palette gets no fallback and draws nothing, unlike
    // an unlisted id.
    const AttrDict odd = s.attributes(meta(SPElementType::action), SPMark{}, "odd-note");
    EXPECT_FALSE(odd.has(text::kUnderlineStyleKey()));
    EXPECT_FALSE(odd.has(text::kBackgroundColorKey()));
    EXPECT_EQ(*odd.string(spKeys().note), "odd-note"); // still tagged
}

TEST(SPStyler, TypingAttributes) {
    const SPStyler s = pages(1);
    SPMark ten;
    ten.size = 10;
    // The last argument sets the line here: 12 keeps it at 16 although the typing mark asks for
    // 10, and 24 gives 32 although the mark has no size. Typing small text therefore does not
    // shrink the paragraph's line.
    const AttrDict keep = s.typingAttributes(meta(SPElementType::text), ten, 12);
    EXPECT_DOUBLE_EQ(keep.paragraphStyle(text::kParagraphStyleKey())->minimumLineHeight, 16);
    const AttrDict larger = s.typingAttributes(meta(SPElementType::text), SPMark{}, 24);
    EXPECT_DOUBLE_EQ(larger.paragraphStyle(text::kParagraphStyleKey())->minimumLineHeight, 32);
    SPMark big;
    big.size = 30;
    EXPECT_DOUBLE_EQ(s.typingAttributes(meta(SPElementType::action), big, 12)
                         .paragraphStyle(text::kParagraphStyleKey())
                         ->minimumLineHeight,
                     16);
}

// "big and small" takes 0..13 with its line feed at 13, so "plain" starts at 14. The largest size
// in a text paragraph, 24 on "big", must raise the line of the whole paragraph from 16 to 32.
TEST(SPStyler, RefreshTextParagraphStyles) {
    const SPStyler s = pages(1);
    SPNotesDictionary notes;
    auto built = spAttributedDocument(
        {sptest::el(R"({"id":"t","type":"text","text":"big and small","spans":[{"s":0,"e":3,"size":24}]})"),
         sptest::el(R"({"id":"a","type":"action","text":"plain","spans":[{"s":0,"e":3,"size":24}]})")},
        notes, s);
    text::AttributedString& st = built.text;
    auto lineHeightAt = [&](std::int64_t i) {
        return st.attributes(i).paragraphStyle(text::kParagraphStyleKey())->minimumLineHeight;
    };
    EXPECT_DOUBLE_EQ(lineHeightAt(5), 16);
    s.refreshTextParagraphStyles(st, {0, st.length()});
    EXPECT_DOUBLE_EQ(lineHeightAt(0), 32);
    EXPECT_DOUBLE_EQ(lineHeightAt(13), 32); // the line feed too
    EXPECT_DOUBLE_EQ(lineHeightAt(15), 16); // action paragraphs are left alone
    const auto before = st;
    // The range reaches past both ends of the text and must be clamped. Equality with the earlier
    // copy also shows that a second pass is harmless.
    s.refreshTextParagraphStyles(st, {-10, 1000}); // already right: nothing changes
    EXPECT_EQ(st, before);
    text::AttributedString empty;
    s.refreshTextParagraphStyles(empty, {0, 5});
    EXPECT_EQ(empty.length(), 0);
}

} // namespace
} // namespace tarn

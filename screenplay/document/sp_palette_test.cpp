/*
 * Pins down the palette's lookups, labels and fixed colours. The cases show where the functions
 * differ: text colours ignore case while highlight names do not, and an unknown key yields a label
 * but no colour.
 */
#include "document/sp_palette.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(SPPalette, InkLookups) {
    EXPECT_EQ(spInkRGB("#d70015", false), 0xD70015u);
    EXPECT_EQ(spInkRGB("#d70015", true), 0xFF6961u);
    EXPECT_EQ(spInkRGB(" #D70015", false), std::nullopt); // no trimming here
    EXPECT_EQ(spInkRGB("#FF6961", false), std::nullopt);  // dark values are not keys
    EXPECT_EQ(spInkRGB("#6e6e6e", true), 0xAEAEAEu);
}

TEST(SPPalette, Labels) {
    EXPECT_EQ(spColorLabel("#0071a4"), "Tyrkysová");
    EXPECT_EQ(spColorLabel("#6e6e6e"), "Šedá");
    // A well-formed colour outside the palette gets the last entry's label.
    EXPECT_EQ(spColorLabel("#123456"), "Šedá");
    EXPECT_EQ(spHighlightLabel("magenta"), "Purpurová");
    EXPECT_EQ(spHighlightLabel("pink"), "Mandarinková");
    EXPECT_EQ(spHighlightColor(std::string_view("pink")), std::nullopt);
}

TEST(SPPalette, HighlightColours) {
    EXPECT_EQ(spHighlightColor(std::string_view("tangerine")), text::Color::rgb8(245, 131, 43));
    // Highlight names are compared with their case, so "Yellow" is unknown.
    EXPECT_EQ(spHighlightColor(std::string_view("Yellow")), std::nullopt);
    EXPECT_EQ(spHighlightColor(std::optional<std::string>()), std::nullopt);
    ASSERT_EQ(spHighlights().size(), 8u);
    // The first and last positions are checked because the table's order is the menu order.
    EXPECT_EQ(spHighlights()[0].name, "yellow");
    EXPECT_EQ(spHighlights()[7].name, "tangerine");
}

TEST(SPPalette, InkAndPaper) {
    EXPECT_EQ(spDefaultInk(false), text::Color::rgb8(22, 21, 15));
    EXPECT_EQ(spDefaultInk(true), text::Color::white(0.92));
    EXPECT_EQ(spPaperColor(), text::Color::rgb8(247, 246, 242));
    EXPECT_EQ(spInkColor(), text::Color::rgb8(22, 21, 15));
}

} // namespace
} // namespace tarn

/*
 * Runs the hex colour parser over a table of texts, each paired with the colour it should give or
 * with nullopt when it must be refused.
 */
#include "timecode/color_from_hex.h"

#include <gtest/gtest.h>

namespace tarn::timecode {
namespace {

TEST(ColorFromHex, AcceptsSixOrEightHexCharacters) {
    struct Case {
        const char* text;
        std::optional<HexColor> want;
    };
    // Six characters leave alpha at 255; with eight the last pair is alpha, so 80 gives 128.
    // "+FFFFF" has the value 0x0FFFFF, hence red 15.
    const Case cases[] = {
        {"#FF0000", HexColor{255, 0, 0, 255}},
        {"00FF0080", HexColor{0, 255, 0, 128}},
        {"  #3366CC\n", HexColor{0x33, 0x66, 0xCC, 255}},
        {"\t3366cc ", HexColor{0x33, 0x66, 0xCC, 255}},
        {"+FFFFF", HexColor{15, 255, 255, 255}},
        {"-00000", HexColor{0, 0, 0, 255}},
        {"#FFF", std::nullopt},
        {"GG0000", std::nullopt},
        {"0x12AB", std::nullopt},
        {"-FFFFF", std::nullopt},
        {"##FF0000", std::nullopt},
        {"FF 000", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"FF00000", std::nullopt},
        {"FF0000FF00", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(colorFromHex(c.text), c.want) << '"' << c.text << '"';
}

} // namespace
} // namespace tarn::timecode

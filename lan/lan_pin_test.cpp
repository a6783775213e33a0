/*
 * Checks that pins written differently parse to the same value, that bad text is refused with the
 * right message, and that matching needs the whole digest.
 */
#include "lan/lan_pin.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::lan {
namespace {

const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string upperWithColonsAndSpaces(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Bytes are joined by ":" and ": " in turn, so the text begins 00:11: 22:33 and mixes both
        // kinds of separator.
        if (i) out += (i % 4 == 0) ? ": " : ":";
        out += static_cast<char>(std::toupper(hex[i]));
        out += static_cast<char>(std::toupper(hex[i + 1]));
    }
    return " \t" + out + "\n";
}

TEST(LanPin, SpellingsOfOnePinAreEqual) {
    auto plain = LanPin::parse(kHex);
    auto spaced = LanPin::parse(upperWithColonsAndSpaces(kHex));
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(*plain, *spaced);
    EXPECT_EQ(spaced->hex, kHex);
    EXPECT_EQ(plain->digest[0], 0x00);
    // The sixteen bytes 00 to ff appear twice, so index 10 is aa and index 31 is the last ff.
    EXPECT_EQ(plain->digest[10], 0xaa);
    EXPECT_EQ(plain->digest[31], 0xff);
}

TEST(LanPin, RefusesWrongLengthAndCharacters) {
    struct Case {
        std::string text;
        std::string_view message;
    } cases[] = {
        {kHex.substr(0, 63), msg::kPinLength},
        {kHex + "0", msg::kPinLength},
        {"", msg::kPinLength},
        {kHex.substr(0, 62) + "g0", msg::kPinCharacters},
        {"x" + kHex.substr(1), msg::kPinCharacters},
        {kHex.substr(0, 63) + "-", msg::kPinCharacters},
        {kHex.substr(0, 32) + std::string("\xc3\xa9", 2) + kHex.substr(34), msg::kPinCharacters},
    };
    for (const auto& c : cases) {
        auto pin = LanPin::parse(c.text);
        ASSERT_FALSE(pin.has_value()) << c.text;
        EXPECT_EQ(pin.error().code, kInvalidArgument);
        EXPECT_EQ(pin.error().message, c.message) << c.text;
    }
}

TEST(LanPin, MatchesOnlyTheWholeDigest) {
    auto pin = LanPin::parse(kHex);
    ASSERT_TRUE(pin.has_value());
    auto digest = pin->digest;
    EXPECT_TRUE(pin->matches(digest));
    for (std::size_t i : {0u, 17u, 31u}) {
        auto other = digest;
        // One flipped bit in the first, a middle or the last byte must be enough to refuse.
        other[i] ^= 0x01;
        EXPECT_FALSE(pin->matches(other)) << i;
    }
    // The 31 bytes given all agree, so only the length check can refuse them.
    EXPECT_FALSE(pin->matches(std::span<const std::uint8_t>(digest.data(), 31)));
    EXPECT_FALSE(pin->matches({}));
}

} // namespace
} // namespace tarn::lan

/*
 * Checks that text is counted and cut by what a reader sees as one character, not by bytes or code
 * points: first a table of strings with their counts, then the limit on counting, then prefixes.
 */
#include "core/grapheme_count.h"

#include <gtest/gtest.h>

namespace tarn {

TEST(GraphemeCount, UserPerceivedCharacters) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xCC\x81", 1},                        // e + combining acute
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1}, // thumbs up + skin tone
        {"\xF0\x9F\x87\xA8\xF0\x9F\x87\xBF", 1}, // flag: two regional indicators
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1}, // family ZWJ sequence
        {"\r\n", 1},
        {"\xC5\xBEluva", 5},
        {"\xFF\xFE", 2}, // malformed bytes count as one replacement each
    };
    for (const auto& [text, n] : cases) EXPECT_EQ(graphemeCount(text), n) << text;
}

TEST(GraphemeCount, StopsPastTheLimit) {
    // Past the limit the result is limit + 1, so 65 means "more than 64" while 64 still means
    // exactly 64.
    EXPECT_EQ(graphemeCount(std::string(1000, 'a'), 64), 65u);
    EXPECT_EQ(graphemeCount(std::string(64, 'a'), 64), 64u);
}

TEST(GraphemePrefix, CutsWholeCharacters) {
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    EXPECT_EQ(graphemePrefix(std::string(250, 'a'), 200), std::string(200, 'a'));
    // The thumbs up is eight bytes and two code points, yet fills one of the three places.
    EXPECT_EQ(graphemePrefix("ab" + thumbs + "c", 3), "ab" + thumbs);
    EXPECT_EQ(graphemePrefix("abc", 10), "abc");
    EXPECT_EQ(graphemePrefix("", 3), "");
}

} // namespace tarn

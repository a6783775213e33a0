/*
 * Tests the UTF-8 and UTF-16 conversions on well-formed text, ill-formed bytes and lone
 * surrogates. The same inputs also go through the length, validity and sanitizing functions, so a
 * disagreement between them shows up.
 */
#include "text/utf.h"

#include <gtest/gtest.h>

namespace tarn::text {
namespace {

TEST(TextUtf, RoundTripsAllPlanes) {
    const std::string s = "a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x8E\xAC z";  // a é U+2028 🎬 space z
    const std::u16string u = utf8ToUtf16(s);
    EXPECT_EQ(u, (std::u16string{u'a', u'\u00e9', u'\u2028', 0xD83C, 0xDFAC, u' ', u'z'}));
    EXPECT_EQ(utf16ToUtf8(u), s);
    EXPECT_EQ(utf16LengthOfUtf8(s), u.size());
    EXPECT_TRUE(isValidUtf8(s));
}

TEST(TextUtf, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    // Some literals are split after a hex escape, which would otherwise take in a following hex
    // digit such as 'b'.
    const Case cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},
        {"\xC3", u"\uFFFD"},                     // truncated at the end
        {"\xE2\x80" "x", u"\uFFFDx"},            // truncated inside
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xEF\xBF\xBD", u"\uFFFD"},             // a real U+FFFD is valid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8ToUtf16(c.in), c.out);
        EXPECT_EQ(utf16LengthOfUtf8(c.in), c.out.size());
        EXPECT_EQ(sanitizedUtf8(c.in), utf16ToUtf8(c.out));
        // The spelled-out U+FFFD is the one valid input in the table.
        EXPECT_EQ(isValidUtf8(c.in), c.in == "\xEF\xBF\xBD");
    }
}

TEST(TextUtf, LoneSurrogatesBecomeReplacementCharactersOneForOne) {
    // DC00 before DBFF is low before high, so the two do not pair and each is replaced by itself.
    const std::u16string lone{u'a', 0xD800, u'b', 0xDC00, 0xDBFF};
    const std::string utf8 = utf16ToUtf8(lone);
    EXPECT_EQ(utf8, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8ToUtf16(utf8).size(), lone.size());  // offsets after them stay valid
}

} // namespace
} // namespace tarn::text

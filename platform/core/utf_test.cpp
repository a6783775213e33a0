/*
 * Checks the conversions on valid text, on malformed input in both directions, and on texts long
 * enough for utf16ToUtf8 to measure before it writes. The two forms of utf8ToUtf16 must give the
 * same units.
 */
#include "core/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarn;

TEST(Utf, RoundTripsAndReplacesMalformedInput) {
    const std::string text = "Střih: \xF0\x9F\x8E\xAC ok";
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
    // One code point beyond U+FFFF takes four bytes but two units.
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x8E\xAC").size(), 2u);

    std::u16string lone = u"a";
    lone += char16_t(0xD800);
    lone += u"b";
    lone += char16_t(0xDC00);
    EXPECT_EQ(utf16ToUtf8(lone), "a\xEF\xBF\xBD"
                                 "b\xEF\xBF\xBD");

    // Truncated sequence, overlong form, encoded surrogate: one U+FFFD each, rest kept.
    EXPECT_EQ(utf8ToUtf16("a\xE2\x82"), std::u16string(u"a\uFFFD"));
    EXPECT_EQ(utf8ToUtf16("\xC0\xAFx"), std::u16string(u"\uFFFDx"));
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80z"), std::u16string(u"\uFFFDz"));
}

TEST(Utf, BufferFormAndLongTextsGiveTheSameUnits) {
    std::u16string lone = u"x";
    lone += char16_t(0xDBFF);
    const std::vector<std::string> cases = {
        "", "Střih: \xF0\x9F\x8E\xAC ok", "a\xE2\x82", "\xC0\xAFx", "\xED\xA0\x80z", utf16ToUtf8(lone)};
    for (const std::string& text : cases) {
        std::u16string buffer(text.size(), u'#');
        // The buffer starts at the largest size needed and is cut to the units written.
        buffer.resize(utf8ToUtf16(text, buffer.data()));
        EXPECT_EQ(buffer, utf8ToUtf16(text)) << text;

        // Past a few kilobytes the UTF-8 is measured before it is written: the same bytes come out.
        std::string longText;
        std::u16string longUnits;
        while (longUnits.size() <= 8192) {
            // The round trip puts U+FFFD in place of malformed bytes, so that longText is what the
            // conversion back must give.
            longText += utf16ToUtf8(utf8ToUtf16(text)) + "|";
            longUnits += utf8ToUtf16(text) + u"|";
        }
        const std::string written = utf16ToUtf8(longUnits);
        EXPECT_EQ(written, longText) << text;
        EXPECT_EQ(written.capacity(), written.size()) << text;
    }
    std::u16string broken(5000, u'a');
    // The lone surrogate must be measured as the three bytes of its replacement.
    broken += char16_t(0xD800);
    EXPECT_EQ(utf16ToUtf8(broken), std::string(5000, 'a') + "\xEF\xBF\xBD");
}

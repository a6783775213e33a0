#include "core/utf.h"

#include <gtest/gtest.h>

using namespace tarn;

TEST(Utf, RoundTripsAndReplacesMalformedInput) {
    const std::string text = "Střih: \xF0\x9F\x8E\xAC ok";
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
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

/*
 * Compares whole cleaned strings against a table of inputs and limits, then checks that broken
 * UTF-8 still gives usable output.
 */
#include "transport/lv_sanitize_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::liveview {
namespace {

TEST(LvSanitizeText, Examples) {
    struct Case {
        const char* name;
        std::string in;
        std::size_t max;
        std::string out;
    };
    // The cut comes last: "abc def" at 4 becomes "abc " and keeps its space, because trimming is
    // already done. The limit counts clusters, so of three two-code-point letters a limit of 2
    // keeps four code points.
    const std::vector<Case> cases{
        {"separators fold and vanish", "  A\tB\u2028C  ", 80, "A BC"},
        {"format character dropped", "x\u200By", 80, "xy"},
        {"cut after the trim", "abc def", 4, "abc "},
        {"line breaks are white space", "a\r\n\nb", 80, "a b"},
        {"NEL, VT and FF vanish", "a\u0085b\u000Bc\u000Cd", 80, "abcd"},
        {"private use and unassigned", "a\uE000b\U000E0080c", 80, "abc"},
        {"no-break space is trimmed", "\u00A0Jana\u00A0", 80, "Jana"},
        {"ideographic space folds", "a\u3000\u3000b", 80, "a b"},
        {"grapheme clusters count once", "e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301"},
        {"only white space", " \t\n ", 80, ""},
        {"Czech kept", "Kamera č. 2", 80, "Kamera č. 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lvSanitizeText(c.in, c.max), c.out);
    }
}

TEST(LvSanitizeText, MalformedBytesNeverCrash) {
    // The length 6 covers a, ff, fe, space, b and c3, a lead byte with nothing after it. What
    // becomes of the bad bytes is left open.
    std::string bad("a\xff\xfe b\xc3", 6);
    std::string out = lvSanitizeText(bad, 80);
    EXPECT_EQ(out.substr(0, 1), "a");
    EXPECT_NE(out.find('b'), std::string::npos);
}

} // namespace
} // namespace tarn::liveview

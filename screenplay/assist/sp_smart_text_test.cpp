// Folding, the patterns, and the completion at the caret.
#include "assist/sp_smart_text.h"

#include <gtest/gtest.h>

#include <random>

#include "core/logger.h"

namespace tarn {
namespace {

// Each row is one folding rule, and the expected text is the key that names and queries are
// compared by. Folding can change the length: "Straße" has six units and "strasse" seven, so
// offsets into the folded text do not fit the source.
TEST(SPFold, CaseDiacriticsAndTrim) {
    const struct {
        std::u16string in, out;
    } cases[] = {
        {u"Ř", u"r"},
        {u"ř", u"r"},
        {u"  Zelený DŮM \n", u"zeleny dum"},
        {u"Straße", u"strasse"},  // full case folding
        {u"e\u0301", u"e"},       // a decomposed mark goes too
        {u"\u3000x\u00a0", u"x"}, // Unicode spaces are trimmed
        {u"", u""},
        {u"A😀b", u"a😀b"},
    };
    for (const auto& c : cases) EXPECT_EQ(spFold(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

// The text has 14 units: the first word fills 0 to 6, ẞ is unit 8, the emoji takes 10 and 11, and
// Ň is last.
TEST(SPFold, FoldedUnitsKeepTheLength) {
    const std::u16string text = u"Šťastný ẞ 😀 Ň";
    const std::u16string f = spFoldedUnits(text);
    // An assertion, since the checks below index by source offsets and mean nothing if the lengths
    // differ.
    ASSERT_EQ(f.size(), text.size());
    EXPECT_EQ(f.substr(0, 7), u"stastny");
    EXPECT_EQ(f[8], u'ẞ') << "folds to two units, so it stays";
    EXPECT_EQ(f.substr(10, 2), text.substr(10, 2)) << "surrogates stay";
    EXPECT_EQ(f.back(), u'n');
}

TEST(SPFold, LettersAndWordUnits) {
    // The hyphen, apostrophe, space and digit go, while the case of the letters stays, which
    // spMentionInsert needs to tell typed capitals.
    EXPECT_EQ(spLettersOnly(u"K-a'r 1l"), u"Karl");
    EXPECT_TRUE(spIsWordUnit(u'ž'));
    EXPECT_TRUE(spIsWordUnit(u'7'));
    // A combining mark counts as part of a word, so a letter written as base plus mark is not cut
    // in two.
    EXPECT_TRUE(spIsWordUnit(u'\u0301'));
    EXPECT_FALSE(spIsWordUnit(u'-'));
    EXPECT_FALSE(spIsWordUnit(u'\xD83D'));
}

TEST(SPPatterns, FailingPatternNeverMatchesAndIsLoggedOnce) {
    // The capture has to exist before the bad pattern is built, or its log record would be missed.
    ScopedLogCapture capture;
    SPCompiledPattern bad(u"(unclosed", false, "broken");
    EXPECT_FALSE(bad.valid());
    EXPECT_FALSE(bad.firstMatch(u"(unclosed").has_value());
    EXPECT_EQ(bad.removeMatches(u"abc"), u"abc");
    // One record after the construction and two uses: using an invalid pattern adds nothing to the
    // log.
    EXPECT_EQ(capture.count("broken"), 1u);
    // The shared patterns compile, once, without a word in the log.
    EXPECT_TRUE(spFirstMatch(SPPattern::headingPrefix, u"int. x").has_value());
    EXPECT_TRUE(spFirstMatch(SPPattern::headingPrefix, u"I/E. x").has_value());
    // The single record is still the one for "broken", so compiling and using the shared patterns
    // added none.
    EXPECT_EQ(capture.records().size(), 1u);
}

TEST(SPPatterns, ExtensionsRemoved) {
    // The unclosed parenthesis is matched through to the end of the text; the space before it is
    // not part of the match.
    EXPECT_EQ(spRemoveMatches(SPPattern::trailingExtension, u"JOHN (V.O."), u"JOHN ");
    // Both groups go and their surrounding spaces stay: one before, one between and one after make
    // the three in the result.
    EXPECT_EQ(spRemoveMatches(SPPattern::extension, u"JOHN (V.O.) (CONT'D) X"), u"JOHN   X");
}

// The tail found from the end is the pattern's first match, on random text.
TEST(SPPatterns, MentionTailScanAgreesWithThePattern) {
    // Up to two words, each followed by white space, then a last word at the end; a word starts
    // with a letter and goes on with letters, marks, apostrophes or hyphens. Without the multiline
    // flag, ICU lets $ match before a final line terminator too, so a match can end short of the
    // text's length.
    SPCompiledPattern reference(uR"re(((?:\p{L}[\p{L}\p{M}'’-]*\s+){0,2}\p{L}[\p{L}\p{M}'’-]*)$)re", false,
                                "reference");
    ASSERT_TRUE(reference.valid());
    // The pieces mix word units, white space and breakers. 𝐀 is a letter and 😀 is not, yet both
    // take two units, so a scan that goes by single units would differ from the pattern; "\r" and
    // U+2028 exercise the line terminator rule of $.
    const std::u16string alphabet[] = {u"a", u"Ž", u" ", u"  ", u"\t", u"-",      u"'",      u"’", u"\u0301",
                                       u"1", u".", u"😀", u"𝐀",  u"\r", u"\u2028", u"\u00a0", u"(", u"é"};
    // The fixed seed repeats the same texts on each run with the same library, so a reported round
    // number can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pickPiece(0, std::size(alphabet) - 1);
    std::uniform_int_distribution<int> pickLength(0, 14);
    // A text has 0 to 14 pieces, so the empty text comes up as well.
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        for (int n = pickLength(rng); n > 0; --n) text += alphabet[pickPiece(rng)];
        const auto expected = reference.firstMatch(text);
        const auto got = spMentionTail(text);
        // Both sides must agree on whether there is a match before either one is dereferenced.
        ASSERT_EQ(got.has_value(), expected.has_value()) << round;
        if (expected) {
            ASSERT_EQ(got->start, expected->start) << round;
            ASSERT_EQ(got->end, expected->end) << round;
        }
    }
}

using C = std::optional<SPSmartContext>;
SPSmartContext ctx(SPSmartMode m, std::u16string q, std::int64_t from, std::int64_t to) {
    return {m, std::move(q), from, to};
}

TEST(SPDetectContext, Table) {
    using T = SPElementType;
    using M = SPSmartMode;
    // The caret is a UTF-16 offset, and a row with the caret inside the text expects no
    // completion. In "INT. KITCHEN – NOC - X" the first separator ends the location, so the time
    // query starts at 15 and keeps the second dash. For "JOHN (V" the range starts at the
    // parenthesis, 5, but the query is just "V".
    const struct {
        T type;
        std::u16string text;
        std::int64_t caret;
        C expected;
    } cases[] = {
        {T::scene, u"", 0, ctx(M::intro, u"", 0, 0)},
        {T::scene, u"INT", 3, ctx(M::intro, u"INT", 0, 3)},
        {T::scene, u"INT. ", 5, ctx(M::location, u"", 5, 5)},
        {T::scene, u"int. kuchyň", 11, ctx(M::location, u"kuchyň", 5, 11)},
        {T::scene, u"INT. KITCHEN - ", 15, ctx(M::time, u"", 15, 15)},
        {T::scene, u"INT. KITCHEN - NIGHT", 20, ctx(M::time, u"NIGHT", 15, 20)},
        {T::scene, u"INT. KITCHEN – NOC - X", 22, ctx(M::time, u"NOC - X", 15, 22)},
        {T::scene, u"INT. KITCHEN -", 14, ctx(M::location, u"KITCHEN -", 5, 14)},
        {T::scene, u"two words", 9, std::nullopt},
        {T::scene, u"INT. X", 4, std::nullopt},
        {T::character, u"JOHN", 4, ctx(M::character, u"JOHN", 0, 4)},
        {T::character, u"JOHN (V", 7, ctx(M::extensionSuffix, u"V", 5, 7)},
        {T::character, u"JOHN (V.O.)", 11, std::nullopt},
        {T::character, u"", 0, ctx(M::character, u"", 0, 0)},
        {T::character, u"JO\nHN", 5, std::nullopt},
        {T::transition, u"STŘIH", 5, ctx(M::transition, u"STŘIH", 0, 5)},
        {T::transition, u"STŘIH", 2, std::nullopt},
        {T::action, u"Karel", 5, std::nullopt},
        {T::dialogue, u"Ahoj", 4, std::nullopt},
        {T::parenthetical, u"(ticho", 6, std::nullopt},
        {T::shot, u"INT", 3, std::nullopt},
        {T::text, u"INT", 3, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spDetectContext(c.type, c.text, c.caret), c.expected)
            << rawName(c.type) << " " << std::string(c.text.begin(), c.text.end());
}

TEST(SPDetectMention, Table) {
    using M = SPSmartMode;
    // The names differ in case and marks from what is typed, so a hit such as "Zele" for "ZELENÝ
    // DŮM" depends on comparing folded keys.
    const std::vector<std::string> karel{"Karel"}, novak{"Karel Novák"}, zeleny{"Zelený"}, dum{"ZELENÝ DŮM"};
    // The tail can hold more than the name: in "and then Kar" it spans all three words, and the
    // result still starts at 9, where the matching part begins. In "s Karel No" the two-word
    // phrase fits "Karel Novák", so the range starts at 2 and not at "No".
    const struct {
        std::u16string text;
        std::vector<std::string> names;
        C expected;
    } cases[] = {
        {u"a pak Ka", karel, std::nullopt}, // one word needs three letters
        {u"a pak Kar", karel, ctx(M::mention, u"Kar", 6, 9)},
        {u"s Karel No", novak, ctx(M::mention, u"Karel No", 2, 10)}, // the phrase first
        {u"s Karel  No", novak, std::nullopt},                       // two spaces: "No" alone is short
        {u"7Kar", karel, std::nullopt},                              // a digit before the tail
        {u"and then Kar", karel, ctx(M::mention, u"Kar", 9, 12)},
        {u"a pak kar", karel, std::nullopt}, // lower case never
        {u"vidí Zelen", zeleny, ctx(M::mention, u"Zelen", 5, 10)},
        {u"vidí Zele", dum, ctx(M::mention, u"Zele", 5, 9)},
        {u"😀 vidí Kar", karel, ctx(M::mention, u"Kar", 8, 11)}, // offsets in UTF-16 units
        {u"a pak Kar", {""}, std::nullopt},
        {u"a pak Kar\nx", karel, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto caret = static_cast<std::int64_t>(c.text.size());
        EXPECT_EQ(spDetectMention(c.text, caret, c.names), c.expected) << std::string(c.text.begin(), c.text.end());
    }
    // The text has nine units, so caret 8 stands before the last letter and even a fitting name is
    // not offered.
    EXPECT_FALSE(spDetectMention(u"a pak Kar", 8, karel)) << "caret before the end";
}

} // namespace
} // namespace tarn

/*
 * Folds text so that case and accents do not matter, and works out from a screenplay line what the
 * writer is typing at its end. Both detection paths first require the caret at the end of a text
 * without line feeds. Scene lines are then split by the heading patterns, character cues by their
 * last parenthesis, and transitions are taken whole. Mentions go another way: the last few words
 * are cut off, folded and compared with folded names. Offsets count UTF-16 units throughout, and
 * the compiled patterns and the folding table are built on first use and then shared.
 */
#include "assist/sp_smart_text.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/logger.h"
#include "core/utf.h"
#include "document/sp_display_transform.h"

namespace tarn {

namespace {

// The casts between the two pointer types below rely on both units having the same size.
static_assert(sizeof(UChar) == sizeof(char16_t));

const Logger& log() {
    static const Logger l("cz.tarn.app", "SmartTyping");
    return l;
}

const UChar* uc(std::u16string_view s) { return reinterpret_cast<const UChar*>(s.data()); }
std::int32_t len32(std::u16string_view s) { return static_cast<std::int32_t>(s.size()); }

// Copies the units, because the buffer belongs to the ICU string and goes away with it.
std::u16string fromIcu(const icu::UnicodeString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

// Wider than regexSpace: the White_Space property also covers vertical tab (0x0B) and next line
// (0x85).
bool unicodeSpace(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }
bool isLetter(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }
bool isMark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }
// The regular expressions' \s: tab, line feed, form feed, return and the separators.
bool regexSpace(UChar32 c) {
    // Must agree with ICU's \s, or spMentionTail would walk over gaps that the pattern does not
    // accept.
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}
// Spaces and tabs: what "trimmed of whitespace" means where newlines stay.
bool spaceOrTab(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }
bool isAscii(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
}

// ASCII has no marks to remove, so lowering A to Z is enough. Other text is case-folded,
// decomposed, stripped of non-spacing marks and composed again: "Příbram" becomes "pribram". The
// length can change, as "ß" becomes "ss". If ICU fails, the result of the last step that worked is
// returned.
std::u16string foldUntrimmed(std::u16string_view s) {
    if (isAscii(s)) {
        std::u16string out(s);
        for (char16_t& c : out)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        return out;
    }
    icu::UnicodeString text(uc(s), len32(s));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    // Both instances are shared ones owned by ICU and must not be deleted. ICU calls do nothing
    // once the status holds an error, so one check covers both.
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return fromIcu(text);
    const icu::UnicodeString decomposed = nfd->normalize(text, status);
    if (U_FAILURE(status)) return fromIcu(text);
    icu::UnicodeString bare;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // Steps over both halves of a surrogate pair, since char32At reads the whole character.
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    }
    // Decomposing also splits characters that have no marks, such as Hangul syllables, and this
    // joins them again.
    const icu::UnicodeString composed = nfc->normalize(bare, status);
    return U_FAILURE(status) ? fromIcu(bare) : fromIcu(composed);
}

// The name serves only the log. Rows of the table below must stand in the order of SPPattern,
// because shared() uses the enum value as the index.
struct PatternSpec {
    const char16_t* source;
    bool caseInsensitive;
    const char* name;
};

// Quoted exactly; a backslash is one character.
constexpr std::array<PatternSpec, 7> kPatterns = {{
    {uR"re(^(INT\.?/EXT\.?|INT\.?-EXT\.?|INT\.?|EXT\.?|I/E\.?)\s+)re", true, "headingPrefix"},
    {uR"re(\s[–—-]\s)re", false, "locationSeparator"},
    {uR"re(^\s[–—-]\s*)re", false, "separatorRun"},
    {uR"re(((?:\p{L}[\p{L}\p{M}'’-]*\s+){0,2}\p{L}[\p{L}\p{M}'’-]*)$)re", false, "mentionTail"},
    {uR"re(\(.*?\)?$)re", false, "trailingExtension"},
    {uR"re(\(.*?\))re", false, "extension"},
    {uR"re(^\s*[/,(–—-])re", false, "nameContinuation"},
}};

// All patterns are compiled together on the first call, and the initialization of a local static
// is thread-safe. The reference stays valid until the program ends.
const SPCompiledPattern& shared(SPPattern p) {
    static const auto all = [] {
        std::array<std::unique_ptr<SPCompiledPattern>, kPatterns.size()> out;
        for (std::size_t i = 0; i < kPatterns.size(); ++i)
            out[i] = std::make_unique<SPCompiledPattern>(kPatterns[i].source, kPatterns[i].caseInsensitive,
                                                         kPatterns[i].name);
        return out;
    }();
    return *all[static_cast<std::size_t>(p)];
}

// The characters before which "$" can match at the end of a text; spMentionTail needs the same set
// to agree with its pattern.
bool lineTerminator(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

// --- Folding.

std::u16string spFold(std::u16string_view text) {
    // Trimming single units is enough: no white space character lies outside the basic plane, and
    // a surrogate half is not white space.
    std::size_t b = 0, e = text.size();
    while (b < e && unicodeSpace(text[b])) ++b;
    while (e > b && unicodeSpace(text[e - 1])) --e;
    return foldUntrimmed(text.substr(b, e - b));
}

std::u16string spFold(const std::string& utf8) { return spFold(utf8ToUtf16(utf8)); }

// Folds unit by unit and keeps the length, so an offset in the result is also valid in the
// original text. That is the difference from spFold, which trims and may grow or shrink the text.
std::u16string spFoldedUnits(std::u16string_view text) {
    static const auto table = [] {
        auto t = std::make_unique<std::array<char16_t, 0x10000>>();
        for (std::uint32_t u = 0; u < 0x10000; ++u) {
            const auto unit = static_cast<char16_t>(u);
            (*t)[u] = unit;
            if (U16_IS_SURROGATE(unit)) continue;
            const std::u16string f = foldUntrimmed(std::u16string_view(&unit, 1));
            // A fold that is not exactly one unit is not used: "ß" would become two and a lone
            // combining mark none, so both stay as they are.
            if (f.size() == 1) (*t)[u] = f[0];
        }
        return t;
    }();
    std::u16string out(text);
    for (char16_t& c : out) c = (*table)[c];
    return out;
}

std::u16string spLettersOnly(std::u16string_view text) {
    std::u16string out;
    for (std::int32_t i = 0; i < len32(text);) {
        UChar32 c;
        // Reads a surrogate pair as one character. An unpaired half is not a letter and is
        // dropped, as are spaces, digits and dots: "J. R." gives "JR".
        U16_NEXT(text.data(), i, len32(text), c);
        if (isLetter(c)) {
            if (U_IS_BMP(c))
                out.push_back(static_cast<char16_t>(c));
            else {
                out.push_back(U16_LEAD(c));
                out.push_back(U16_TRAIL(c));
            }
        }
    }
    return out;
}

// Letters, marks and decimal digits. It sees one unit only, so half of a surrogate pair is never
// part of a word here.
bool spIsWordUnit(char16_t unit) {
    if (U16_IS_SURROGATE(unit)) return false;
    return (U_GET_GC_MASK(unit) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

std::u16string spUpperCz(std::u16string_view text) {
    if (isAscii(text)) {
        std::u16string out(text);
        for (char16_t& c : out)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        return out;
    }
    return spUpperCzech(text);
}

std::u16string spLowerCz(std::u16string_view text) {
    if (text.empty()) return {};
    // Eight spare units, because lowering can lengthen a text: "İ" becomes "i" plus a combining
    // dot.
    std::u16string out(text.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t n = u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()),
                                            uc(text), len32(text), "cs_CZ", &status);
        // On overflow ICU still reports the length it needs, so the second attempt has a buffer
        // that fits.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), u'\0');
            continue;
        }
        // A result that fills the buffer exactly is only a warning about the missing terminator
        // and passes; the length is taken from n. A real error gives the text back unchanged.
        if (U_FAILURE(status)) return std::u16string(text);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::u16string(text);
}

// Returns a view into the argument, so the caller's text must outlive it.
std::u16string_view spTrimSpaces(std::u16string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && spaceOrTab(text[b])) ++b;
    while (e > b && spaceOrTab(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// --- Patterns.

SPCompiledPattern::SPCompiledPattern(std::u16string_view source, bool caseInsensitive, const char* name) {
    // A pattern that fails to compile is logged and leaves the pointer null. From then on
    // firstMatch finds nothing and removeMatches returns its input, so a bad pattern turns off
    // suggestions without stopping the editor.
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    icu::RegexPattern* p = icu::RegexPattern::compile(icu::UnicodeString(uc(source), len32(source)),
                                                      caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parse, status);
    if (U_FAILURE(status)) {
        delete p;
        log().error("vzor ", name, " nelze přeložit (", u_errorName(status), "); nikdy neodpovídá");
        return;
    }
    pattern_ = p;
}

// Cast back to the ICU type so that its destructor runs; a null pointer is fine.
SPCompiledPattern::~SPCompiledPattern() { delete static_cast<icu::RegexPattern*>(pattern_); }

std::optional<SPMatch> SPCompiledPattern::firstMatch(std::u16string_view text) const {
    if (!pattern_) return std::nullopt;
    // The first argument says the text is not null-terminated. The string borrows the caller's
    // units without copying, and the matcher refers to this string, so it has to be declared
    // before the matcher and outlive it.
    const icu::UnicodeString input(false, uc(text), len32(text));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(static_cast<icu::RegexPattern*>(pattern_)->matcher(input, status));
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return std::nullopt;
    // Offsets are in UTF-16 units, and the end is one past the match.
    const std::int32_t start = m->start(status);
    const std::int32_t end = m->end(status);
    if (U_FAILURE(status)) return std::nullopt;
    return SPMatch{start, end};
}

std::u16string SPCompiledPattern::removeMatches(std::u16string_view text) const {
    if (!pattern_) return std::u16string(text);
    const icu::UnicodeString input(false, uc(text), len32(text));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(static_cast<icu::RegexPattern*>(pattern_)->matcher(input, status));
    if (U_FAILURE(status)) return std::u16string(text);
    // Only the match itself goes: with the extension pattern "KAREL (V.O.)" becomes "KAREL ", and
    // the space is left for the caller to trim.
    const icu::UnicodeString out = m->replaceAll(icu::UnicodeString(), status);
    return U_FAILURE(status) ? std::u16string(text) : fromIcu(out);
}

std::optional<SPMatch> spFirstMatch(SPPattern pattern, std::u16string_view text) {
    return shared(pattern).firstMatch(text);
}

std::u16string spRemoveMatches(SPPattern pattern, std::u16string_view text) {
    return shared(pattern).removeMatches(text);
}

// The mention tail pattern's first match without trying every start: words
// and white space are disjoint classes, so the leftmost start is found by
// walking back over at most three words.
std::optional<SPMatch> spMentionTail(std::u16string_view text) {
    // Keeps the hand-written walk in step with the pattern: if that did not compile, neither finds
    // anything.
    if (!shared(SPPattern::mentionTail).valid()) return std::nullopt;
    const std::int32_t n = len32(text);
    std::int32_t end = n;
    // "$" also matches before a line terminator that ends the text.
    if (n > 0) {
        // For "Jan" followed by return and line feed n is 5; the line feed moves end to 4 and the
        // return before it to 3, so the match covers just the name.
        std::int32_t j = n;
        UChar32 c;
        U16_PREV(text.data(), 0, j, c);
        if (lineTerminator(c)) {
            end = j;
            if (c == 0x0A && j > 0 && text[static_cast<std::size_t>(j - 1)] == u'\r') end = j - 1;
        }
    }
    // Kept apart because end moves back with each word. "vidí starou paní Evu" takes three words
    // and gives start 5, end 20.
    const std::int32_t matchEnd = end;
    auto inWord = [](UChar32 c) { return isLetter(c) || isMark(c) || c == 0x27 || c == 0x2019 || c == 0x2D; };
    std::optional<std::int32_t> best;
    for (int word = 0; word < 3; ++word) {
        // A word must begin with a letter, though marks, apostrophes and dashes may follow. In
        // "-Jan" the run reaches back to the dash, but the match starts at the J.
        std::int32_t i = end, leftmostLetter = -1;
        while (i > 0) {
            std::int32_t j = i;
            UChar32 c;
            U16_PREV(text.data(), 0, j, c);
            if (!inWord(c)) break;
            if (isLetter(c)) leftmostLetter = j;
            i = j;
        }
        // No letter in this run, as when the text ends with a space: the words found so far stand,
        // or there is no match at all.
        if (leftmostLetter < 0) break;
        best = leftmostLetter;
        if (leftmostLetter != i) break; // marks or dashes before it: no word can precede
        std::int32_t k = i;
        while (k > 0) {
            std::int32_t j = k;
            UChar32 c;
            U16_PREV(text.data(), 0, j, c);
            if (!regexSpace(c)) break;
            k = j;
        }
        // Without white space before this word no earlier word can join it.
        if (k == i) break;
        end = k;
    }
    if (!best) return std::nullopt;
    return SPMatch{*best, matchEnd};
}

// --- Contexts.

std::string_view rawName(SPSmartMode mode) {
    switch (mode) {
    case SPSmartMode::character: return "character";
    case SPSmartMode::extensionSuffix: return "extensionSuffix";
    case SPSmartMode::intro: return "intro";
    case SPSmartMode::location: return "location";
    case SPSmartMode::time: return "time";
    case SPSmartMode::transition: return "transition";
    case SPSmartMode::mention: return "mention";
    }
    return "character";
}

namespace {

// A line feed anywhere: memchr finds the byte 0x0A fast, then the unit is checked.
bool hasLineFeed(std::u16string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size() * 2;
    for (std::size_t at = 0; at < n;) {
        const void* hit = std::memchr(bytes + at, 0x0A, n - at);
        if (!hit) return false;
        const auto i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
        // The byte may be half of another character, such as the low byte of U+010A, so the whole
        // unit decides. Halving the byte index finds the unit in either byte order.
        if (text[i / 2] == u'\n') return true;
        at = i + 1;
    }
    return false;
}

// The caret counts UTF-16 units and must stand at the very end; with text after it nothing is
// suggested.
bool passesGate(std::u16string_view text, std::int64_t caret) {
    return caret == static_cast<std::int64_t>(text.size()) && !hasLineFeed(text);
}

// In "INT. DŮM - DEN" the prefix ends at 5, the location is "DŮM" and the time part " - DEN". The
// separator run takes 3 units, so the query "DEN" starts at 5 + 3 + 3 = 11. The separator needs
// white space after its dash, so "INT. DŮM -" still counts as a location.
std::optional<SPSmartContext> headingContext(std::u16string_view text, std::int64_t caret) {
    const auto prefix = spFirstMatch(SPPattern::headingPrefix, text);
    const std::int64_t prefixLength = prefix ? prefix->end : 0;
    const std::u16string_view rest = text.substr(static_cast<std::size_t>(prefixLength));
    const auto separator = spFirstMatch(SPPattern::locationSeparator, rest);
    const std::u16string_view location = separator ? rest.substr(0, static_cast<std::size_t>(separator->start)) : rest;
    const std::u16string_view time =
        separator ? rest.substr(static_cast<std::size_t>(separator->start)) : std::u16string_view{};
    // The prefix pattern needs a space after the abbreviation, so "INT." alone still completes the
    // intro. Once there is a space without a known prefix, as in "KUCHYŇ DEN", nothing is
    // suggested.
    if (prefixLength == 0) {
        const bool anySpace = std::any_of(text.begin(), text.end(), [](char16_t c) { return unicodeSpace(c); });
        if (anySpace) return std::nullopt;
        return SPSmartContext{SPSmartMode::intro, std::u16string(text), 0, caret};
    }
    if (time.empty()) return SPSmartContext{SPSmartMode::location, std::u16string(location), prefixLength, caret};
    const auto run = spFirstMatch(SPPattern::separatorRun, time);
    // The time part begins with the separator just found, so the run matches unless its pattern
    // did not compile; one unit is then assumed.
    const std::int64_t runLength = run ? run->end - run->start : 1;
    const std::int64_t from = prefixLength + static_cast<std::int64_t>(location.size()) + runLength;
    // Limits the start to the text, because substr throws when the position is past the end.
    const std::size_t queryStart = static_cast<std::size_t>(std::min(from, caret));
    return SPSmartContext{SPSmartMode::time, std::u16string(text.substr(std::min(queryStart, text.size()))), from,
                          caret};
}

// "KAREL (V.O" has its parenthesis at 6: the query is "V.O", while the stored start is 6, the
// parenthesis itself. Only the last opening one counts, and once it is closed the cue is complete
// and nothing is offered.
std::optional<SPSmartContext> cueContext(std::u16string_view text, std::int64_t caret) {
    const std::size_t open = text.rfind(u'(');
    if (open == std::u16string_view::npos)
        return SPSmartContext{SPSmartMode::character, std::u16string(text), 0, caret};
    if (text.find(u')', open) != std::u16string_view::npos) return std::nullopt;
    return SPSmartContext{SPSmartMode::extensionSuffix, std::u16string(text.substr(open + 1)),
                          static_cast<std::int64_t>(open), caret};
}

// Returns -1 for empty text, which is no character and so fails the test for an uppercase letter.
UChar32 firstScalar(std::u16string_view s) {
    if (s.empty()) return -1;
    std::int32_t i = 0;
    UChar32 c;
    U16_NEXT(s.data(), i, len32(s), c);
    return c;
}

std::size_t scalarCount(std::u16string_view s) { return static_cast<std::size_t>(u_countChar32(uc(s), len32(s))); }

} // namespace

// Element types other than these three have no context here; names inside running text are found
// by the mention functions below.
std::optional<SPSmartContext> spDetectContext(SPElementType type, std::u16string_view text, std::int64_t caret) {
    if (!passesGate(text, caret)) return std::nullopt;
    switch (type) {
    case SPElementType::scene: return headingContext(text, caret);
    case SPElementType::character: return cueContext(text, caret);
    case SPElementType::transition: return SPSmartContext{SPSmartMode::transition, std::u16string(text), 0, caret};
    default: return std::nullopt;
    }
}

namespace {

// Expects a text that has passed the gate. Tries the longest phrase first, so with the key "jan
// novak" the text "Potkal Jan Nov" fails as three words and matches as "Jan Nov", starting at 14 -
// 7 = 7.
std::optional<SPSmartContext> mentionAfterGate(std::u16string_view text, const std::vector<std::u16string>& nameKeys) {
    const auto tail = spMentionTail(text);
    if (!tail) return std::nullopt;
    if (tail->start > 0) {
        // The tail may start in the middle of a word, as the E in "2Eva" does after a digit; that
        // is not a mention.
        const char16_t before = text[static_cast<std::size_t>(tail->start - 1)];
        if (!U16_IS_SURROGATE(before) && spIsWordUnit(before)) return std::nullopt;
    }
    // Words split at spaces and tabs only.
    std::vector<std::u16string_view> words;
    const std::u16string_view t =
        text.substr(static_cast<std::size_t>(tail->start), static_cast<std::size_t>(tail->end - tail->start));
    std::size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && spaceOrTab(t[i])) ++i;
        const std::size_t b = i;
        while (i < t.size() && !spaceOrTab(t[i])) ++i;
        if (i > b) words.push_back(t.substr(b, i - b));
    }
    for (std::size_t n = words.size(); n >= 1; --n) {
        std::u16string phrase;
        for (std::size_t w = words.size() - n; w < words.size(); ++w) {
            if (!phrase.empty()) phrase.push_back(u' ');
            phrase.append(words[w]);
        }
        // The phrase is joined with single spaces and must equal the end of the text, since its
        // length gives the start offset. Two spaces between words rule out the longer phrase, but
        // the last word alone can still match.
        if (text.size() < phrase.size() || text.substr(text.size() - phrase.size()) != phrase) continue;
        if (!u_isUUppercase(firstScalar(phrase))) continue;
        // A single word needs three letters, so "Ev" offers nothing and "Eva" does. Longer phrases
        // have no such minimum.
        if (n == 1 && scalarCount(spLettersOnly(phrase)) < 3) continue;
        const std::u16string key = spFold(phrase);
        // The typed text has to be the beginning of a name: "Nov" finds "novak" but not "jan
        // novak". Empty keys are skipped.
        const bool known = std::any_of(nameKeys.begin(), nameKeys.end(), [&](const std::u16string& k) {
            return !k.empty() && k.size() >= key.size() && std::u16string_view(k).substr(0, key.size()) == key;
        });
        if (known) {
            const auto length = static_cast<std::int64_t>(text.size());
            const std::int64_t from = length - static_cast<std::int64_t>(phrase.size());
            return SPSmartContext{SPSmartMode::mention, std::move(phrase), from, length};
        }
    }
    return std::nullopt;
}

} // namespace

// The keys must already be folded with spFold, as they are compared with a folded phrase. Callers
// that ask often can keep them between calls.
std::optional<SPSmartContext> spDetectMentionKeys(std::u16string_view text, std::int64_t caret,
                                                  const std::vector<std::u16string>& nameKeys) {
    if (!passesGate(text, caret)) return std::nullopt;
    return mentionAfterGate(text, nameKeys);
}

std::optional<SPSmartContext> spDetectMention(std::u16string_view text, std::int64_t caret,
                                              const std::vector<std::string>& names) {
    // Checked before the names are folded, so a caret in the middle of a text costs no folding.
    if (!passesGate(text, caret)) return std::nullopt;
    std::vector<std::u16string> keys;
    keys.reserve(names.size());
    for (const std::string& n : names) keys.push_back(spFold(n));
    return mentionAfterGate(text, keys);
}

} // namespace tarn

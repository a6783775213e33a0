#pragma once
// The text tools smart typing shares: the Czech comparison key, the word
// characters, the letters-only reduction, the seven patterns, and what kind
// of completion the caret stands in. Everything counts UTF-16 units.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/sp_element.h"

namespace tarn {

// Trimmed of white space and newlines, case folded, marks dropped: "Ř", "ř"
// and "r" give "r".
std::u16string spFold(std::u16string_view text);
std::u16string spFold(const std::string& utf8);
// Each unit folded on its own (surrogates and units that fold to more or
// fewer than one unit stay); same length, so offsets carry over.
std::u16string spFoldedUnits(std::u16string_view text);
// The scalars that are letters, in order.
std::u16string spLettersOnly(std::u16string_view text);
// A letter, a decimal digit or a combining mark (one non-surrogate unit).
bool spIsWordUnit(char16_t unit);
// Upper- and lower-cased under "cs_CZ".
std::u16string spUpperCz(std::u16string_view text);
std::u16string spLowerCz(std::u16string_view text);
// Trimmed of spaces and tabs (not newlines).
std::u16string_view spTrimSpaces(std::u16string_view text);

// The seven patterns, compiled once. A pattern that fails to compile never
// matches; the failure is logged once.
enum class SPPattern : std::uint8_t {
    headingPrefix,     // "INT. ", "ext ", "I/E. " ... at the start, any case
    locationSeparator, // a dash between white space
    separatorRun,      // that separator at the start of the time part
    mentionTail,       // up to three words ending the text
    trailingExtension, // "(…" or "(…)" at the end
    extension,         // any "(…)"
    nameContinuation,  // "/", ",", "(" or a dash after a location name
};

struct SPMatch {
    std::int64_t start = 0, end = 0;
    bool operator==(const SPMatch&) const = default;
};

std::optional<SPMatch> spFirstMatch(SPPattern pattern, std::u16string_view text);
// Every match replaced by nothing.
std::u16string spRemoveMatches(SPPattern pattern, std::u16string_view text);
// The mention tail pattern's first match, found from the end.
std::optional<SPMatch> spMentionTail(std::u16string_view text);

// A pattern compiled from its source; for patterns of one's own (and tests).
class SPCompiledPattern {
public:
    SPCompiledPattern(std::u16string_view source, bool caseInsensitive, const char* name);
    ~SPCompiledPattern();
    SPCompiledPattern(const SPCompiledPattern&) = delete;
    SPCompiledPattern& operator=(const SPCompiledPattern&) = delete;
    bool valid() const { return pattern_ != nullptr; }
    std::optional<SPMatch> firstMatch(std::u16string_view text) const;
    std::u16string removeMatches(std::u16string_view text) const;

private:
    void* pattern_ = nullptr; // icu::RegexPattern
};

// --- The completion at the caret.

enum class SPSmartMode : std::uint8_t { character, extensionSuffix, intro, location, time, transition, mention };
std::string_view rawName(SPSmartMode mode);

struct SPSmartContext {
    SPSmartMode mode = SPSmartMode::character;
    std::u16string query;
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const SPSmartContext&) const = default;
};

// Scene headings, character cues and transitions; none for the rest.
std::optional<SPSmartContext> spDetectContext(SPElementType type, std::u16string_view text, std::int64_t caret);
// A cast member's name begun in action text.
std::optional<SPSmartContext> spDetectMention(std::u16string_view text, std::int64_t caret,
                                              const std::vector<std::string>& names);
// The same with the names' keys already folded (empty keys are skipped).
std::optional<SPSmartContext> spDetectMentionKeys(std::u16string_view text, std::int64_t caret,
                                                  const std::vector<std::u16string>& nameKeys);

} // namespace tarn

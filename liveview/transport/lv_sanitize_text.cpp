/*
 * Turns arbitrary text into a single clean line of limited length. One pass decodes UTF-8, drops
 * invisible or unassigned characters and folds whitespace runs to one space; then both ends are
 * trimmed and the result is cut by graphemes, not bytes.
 */
#include "transport/lv_sanitize_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "core/grapheme_count.h"

namespace tarn::liveview {
namespace {

// Tab, CR and LF are control characters too, so the caller must exempt them before asking.
bool isDropped(UChar32 c) {
    switch (u_charType(c)) {
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: return true;
    default: return false;
    }
}

// What the trim removes: space separators and tab.
bool isTrimmed(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

void appendUtf8(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, U8_MAX_LENGTH, c, error);
    if (!error) out.append(buf, static_cast<std::size_t>(n));
}

} // namespace

std::string lvSanitizeText(std::string_view text, std::size_t maxLength) {
    std::string out;
    out.reserve(text.size());
    bool lastWasSpace = false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // U+FFFD is not in a dropped category, so damage stays visible in the output.
        if (c < 0) c = 0xFFFD; // malformed bytes read as the replacement character
        const bool tabOrBreak = c == '\t' || c == '\n' || c == '\r';
        // A dropped character leaves lastWasSpace alone, so spaces on either side of it still fold
        // into one.
        if (!tabOrBreak && isDropped(c)) continue;
        if (tabOrBreak || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            // "a", tab, newline, space, "b" becomes "a b": the tab writes the space and the other
            // two are skipped.
            if (!lastWasSpace) {
                out.push_back(' ');
                lastWasSpace = true;
            }
            continue;
        }
        appendUtf8(out, c);
        lastWasSpace = false;
    }
    // Trim; the output holds no tab, and folded runs are single spaces, but
    // other space separators (e.g. no-break space) count as well.
    auto trimmedFront = [&] {
        std::int32_t at = 0;
        const auto* o = reinterpret_cast<const std::uint8_t*>(out.data());
        const auto n = static_cast<std::int32_t>(out.size());
        while (at < n) {
            std::int32_t next = at;
            UChar32 c = 0;
            U8_NEXT(o, next, n, c);
            if (!isTrimmed(c)) break;
            at = next;
        }
        return at;
    };
    std::int32_t front = trimmedFront();
    std::int32_t back = static_cast<std::int32_t>(out.size());
    const auto* o = reinterpret_cast<const std::uint8_t*>(out.data());
    // For text of spaces only, front has already reached the end, so this loop does not run and
    // the result is empty.
    while (back > front) {
        std::int32_t prev = back;
        UChar32 c = 0;
        U8_PREV(o, front, prev, c);
        if (!isTrimmed(c)) break;
        back = prev;
    }
    // Trimming comes before the cut, so leading spaces do not use up maxLength.
    std::string trimmed = out.substr(static_cast<std::size_t>(front), static_cast<std::size_t>(back - front));
    return graphemePrefix(trimmed, maxLength);
}

} // namespace tarn::liveview

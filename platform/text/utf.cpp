/*
 * Converts text between UTF-8 and UTF-16 and puts U+FFFD in place of whatever is ill-formed.
 * Conversion, length count, validity check and sanitizing share decodeOne for non-ASCII input, so
 * they agree on where each bad sequence ends. decodeOne consumes at least one byte per call, which
 * is what makes the callers' loops end.
 */
#include "text/utf.h"

namespace tarn::text {
namespace {

// Decodes one code point starting at s[i]; advances i past the maximal
// well-formed prefix (one unit for a bad lead byte). Returns U+FFFD for an
// ill-formed sequence, following the "maximal subpart" practice.
char32_t decodeOne(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms; they fall to the last
    // branch and cost one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;       // no overlongs
        else if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // F0 80..8F would spell a value below U+10000, which has a shorter form.
        if (b0 == 0xF0) lo = 0x90;
        else if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        ++i;
        return kReplacementChar;
    }
    ++i;
    for (int k = 0; k < need; ++k) {
        if (i >= s.size()) return kReplacementChar;
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char l = k == 0 ? lo : 0x80;
        const unsigned char h = k == 0 ? hi : 0xBF;
        // The offending byte is not consumed, so the next call starts on it: E2 80 'x' gives one
        // U+FFFD and then 'x'. Only the second byte has a narrowed range.
        if (b < l || b > h) return kReplacementChar;
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

// Expects a code point that is no surrogate and not above U+10FFFF; it does not check, so callers
// substitute U+FFFD beforehand. U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // No input byte yields more than one UTF-16 unit (four bytes make at most a pair), so this
    // capacity is enough.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        const char32_t cp = decodeOne(s, i);
        if (cp >= 0x10000) {
            // U+1F3AC less 0x10000 is 0xF3AC: the top ten bits give D83C, the low ten DFAC.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
    std::string out;
    // Only an estimate: a single unit may need three bytes, so the string can still grow.
    out.reserve(s.size() + s.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (isHighSurrogate(c) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
            // The low half was used with the high one; without this step it would be seen again as
            // a lone surrogate.
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            appendUtf8(out, kReplacementChar);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

std::size_t utf16LengthOfUtf8(std::string_view s) {
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            ++n;
            continue;
        }
        n += decodeOne(s, i) >= 0x10000 ? 2 : 1;
    }
    return n;
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // The byte count alone cannot tell a real U+FFFD from an error: a truncated F0 9F 8E also
        // consumes three bytes, hence the comparison of the bytes below.
        const char32_t cp = decodeOne(s, i);
        // A decoded U+FFFD is only valid when it was spelled out (3 bytes).
        if (cp == kReplacementChar && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD"))
            return false;
    }
    return true;
}

std::string sanitizedUtf8(std::string_view s) {
    if (isAscii(s) || isValidUtf8(s)) return std::string(s);
    std::string out;
    // A lone bad byte grows from one byte to three, so the spare room covers four of them before
    // the string has to grow.
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) appendUtf8(out, decodeOne(s, i));
    return out;
}

} // namespace tarn::text

/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Each direction has one decoding
 * template that finds the code points, puts U+FFFD in place of malformed input and hands the
 * result to a callback. The public functions differ only in that callback: it appends to a string,
 * writes to the caller's buffer or just counts bytes, so the forms cannot disagree on what is
 * malformed.
 */
#include "core/utf.h"

namespace tarn {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Expects a valid code point, which decodeUtf16 ensures by replacing lone surrogates first. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Puts a code point's UTF-16 units.
template <class Put>
void putUtf16(Put& put, char32_t c) {
    if (c < 0x10000) {
        put(static_cast<char16_t>(c));
    } else {
        // U+1F3AC becomes 0xF3AC here; its upper ten bits, 0x3C, give D83C and its lower ten,
        // 0x3AC, give DFAC.
        c -= 0x10000;
        put(static_cast<char16_t>(0xD800 + (c >> 10)));
        put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Puts the UTF-16 units of UTF-8 text: never more units than bytes.
template <class Put>
void decodeUtf8(std::string_view s, Put&& put) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            put(static_cast<char16_t>(b));
            ++i;
            continue;
        }
        int len = 0;
        char32_t c = 0;
        // The smallest code point that needs this many bytes; anything below it is an overlong
        // form.
        char32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
            min = 0x10000;
        } else {
            // A stray continuation byte or a lead byte of F8 and up: one replacement for this byte
            // alone.
            put(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        int k = 1;
        for (; k < len && i + k < n; ++k) {
            unsigned char cb = static_cast<unsigned char>(s[i + k]);
            // The byte that breaks the sequence is not counted in k, so decoding resumes at it: E2
            // followed by "A" gives U+FFFD and then "A".
            if ((cb & 0xC0) != 0x80) break;
            c = (c << 6) | (cb & 0x3F);
        }
        if (k != len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            put(static_cast<char16_t>(kReplacement));
            i += k; // skip the lead byte and the continuation bytes consumed
            continue;
        }
        putUtf16(put, c);
        i += len;
    }
}
} // namespace

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // Enough for any input, as there are never more units than bytes.
    out.reserve(s.size());
    decodeUtf8(s, [&out](char16_t u) { out += u; });
    return out;
}

// Writes no terminating null and does not check the room in out.
std::size_t utf8ToUtf16(std::string_view s, char16_t* out) {
    std::size_t n = 0;
    decodeUtf8(s, [out, &n](char16_t u) { out[n++] = u; });
    return n;
}

namespace {
// Calls `put` with each code point of UTF-16 text, lone surrogates replaced.
template <class Put>
void decodeUtf16(std::u16string_view s, Put&& put) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                // D83C DFAC gives 0x10000 + 0xF000 + 0x3AC = 0x1F3AC; the extra step of i then
                // passes the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        put(c);
    }
}
} // namespace

std::string utf16ToUtf8(std::u16string_view s) {
    std::string out;
    // A long text is measured first: growing by doubling would leave a block
    // of twice its size behind (a script's elements are megabytes).
    if (s.size() > 4096) {
        std::size_t bytes = 0;
        decodeUtf16(s, [&bytes](char32_t c) { bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; });
        out.reserve(bytes);
    } else {
        // Exact for ASCII; other short texts may make the string grow.
        out.reserve(s.size());
    }
    decodeUtf16(s, [&out](char32_t c) { appendUtf8(out, c); });
    return out;
}

} // namespace tarn

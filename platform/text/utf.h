#pragma once
// Conversions between UTF-8 (the JSON boundary) and UTF-16 (the text storage).
// Neither direction throws or drops anything: every ill-formed sequence and
// every lone surrogate becomes one U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::text {

inline constexpr char16_t kReplacementChar = 0xFFFD;

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// The length utf8ToUtf16 would give, without building the string.
std::size_t utf16LengthOfUtf8(std::string_view utf8);

bool isValidUtf8(std::string_view utf8);

// The text with every ill-formed sequence replaced by U+FFFD (a copy of
// valid text is returned unchanged).
std::string sanitizedUtf8(std::string_view utf8);

inline bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace tarn::text

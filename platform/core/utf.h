#pragma once
// UTF-8 <-> UTF-16 without throwing: malformed input and lone surrogates
// become U+FFFD, nothing is dropped silently.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarn {

std::u16string utf8ToUtf16(std::string_view text);
// Into a buffer of at least text.size() units; returns the units written.
std::size_t utf8ToUtf16(std::string_view text, char16_t* out);
std::string utf16ToUtf8(std::u16string_view text);

} // namespace tarn

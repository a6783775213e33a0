#pragma once
// User-perceived characters (extended grapheme clusters, by ICU): an emoji
// with its modifiers or a letter with combining marks counts once.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarn {

// Counts the grapheme clusters of UTF-8 text; malformed bytes count as
// U+FFFD each. Stops counting once `limit` is passed and returns limit + 1,
// so a long text is not walked to its end only to be refused.
std::size_t graphemeCount(std::string_view utf8, std::size_t limit = static_cast<std::size_t>(-1) - 1);

// The first `n` grapheme clusters of UTF-8 text (malformed bytes as U+FFFD).
std::string graphemePrefix(std::string_view utf8, std::size_t n);

} // namespace tarn

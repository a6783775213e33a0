#pragma once
// Cleans a name or label shown to users: invisible and control characters
// dropped, white-space runs folded to one space, trimmed, cut to maxLength
// characters (grapheme clusters).
#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::liveview {

std::string lvSanitizeText(std::string_view text, std::size_t maxLength);

} // namespace tarn::liveview

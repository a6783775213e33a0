#pragma once
// Unpadded URL-safe Base64, read strictly: any character outside A-Z a-z
// 0-9 - _ (padding included) or a length of 4n + 1 is refused.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::liveview {

// True when some character is not of the URL-safe alphabet; the empty text passes.
bool lvContainsNonBase64URL(std::string_view text);
std::optional<std::vector<std::uint8_t>> lvBase64URLDecode(std::string_view text);
std::string lvBase64URLEncode(std::span<const std::uint8_t> bytes);

} // namespace tarn::liveview

#pragma once
// Identifiers of the live view: hex coding, the salted document key of the
// hub's TXT record, per-account device ids, random ids, constant-time compare.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::liveview {

// Fixed on every device: hubs and clients that are to find each other share them.
inline constexpr std::string_view kLvDocumentKeyPrefix = "lv-doc1:";
inline constexpr std::string_view kLvDeviceIdPrefix = "lv-device-id-1:";
inline constexpr std::string_view kLvKeyTagPrefix = "cz.tarn.app.liveview.key.";

std::string lvHexEncode(std::span<const std::uint8_t> bytes);
// Lowercase hex only; the empty text is hex.
bool lvContainsNonHex(std::string_view text);
std::optional<std::vector<std::uint8_t>> lvHexDecode(std::string_view text);

// First 8 bytes of HMAC-SHA256(salt, prefix + lowercased id), as hex.
std::string lvDocumentKey(std::string_view documentId, std::span<const std::uint8_t> salt);
std::map<std::string, std::string> lvHubTXTRecord(std::string_view documentId, std::span<const std::uint8_t> salt);
bool lvTXTMatchesDocument(const std::map<std::string, std::string>& txt, std::string_view documentId);

// Full Unicode lowercasing in the root locale, the same on every device.
std::string lvLowercased(std::string_view text);

// A version-4-shaped UUID text derived from the device secret and the (lowercased) account.
std::string lvDeviceId(std::span<const std::uint8_t> secret, std::string_view account);
std::vector<std::uint8_t> lvKeyTag(std::string_view deviceId);

// 8 bytes from the system's secure random source, as 16 hex digits.
std::string lvRandomHexId();
std::vector<std::uint8_t> lvRandomSalt();
bool lvIsUUIDString(std::string_view text);

// Time independent of where the texts differ; different lengths are unequal at once.
bool lvConstantTimeEqual(std::string_view a, std::string_view b);

} // namespace tarn::liveview

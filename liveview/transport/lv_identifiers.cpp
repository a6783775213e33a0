/*
 * Derives and checks the identifiers used to recognise documents and devices. Document keys and
 * device ids come from HMAC-SHA256 over a prefixed text, so the same inputs give the same result
 * without anything being stored. A hub's TXT record carries the salt beside the document key,
 * which lets a receiver who knows the document id recompute the key and compare. Link ids and
 * salts are random instead.
 */
#include "transport/lv_identifiers.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdlib>

#include "security/crypto.h"

namespace tarn::liveview {
namespace {

using Digest = std::array<std::uint8_t, 32>;

Digest hmacSha256(std::span<const std::uint8_t> key, std::string_view message) {
    return security::hmacSha256(key, message);
}

// Full Unicode lowercasing in the root locale, the same on every device.
std::string lowercased(std::string_view text) {
    // With the root locale "I" becomes "i" even on a system set to Turkish.
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::vector<std::uint8_t> randomBytes(std::size_t n) { return security::randomBytes(n); }

// Capital letters give -1, so lvHexDecode accepts lowercase digits only.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string lvHexEncode(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high half goes first: 0xAF becomes "af".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

bool lvContainsNonHex(std::string_view text) {
    for (char c : text)
        if (hexValue(c) < 0) return true;
    return false;
}

std::optional<std::vector<std::uint8_t>> lvHexDecode(std::string_view text) {
    // An odd length or a foreign character gives nullopt, while empty text decodes to an empty
    // vector. "1f" becomes 1 * 16 + 15 = 31.
    if (text.size() % 2 != 0 || lvContainsNonHex(text)) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(hexValue(text[2 * i]) * 16 + hexValue(text[2 * i + 1]));
    return out;
}

// The salt is the HMAC key, so one document gets different keys under different salts. Letter case
// in the id makes no difference. The first 8 digest bytes give 16 hex digits.
std::string lvDocumentKey(std::string_view documentId, std::span<const std::uint8_t> salt) {
    std::string message = std::string(kLvDocumentKeyPrefix) + lowercased(documentId);
    Digest digest = hmacSha256(salt, message);
    return lvHexEncode(std::span(digest).first(8));
}

std::map<std::string, std::string> lvHubTXTRecord(std::string_view documentId, std::span<const std::uint8_t> salt) {
    return {{"v", "1"}, {"s", lvHexEncode(salt)}, {"d", lvDocumentKey(documentId, salt)}};
}

bool lvTXTMatchesDocument(const std::map<std::string, std::string>& txt, std::string_view documentId) {
    auto v = txt.find("v");
    auto s = txt.find("s");
    auto d = txt.find("d");
    // Missing fields and other versions are turned away before the iterators are dereferenced.
    if (v == txt.end() || v->second != "1" || s == txt.end() || d == txt.end()) return false;
    auto salt = lvHexDecode(s->second);
    // Must agree with the 8 bytes that lvRandomSalt produces.
    if (!salt || salt->size() != 8) return false;
    return lvConstantTimeEqual(d->second, lvDocumentKey(documentId, *salt));
}

// Shapes the first 16 digest bytes as a UUID, so one secret and account keep the same device id.
std::string lvDeviceId(std::span<const std::uint8_t> secret, std::string_view account) {
    Digest digest = hmacSha256(secret, std::string(kLvDeviceIdPrefix) + std::string(account));
    // Puts version 4 in the high half of the byte: 0xAB becomes 0x4B.
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x40);
    // Sets the top two bits to binary 10, the UUID variant: 0xFF becomes 0xBF.
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
    std::string hex = lvHexEncode(std::span(digest).first(16));
    // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string lvLowercased(std::string_view text) { return lowercased(text); }

// The tag is the raw text without a terminator, and the id's letter case is kept, so differently
// cased ids give different tags.
std::vector<std::uint8_t> lvKeyTag(std::string_view deviceId) {
    std::string text = std::string(kLvKeyTagPrefix) + std::string(deviceId);
    return {text.begin(), text.end()};
}

std::string lvRandomHexId() { return lvHexEncode(randomBytes(8)); }

std::vector<std::uint8_t> lvRandomSalt() { return randomBytes(8); }

// Checks the layout alone: hyphens at the four fixed places and hex digits of either case
// elsewhere. Version and variant are not examined.
bool lvIsUUIDString(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Differences are gathered over the whole length, so the loop does not stop at the first mismatch
// and reveal its position. Unequal lengths return early.
bool lvConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

} // namespace tarn::liveview

/*
 * Reads a pin written as hex into its digest and compares it with a certificate's hash. Parsing
 * first brings the text to 64 lower-case characters, so equal pins get equal text as well as equal
 * bytes.
 */
#include "lan/lan_pin.h"

#include <cctype>

namespace tarn::lan {

namespace {
// Expects lower case, which parse() ensures; -1 marks any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

LanResult<LanPin> LanPin::parse(std::string_view text) {
    std::string hex;
    hex.reserve(64);
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == ':' || std::isspace(u)) continue;
        hex.push_back(static_cast<char>(std::tolower(u)));
        if (hex.size() > 64) break; // too long already; no need to copy the rest
    }
    if (hex.size() != 64) return unexpected(invalidArgument(msg::kPinLength));
    LanPin pin;
    for (std::size_t i = 0; i < 32; ++i) {
        int hi = hexValue(hex[2 * i]);
        int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return unexpected(invalidArgument(msg::kPinCharacters));
        // For example "a7" gives 10 * 16 + 7 = 167.
        pin.digest[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    pin.hex = std::move(hex);
    return pin;
}

bool LanPin::matches(std::span<const std::uint8_t> sha256) const {
    // The lengths must agree before the loop, which indexes both by the digest's size.
    if (sha256.size() != digest.size()) return false;
    unsigned diff = 0;
    for (std::size_t i = 0; i < digest.size(); ++i) diff |= static_cast<unsigned>(digest[i] ^ sha256[i]);
    return diff == 0;
}

} // namespace tarn::lan

/*
 * Turns bytes into unpadded URL-safe Base64 and back, with valueOf as the one test of which
 * characters count, so `=` and line breaks are refused.
 */
#include "transport/lv_base64url.h"

namespace tarn::liveview {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

} // namespace

bool lvContainsNonBase64URL(std::string_view text) {
    for (char c : text)
        if (valueOf(c) < 0) return true;
    return false;
}

std::optional<std::vector<std::uint8_t>> lvBase64URLDecode(std::string_view text) {
    // A last group of one character carries six bits, too few for a byte, so lengths like 5 are
    // refused.
    if (lvContainsNonBase64URL(text) || text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        acc = (acc << 6) | static_cast<std::uint32_t>(valueOf(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
        // Keeps only the bits not yet written: after "QQ" 12 bits are in, 8 leave as 0x41 and 4
        // zeros stay.
        acc &= (1U << bits) - 1U;
    }
    // Leftover bits must be zero, as a standard decoder that pads the text requires.
    if (acc != 0) return std::nullopt;
    return out;
}

std::string lvBase64URLEncode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(acc >> bits) & 63U]);
        }
    }
    // The single byte 0x41 leaves the 2 bits 01, shifted up to 010000, so the text is "QQ".
    if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63U]);
    return out;
}

} // namespace tarn::liveview

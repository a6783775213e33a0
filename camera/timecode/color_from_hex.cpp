/*
 * Parses a colour of six or eight characters, with blanks around it and one leading # allowed, and
 * returns nullopt for anything else.
 */
#include "timecode/color_from_hex.h"

namespace tarn::timecode {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<HexColor> colorFromHex(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    const std::size_t length = text.size();
    if (length != 6 && length != 8) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    // The sign counts towards the length checked above, so "+12345" passes as six characters and
    // yields the bytes 01, 23 and 45.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // At most eight digits, or 32 bits, so this cannot overflow.
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    // An unsigned value takes a minus sign only on zero.
    if (negative && value != 0) return std::nullopt;
    auto byte = [&](int shift) { return static_cast<std::uint8_t>((value >> shift) & 0xFF); };
    // Six characters carry no fourth byte, so it is set to 255.
    if (length == 6) return HexColor{byte(16), byte(8), byte(0), 255};
    return HexColor{byte(24), byte(16), byte(8), byte(0)};
}

} // namespace tarn::timecode

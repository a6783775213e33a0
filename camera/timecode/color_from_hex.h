#pragma once
// "#RRGGBB" / "RRGGBBAA" colour texts from JavaScript.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn::timecode {

struct HexColor {
    std::uint8_t red = 255;
    std::uint8_t green = 255;
    std::uint8_t blue = 255;
    std::uint8_t alpha = 255;
    bool operator==(const HexColor&) const = default;
};

// Blanks around it and one leading "#" are dropped; then exactly 6 or 8
// hexadecimal characters, where a leading "+" counts as one. Anything else
// ("0x", inner blanks, a sign on a non-zero value) gives nothing.
std::optional<HexColor> colorFromHex(std::string_view text);

} // namespace tarn::timecode

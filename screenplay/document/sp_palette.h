#pragma once
// The screenplay's text colours, highlight colours, ink and paper.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/display_values.h"

namespace tarn {

struct SPTextColor {
    std::string_view light; // stored value
    std::string_view dark;
    std::string_view label;
};

struct SPHighlight {
    std::string_view name;
    int red, green, blue;
    std::string_view label;
};

// In menu order.
const std::array<SPTextColor, 8>& spTextColors();
const std::array<SPHighlight, 8>& spHighlights();

// The value with spaces and tabs trimmed and upper-cased, when it is one of
// the eight light values; none otherwise. How text colours are compared.
std::optional<std::string> spPaletteColor(std::string_view value);

std::optional<std::uint32_t> spInkRGB(std::string_view value, bool darkInk);
std::string spColorLabel(std::string_view value);
std::optional<text::Color> spHighlightColor(const std::optional<std::string>& name);
std::optional<text::Color> spHighlightColor(std::string_view name);
std::string spHighlightLabel(std::string_view name);

text::Color spDefaultInk(bool darkInk);
text::Color spPaperColor();
// The colour of page numbers and page decorations.
text::Color spInkColor();

} // namespace tarn

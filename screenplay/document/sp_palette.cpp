/*
 * Holds the fixed tables of text colours and highlights and answers lookups in them. Text colours
 * are keyed by their light value, compared after ASCII upper-casing through findLight; highlights
 * are keyed by name, compared exactly. Unknown keys give no colour, but the label functions always
 * return a label, that of the last table entry.
 */
#include "document/sp_palette.h"

#include <algorithm>

namespace tarn {

// Light values must be written in upper case, or findLight would never match them. The last entry
// is also the label for unknown colours, so the order matters beyond the menu.
const std::array<SPTextColor, 8>& spTextColors() {
    static const std::array<SPTextColor, 8> colors = {{
        {"#D70015", "#FF6961", "Červená"},
        {"#C93400", "#FFB340", "Oranžová"},
        {"#248A3D", "#30DB5B", "Zelená"},
        {"#0071A4", "#70D7FF", "Tyrkysová"},
        {"#0040DD", "#409CFF", "Modrá"},
        {"#8944AB", "#DA8FFF", "Fialová"},
        {"#D30F45", "#FF6482", "Růžová"},
        {"#6E6E6E", "#AEAEAE", "Šedá"},
    }};
    return colors;
}

const std::array<SPHighlight, 8>& spHighlights() {
    static const std::array<SPHighlight, 8> highlights = {{
        {"yellow", 245, 197, 24, "Žlutá"},
        {"green", 62, 196, 109, "Zelená"},
        {"cyan", 43, 201, 212, "Azurová"},
        {"blue", 59, 130, 246, "Modrá"},
        {"purple", 139, 92, 246, "Fialová"},
        {"magenta", 224, 72, 158, "Purpurová"},
        {"red", 239, 68, 68, "Červená"},
        {"tangerine", 245, 131, 43, "Mandarinková"},
    }};
    return highlights;
}

namespace {

// Palette values are ASCII, so ASCII upper-casing decides equality.
std::string upper(std::string_view v) {
    std::string out(v);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Expects a value that has been through upper(). The pointer leads into the static table and stays
// valid.
const SPTextColor* findLight(std::string_view upperValue) {
    for (const auto& c : spTextColors())
        if (c.light == upperValue) return &c;
    return nullptr;
}

// Skips the leading # and parses the rest as hexadecimal: "#D70015" gives 0xD70015. It is called
// with table values only, so std::stoul always finds digits.
std::uint32_t hexValue(std::string_view hash) {
    return static_cast<std::uint32_t>(std::stoul(std::string(hash.substr(1)), nullptr, 16));
}

} // namespace

// For example, " #d70015" comes back as "#D70015".
std::optional<std::string> spPaletteColor(std::string_view value) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
    std::string u = upper(value);
    if (!findLight(u)) return std::nullopt;
    return u;
}

// The key is the light value even when the dark ink is wanted. Blanks are not trimmed, so a padded
// value finds nothing.
std::optional<std::uint32_t> spInkRGB(std::string_view value, bool darkInk) {
    const SPTextColor* c = findLight(upper(value));
    if (!c) return std::nullopt;
    return hexValue(darkInk ? c->dark : c->light);
}

std::string spColorLabel(std::string_view value) {
    const SPTextColor* c = findLight(upper(value));
    return std::string(c ? c->label : spTextColors().back().label);
}

std::optional<text::Color> spHighlightColor(std::string_view name) {
    for (const auto& h : spHighlights())
        if (h.name == name) return text::Color::rgb8(h.red, h.green, h.blue);
    return std::nullopt;
}

std::optional<text::Color> spHighlightColor(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    // The explicit string_view picks the other overload; a plain std::string would convert to
    // either one and make the call ambiguous.
    return spHighlightColor(std::string_view(*name));
}

std::string spHighlightLabel(std::string_view name) {
    for (const auto& h : spHighlights())
        if (h.name == name) return std::string(h.label);
    // The same label as the last highlight's; keep both in step when the table changes.
    return "Mandarinková";
}

text::Color spDefaultInk(bool darkInk) { return darkInk ? text::Color::white(0.92) : text::Color::rgb8(22, 21, 15); }

text::Color spPaperColor() { return text::Color::rgb8(247, 246, 242); }
text::Color spInkColor() { return text::Color::rgb8(22, 21, 15); }

} // namespace tarn

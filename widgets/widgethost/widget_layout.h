#pragma once
// The arithmetic of the shared lists and pictures, apart from drawing:
// which items each candidate of a fitting list shows, the headed list's
// trailing count, and the avatar's palette colour.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "widgethost/widget_theme.h"

namespace tarn::widgets {

struct FitCandidate {
    int rows = 0;
    std::vector<std::vector<std::size_t>> columns; // item indices, top to bottom
    std::size_t visible = 0;
    std::optional<std::int64_t> more; // hidden count for the overflow line
};

// Candidates from the most rows down to one; empty when there are no items.
std::vector<FitCandidate> fitListCandidates(std::size_t items, std::int64_t total, int limit, int columns,
                                            bool showsMore);

struct MediumCandidate {
    std::size_t shown = 0;
    std::optional<std::int64_t> more; // the header's trailing count
};
// Two rows, then one.
std::vector<MediumCandidate> mediumListCandidates(std::size_t items, std::int64_t total);

// h = (31 h + u) mod 9973 over the id's Unicode scalars; index h mod 7.
int avatarPaletteIndex(std::string_view utf8Id);
// Purple, green, pink, blue, orange, teal, indigo.
const WColor& avatarPaletteColor(std::string_view utf8Id);

// Corner radius of an app icon or organisation avatar of this side.
inline double squircleRadius(double side) { return side * 0.2237; }

} // namespace tarn::widgets

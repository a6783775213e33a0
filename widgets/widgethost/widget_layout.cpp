/*
 * Works out what a list shows at each size it may be drawn in, and which colour an avatar gets.
 * The list functions return candidates from the largest down, so a caller can take the first that
 * fits. Nothing here measures or draws.
 */
#include "widgethost/widget_layout.h"

#include <algorithm>
#include <array>

#include <unicode/utf8.h>

namespace tarn::widgets {

std::vector<FitCandidate> fitListCandidates(std::size_t items, std::int64_t total, int limit, int columns,
                                            bool showsMore) {
    std::vector<FitCandidate> out;
    if (items == 0 || columns < 1 || limit < 1) return out;
    const std::size_t cols = static_cast<std::size_t>(columns);
    // The limit counts rows, not items. With 5 items, total 8, limit 3 and 2 columns, the
    // candidates hold {0,1,2},{3,4}, then {0,1},{2,3}, then {0},{1}, and their hidden counts are
    // 3, 4 and 6.
    const std::size_t shown = std::min(static_cast<std::size_t>(limit) * cols, items);
    const int maxRows = static_cast<int>((shown + cols - 1) / cols);
    for (int r = maxRows; r >= 1; --r) {
        FitCandidate c;
        c.rows = r;
        c.visible = std::min(static_cast<std::size_t>(r) * cols, shown);
        c.columns.resize(cols);
        for (std::size_t col = 0; col < cols; ++col)
            for (std::size_t i = col * static_cast<std::size_t>(r);
                 i < col * static_cast<std::size_t>(r) + static_cast<std::size_t>(r) && i < c.visible; ++i)
                c.columns[col].push_back(i);
        if (showsMore && static_cast<std::int64_t>(c.visible) < total)
            c.more = total - static_cast<std::int64_t>(c.visible);
        out.push_back(std::move(c));
    }
    return out;
}

// With fewer than two items both candidates show the same number.
std::vector<MediumCandidate> mediumListCandidates(std::size_t items, std::int64_t total) {
    std::vector<MediumCandidate> out;
    for (std::size_t n : {std::size_t{2}, std::size_t{1}}) {
        MediumCandidate c;
        c.shown = std::min(items, n);
        if (static_cast<std::int64_t>(c.shown) < total) c.more = total - static_cast<std::int64_t>(c.shown);
        out.push_back(c);
    }
    return out;
}

// Malformed UTF-8 counts as U+FFFD, so u is never negative and the index stays within 0 to 6. "ab"
// gives 97 * 31 + 98 = 3105 and index 4; an empty id gives 0.
int avatarPaletteIndex(std::string_view id) {
    std::int64_t h = 0;
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(id.size());
    while (i < n) {
        UChar32 u = 0;
        U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(id.data()), i, n, u);
        h = (h * 31 + u) % 9973;
    }
    return static_cast<int>(h % 7);
}

const WColor& avatarPaletteColor(std::string_view id) {
    static const std::array<WColor, 7> palette = {named::purple, named::green, named::pink,  named::blue,
                                                  named::orange, named::teal,  named::indigo};
    return palette[static_cast<std::size_t>(avatarPaletteIndex(id))];
}

} // namespace tarn::widgets

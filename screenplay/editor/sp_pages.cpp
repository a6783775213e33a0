/*
 * Converts page formats and a scale into points, turns the gaps between pages into rectangles the
 * text must avoid, and places a page's number and decorations. The free functions keep no state. A
 * page view remembers a key of its last input and lays its labels out again only when that key
 * changes.
 */
#include "editor/sp_pages.h"

#include <algorithm>

#include "editor/sp_props.h"

namespace tarn {

double spPageWidthPoints(SPPageFormat format) { return spPageFormatInfo(format).widthIn * kSPPointsPerInch; }
double spPageHeightPoints(SPPageFormat format) { return spPageFormatInfo(format).heightIn * kSPPointsPerInch; }
double spPagePitch(SPPageFormat format, double scale) { return spPageHeightPoints(format) * scale + kSPPageGap; }

std::vector<SPRect> spPageBandRects(const std::vector<SPPageInfo>& pages, SPPageFormat format, double scale) {
    const auto bands = spPageGapBands(pages, 3, SPPageGeometry::forFormat(format, scale));
    // Four points wider than the page on each side, to match the left edge at -4.
    const double width = spPageWidthPoints(format) * scale + 8;
    std::vector<SPRect> rects;
    rects.reserve(bands.size());
    // Each band is drawn in by half a point at both ends, so a line that ends exactly on its edge
    // does not overlap it. A band from 928 to 1138.24 becomes 928.5 with height 209.24.
    for (const auto& [top, bottom] : bands)
        rects.push_back(SPRect{-4, top + 0.5, width, std::max(0.0, bottom - top - 1)});
    return rects;
}

bool SPPageView::configure(std::int64_t n, const std::vector<SPPageDeco>& decorations, SPPageFormat format,
                           double scale) {
    std::string key =
        std::to_string(n) + "|" + spShortNumber(scale) + "|" + spShortNumber(spPageFormatInfo(format).widthIn) + "|";
    for (std::size_t i = 0; i < decorations.size(); ++i) {
        const SPPageDeco& d = decorations[i];
        if (i > 0) key += ",";
        key += (d.rowF ? spShortNumber(*d.rowF) : std::to_string(d.row)) + ":" + spShortNumber(d.xIn) + ":" + d.text;
    }
    // A built key always holds separators, so the first call never matches the empty lastKey.
    if (key == lastKey) return false;
    lastKey = std::move(key);

    const double pt = kSPPointsPerInch * scale;
    const double rowHeight = 16 * scale;
    const double fontSize = 16 * scale;

    number.fontSize = fontSize;
    number.hidden = n < 2;
    number.text = std::to_string(n) + ".";
    number.frame = SPRect{7.5 * pt - 0.8 * pt, 0.5 * pt, 0.8 * pt, rowHeight};

    // The list only grows; labels beyond the current decorations are hidden in the loop.
    if (decos.size() < decorations.size()) decos.resize(decorations.size());
    for (std::size_t i = 0; i < decos.size(); ++i) {
        SPLabel& label = decos[i];
        if (i >= decorations.size()) {
            label.hidden = true;
            continue;
        }
        const SPPageDeco& d = decorations[i];
        const double row = d.rowF ? *d.rowF : static_cast<double>(d.row);
        const double x = d.xIn * pt;
        label.hidden = false;
        label.fontSize = fontSize;
        label.text = d.text;
        // Rows start one inch below the page's top. The width reaches the page's right edge but
        // stays at least 10 when x lies near or past it.
        label.frame = SPRect{x, row * rowHeight + 1.0 * pt, std::max(10.0, frame.width - x), rowHeight};
    }
    return true;
}

} // namespace tarn

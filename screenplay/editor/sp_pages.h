#pragma once
// Paper pages behind the text: the formats' sizes, the page views' labels,
// and the bands the text skips between two pages.
#include <cstdint>
#include <string>
#include <vector>

#include "document/sp_pagination.h"
#include "editor/sp_geometry.h"

namespace tarn {

inline constexpr double kSPPointsPerInch = 96;
inline constexpr double kSPPageGap = 16;  // between two pages, not scaled
inline constexpr double kSPOuterTop = 16; // above the first page

// At 96 points per inch and scale 1: A4 793.92 × 1122.24, Letter 816 × 1056.
double spPageWidthPoints(SPPageFormat format);
double spPageHeightPoints(SPPageFormat format);
// Page height × scale + the gap.
double spPagePitch(SPPageFormat format, double scale);

// The exclusion rectangles, in container coordinates, of the bands between
// pages: the known pages and three virtual ones after them.
std::vector<SPRect> spPageBandRects(const std::vector<SPPageInfo>& pages, SPPageFormat format, double scale);

struct SPLabel {
    bool hidden = true;
    std::string text;
    SPRect frame;
    double fontSize = 0; // the screenplay font, regular

    bool operator==(const SPLabel&) const = default;
};

// One paper page: its frame in the pages host and its labels. Labels are
// rebuilt only when the page's content key changes.
struct SPPageView {
    SPRect frame;
    SPLabel number;
    std::vector<SPLabel> decos; // surplus labels stay, hidden
    std::string lastKey;

    // The frame must be set first: decoration labels reach to its right edge.
    // Returns whether the labels changed.
    bool configure(std::int64_t n, const std::vector<SPPageDeco>& decorations, SPPageFormat format, double scale);

    bool operator==(const SPPageView&) const = default;
};

} // namespace tarn

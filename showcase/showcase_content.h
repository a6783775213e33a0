#pragma once
// The showcase's pure arithmetic: colours from the copy, the cover mesh's
// points, each slide's design size and the sizes of the shared pictures.
// No toolkit types, so all of it is checked without a window.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::showcase {

// An opaque sRGB colour, channels 0 to 1.
struct ShowcaseColor {
    float r = 0;
    float g = 0;
    float b = 0;
    bool operator==(const ShowcaseColor&) const = default;
};

// "#RRGGBB" or "RRGGBB", blanks and tabs around it and every "#" ignored.
std::optional<ShowcaseColor> showcaseHexColor(std::string_view text);
// Comma-separated colours in order; empty and invalid pieces are skipped.
std::vector<ShowcaseColor> showcasePaletteFromText(std::string_view text);

struct CoverPoint {
    float x = 0;
    float y = 0;
    bool operator==(const CoverPoint&) const = default;
};
// The 3 × 3 cover mesh of a seed, row by row from the top left.
std::array<CoverPoint, 9> coverMeshPoints(double seed);

struct DesignSize {
    double width = 0;
    double height = 0;
    bool operator==(const DesignSize&) const = default;
};
DesignSize showcaseDesignSize(std::string_view id, bool landscape);

// Every slide the dispatcher knows by id; any other id draws nothing.
bool showcaseKnowsSlide(std::string_view id);

struct DemoProject {
    std::string name;
    std::string type;
    std::vector<ShowcaseColor> palette;
    double seed = 0;
};

// Sizes of the shared pictures.
constexpr double kContinuousTileRadius = 0.2237; // of the edge, app icons and the logo
inline double miniCoverHeight(double width) { return width * 9 / 16; }
inline double orgLogoRadius(double size) { return size * kContinuousTileRadius; }
inline double orgLogoLetterSize(double size) { return size * 0.42; }
inline double iconTileRadius(double size) { return size * kContinuousTileRadius; }
inline double symbolIconGlyphSize(double size) { return size * 0.5; }
// Circles overlap by 30 % of their diameter; nobody takes no width.
double avatarStackWidth(int people, double size);
// The shift card is 5:4, rounded to whole points, halves away from zero.
double shiftCardHeight(double width);

// The calendar slide's grid: column width and each event's box in the grid.
struct CalendarBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
struct CalendarEvent {
    int day = 0;
    double start = 0;
    double hours = 0;
};
const std::array<CalendarEvent, 5>& calendarEvents();
double calendarColumnWidth(double gridWidth);
CalendarBox calendarEventBox(const CalendarEvent& e, double gridWidth, double hourHeight, int firstHour);

// A task ring: the arc's sweep in degrees, clockwise from the top; the
// fraction is clamped to 0..1. The check mark shows from 1 on.
double taskRingSweepDegrees(double fraction);
inline bool taskRingShowsCheck(double fraction) { return fraction >= 1; }

// The folder glyph of width s: tab and body boxes in the glyph's frame.
struct FolderGlyphGeometry {
    double frameWidth, frameHeight;
    double tabWidth, tabHeight, tabRadius;
    double bodyTop, bodyWidth, bodyHeight, bodyRadius;
};
FolderGlyphGeometry folderGlyphGeometry(double s);
// The folder's top and bottom grey (white level) in each scheme.
double folderTopWhite(bool dark);
double folderBottomWhite(bool dark);

// Location cards: 2 of 160 in portrait, 4 of 136 in landscape, 4:3 high.
int locationCardCount(bool landscape);
double locationCardWidth(bool landscape);

} // namespace tarn::showcase

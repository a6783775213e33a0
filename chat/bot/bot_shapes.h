#pragma once
// The bot character before anything moves: its moods and shapes, the
// outline reader, the geometry derived once per shape, and its colours.
// Design box: 100 × 100 units, x to the right, y down, centred on x = 50.
#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QTransform>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::bot {

enum class BotFaceMood { listening, thinking, working, happy, surprised, curious, sad, sleeping };
enum class BotShapeKind { circle, drop, cloud, flower, ghost, cube, bean, star, mochi };

inline constexpr std::array<BotFaceMood, 8> kAllMoods{
    BotFaceMood::listening, BotFaceMood::thinking, BotFaceMood::working, BotFaceMood::happy,
    BotFaceMood::surprised, BotFaceMood::curious,  BotFaceMood::sad,     BotFaceMood::sleeping};
inline constexpr std::array<BotShapeKind, 9> kAllShapes{BotShapeKind::circle, BotShapeKind::drop,  BotShapeKind::cloud,
                                                        BotShapeKind::flower, BotShapeKind::ghost, BotShapeKind::cube,
                                                        BotShapeKind::bean,   BotShapeKind::star,  BotShapeKind::mochi};

std::optional<BotFaceMood> botMoodFrom(std::string_view raw);
std::optional<BotShapeKind> botShapeFrom(std::string_view raw);
const char* botRaw(BotFaceMood mood);
const char* botRaw(BotShapeKind shape);

// The outline text and the constants of one shape.
struct BotShapeSpec {
    const char* pathText;
    double foot; // ground line: the body squashes and tilts about (50, foot)
    double eyeY;
    double eyeDx;
};
const BotShapeSpec& botShapeSpec(BotShapeKind shape);

// Reads absolute M L H V C Q A Z; never fails: on bad input it logs one
// line and returns the path built so far.
struct BotPathParser {
    static QPainterPath parse(std::string_view text);
};

struct BotShapeGeometry {
    QPainterPath outline;
    QPainterPath rimStroke;     // the outline stroked 3 units wide, as a fillable area
    QRectF bounds;              // of the curves, without their control points
    QTransform boundsTransform; // the unit square onto `bounds`
    // Derived once for drawing, so a frame clips to nothing: the rim band and
    // the gloss band, each already cut to the outline.
    QPainterPath rimInside;
    QPainterPath glossInside;

    static BotShapeGeometry build(std::string_view pathText);
    // From the process-wide table, built once for all nine shapes.
    static const BotShapeGeometry& geometry(BotShapeKind shape);
};

// The highlight band across the upper left, read once.
const QPainterPath& botGlossBand();

struct BotRgb {
    double r = 0, g = 0, b = 0; // 0 to 255
    bool operator==(const BotRgb&) const = default;
};

namespace BotCharacterSpec {
struct Palette {
    std::string base, bottom, rimTop, rimBottom;
    bool operator==(const Palette&) const = default;
};
// "#RRGGBB" (one "#" optional, either case); anything else is 0A84FF.
BotRgb rgb(std::string_view hex);
// "#" and six uppercase digits, each channel rounded half away from zero and clamped.
std::string hex(double r, double g, double b);
Palette palette(std::string_view hex, BotFaceMood mood);
} // namespace BotCharacterSpec

struct BotResolvedPalette {
    QColor base, bottom, rimTop, rimBottom;
    explicit BotResolvedPalette(const BotCharacterSpec::Palette& p);
};

} // namespace tarn::bot

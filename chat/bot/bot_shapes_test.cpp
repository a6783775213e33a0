/*
 * Pins down the outline reader, the shape geometry and the colour arithmetic with exact expected
 * values. Paths are compared as text through botPathDump(), and the error lines are caught with
 * ScopedLogCapture, so a case checks both what was drawn and what was logged. The expected numbers
 * follow from the constants in the code under test: a changed arc split, mixing share or log text
 * shows up here.
 */
#include "bot/bot_shapes.h"

#include <gtest/gtest.h>

#include "core/logger.h"

namespace tarn::bot {
namespace {

// Writes one item per element, M, L or C, with d for the two points that follow each curve's
// first. A quadratic appears as a cubic because Qt stores it that way.
std::string botPathDump(const QPainterPath& path) {
    std::string out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        const char kind = e.type == QPainterPath::MoveToElement    ? 'M'
                          : e.type == QPainterPath::LineToElement  ? 'L'
                          : e.type == QPainterPath::CurveToElement ? 'C'
                                                                   : 'd';
        char buf[64];
        // Rounded to three decimals first, so a leftover such as 1e-15 from the arc's sines prints
        // as 0.
        std::snprintf(buf, sizeof buf, "%c%g,%g ", kind, std::round(e.x * 1000) / 1000, std::round(e.y * 1000) / 1000);
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(BotPathParser, ReadsAndRefusesAsTheLanguageSays) {
    struct Case {
        const char* text;
        const char* path; // points of the elements as read
        const char* log;  // the line logged, or "" for none
    };
    // A failing case still expects the elements before the bad command: "L1e 0" reads 1, finds no
    // second number and adds nothing to M0,0. After Z, the extra L10,10 is the closing line back
    // to the start. The quadratic's inner points lie two thirds of the way from each end to (5,
    // 5), hence 3.333 and 6.667.
    const Case cases[] = {
        {"M10 10 20 20", "M10,10 L20,20", ""},
        {"M10,10L20,20", "M10,10 L20,20", ""},
        {"M10 10 L20 20 Z 5 5", "M10,10 L20,20 L10,10", "SVG path: čekal jsem příkaz, ne číslo (M10 10 L20 20 Z 5 5)"},
        {"10 10", "", "SVG path: čekal jsem příkaz, ne číslo (10 10)"},
        {"m10 10 l5 5", "", "SVG path: nepodporovaný příkaz m"},
        {"M0 0 X1", "M0,0", "SVG path: nepodporovaný příkaz X"},
        {"M10 10 L20", "M10,10", "SVG path: neúplné parametry (M10 10 L20)"},
        {"M0 0 L1e1 0", "M0,0 L10,0", ""},
        {"M0 0 L+1.5e+1 -.5", "M0,0 L15,-0.5", ""},
        {"M0 0 L1e 0", "M0,0", "SVG path: neúplné parametry (M0 0 L1e 0)"},
        {"M0 0 L- 0", "M0,0", "SVG path: neúplné parametry (M0 0 L- 0)"},
        {"M0 0 H5 V7", "M0,0 L5,0 L5,7", ""},
        {"M0 0 Q5 5 10 0", "M0,0 C3.333,3.333 d6.667,3.333 d10,0", ""},
        {"M0 0 A10 10 0 2 1 20 0", "M0,0", "SVG path: neúplné parametry (M0 0 A10 10 0 2 1 20 0)"},
        {"M5 5 A10 10 0 0 1 5 5", "M5,5", ""},
        {"M0 0 A0 10 0 0 1 10 0", "M0,0 L10,0", ""},
        // Both arc flags without a separator; a half circle of two quarter segments, bulging up.
        {"M0 0 A10 10 0 01 20 0", "M0,0 C0,-5.523 d4.477,-10 d10,-10 C15.523,-10 d20,-5.523 d20,0", ""},
        // A radius too small for the chord grows to fit it.
        {"M0 0 A1 1 0 0 1 20 0", "M0,0 C0,-5.523 d4.477,-10 d10,-10 C15.523,-10 d20,-5.523 d20,0", ""},
    };
    for (const Case& c : cases) {
        // A new capture per case, so records of one text are not counted for the next.
        ScopedLogCapture logs;
        EXPECT_EQ(botPathDump(BotPathParser::parse(c.text)), c.path) << c.text;
        const auto records = logs.records();
        if (*c.log) {
            // ASSERT rather than EXPECT, because the lines below read records[0]; a wrong count
            // ends the whole test here.
            ASSERT_EQ(records.size(), 1u) << c.text;
            EXPECT_EQ(records[0].message, c.log);
            EXPECT_EQ(records[0].level, LogLevel::Error);
            EXPECT_EQ(records[0].subsystem, "cz.tarn.app");
            EXPECT_EQ(records[0].category, "TarnBotAvatar");
        } else {
            // The message after << is evaluated only when the check fails, and then records[0]
            // exists.
            EXPECT_TRUE(records.empty()) << c.text << ": " << records[0].message;
        }
    }
}

TEST(BotShapeGeometry, EveryShapeReadsCleanlyAndTheCircleIsExact) {
    // Opened before the first geometry() call of this test: the table is built once, and its parse
    // errors would be logged at that moment.
    ScopedLogCapture logs;
    for (BotShapeKind kind : kAllShapes) {
        const auto& g = BotShapeGeometry::geometry(kind);
        EXPECT_FALSE(g.outline.isEmpty()) << botRaw(kind);
        EXPECT_FALSE(g.rimStroke.isEmpty()) << botRaw(kind);
        EXPECT_GT(g.bounds.width(), 40) << botRaw(kind);
        EXPECT_EQ(g.boundsTransform.map(QPointF(1, 1)), g.bounds.bottomRight()) << botRaw(kind);
        // Going to the name and back also checks that the name table and the enum share one order.
        EXPECT_EQ(botShapeFrom(botRaw(kind)), kind);
    }
    EXPECT_TRUE(logs.records().empty());
    const auto& circle = BotShapeGeometry::geometry(BotShapeKind::circle);
    // The box is the centre (50, 52) plus and minus 34. Bounds taken from control points could not
    // be relied on to match this.
    EXPECT_NEAR(circle.bounds.left(), 16, 1e-6);
    EXPECT_NEAR(circle.bounds.top(), 18, 1e-6);
    EXPECT_NEAR(circle.bounds.right(), 84, 1e-6);
    EXPECT_NEAR(circle.bounds.bottom(), 86, 1e-6);
    // The arc's chord is its diameter: the centre is (50, 52), the bottom (50, 86).
    EXPECT_EQ(botPathDump(circle.outline).substr(0, 35), "M16,52 C16,70.778 d31.222,86 d50,86");
    // The rim band lies on both sides of the edge, 1.5 units each.
    EXPECT_TRUE(circle.rimStroke.contains(QPointF(50, 86.9)));
    EXPECT_TRUE(circle.rimStroke.contains(QPointF(50, 85.1)));
    // The stroke is a ring when filled, so the middle of the circle stays outside it.
    EXPECT_FALSE(circle.rimStroke.contains(QPointF(50, 52)));
    EXPECT_FALSE(botGlossBand().isEmpty());
    EXPECT_FALSE(botShapeFrom("hexagon"));
    EXPECT_FALSE(botMoodFrom("angry"));
    EXPECT_EQ(botMoodFrom("sleeping"), BotFaceMood::sleeping);
}

TEST(BotCharacterSpec, ColoursAndPalettes) {
    struct Rgb {
        const char* text;
        BotRgb rgb;
    };
    const BotRgb fallback{10, 132, 255};
    // The FF3B30 pair proves that digits are really read, in either case, since 0A84FF is also the
    // fallback.
    for (const Rgb& c : {Rgb{"#0a84ff", fallback}, Rgb{"0A84FF", fallback}, Rgb{"##0A84FF", fallback},
                         Rgb{"#FFF", fallback}, Rgb{" #0A84FF", fallback}, Rgb{"", fallback}, Rgb{"#0A84FF0", fallback},
                         Rgb{"#FF3B30", {255, 59, 48}}, Rgb{"ff3b30", {255, 59, 48}}})
        EXPECT_EQ(BotCharacterSpec::rgb(c.text), c.rgb) << '"' << c.text << '"';
    // Below the range, above it, and a half that rounds up: 0, 255 and 10.
    EXPECT_EQ(BotCharacterSpec::hex(-5, 300, 9.5), "#00FF0A");
    EXPECT_EQ(BotCharacterSpec::hex(10, 132, 255), "#0A84FF");
    EXPECT_EQ(BotCharacterSpec::hex(0.5, 15.49, 254.5), "#010FFF");

    struct Pal {
        const char* hex;
        BotFaceMood mood;
        BotCharacterSpec::Palette palette;
    };
    // "nope" and the lower-case text come back unchanged as base, while the derived colours are
    // always freshly written in upper case. Both of these give the same bottom and rim as 0A84FF,
    // one by the fallback and one by reading it.
    const Pal pals[] = {
        {"#0A84FF", BotFaceMood::listening, {"#0A84FF", "#0979EB", "#FFFFFF", "#B6DAFF"}},
        {"#0A84FF", BotFaceMood::sad, {"#4077AF", "#3B6DA1", "#FFFFFF", "#C6D6E7"}},
        {"nope", BotFaceMood::happy, {"nope", "#0979EB", "#FFFFFF", "#B6DAFF"}},
        {"#0a84ff", BotFaceMood::working, {"#0a84ff", "#0979EB", "#FFFFFF", "#B6DAFF"}},
    };
    for (const Pal& p : pals) EXPECT_EQ(BotCharacterSpec::palette(p.hex, p.mood), p.palette) << p.hex;
    const BotResolvedPalette resolved(BotCharacterSpec::palette("nope", BotFaceMood::happy));
    // Here the unreadable base finally turns into a colour, the fallback blue, and so matches its
    // bottom, 0979EB or (9, 121, 235).
    EXPECT_EQ(resolved.base, QColor(10, 132, 255));
    EXPECT_EQ(resolved.rimTop, QColor(255, 255, 255));
    EXPECT_EQ(resolved.bottom, QColor(9, 121, 235));
}

} // namespace
} // namespace tarn::bot

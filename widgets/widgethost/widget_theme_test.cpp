/*
 * Checks the colour, tint, ink, size and margin rules against fixed values. Colours that are only
 * parsed or looked up are compared exactly, while those that pass through OKLab are compared
 * within a tolerance, because its conversions round.
 */
#include "widgethost/widget_theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::widgets {
namespace {

// Divides by 255.0 just as colorFromHex does, so both sides hold identical doubles and exact
// comparison works.
WColor rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }

TEST(WidgetTheme, ColorFromHexScansAsTheHexScannerDoes) {
    struct Row {
        const char* text;
        WColor color;
    } rows[] = {
        {"#FFB24D", rgb(255, 178, 77)}, {"FFB24D", rgb(255, 178, 77)}, {" #ffb24d ", rgb(255, 178, 77)},
        {"#FFF", named::grey},          {"FFB24D80", named::grey},     {"", named::grey},
        {"GGGGGG", named::grey},        {"12345G", rgb(1, 35, 69)},    {"0x1234", rgb(0, 18, 52)},
        {"\tFFB24D", named::grey}, // a tab is not trimmed: seven characters
        {"ÁÁÁÁÁÁ", named::grey},   // six characters, no digit
    };
    // The rows separate the two ways to grey, a wrong length and no leading digit, from texts that
    // still scan. "0x1234" has six characters but four digits, so red is 0.
    for (const auto& r : rows) EXPECT_EQ(colorFromHex(r.text), r.color) << "'" << r.text << "'";
}

TEST(WidgetTheme, CalendarColoursAndTints) {
    EXPECT_EQ(calendarColor("smeny", std::string("#00FF00")), named::red);
    EXPECT_EQ(calendarColor("meetingy", {}), named::green);
    EXPECT_EQ(calendarColor("ukoly", {}), named::blue);
    // The fixed names are case-sensitive, and without a hex an unknown name ends at grey.
    EXPECT_EQ(calendarColor("Smeny", {}), named::grey);
    EXPECT_EQ(calendarColor("osobni", std::string("#00FF00")), rgb(0, 255, 0));
    // Six characters pass the length check, but "z" is no hex digit, so the scan fails.
    EXPECT_EQ(calendarColor("osobni", std::string("zelena")), named::grey);
    EXPECT_EQ(TarnTint::named("orange"), (TarnTint{"#311800", "#130800", "#FFE0B0", "#FFB24D"}));
    EXPECT_EQ(TarnTint::named("pink")->textTo, "#FF8FD4");
    // "teal" exists as a named colour but is not in the tint palette.
    for (const char* n : {"Orange", "RED", "", "teal"}) EXPECT_FALSE(TarnTint::named(n)) << n;
    EXPECT_EQ((TarnBackground{{}, ColorScheme::Dark}.stops()), std::vector<WColor>{named::black});
    EXPECT_EQ((TarnBackground{{}, ColorScheme::Light}.stops()), std::vector<WColor>{named::white});
    // The Light scheme must make no difference once a tint is set.
    EXPECT_EQ((TarnBackground{TarnTint::named("blue"), ColorScheme::Light}.stops()),
              (std::vector<WColor>{rgb(3, 30, 67), rgb(1, 13, 30)}));
}

TEST(WidgetTheme, InkAccentAndFill) {
    const WColor orange = rgb(255, 178, 77);
    for (auto mode : {RenderingMode::Accented, RenderingMode::Vibrant}) {
        TarnInk ink{mode, ColorScheme::Light};
        EXPECT_EQ(ink.accent(orange), named::white);
        // White has opacity 1, so the product is exactly 0.14.
        EXPECT_EQ(ink.fill(orange), (WColor{1, 1, 1, 0.14}));
    }
    TarnInk dark{RenderingMode::FullColor, ColorScheme::Dark};
    EXPECT_EQ(dark.accent(orange), orange);
    EXPECT_EQ(dark.fill(orange), (WColor{orange.r, orange.g, orange.b, 0.18}));
    // Light: 35 % of the way to black in OKLab (L, a and b all scaled by
    // 0.65, so the hue stays); a plain sRGB mix would give 166/116/50.
    TarnInk light{RenderingMode::FullColor, ColorScheme::Light};
    WColor a = light.accent(orange);
    // Black is the origin of OKLab, so a mix of 0.35 toward it leaves 65 % of each axis. The
    // tolerance of 0.5 is half a step of an 8-bit channel.
    EXPECT_NEAR(a.r * 255, 143.0, 0.5);
    EXPECT_NEAR(a.g * 255, 98.0, 0.5);
    EXPECT_NEAR(a.b * 255, 39.1, 0.5);
    EXPECT_EQ(a.a, 1.0);
    WColor same = mixOklab(orange, named::black, 0);
    // The matrices are rounded constants, so even a mix of 0 does not return the exact input.
    EXPECT_NEAR(same.r, orange.r, 1e-6);
    EXPECT_NEAR(same.g, orange.g, 1e-6);
    EXPECT_NEAR(same.b, orange.b, 1e-6);
    WColor end = mixOklab(orange, named::black, 1);
    EXPECT_NEAR(end.r + end.g + end.b, 0.0, 1e-6);
}

TEST(WidgetTheme, MarginRuleAndSizes) {
    struct Row {
        double given, margin;
    } rows[] = {{0, 17}, {-3, 17}, {10, 14}, {14, 14}, {16, 16}, {20, 20}};
    // Both sides of each limit are covered: 0 and -3 count as not given, 10 is raised to 14, and
    // 14 is kept.
    for (const auto& r : rows) EXPECT_EQ(contentMargin(r.given), r.margin) << r.given;
    // A set forgets the order in which the sizes were named, so the result's order comes from
    // offeredSizes alone.
    EXPECT_EQ(offeredSizes({TarnSize::Wide, TarnSize::Small}),
              (std::vector<TarnSize>{TarnSize::Small, TarnSize::Wide}));
    EXPECT_EQ(
        offeredSizes({TarnSize::Tall, TarnSize::Wide, TarnSize::Large, TarnSize::Medium, TarnSize::Small}),
        (std::vector<TarnSize>{TarnSize::Small, TarnSize::Medium, TarnSize::Large, TarnSize::Wide, TarnSize::Tall}));
    EXPECT_TRUE(offeredSizes({}).empty());
    // Walks every size through its name and back, so a size whose name is missing or doubled would
    // show up here.
    for (TarnSize s : kAllSizes) EXPECT_EQ(sizeNamed(sizeName(s)), s);
    EXPECT_FALSE(sizeNamed("huge"));
}

} // namespace
} // namespace tarn::widgets

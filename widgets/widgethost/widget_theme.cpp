/*
 * Supplies the plain values widgets are drawn with: sizes, margins, colours, tints and background
 * stops. Colour text passes through colorFromHex, which trims it, checks its length and scans it,
 * with grey as the answer to unreadable input. TarnInk then adapts a colour to the rendering mode
 * and scheme, darkening it through an OKLab mix that goes from sRGB to linear light, to OKLab and
 * back.
 */
#include "widgethost/widget_theme.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/grapheme_count.h"

namespace tarn::widgets {

namespace {

// The sRGB curve is a straight line near black and a power above it; widgetThemeToGamma is its
// inverse.
double widgetThemeToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double widgetThemeToGamma(double c) {
    // A mix can land slightly outside 0 to 1, and pow of a negative base with a fractional
    // exponent is NaN, so the clamp must come first.
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

struct Oklab {
    double l, a, b;
};

// Linear RGB is weighted into three cone-like responses, their cube roots are taken, and a second
// matrix turns them into lightness l and the colour axes a and b. Greys have a and b near 0.
Oklab widgetThemeToOklab(const WColor& c) {
    const double r = widgetThemeToLinear(c.r), g = widgetThemeToLinear(c.g), b = widgetThemeToLinear(c.b);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Runs the steps of widgetThemeToOklab backwards, with cubes undoing the cube roots. Oklab carries
// no opacity, so it comes in separately.
WColor widgetThemeFromOklab(const Oklab& o, double alpha) {
    const double l = std::pow(o.l + 0.3963377774 * o.a + 0.2158037573 * o.b, 3);
    const double m = std::pow(o.l - 0.1055613458 * o.a - 0.0638541728 * o.b, 3);
    const double s = std::pow(o.l - 0.0894841775 * o.a - 1.2914855480 * o.b, 3);
    return {widgetThemeToGamma(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
            widgetThemeToGamma(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
            widgetThemeToGamma(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s), alpha};
}

int widgetThemeHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// As a hex scanner reads: white space skipped, an optional 0x, digits up to
// the first other character; no digit read is a failure.
std::optional<unsigned long long> widgetThemeScanHex(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // The prefix is skipped only if a hex digit follows it. In "0xZZZZ" the leading 0 is therefore
    // read as a digit and the scan gives 0, not a failure.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size() &&
        widgetThemeHexDigit(s[i + 2]) >= 0)
        i += 2;
    unsigned long long v = 0;
    std::size_t digits = 0;
    for (; i < s.size(); ++i, ++digits) {
        int d = widgetThemeHexDigit(s[i]);
        if (d < 0) break;
        v = v * 16 + static_cast<unsigned>(d);
    }
    // Counting digits tells a real value of 0 from text with no digit at all.
    if (digits == 0) return std::nullopt;
    return v;
}

} // namespace

const char* sizeName(TarnSize size) {
    switch (size) {
    case TarnSize::Small: return "small";
    case TarnSize::Medium: return "medium";
    case TarnSize::Large: return "large";
    case TarnSize::Tall: return "tall";
    case TarnSize::Wide: return "wide";
    }
    // Reached only by a value outside the enumerators; faceSize falls back to the large size in
    // the same way.
    return "large";
}

// Compares with sizeName, so both directions share one list of names. The match is case-sensitive.
std::optional<TarnSize> sizeNamed(std::string_view name) {
    for (TarnSize s : kAllSizes)
        if (name == sizeName(s)) return s;
    return std::nullopt;
}

std::vector<TarnSize> offeredSizes(const std::set<TarnSize>& sizes) {
    std::vector<TarnSize> out;
    // Spelled out because kAllSizes has Tall before Wide.
    for (TarnSize s : {TarnSize::Small, TarnSize::Medium, TarnSize::Large, TarnSize::Wide, TarnSize::Tall})
        if (sizes.count(s)) out.push_back(s);
    return out;
}

FaceSize faceSize(TarnSize size) {
    switch (size) {
    case TarnSize::Small: return {170, 170};
    case TarnSize::Medium: return {364, 170};
    case TarnSize::Large: return {364, 382};
    case TarnSize::Tall: return {364, 764};
    case TarnSize::Wide: return {764, 382};
    }
    return {364, 382};
}

WColor colorFromHex(std::string_view hex) {
    auto trimmed = [](char c) { return c == '#' || c == ' '; };
    while (!hex.empty() && trimmed(hex.front())) hex.remove_prefix(1);
    while (!hex.empty() && trimmed(hex.back())) hex.remove_suffix(1);
    // The length is checked before the scan, so "#FFF" and an eight-digit colour both give grey.
    if (graphemeCount(hex, 7) != 6) return named::grey;
    auto v = widgetThemeScanHex(hex);
    if (!v) return named::grey;
    // Six characters may hold fewer digits, which then fill the low end: "12345G" scans as 0x12345
    // and gives 1, 35, 69.
    return {static_cast<double>((*v >> 16) & 255) / 255.0, static_cast<double>((*v >> 8) & 255) / 255.0,
            static_cast<double>(*v & 255) / 255.0, 1.0};
}

// The three fixed calendars keep their colours even when a hex is given; the hex counts only for
// other names.
WColor calendarColor(std::string_view cal, const std::optional<std::string>& hex) {
    if (cal == "smeny") return named::red;
    if (cal == "meetingy") return named::green;
    if (cal == "ukoly") return named::blue;
    if (hex) return colorFromHex(*hex);
    return named::grey;
}

WColor mixOklab(const WColor& a, const WColor& b, double fraction) {
    const Oklab x = widgetThemeToOklab(a), y = widgetThemeToOklab(b);
    // Each axis moves in a straight line. The fraction is not clamped, so callers keep it within 0
    // to 1.
    const Oklab m{x.l + (y.l - x.l) * fraction, x.a + (y.a - x.a) * fraction, x.b + (y.b - x.b) * fraction};
    return widgetThemeFromOklab(m, a.a + (b.a - a.a) * fraction);
}

WColor TarnInk::accent(const WColor& c) const {
    // Outside full colour the result is opaque white, and the opacity of c is dropped as well.
    if (mode != RenderingMode::FullColor) return named::white;
    if (scheme == ColorScheme::Light) return mixOklab(c, named::black, 0.35);
    return c;
}

WColor TarnInk::fill(const WColor& c) const {
    const bool full = mode == RenderingMode::FullColor;
    WColor base = full ? c : named::white;
    // Scales the opacity already there: a colour at 0.5 ends at 0.09 in full colour.
    base.a *= full ? 0.18 : 0.14;
    return base;
}

std::optional<TarnTint> TarnTint::named(std::string_view name) {
    struct Row {
        const char* name;
        TarnTint tint;
    };
    // Built once, on the first call; callers receive a copy of the row's tint.
    static const Row palette[] = {
        {"orange", {"#311800", "#130800", "#FFE0B0", "#FFB24D"}},
        {"green", {"#003117", "#001308", "#C8F5D8", "#5FD38D"}},
        {"red", {"#320D19", "#16050E", "#FFD1D8", "#FF8A9E"}},
        {"purple", {"#211941", "#0E0B1C", "#CFC6FF", "#9C8CFF"}},
        {"blue", {"#031E43", "#010D1E", "#C9E1FF", "#7DB7FF"}},
        {"pink", {"#3C0B31", "#180414", "#FFD3F0", "#FF8FD4"}},
    };
    for (const auto& row : palette)
        if (name == row.name) return row.tint;
    return std::nullopt;
}

// A tint gives two stops, top first, and overrides the scheme; without one there is a single stop.
std::vector<WColor> TarnBackground::stops() const {
    if (tint) return {colorFromHex(tint->top), colorFromHex(tint->bottom)};
    return {scheme == ColorScheme::Dark ? named::black : named::white};
}

// 10 is raised to 14 and 20 stays. Zero, negative values and NaN fail the comparison and give 17.
double contentMargin(double given) { return given > 0 ? std::max(given, 14.0) : 17.0; }

} // namespace tarn::widgets

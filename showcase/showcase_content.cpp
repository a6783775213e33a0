/*
 * Turns text, slide ids and plain numbers into the colours, sizes and boxes the showcase draws.
 * The functions keep no state beyond constant tables, so they can be called in any order. Palettes
 * are cut at commas and each piece goes through the hex parser, and event boxes are built on the
 * column width.
 */
#include "showcase/showcase_content.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarn::showcase {

std::optional<ShowcaseColor> showcaseHexColor(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string digits;
    for (char c : text)
        if (c != '#') digits += c;
    // Counted after the # signs are gone, so "#0f0" fails with three digits, and v below never
    // needs more than 24 bits.
    if (digits.size() != 6) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : digits) {
        int d = 0;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        // "FF8000" ends as 0xFF8000, whose bytes are 255, 128 and 0.
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return ShowcaseColor{static_cast<float>((v >> 16) & 0xff) / 255.0f, static_cast<float>((v >> 8) & 0xff) / 255.0f,
                         static_cast<float>(v & 0xff) / 255.0f};
}

std::vector<ShowcaseColor> showcasePaletteFromText(std::string_view text) {
    std::vector<ShowcaseColor> out;
    std::size_t from = 0;
    // from may equal the size: after a trailing comma substr then gives an empty piece, and the
    // next from, size + 1, ends the loop.
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = text.substr(from, comma - from);
        if (!piece.empty())
            if (auto c = showcaseHexColor(piece)) out.push_back(*c);
        from = comma + 1;
    }
    return out;
}

std::array<CoverPoint, 9> coverMeshPoints(double seed) {
    const double t = seed * 0.6;
    // The sine in double, then float arithmetic for the rest.
    auto w = [t](double f, double p) {
        const float s = static_cast<float>(std::sin(f * t + p));
        return 0.5f + 0.3f * s;
    };
    // Corners stay fixed and edge points slide only along their edge, so the mesh keeps filling
    // the unit square.
    return {{{0, 0},
             {w(0.5, 0.4), 0},
             {1, 0},
             {0, w(0.5, 1.1)},
             {w(0.55, 0.6), w(0.6, 2.0)},
             {1, w(0.52, 3.0)},
             {0, 1},
             {w(0.48, 2.0), 1},
             {1, 1}}};
}

DesignSize showcaseDesignSize(std::string_view id, bool landscape) {
    if (landscape) return {600, 440};
    struct Row {
        std::string_view id;
        DesignSize size;
    };
    // kalendar, chaty and ai have no row and take the fallback size; ids compare case-sensitively.
    static constexpr Row rows[] = {{"smeny", {460, 340}},       {"ukoly", {350, 230}},     {"meetingy", {360, 340}},
                                   {"organizace", {360, 300}},  {"soubory", {360, 280}},   {"lokace", {360, 260}},
                                   {"schvalovani", {360, 400}}, {"storyboard", {370, 290}}};
    for (const Row& r : rows)
        if (r.id == id) return r.size;
    return {360, 320};
}

bool showcaseKnowsSlide(std::string_view id) {
    static constexpr std::string_view ids[] = {"smeny",      "ukoly",   "kalendar", "meetingy",    "chaty",     "ai",
                                               "organizace", "soubory", "lokace",   "schvalovani", "storyboard"};
    for (auto k : ids)
        if (k == id) return true;
    return false;
}

double avatarStackWidth(int people, double size) {
    if (people <= 0) return 0;
    return size + (people - 1) * (size - 0.3 * size);
}

double shiftCardHeight(double width) { return std::round(width * 1.25); }

const std::array<CalendarEvent, 5>& calendarEvents() {
    static const std::array<CalendarEvent, 5> events{{{0, 9, 1.5}, {1, 8, 5}, {2, 11, 1}, {3, 9.5, 2}, {4, 8, 4.5}}};
    return events;
}

double calendarColumnWidth(double gridWidth) { return (gridWidth - 40) / 5; }

CalendarBox calendarEventBox(const CalendarEvent& e, double gridWidth, double hourHeight, int firstHour) {
    const double c = calendarColumnWidth(gridWidth);
    // With 34 per hour and firstHour 8, the event at 9 lasting 1.5 gets y 34 and height 49; one
    // before firstHour would get a negative y.
    return {40 + e.day * c + 1.5, (e.start - firstHour) * hourHeight, c - 3, e.hours * hourHeight - 2};
}

double taskRingSweepDegrees(double fraction) {
    // std::clamp would pass NaN through; infinity also ends here as 0, not as a full ring.
    if (!std::isfinite(fraction)) return 0;
    return std::clamp(fraction, 0.0, 1.0) * 360;
}

FolderGlyphGeometry folderGlyphGeometry(double s) {
    // Values follow the struct's field order; body top 0.1 plus height 0.68 gives the frame's
    // 0.78.
    return {s, 0.78 * s, 0.42 * s, 0.16 * s, 0.08 * s, 0.1 * s, s, 0.68 * s, 0.1 * s};
}

double folderTopWhite(bool dark) { return dark ? 1.0 : 0.13; }
double folderBottomWhite(bool dark) { return dark ? 0.53 : 0.5; }

int locationCardCount(bool landscape) { return landscape ? 4 : 2; }
double locationCardWidth(bool landscape) { return landscape ? 136 : 160; }

} // namespace tarn::showcase

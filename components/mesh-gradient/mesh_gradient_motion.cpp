/*
 * Works out the colours and points of a mesh gradient with functions that keep no state beyond a
 * constant palette. Texts become a palette, and clock, speed and seed become a phase.
 * meshGradientAt joins the palette with the points for that phase.
 */
#include "mesh-gradient/mesh_gradient_motion.h"

#include <cmath>

namespace tarn::components {
namespace {

bool meshIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int meshHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

const std::vector<paint::MeshColor>& meshDefaultPalette() {
    static const std::vector<paint::MeshColor> palette{
        {0.95f, 0.30f, 0.40f, 1}, {0.98f, 0.55f, 0.62f, 1}, {0.86f, 0.20f, 0.45f, 1}, {0.99f, 0.78f, 0.80f, 1}};
    return palette;
}

// "  #FF8800 \n" is trimmed, loses its "#" and gives 0xFF8800, so the channels are 255, 136 and 0
// over 255. Only one "#" is dropped: "##FF8800" leaves seven characters and fails.
std::optional<paint::MeshColor> meshColorFromText(std::string_view text) {
    while (!text.empty() && meshIsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && meshIsSpace(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const int d = meshHexDigit(c);
        if (d < 0) return std::nullopt;
        value = value << 4 | static_cast<unsigned>(d);
    }
    auto channel = [&](int shift) { return static_cast<float>((value >> shift) & 0xFF) / 255.0f; };
    return paint::MeshColor{channel(16), channel(8), channel(0), 1};
}

std::vector<paint::MeshColor> meshPaletteFromTexts(const std::vector<std::string>& texts) {
    std::vector<paint::MeshColor> out;
    for (const auto& t : texts)
        if (auto c = meshColorFromText(t)) out.push_back(*c);
    if (out.empty()) return meshDefaultPalette();
    return out;
}

// Points run row by row over the unit square. Corners stay fixed and edge points slide along their
// own edge, so the outline stays the full square; only the centre moves both ways. Ambient
// coordinates swing within 0.2 to 0.8, the others within 0.26 to 0.74.
std::array<paint::MeshPoint, 9> meshPointsAt(std::string_view variant, double t) {
    const bool ambient = variant == "ambient";
    const double a = ambient ? 0.3 : 0.24;
    const double c = ambient ? 0.6 : 1.0;
    auto drift = [&](double rate, double offset) {
        // Computed in double and narrowed last: near 8e8 seconds, neighbouring floats are 64
        // apart.
        return static_cast<float>(0.5 + a * std::sin(rate * t * c + offset));
    };
    return {{{0, 0},
             {drift(0.5, 0.4), 0},
             {1, 0},
             {0, drift(0.5, 1.1)},
             {drift(0.55, 0.6), drift(0.6, 2.0)},
             {1, drift(0.52, 3.0)},
             {0, 1},
             {drift(0.48, 2.0), 1},
             {1, 1}}};
}

// The sine of an infinite phase is NaN, while the corners stay finite, so all points are checked.
bool meshPointsFinite(const std::array<paint::MeshPoint, 9>& points) {
    for (const auto& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

double meshPhase(const MeshGradientSettings& s, double secondsSince2001) {
    // The product can overflow: 8e8 seconds at speed 1e300 is infinite.
    return s.animated ? secondsSince2001 * s.speed : s.seed;
}

paint::MeshGradient meshGradientAt(const MeshGradientSettings& s, double t) {
    // The fallback also keeps the modulo below from dividing by zero.
    const auto& palette = s.colors.empty() ? meshDefaultPalette() : s.colors;
    paint::MeshGradient mesh;
    mesh.points = meshPointsAt(s.variant, t);
    for (std::size_t i = 0; i < mesh.colors.size(); ++i) mesh.colors[i] = palette[i % palette.size()];
    mesh.smoothsColors = false;
    mesh.background = {0, 0, 0, 0};
    return mesh;
}

} // namespace tarn::components

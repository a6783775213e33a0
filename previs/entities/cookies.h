#pragma once
// Barn doors (four angular flaps, optional edge rotations and an iris) and
// the seven procedural cookie patterns, as grey transmission masks.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct BarnDoors {
    float top = 0, bottom = 0, left = 0, right = 0; // degrees off the beam axis
    float softness = 0;
    std::optional<std::array<float, 4>> rotations; // top, bottom, left, right
    std::optional<float> iris;

    // None for fewer than five values or any value that is not finite.
    static std::optional<BarnDoors> parse(const std::optional<std::vector<float>>& values);
    std::string cacheKey() const;
    // Transmission 0...1 at (x right, y up) in degrees.
    float mask(float x, float y) const;
    // Half-angle of the circular cone the doors leave open.
    float effectiveHalfAngle(float halfAngleDeg) const;
};

// The order is also each pattern's index in the haze's cookie atlas.
enum class CookiePattern : std::uint8_t { window, window6, blinds, leaves, branches, dots, breakup };
inline constexpr std::array<CookiePattern, 7> kAllCookiePatterns{
    CookiePattern::window,   CookiePattern::window6, CookiePattern::blinds, CookiePattern::leaves,
    CookiePattern::branches, CookiePattern::dots,    CookiePattern::breakup};

namespace Cookie {

const char* rawValue(CookiePattern p);
std::optional<CookiePattern> fromRaw(std::string_view raw);

struct Leaf {
    double cx, cy, a, b, c, s;
};
struct Seg {
    double x0, y0, x1, y1, w;
};
// Generated once, deterministically.
const std::vector<Leaf>& leaves();
const std::vector<Seg>& segments();
// The cluster centres the leaves were scattered around (28).
const std::vector<std::array<double, 2>>& leafClusters();
double noise(std::uint32_t seed, double px, double py);

// N × N bytes, row 0 at the top; each the transmission × 255.
std::vector<std::uint8_t> rasterize(CookiePattern p, int size);

} // namespace Cookie
} // namespace tarn

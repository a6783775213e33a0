/*
 * Measures a grid of 8-bit RGBA cells and supplies the tables and LUT lookup that go with it.
 * Waveform binning and clipping both walk the cells row by row, stop at the shorter of the buffer
 * and the stated grid, and use the same luma. The LUT lookup is separate: it widens half-float
 * words one at a time while blending eight neighbours. Apart from the constant band tables, which
 * are built on first use, nothing is kept between calls.
 */
#include "post/scope_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarn::ScopeMath {

namespace {

// Applies the Rec.709 weights directly to the stored 8-bit values, without linearising them first.
// Alpha is not read.
double lumaOf(const std::uint8_t* cell) {
    return (cell[0] / 255.0 * 0.2126 + cell[1] / 255.0 * 0.7152) + cell[2] / 255.0 * 0.0722;
}

// Nearest integer, halves away from zero.
long roundAway(double v) { return std::lround(v); }

} // namespace

std::optional<WaveformMode> waveformMode(std::string_view raw) {
    if (raw == "luma") return WaveformMode::luma;
    if (raw == "rgb") return WaveformMode::rgb;
    return std::nullopt;
}

std::string_view rawValue(WaveformMode mode) { return mode == WaveformMode::rgb ? "rgb" : "luma"; }

// These bands leave gaps: a value such as 0.2 lies in none of them, so a search through the table
// must allow for no match.
const std::vector<Band>& arriBands() {
    static const std::vector<Band> bands = {
        {0.0, 0.025, {0.5, 0.0, 1.0}},           {0.025, 0.04, {0.0, 0.25, 1.0}},
        {0.405002, 0.445457, {0.0, 0.85, 0.25}}, {0.532495, 0.57239, {1.0, 0.45, 0.75}},
        {0.97, 0.99, {1.0, 0.92, 0.0}},          {0.99, 1.0, {1.0, 0.0, 0.0}},
    };
    return bands;
}

const std::vector<Band>& classicBands() {
    static const std::vector<Band> bands = {
        {0.0, 0.02, {0.5, 0.0, 1.0}},    {0.02, 0.1, {0.0, 0.25, 1.0}},   {0.1, 0.2, {0.0, 0.75, 1.0}},
        {0.2, 0.35, {0.0, 0.45, 0.45}},  {0.35, 0.45, {0.0, 0.85, 0.25}}, {0.45, 0.55, {0.55, 0.85, 0.35}},
        {0.55, 0.65, {1.0, 0.45, 0.75}}, {0.65, 0.8, {1.0, 0.95, 0.6}},   {0.8, 0.9, {1.0, 0.92, 0.0}},
        {0.9, 0.98, {1.0, 0.55, 0.0}},   {0.98, 1.0, {1.0, 0.0, 0.0}},
    };
    return bands;
}

int sampleRows(double aspect) {
    // Zero, negative, subnormal, infinite and NaN ratios all take 144, the result for 16:9 (256 /
    // (16/9)).
    if (!(std::isnormal(aspect) && aspect > 0)) return 144;
    // Clamped before rounding: a tiny aspect would overflow the integer.
    const double rows = std::min(std::max(256.0 / aspect, 64.0), 256.0);
    return static_cast<int>(roundAway(rows));
}

std::vector<std::uint16_t> waveformBins(std::span<const std::uint8_t> pixels, int width, int rows, WaveformMode mode) {
    const std::size_t c = mode == WaveformMode::rgb ? 3 : 1;
    // Negative dimensions become 0 before the cast; otherwise they would wrap to huge unsigned
    // sizes.
    const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
    const std::size_t r = static_cast<std::size_t>(std::max(rows, 0));
    std::vector<std::uint16_t> bins(c * w * 128, 0);
    // Only whole 4-byte cells inside the grid are counted. A zero width makes n 0, so the modulo
    // by w below is never reached.
    const std::size_t n = std::min(pixels.size() / 4, r * w);
    auto bump = [&](std::size_t index) {
        // Saturates, because a 16-bit count would otherwise wrap to 0 and a crowded bin would look
        // empty.
        if (bins[index] < 65535) ++bins[index];
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* cell = pixels.data() + 4 * i;
        const std::size_t x = i % w;
        if (mode == WaveformMode::luma) {
            const double y = lumaOf(cell);
            // The cap at 1.0 keeps the level within 0 to 127, so a count cannot spill into the
            // next column. Pure red has luma 0.2126 and lands on level 27.
            const std::size_t level = y < 0 ? 0 : static_cast<std::size_t>(roundAway(std::min(y, 1.0) * 127));
            bump(x * 128 + level);
        } else {
            for (std::size_t j = 0; j < 3; ++j) {
                // Each cell is counted once in each of the three channel planes. A byte of 128
                // gives 63.75 and lands on level 64.
                const auto level = static_cast<std::size_t>(roundAway(cell[j] / 255.0 * 127));
                bump((j * w + x) * 128 + level);
            }
        }
    }
    return bins;
}

Clipping clipPercentages(std::span<const std::uint8_t> pixels, int width, int rows) {
    const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
    const std::size_t r = static_cast<std::size_t>(std::max(rows, 0));
    const std::size_t n = std::min(pixels.size() / 4, r * w);
    // An empty grid reports 0 for both percentages instead of dividing 0 by 0.
    if (n < 1) return {};
    std::size_t black = 0, white = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double y = lumaOf(pixels.data() + 4 * i);
        // The limits equal the end of the first and the start of the last band in arriBands(). A
        // grey of 6 (about 0.0235) counts as black, while 7 (about 0.0275) does not.
        if (y < 0.025) {
            ++black;
        } else if (y >= 0.99) {
            ++white;
        }
    }
    return {static_cast<double>(black) * 100 / static_cast<double>(n),
            static_cast<double>(white) * 100 / static_cast<double>(n)};
}

float halfToFloat(std::uint16_t h) {
    // Moves the sign from bit 15 to bit 31, where a 32-bit float keeps it.
    const std::uint32_t sign = (h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    const std::uint32_t mantissa = h & 0x3FFu;
    float magnitude;
    if (exponent == 0) {
        // Zero and subnormals have no implicit leading bit; their unit is 2^-24.
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        magnitude = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    } else {
        // Restores the implicit leading bit. The extra 10 in the bias of 25 accounts for the
        // mantissa being taken as an integer: 0x3C00 has exponent 15, giving 1024 * 2^-10 = 1.
        magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    }
    std::uint32_t bits;
    std::memcpy(&bits, &magnitude, 4);
    // Setting the sign in the bit pattern also preserves negative zero.
    bits |= sign;
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

std::array<double, 3> sampleLut(std::span<const std::uint16_t> half, int size, const std::array<double, 3>& lo,
                                const std::array<double, 3>& hi, const std::array<double, 3>& x) {
    const std::size_t n = static_cast<std::size_t>(std::max(size, 0));
    // Interpolation needs two points per axis and four words per entry; without them the input is
    // returned unchanged.
    if (size < 2 || half.size() < 4 * n * n * n) return x;
    int i[3];
    double f[3];
    for (int k = 0; k < 3; ++k) {
        double t = 0;
        // A non-finite input reads the lower end of its axis, even for positive infinity, and so
        // does an axis whose domain is empty or reversed.
        if (std::isfinite(x[k]) && hi[k] - lo[k] > 0) t = std::clamp((x[k] - lo[k]) / (hi[k] - lo[k]), 0.0, 1.0);
        const double g = t * (size - 1);
        // Stopping at size - 2 keeps the upper neighbour inside the table. For size 33 and t = 1,
        // g is 32, so the index is 31 and the fraction 1.
        i[k] = std::min(static_cast<int>(std::floor(g)), size - 2);
        f[k] = g - i[k];
    }
    auto at = [&](int r, int g, int b, int ch) {
        const std::size_t index =
            4 * (static_cast<std::size_t>(r) + n * (static_cast<std::size_t>(g) + n * static_cast<std::size_t>(b)));
        return static_cast<double>(halfToFloat(half[index + static_cast<std::size_t>(ch)]));
    };
    std::array<double, 3> out{};
    for (int ch = 0; ch < 3; ++ch) {
        double acc = 0;
        for (int corner = 0; corner < 8; ++corner) {
            // Bits 0, 1 and 2 of the corner number pick the lower or upper neighbour in red, green
            // and blue. The eight weights add up to 1.
            const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
            const double weight = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
            acc += weight * at(i[0] + dr, i[1] + dg, i[2] + db, ch);
        }
        out[ch] = acc;
    }
    return out;
}

} // namespace tarn::ScopeMath

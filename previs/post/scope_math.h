#pragma once
// Pure functions and tables of the measuring side of the camera look: scope
// grid rows, waveform bins and clipping of a read-back grid, the false-colour
// band tables, and a CPU lookup into a half-float 3-D LUT.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarn::ScopeMath {

enum class WaveformMode { luma, rgb };

// Exactly "luma" or "rgb".
std::optional<WaveformMode> waveformMode(std::string_view raw);
std::string_view rawValue(WaveformMode mode);

struct Band {
    double from; // inclusive
    double to;   // exclusive, except for the last band of a table
    std::array<double, 3> rgb;
};

const std::vector<Band>& arriBands();
const std::vector<Band>& classicBands();

// Grid rows (64 to 256) for a picture of this width-to-height ratio.
int sampleRows(double aspect);

// Counts laid out channel, then column, then level: ((j * width) + x) * 128 + level.
std::vector<std::uint16_t> waveformBins(std::span<const std::uint8_t> pixels, int width, int rows, WaveformMode mode);

struct Clipping {
    double blackPct = 0;
    double whitePct = 0;
};
Clipping clipPercentages(std::span<const std::uint8_t> pixels, int width, int rows);

// Trilinear lookup into RGBA half-float words (red fastest, then green, then blue).
std::array<double, 3> sampleLut(std::span<const std::uint16_t> half, int size, const std::array<double, 3>& domainMin,
                                const std::array<double, 3>& domainMax, const std::array<double, 3>& input);

// IEEE 754 binary16 to float, exactly.
float halfToFloat(std::uint16_t h);

} // namespace tarn::ScopeMath

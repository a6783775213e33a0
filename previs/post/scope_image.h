#pragma once
// Drawing a scope frame: a 256-column-per-channel, 128-row picture of the
// bins with a logarithmic brightness, and the spoken clipping summary.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

namespace tarn::ScopeImage {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // premultiplied, 4 bytes a pixel, rows from the top
};

Pixels pixels(std::string_view mode, std::span<const std::uint16_t> bins, int sampleHeight);
// An sRGB image of the same pixels; null when it cannot be made.
QImage makeImage(std::string_view mode, std::span<const std::uint16_t> bins, int sampleHeight);
std::string accessibilitySummary(bool czech, double blackPct, double whitePct);

} // namespace tarn::ScopeImage

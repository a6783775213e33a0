#pragma once
// Drawing a scope frame: a 256-column-per-channel, 128-row picture of the
// bins with a logarithmic brightness, and the spoken clipping summary.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ScopeImage {

// Premultiplied RGBA in sRGB, 4 bytes a pixel, rows from the top, `stride`
// bytes from one row to the next.
struct Pixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> bytes;

    const std::uint8_t* at(int x, int y) const {
        return &bytes[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x) * 4];
    }
};

Pixels pixels(std::string_view mode, std::span<const std::uint16_t> bins, int sampleHeight);
std::string accessibilitySummary(bool czech, double blackPct, double whitePct);

} // namespace tarn::ScopeImage

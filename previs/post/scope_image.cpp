/*
 * Turns waveform counts into a premultiplied RGBA picture and formats the two clipping percentages
 * as text in Czech or English. The picture path finds the largest count, builds a brightness table
 * up to it, then looks up each non-empty bin and writes one pixel. Channels of the "rgb" mode
 * stand side by side, 256 columns each. The text path shares nothing with the picture path.
 */
#include "post/scope_image.h"

#include <algorithm>
#include <cmath>

namespace tarn::ScopeImage {

Pixels pixels(std::string_view mode, std::span<const std::uint16_t> bins, int sampleHeight) {
    const int c = mode == "rgb" ? 3 : 1;
    Pixels out;
    out.width = 256 * c;
    out.height = 128;
    out.stride = out.width * 4;
    out.bytes.assign(static_cast<std::size_t>(out.stride) * static_cast<std::size_t>(out.height), 0);
    const std::size_t needed = static_cast<std::size_t>(c) * 32768;
    // Too few bins yield a fully transparent picture of the normal size. Surplus bins are ignored.
    if (bins.size() < needed) return out;

    // The maximum covers exactly the bins read below, so every count is a valid index into the
    // table.
    const std::uint16_t m = *std::max_element(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(needed));
    // A quarter of the sampled rows in one cell, or more, is full brightness.
    const double h = std::log2(std::max(sampleHeight, 4) * 0.25 + 1);
    // Entry 0 stays dark. With 144 rows the divisor is log2(37), so a count of 1 gives 49 and a
    // count of 36 gives 255; larger counts are capped there. The floor of 4 rows keeps the divisor
    // at 1 or more.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(m) + 1, 0);
    for (std::size_t v = 1; v < table.size(); ++v)
        table[v] =
            static_cast<std::uint8_t>(std::lround(std::min(std::log2(static_cast<double>(v) + 1) / h, 1.0) * 255));

    for (int j = 0; j < c; ++j) {
        for (int x = 0; x < 256; ++x) {
            for (int level = 0; level < 128; ++level) {
                const std::uint16_t n = bins[(static_cast<std::size_t>(j) * 256 + static_cast<std::size_t>(x)) * 128 +
                                             static_cast<std::size_t>(level)];
                if (n == 0) continue;
                const std::uint8_t b = table[n];
                // Rows run from the top, so level 127 lands in row 0 and level 0 in row 127.
                std::uint8_t* px =
                    &out.bytes[static_cast<std::size_t>(127 - level) * static_cast<std::size_t>(out.stride) +
                               static_cast<std::size_t>(j * 256 + x) * 4];
                if (c == 1) {
                    px[0] = px[1] = px[2] = b;
                } else {
                    px[j] = b;
                }
                // Alpha equals the brightness, which keeps the colour premultiplied: no component
                // exceeds it.
                px[3] = b;
            }
        }
    }
    return out;
}

std::string accessibilitySummary(bool czech, double blackPct, double whitePct) {
    // Rounding a NaN or infinity to an integer has no defined result, so those values are shown as
    // 0.
    auto whole = [](double v) { return std::to_string(std::isfinite(v) ? std::lround(v) : 0L); };
    if (czech) return "Ořez černé " + whole(blackPct) + " %, přepal " + whole(whitePct) + " %";
    return "Black clipping " + whole(blackPct) + "%, highlight clipping " + whole(whitePct) + "%";
}

} // namespace tarn::ScopeImage

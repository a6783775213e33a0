/*
 * Exercises the scope measurements and the picture drawn from them on small inputs whose results
 * can be worked out by hand. Binning, clipping and the LUT lookup get tiny grids or tables, with
 * separate cases for empty, short, saturating and non-finite input. The image test builds its bins
 * directly, so it does not depend on the binning code.
 */
#include "post/scope_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "post/scope_image.h"

namespace tarn {
namespace {

TEST(ScopeMath, SampleRowsForAspectRatios) {
    struct Case {
        double aspect;
        int rows;
    };
    // The tiny ratios take different paths: 1e-17 is a normal number whose quotient, 2.56e19, is
    // clamped to 256, while 4.9e-324 is subnormal and takes the default 144. The ratio 1e300 is
    // also normal and clamps to 64.
    for (const auto& c :
         {Case{16.0 / 9, 144}, Case{4.0 / 3, 192}, Case{1, 256}, Case{0.5, 256}, Case{10, 64}, Case{0, 144},
          Case{1e-17, 256}, Case{4.9e-324, 144}, Case{1e300, 64}, Case{NAN, 144}, Case{INFINITY, 144}, Case{-2, 144}}) {
        EXPECT_EQ(ScopeMath::sampleRows(c.aspect), c.rows) << c.aspect;
    }
}

TEST(ScopeMath, WaveformModesAreExactTexts) {
    EXPECT_EQ(ScopeMath::waveformMode("luma"), ScopeMath::WaveformMode::luma);
    EXPECT_EQ(ScopeMath::waveformMode("rgb"), ScopeMath::WaveformMode::rgb);
    EXPECT_FALSE(ScopeMath::waveformMode("RGB"));
    EXPECT_FALSE(ScopeMath::waveformMode("histogram"));
}

TEST(ScopeMath, BinsCountCellsPerColumnAndLevel) {
    // Two columns, three rows: column 0 white, column 1 pure red.
    std::vector<std::uint8_t> cells;
    // Each pass appends one row: a white cell, then a red one.
    for (int row = 0; row < 3; ++row) cells.insert(cells.end(), {255, 255, 255, 255, 255, 0, 0, 255});
    const auto luma = ScopeMath::waveformBins(cells, 2, 3, ScopeMath::WaveformMode::luma);
    ASSERT_EQ(luma.size(), 2u * 128);
    EXPECT_EQ(luma[127], 3);                             // white on the top level
    // Column 1 starts at index 128, and 0.2126 * 127 rounds to level 27.
    EXPECT_EQ(luma[128 + std::lround(0.2126 * 127)], 3); // red's luma
    const auto rgb = ScopeMath::waveformBins(cells, 2, 3, ScopeMath::WaveformMode::rgb);
    ASSERT_EQ(rgb.size(), 3u * 2 * 128);
    EXPECT_EQ(rgb[(0 * 2 + 1) * 128 + 127], 3);
    // Plane 1 is green; red has none of it, so its three cells fall on level 0.
    EXPECT_EQ(rgb[(1 * 2 + 1) * 128 + 0], 3);
    // Every cell adds one count per channel: 3 channels, 2 columns and 3 rows make 18.
    EXPECT_EQ(std::accumulate(rgb.begin(), rgb.end(), 0), 3 * 2 * 3);

    // With no rows the result still has its full size, 3 * 2 * 128 = 768, all zero.
    EXPECT_EQ(ScopeMath::waveformBins(cells, 2, 0, ScopeMath::WaveformMode::rgb), std::vector<std::uint16_t>(768, 0));
    // Two bytes do not make a whole cell, yet the size still follows the width: 4 * 128.
    EXPECT_EQ(ScopeMath::waveformBins(std::vector<std::uint8_t>{1, 2}, 4, 3, ScopeMath::WaveformMode::luma).size(),
              512u);

    // Counts stop at 65535.
    std::vector<std::uint8_t> many(4 * 70000, 0);
    // All 70000 black cells share column 0 and level 0, more than a 16-bit count can hold.
    EXPECT_EQ(ScopeMath::waveformBins(many, 1, 70000, ScopeMath::WaveformMode::luma)[0], 65535);
}

TEST(ScopeMath, ClippingPercentages) {
    std::vector<std::uint8_t> cells = {255, 255, 255, 255, 0, 0, 0, 255, 6, 6, 6, 255, 128, 128, 128, 255};
    // Of the four cells one is white, two are black (0 and 6) and the mid grey is neither, giving
    // 25 and 50 percent.
    const auto clip = ScopeMath::clipPercentages(cells, 4, 1);
    EXPECT_DOUBLE_EQ(clip.whitePct, 25);
    EXPECT_DOUBLE_EQ(clip.blackPct, 50); // 6/255 is just below 0.025
    const auto none = ScopeMath::clipPercentages({}, 4, 1);
    EXPECT_EQ(none.blackPct, 0);
    EXPECT_EQ(none.whitePct, 0);
}

TEST(ScopeMath, BandTables) {
    ASSERT_EQ(ScopeMath::arriBands().size(), 6u);
    ASSERT_EQ(ScopeMath::classicBands().size(), 11u);
    EXPECT_EQ(ScopeMath::arriBands()[2].from, 0.405002);
    EXPECT_EQ(ScopeMath::classicBands().back().to, 1.0);
    // Exact equality matters: any difference between neighbouring edges would leave a gap or an
    // overlap. Only the classic table is contiguous, so the other one is not checked this way.
    for (std::size_t i = 1; i < ScopeMath::classicBands().size(); ++i)
        EXPECT_EQ(ScopeMath::classicBands()[i].from, ScopeMath::classicBands()[i - 1].to);
}

TEST(ScopeMath, HalfFloatsWidenExactly) {
    EXPECT_EQ(ScopeMath::halfToFloat(0x3C00), 1.0f);
    // The largest finite half: exponent 30 and a full mantissa give 2047 * 2^5 = 65504.
    EXPECT_EQ(ScopeMath::halfToFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(ScopeMath::halfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(ScopeMath::halfToFloat(0xC000), -2.0f);
    EXPECT_TRUE(std::isinf(ScopeMath::halfToFloat(0x7C00)));
    EXPECT_TRUE(std::isnan(ScopeMath::halfToFloat(0x7E00)));
}

TEST(ScopeMath, CpuLutLookup) {
    // Identity 2-point LUT with alpha 1: output equals the normalised input.
    const std::uint16_t zero = 0, one = 0x3C00;
    // Red is the innermost loop because the lookup expects red to vary fastest.
    std::vector<std::uint16_t> identity;
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                identity.insert(identity.end(), {r ? one : zero, g ? one : zero, b ? one : zero, one});
    // Red's domain runs from 0 to 2, so an input of 1 is halfway and yields 0.5; the other two
    // axes are already normalised.
    auto out = ScopeMath::sampleLut(identity, 2, {0, 0, 0}, {2, 1, 1}, {1, 0.25, 1});
    EXPECT_DOUBLE_EQ(out[0], 0.5);
    EXPECT_DOUBLE_EQ(out[1], 0.25);
    EXPECT_DOUBLE_EQ(out[2], 1.0); // at the maximum: last interval, fraction 1
    // A degenerate axis reads index 0; an empty LUT or N = 1 answers the input.
    out = ScopeMath::sampleLut(identity, 2, {0, 0, 0}, {0, 1, 1}, {0.7, 0.5, 0.5});
    // Red's domain is 0 to 0, so 0.7 is not divided by zero but read at the first entry.
    EXPECT_DOUBLE_EQ(out[0], 0.0);
    EXPECT_EQ(ScopeMath::sampleLut({}, 2, {0, 0, 0}, {1, 1, 1}, {0.3, 0.2, 0.1}),
              (std::array<double, 3>{0.3, 0.2, 0.1}));
    EXPECT_EQ(ScopeMath::sampleLut(identity, 1, {0, 0, 0}, {1, 1, 1}, {0.3, 0.2, 0.1})[0], 0.3);
}

TEST(ScopeImage, PixelsAndSummaries) {
    // 100 bins are far fewer than the 98304 that "rgb" needs, so the picture keeps its size but
    // stays blank.
    const auto blank = ScopeImage::pixels("rgb", std::vector<std::uint16_t>(100, 5), 144);
    EXPECT_EQ(blank.width, 768);
    EXPECT_EQ(blank.height, 128);
    EXPECT_EQ(blank.stride, 768 * 4);
    EXPECT_EQ(blank.bytes.size(), std::size_t{768 * 4 * 128});
    EXPECT_TRUE(std::all_of(blank.bytes.begin(), blank.bytes.end(), [](auto b) { return b == 0; }));

    std::vector<std::uint16_t> bins(32768, 0);
    // The divisor is log2(144 * 0.25 + 1) = log2(37), which a count of 36 reaches exactly, giving
    // 255.
    bins[0 * 128 + 0] = 36;  // column 0, level 0: a quarter of 144 rows
    bins[5 * 128 + 127] = 1; // column 5, top level
    const auto p = ScopeImage::pixels("luma", bins, 144);
    ASSERT_EQ(p.width, 256);
    const auto at = [&](int x, int y) { return p.at(x, y); };
    EXPECT_EQ(at(0, 127)[0], 255);
    EXPECT_EQ(at(0, 127)[3], 255);
    // A count of 1 has the numerator log2(2) = 1.
    const auto dim = static_cast<std::uint8_t>(std::lround(1.0 / std::log2(37.0) * 255));
    EXPECT_EQ(at(5, 0)[1], dim);
    EXPECT_EQ(at(6, 0)[3], 0);

    EXPECT_EQ(ScopeImage::accessibilitySummary(true, 0.4, 12.6), "Ořez černé 0 %, přepal 13 %");
    EXPECT_EQ(ScopeImage::accessibilitySummary(false, 0.4, 12.6), "Black clipping 0%, highlight clipping 13%");
    // NaN is shown as 0, and 2.5 rounds away from zero to 3.
    EXPECT_EQ(ScopeImage::accessibilitySummary(false, NAN, 2.5), "Black clipping 0%, highlight clipping 3%");
}

} // namespace
} // namespace tarn

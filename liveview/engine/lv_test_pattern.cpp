/*
 * Draws a picture that carries its own frame number and time, and reads them back after coding. A
 * strip at the top holds three rows of 32 light or dark cells, one bit per cell, and moving colour
 * bars fill the rest. Drawing and reading derive the cell layout from the picture size with the
 * same formulas, so a change to one must be made in the other. Reading needs the size the pattern
 * was drawn at.
 */
#include "engine/lv_test_pattern.h"

#include <array>
#include <cstring>

namespace tarn::liveview {

namespace {

struct PatternYuv {
    std::uint8_t y, u, v;
};

// 75 % bars in BT.601 video range.
constexpr std::array<PatternYuv, 8> kPatternBars = {{{180, 128, 128},
                                                     {162, 44, 142},
                                                     {131, 156, 44},
                                                     {112, 72, 58},
                                                     {84, 184, 198},
                                                     {65, 100, 212},
                                                     {35, 212, 114},
                                                     {16, 128, 128}}};
constexpr int kPatternCells = 32;
constexpr int kPatternRows = 3;
// The two levels lie evenly around the reader's threshold of 125, which leaves the largest margin
// for coding errors.
constexpr std::uint8_t kPatternOn = 235;
constexpr std::uint8_t kPatternOff = 16;

// A height of 720 gives rows of 40 lines, so the strip covers the top sixth.
int patternRowHeight(int height) { return height / 18 > 0 ? height / 18 : 1; }

// Row 1 is the complement of row 0 and serves as its check when read.
std::uint32_t patternRowValue(const LvPatternCode& code, int row) {
    if (row == 0) return code.counter;
    if (row == 1) return ~code.counter;
    return code.stampMillis;
}

} // namespace

void lvDrawTestPattern(LvPicture& picture, LvPatternCode code) {
    const int w = picture.width;
    const int h = picture.height;
    const int rowH = patternRowHeight(h);
    // Rounded up to an even number because one chroma row covers two luma rows: at height 18 the
    // three rows of one line give a strip of 4.
    const int stripH = ((rowH * kPatternRows + 1) / 2) * 2;
    const int cellW = w / kPatternCells;
    std::uint8_t* y = picture.y();
    std::uint8_t* uv = picture.uv();
    // The strip: luma cells over neutral chroma.
    for (int row = 0; row < kPatternRows; ++row) {
        const std::uint32_t value = patternRowValue(code, row);
        // Holds the widest picture LvPicture::make() allows; raising that limit means raising this
        // size and the two line buffers below.
        std::array<std::uint8_t, 8192> line{};
        for (int x = 0; x < w; ++x) {
            // Pixels right of the 32 whole cells stay dark: at width 1300 a cell is 40 wide and
            // columns 1280 to 1299 carry no bit. Below width 32 no cell fits and the whole strip
            // is dark.
            const int cell = cellW > 0 ? x / cellW : kPatternCells;
            // The highest bit is leftmost, so the value 5 lights cells 29 and 31.
            const bool on = cell < kPatternCells && ((value >> (31 - cell)) & 1U) != 0;
            line[static_cast<std::size_t>(x)] = on ? kPatternOn : kPatternOff;
        }
        for (int yy = row * rowH; yy < (row + 1) * rowH && yy < h; ++yy)
            std::memcpy(y + static_cast<std::size_t>(yy) * static_cast<std::size_t>(w), line.data(),
                        static_cast<std::size_t>(w));
    }
    // Fills the line that rounding may have added.
    for (int yy = rowH * kPatternRows; yy < stripH && yy < h; ++yy)
        std::memset(y + static_cast<std::size_t>(yy) * static_cast<std::size_t>(w), kPatternOff,
                    static_cast<std::size_t>(w));
    std::memset(uv, 128, static_cast<std::size_t>(w) * static_cast<std::size_t>(stripH / 2));
    // The bars move one bar width every 32 frames.
    const int barW = w / 8 > 0 ? w / 8 : 1;
    // At width 1280 a bar is 160 wide and the shift grows by 5 pixels a frame, so counter 10 gives
    // 50.
    const int shift =
        static_cast<int>((code.counter * static_cast<std::uint32_t>(barW) / 32) % static_cast<std::uint32_t>(w));
    std::array<std::uint8_t, 8192> lumaLine{};
    std::array<std::uint8_t, 8192> chromaLine{};
    for (int x = 0; x < w; ++x) {
        // The last % 8 covers widths that eight bars don't fill: at 1300 a bar is 162 wide, and
        // column 1296 would otherwise index a ninth bar.
        const PatternYuv& c = kPatternBars[static_cast<std::size_t>(((x + shift) % w) / barW % 8)];
        lumaLine[static_cast<std::size_t>(x)] = c.y;
        // Two columns share one Cb/Cr pair, so the pair is taken from the even column; an even
        // width keeps x + 1 within the row.
        if (x % 2 == 0) {
            chromaLine[static_cast<std::size_t>(x)] = c.u;
            chromaLine[static_cast<std::size_t>(x) + 1] = c.v;
        }
    }
    for (int yy = stripH; yy < h; ++yy)
        std::memcpy(y + static_cast<std::size_t>(yy) * static_cast<std::size_t>(w), lumaLine.data(),
                    static_cast<std::size_t>(w));
    for (int yy = stripH / 2; yy < h / 2; ++yy)
        std::memcpy(uv + static_cast<std::size_t>(yy) * static_cast<std::size_t>(w), chromaLine.data(),
                    static_cast<std::size_t>(w));
}

// `step` is the distance in bytes between neighbouring samples: 1 for a luma plane, 4 for one
// channel of 32-bit pixels. `stride` is in bytes too.
std::optional<LvPatternCode> lvReadTestPattern(const std::uint8_t* luma, int stride, int width, int height, int step) {
    // Cells must be at least two pixels wide and rows one line high; smaller pictures are refused.
    if (luma == nullptr || step < 1 || width < kPatternCells * 2 || height < 18 || stride < width * step)
        return std::nullopt;
    const int rowH = patternRowHeight(height);
    const int cellW = width / kPatternCells;
    std::array<std::uint32_t, kPatternRows> values{};
    for (int row = 0; row < kPatternRows; ++row) {
        std::uint32_t value = 0;
        // Only about the middle half of a cell is averaged, because coding blurs its edges. With
        // 40-line rows and 40-pixel cells that is offsets 10 to 30 both ways.
        const int y0 = row * rowH + rowH / 4;
        const int y1 = row * rowH + (rowH * 3) / 4;
        for (int cell = 0; cell < kPatternCells; ++cell) {
            const int x0 = cell * cellW + cellW / 4;
            const int x1 = cell * cellW + (cellW * 3) / 4;
            long sum = 0;
            long count = 0;
            for (int yy = y0; yy <= y1; ++yy)
                for (int x = x0; x <= x1; ++x) {
                    sum += luma[static_cast<std::size_t>(yy) * static_cast<std::size_t>(stride) +
                                static_cast<std::size_t>(x) * static_cast<std::size_t>(step)];
                    ++count;
                }
            const bool on = count > 0 && sum / count > 125;
            // Shifting left puts the first cell read in the highest bit, matching the drawing
            // order.
            value = (value << 1) | (on ? 1U : 0U);
        }
        values[static_cast<std::size_t>(row)] = value;
    }
    // Counter 5 needs FFFFFFFA in the second row. An all-black picture reads 0 in both rows and is
    // refused.
    if (values[1] != ~values[0]) return std::nullopt;
    return LvPatternCode{values[0], values[2]};
}

} // namespace tarn::liveview

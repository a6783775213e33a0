/*
 * Checks the band arithmetic against distances worked out by hand, and the strictness of layout
 * decoding. The band tests build pages with a small helper and take their geometry from
 * SPPageGeometry::forFormat, so a change to a format's size or row count shows up here too. The
 * decoding test goes through spDecodeLayout, from text to records.
 */
#include "document/sp_pagination.h"

#include <gtest/gtest.h>

#include "document/sp_json.h"

namespace tarn {
namespace {

using Bands = std::vector<std::pair<double, double>>;

// n is 1 for every page, which does no harm because the bands never read it.
SPPageInfo page(std::int64_t firstRow, std::int64_t lastRow, std::optional<double> bottom = std::nullopt) {
    SPPageInfo p;
    p.n = 1;
    p.firstRow = firstRow;
    p.lastRow = lastRow;
    p.bottom = bottom;
    return p;
}

TEST(SPPagination, GapBandsLetterScale1) {
    const auto g = SPPageGeometry::forFormat(SPPageFormat::letter, 1);
    // Page stride: 11 in × 96 + 16 = 1072; 54 rows × 16 = 864.
    EXPECT_EQ(spPageGapBands({}, 3, g), (Bands{{864, 1072}, {1936, 2144}, {3008, 3216}}));
    // One real page gives the same bands as none: the band after the last real page ignores where
    // its text ends.
    EXPECT_EQ(spPageGapBands({page(0, 53)}, 3, g), (Bands{{864, 1072}, {1936, 2144}, {3008, 3216}}));
    // Between two real pages the band starts after the last used row.
    EXPECT_EQ(spPageGapBands({page(0, 40), page(2, 50)}, 0, g), (Bands{{41 * 16, 1072 + 2 * 16}}));
    // The fractional bottom replaces lastRow + 1, so the band starts at 41.5 × 16 = 664 and not at
    // 656.
    EXPECT_EQ(spPageGapBands({page(0, 40, 41.5), page(0, 50)}, 0, g), (Bands{{41.5 * 16, 1072}}));
    // A full page and a page starting at row 0 still leave the margins and the gap.
    EXPECT_EQ(spPageGapBands({page(0, 53), page(0, 50)}, 0, g), (Bands{{864, 1072}}));
    // Negative rows count as 0.
    EXPECT_EQ(spPageGapBands({page(0, -5), page(-3, 50)}, 0, g), (Bands{{0, 1072}}));
    // Rows past a page's last one count as its last: the text never reaches the margins or the gap.
    EXPECT_EQ(spPageGapBands({page(0, 70), page(0, 50)}, 0, g), (Bands{{864, 1072}}));
    // Both ends are clamped to 54 rows: 61.5 gives 864, and first row 80 gives 1072 + 864 = 1936.
    EXPECT_EQ(spPageGapBands({page(0, 40, 61.5), page(80, 50)}, 0, g), (Bands{{864, 1072 + 864}}));
    EXPECT_TRUE(spPageGapBands({}, 0, g).empty());
}

TEST(SPPagination, GapBandsA4HalfScale) {
    const auto g = SPPageGeometry::forFormat(SPPageFormat::a4, 0.5);
    // 11.69 × 48 = 561.12, plus the unscaled gap of 16, makes 577.12. The band starts after 58
    // rows of 8, at 464.
    const double stride = 11.69 * 96 * 0.5 + 16;
    const Bands bands = spPageGapBands({}, 1, g);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_DOUBLE_EQ(bands[0].first, 58 * 8);
    EXPECT_DOUBLE_EQ(bands[0].second, stride);
}

TEST(SPPagination, LayoutDecodingIsStrict) {
    // The J delimiter is needed because the text contains a parenthesis followed by a quote, which
    // would end a plain raw string. A firstRow of 1.0 passes as a whole number.
    auto ok = spDecodeLayout(R"J({"format":"whatever","pages":[
        {"n":1,"firstRow":0,"lastRow":53,"topId":"el_a","deco":[{"row":2,"xIn":1.5,"text":"(POKRAČ.)","rowF":2.5}]},
        {"n":2,"firstRow":1.0,"lastRow":20,"bottom":21.5}]})J");
    ASSERT_TRUE(ok.has_value()) << ok.error().describe();
    ASSERT_EQ(ok->pages.size(), 2u);
    EXPECT_EQ(ok->format, "whatever");
    EXPECT_EQ(ok->pages[0].topId, "el_a");
    EXPECT_EQ(ok->pages[0].deco->front().rowF, 2.5);
    EXPECT_EQ(ok->pages[1].bottom, 21.5);

    // In order: no pages, no n, a fractional n, a lastRow beyond 64 bits, a decoration without
    // xIn, a bottom given as a string, and an array in place of the object.
    const char* failing[] = {
        R"({"format":"a4"})",
        R"({"pages":[{"firstRow":0,"lastRow":3}]})",
        R"({"pages":[{"n":1.5,"firstRow":0,"lastRow":3}]})",
        R"({"pages":[{"n":1,"firstRow":0,"lastRow":1e30}]})",
        R"({"pages":[{"n":1,"firstRow":0,"lastRow":3,"deco":[{"row":1,"text":"x"}]}]})",
        R"({"pages":[{"n":1,"firstRow":0,"lastRow":3,"bottom":"1"}]})",
        R"([])",
    };
    for (const char* text : failing) EXPECT_FALSE(spDecodeLayout(text).has_value()) << text;
}

TEST(SPPagination, FormatsAndModes) {
    EXPECT_EQ(spPageFormatInfo(SPPageFormat::a4).rowsPerPage, 58);
    EXPECT_EQ(spPageFormatInfo(SPPageFormat::letter).rowsPerPage, 54);
    EXPECT_EQ(spPageFormatFromRaw("letter"), SPPageFormat::letter);
    EXPECT_EQ(spPageFormatFromRaw("A4"), std::nullopt);
    EXPECT_EQ(spViewModeFromRaw("screen"), SPViewMode::screen);
    EXPECT_EQ(rawName(SPViewMode::pages), "pages");
}

} // namespace
} // namespace tarn

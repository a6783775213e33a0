/*
 * Decodes the page layout from JSON and works out the vertical bands that separate pages on
 * screen. The record tables bind JSON keys to struct members, and the fromJson methods just run
 * them. Separately, spPageFormatInfo feeds SPPageGeometry::forFormat, whose result spPageGapBands
 * uses to turn page rows into distances. The functions keep no state between calls.
 */
#include "document/sp_pagination.h"
#include "core/json_fields.h"

#include <algorithm>

#include "core/json_record.h"

namespace tarn {

std::string_view rawName(SPPageFormat format) { return format == SPPageFormat::a4 ? "a4" : "letter"; }

// The match is exact, case included: "A4" gives none.
std::optional<SPPageFormat> spPageFormatFromRaw(std::string_view name) {
    if (name == "a4") return SPPageFormat::a4;
    if (name == "letter") return SPPageFormat::letter;
    return std::nullopt;
}

std::string_view rawName(SPViewMode mode) { return mode == SPViewMode::pages ? "pages" : "screen"; }

std::optional<SPViewMode> spViewModeFromRaw(std::string_view name) {
    if (name == "pages") return SPViewMode::pages;
    if (name == "screen") return SPViewMode::screen;
    return std::nullopt;
}

namespace {

// A missing required key fails the record, while rowF may be absent and then stays empty.
constexpr auto kPageDeco =
    json::record(json::required("row", &SPPageDeco::row), json::required("xIn", &SPPageDeco::xIn),
                 json::required("text", &SPPageDeco::text), json::optional("rowF", &SPPageDeco::rowF));

constexpr auto kPageInfo =
    json::record(json::required("n", &SPPageInfo::n), json::required("firstRow", &SPPageInfo::firstRow),
                 json::required("lastRow", &SPPageInfo::lastRow), json::optional("topId", &SPPageInfo::topId),
                 json::optional("deco", &SPPageInfo::deco), json::optional("bottom", &SPPageInfo::bottom));

// Strict: a failure anywhere fails the whole layout.
constexpr auto kLayoutInfo =
    json::record(json::optional("format", &SPLayoutInfo::format), json::required("pages", &SPLayoutInfo::pages));

} // namespace

json::JsonResult<SPPageDeco> SPPageDeco::fromJson(const Json& v, const std::string& path) {
    return kPageDeco.read(v, path);
}

json::JsonResult<SPPageInfo> SPPageInfo::fromJson(const Json& v, const std::string& path) {
    return kPageInfo.read(v, path);
}

// The format stays a plain string here, so an unknown name does not fail the layout. Only
// spPageFormatFromRaw tells known names from others.
json::JsonResult<SPLayoutInfo> SPLayoutInfo::fromJson(const Json& v, const std::string& path) {
    return kLayoutInfo.read(v, path);
}

SPPageFormatInfo spPageFormatInfo(SPPageFormat format) {
    return format == SPPageFormat::a4 ? SPPageFormatInfo{8.27, 11.69, 58} : SPPageFormatInfo{8.5, 11.0, 54};
}

// The gap stays 16 whatever the scale; only rows and page heights are scaled later.
SPPageGeometry SPPageGeometry::forFormat(SPPageFormat format, double scale) {
    const SPPageFormatInfo info = spPageFormatInfo(format);
    return SPPageGeometry{info.heightIn, info.rowsPerPage, scale, 16};
}

// Pages are stacked at a fixed stride, and band i runs from the end of the text on page i - 1 to
// the first row on page i, counted from 0. Rows, not page numbers, decide the result, so
// SPPageInfo::n is not read.
std::vector<std::pair<double, double>> spPageGapBands(const std::vector<SPPageInfo>& pages, std::int64_t extra,
                                                      const SPPageGeometry& g) {
    std::vector<std::pair<double, double>> bands;
    const double rowPitch = 16 * g.scale;
    const double pageStride = g.pageHeightIn * 96 * g.scale + g.gap;
    const auto count = static_cast<std::int64_t>(pages.size());
    // An empty list counts as one blank page. With no pages and extra 3, last is 1 + 3 - 1 = 3
    // bands, the same as with one real page; a negative extra counts as 0.
    const std::int64_t n = std::max<std::int64_t>(count, 1);
    const std::int64_t last = n + std::max<std::int64_t>(extra, 0) - 1;
    for (std::int64_t i = 1; i <= last; ++i) {
        double endRow, startRow;
        // Both neighbours must be real pages. After the last real page its own rows are ignored
        // and the band starts at the full page height.
        if (i < count) {
            const SPPageInfo& prev = pages[static_cast<std::size_t>(i - 1)];
            // Rows the pagination counts past a page's last row would lie on the
            // margins and the gap: the text goes on at the next page's first row.
            const double rows = static_cast<double>(g.rowsPerPage);
            // lastRow is inclusive, hence the + 1: 40 ends at row 41. A given bottom wins, as it
            // can hold a part of a row.
            endRow = std::clamp(prev.bottom ? *prev.bottom : static_cast<double>(prev.lastRow) + 1, 0.0, rows);
            startRow = std::clamp(static_cast<double>(pages[static_cast<std::size_t>(i)].firstRow), 0.0, rows);
        } else {
            endRow = static_cast<double>(g.rowsPerPage);
            startRow = 0;
        }
        const double top = static_cast<double>(i - 1) * pageStride + endRow * rowPitch;
        const double bottom = static_cast<double>(i) * pageStride + startRow * rowPitch;
        // An empty or inverted band is dropped, which can happen when a geometry's rows are taller
        // than its stride.
        if (bottom > top) bands.emplace_back(top, bottom);
    }
    return bands;
}

} // namespace tarn

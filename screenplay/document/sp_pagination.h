#pragma once
// Page layout records sent by the JavaScript layer, and the bands between pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.h"

namespace tarn {

enum class SPPageFormat : std::uint8_t { a4, letter };
std::string_view rawName(SPPageFormat format);
std::optional<SPPageFormat> spPageFormatFromRaw(std::string_view name);

enum class SPViewMode : std::uint8_t { pages, screen };
std::string_view rawName(SPViewMode mode);
std::optional<SPViewMode> spViewModeFromRaw(std::string_view name);

struct SPPageDeco {
    std::int64_t row = 0;
    double xIn = 0;
    std::string text;
    std::optional<double> rowF;

    bool operator==(const SPPageDeco&) const = default;
    static json::JsonResult<SPPageDeco> fromJson(const Json& v, const std::string& path);
};

struct SPPageInfo {
    std::int64_t n = 0;
    std::int64_t firstRow = 0;
    std::int64_t lastRow = 0;
    std::optional<std::string> topId;
    std::optional<std::vector<SPPageDeco>> deco;
    std::optional<double> bottom;

    bool operator==(const SPPageInfo&) const = default;
    static json::JsonResult<SPPageInfo> fromJson(const Json& v, const std::string& path);
};

// Strict: a failure anywhere fails the whole layout.
struct SPLayoutInfo {
    std::optional<std::string> format;
    std::vector<SPPageInfo> pages;

    bool operator==(const SPLayoutInfo&) const = default;
    static json::JsonResult<SPLayoutInfo> fromJson(const Json& v, const std::string& path);
};

struct SPPageGeometry {
    double pageHeightIn = 11.0;
    std::int64_t rowsPerPage = 54;
    double scale = 1;
    double gap = 16; // points between two pages

    static SPPageGeometry forFormat(SPPageFormat format, double scale);
};

struct SPPageFormatInfo {
    double widthIn;
    double heightIn;
    std::int64_t rowsPerPage;
};
SPPageFormatInfo spPageFormatInfo(SPPageFormat format);

// (top, bottom) in points from the top of the first page's first row.
std::vector<std::pair<double, double>> spPageGapBands(const std::vector<SPPageInfo>& pages, std::int64_t extra,
                                                      const SPPageGeometry& geometry);

} // namespace tarn

#pragma once
// The components' tests drive each component through the host's module screen.
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "core/json_fields.h"
#include "host/host_screen_test_support.h"

namespace tarn::components::test {

// A JavaScript string literal holding `doc` as JSON text.
inline std::string jsText(const Json& doc) { return json::dumpJson(Json(json::dumpJson(doc))); }

using ComponentScreen = host::test::ModuleScreen;

// The contrast ratio (as the web's accessibility rules count it, 1 to 21)
// between the background of `r` in `image`, its most common colour, and the
// pixel that stands out from it most: its text or symbol.
inline double regionContrast(const QImage& image, const QRect& r) {
    const QRect area = r.intersected(image.rect());
    if (area.isEmpty()) return 0;
    auto luminance = [](QRgb c) {
        auto lin = [](int v) {
            const double x = v / 255.0;
            return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
    };
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const double lb = luminance(background);
    double best = 1;
    for (const auto& [colour, n] : counts) {
        const double l = luminance(colour);
        best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
    }
    return best;
}

} // namespace tarn::components::test

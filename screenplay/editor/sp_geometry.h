#pragma once
// Points, sizes, rectangles and insets of the editor's layout, in points.
#include <algorithm>
#include <cmath>

namespace tarn {

struct SPPoint {
    double x = 0, y = 0;
    bool operator==(const SPPoint&) const = default;
};

struct SPSize {
    double width = 0, height = 0;
    bool operator==(const SPSize&) const = default;
};

struct SPRect {
    double x = 0, y = 0, width = 0, height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    SPPoint origin() const { return {x, y}; }
    SPSize size() const { return {width, height}; }
    bool operator==(const SPRect&) const = default;
};

struct SPInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const SPInsets&) const = default;
};

// A length from outside (a prop, a platform size): non-finite or negative becomes 0.
inline double spSaneLength(double v) { return std::isfinite(v) ? std::max(0.0, v) : 0.0; }

} // namespace tarn

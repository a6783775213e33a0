#pragma once
// The overlay burnt into exported frames: rectangles, lines and one-line
// texts in the overlay's own units, drawn straight into the frame's memory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/capture_export.h"

namespace tarn::previs {

struct OverlayColor {
    double r = 0, g = 0, b = 0, a = 1; // 0...1
    bool operator==(const OverlayColor&) const = default;
};

// Red, green, blue on 0...255, alpha on 0...1, each clamped; a missing or
// non-finite channel is 0, a missing or non-finite alpha 1.
OverlayColor overlayColor(const std::vector<double>& rgba);

// Where a text of the given logical width starts for its alignment: x for
// "left", a missing or unknown one; x - width / 2 for "center"; x - width for "right".
double overlayTextStart(double x, double width, const std::optional<std::string>& align);

// Draws every operation in order over premultiplied BGRA memory (top row
// first) of width × height pixels; the overlay's w × h units cover it all.
// Needs a Qt GUI application for its texts.
void drawOverlay(const NativeOverlayDraw& overlay, std::uint8_t* bgra, int width, int height, std::int64_t stride);

} // namespace tarn::previs

/*
 * Decides whether export records that were already read may be used, and turns a frame's four
 * "fit" numbers into an integer rectangle. The functions keep no state and report a refusal only
 * as false or an empty optional, so the caller learns that a record was refused but not which rule
 * it broke.
 */
#include "wire/export_checks.h"

#include <cmath>

namespace tarn {

namespace {

// Characters as Unicode scalar values of the UTF-8 text.
std::size_t characterCount(const std::string& s) {
    std::size_t n = 0;
    // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 marks a continuation
    // byte. "é" takes two bytes and counts once. The unsigned type keeps bytes above 127 from
    // turning negative.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Both ends belong to the range.
bool inRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

} // namespace

bool validateExportConfig(const NativeExportConfig& c) {
    auto side = [](std::int64_t v) { return inRange(v, 16, 8192) && v % 2 == 0; };
    if (!side(c.width) || !side(c.height)) return false;
    if (c.fps != 24 && c.fps != 25 && c.fps != 30) return false;
    if (c.codec != "h264" && c.codec != "hevc") return false;
    if (c.quality != "best" && c.quality != "fast") return false;
    // The frame limit depends on fps, which is known to be 24, 25 or 30 by now, so the product is
    // at most 108000.
    return inRange(c.bitrate, 100000, 400000000) && inRange(c.keyInterval, 1, 600) &&
           inRange(c.totalFrames, 1, c.fps * 3600);
}

bool checkFrameTimes(double timeSec, double durationSec) {
    // The finiteness test refuses NaN and infinity; both ends of 0...86400 are accepted.
    auto ok = [](double t) { return std::isfinite(t) && t >= 0 && t <= 86400; };
    return ok(timeSec) && ok(durationSec);
}

bool checkFrameIndex(std::int64_t index, std::int64_t totalFrames, std::optional<std::int64_t> previousIndex) {
    // Without a previous index any index in range will do. After 4, a repeated 4 is refused but 6
    // is accepted: frames may be skipped, never repeated or reversed.
    return index >= 0 && index < totalFrames && (!previousIndex || index > *previousIndex);
}

bool checkFrameCameraId(const std::optional<std::string>& cameraId) {
    // An absent id is fine, but an id that is present and empty is refused below.
    if (!cameraId) return true;
    auto n = characterCount(*cameraId);
    return n >= 1 && n <= 128;
}

std::optional<ExportRect> ExportRect::fit(const std::vector<double>& fit, std::int64_t width, std::int64_t height) {
    if (fit.size() != 4) return std::nullopt;
    std::int64_t v[4];
    for (int i = 0; i < 4; ++i) {
        double r = std::round(fit[i]);
        // Beyond ±2^62 nothing fits a frame; the bound keeps llround defined.
        if (!std::isfinite(r) || std::fabs(r) > 4.0e18) return std::nullopt;
        v[i] = static_cast<std::int64_t>(r);
    }
    ExportRect rect{v[0], v[1], v[2], v[3]};
    // Tested before the sizes are made even, since a size of 1 would otherwise become 0.
    if (rect.w <= 1 || rect.h <= 1 || rect.x < 0 || rect.y < 0) return std::nullopt;
    // Clearing the lowest bit rounds an odd size down: 101 becomes 100, while the position stays
    // where it was.
    rect.w &= ~std::int64_t(1);
    rect.h &= ~std::int64_t(1);
    // Compares the position with the room left beside the rectangle: in a frame 1920 wide, a width
    // of 1280 allows x up to 640.
    if (rect.w > width || rect.x > width - rect.w || rect.h > height || rect.y > height - rect.h) return std::nullopt;
    return rect;
}

bool validateOverlay(const NativeOverlayDraw& overlay) {
    auto canvas = [](double v) { return std::isfinite(v) && v > 0 && v <= 8192; };
    if (!canvas(overlay.w) || !canvas(overlay.h)) return false;
    if (overlay.ops.size() > 400) return false;
    auto number = [](double v) { return std::isfinite(v) && std::fabs(v) <= 100000; };
    auto optNumber = [&](const std::optional<double>& v) { return !v || number(*v); };
    // The first pass holds for each operation whatever its kind, so a bad number fails the overlay
    // even in a field that its kind does not use.
    for (const auto& op : overlay.ops) {
        if (op.k != "rect" && op.k != "line" && op.k != "text") return false;
        if (op.text && characterCount(*op.text) > 200) return false;
        for (const auto* v : {&op.x, &op.y, &op.w, &op.h, &op.x1, &op.y1, &op.x2, &op.y2, &op.width, &op.px})
            if (!optNumber(*v)) return false;
        if (op.dash)
            for (double d : *op.dash)
                if (!number(d)) return false;
        for (double c : op.rgba)
            if (!number(c)) return false;
    }
    // The second pass checks what a kind requires. It relies on the first one for finite numbers:
    // a NaN dash would slip through the d < 0 test.
    for (const auto& op : overlay.ops) {
        if (op.k == "text" && !(op.px && *op.px > 0 && *op.px <= 512)) return false;
        if (op.k == "line") {
            if (!(op.width && *op.width > 0 && *op.width <= 256)) return false;
            if (op.dash) {
                if (op.dash->size() > 8) return false;
                for (double d : *op.dash)
                    if (d < 0) return false;
            }
        }
    }
    return true;
}

} // namespace tarn

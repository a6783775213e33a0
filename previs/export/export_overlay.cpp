/*
 * Paints overlay operations onto a frame's pixels with QPainter. drawOverlay wraps the caller's
 * buffer, sets one scale from overlay units to pixels and hands each operation, by its k, to a
 * fill, the line helper or the text helper. Operations lacking a needed value or with a size that
 * is not positive are skipped, as are unknown kinds, and the rest still draw. The colours all pass
 * through overlayColor.
 */
#include "export/export_overlay.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace tarn::previs {

namespace {

// The fallback is returned unscaled, so it must already lie on 0...1. The finite test comes first
// because clamp would let NaN through. With scale 255, 300 gives 1 and -5 gives 0.
double overlayChannel(const std::vector<double>& rgba, std::size_t i, double missing, double scale) {
    if (i >= rgba.size() || !std::isfinite(rgba[i])) return missing;
    return std::clamp(rgba[i] / scale, 0.0, 1.0);
}

QColor overlayQColor(const std::vector<double>& rgba) {
    OverlayColor c = overlayColor(rgba);
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                            static_cast<float>(c.a));
}

// Reads px unchecked; overlayDrawText has made sure it is there and positive. A px of 20 becomes
// 15 points.
QFont overlayFont(const NativeOverlayOp& op) {
    QFont font = op.mono.value_or(false) ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                         : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Points at the image's 96 dpi, so fractional pixel sizes survive.
    font.setPointSizeF(*op.px * 72.0 / 96.0);
    font.setWeight(op.weight && *op.weight >= 600 ? QFont::DemiBold : QFont::Normal);
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    return font;
}

void overlayDrawLine(QPainter& p, const NativeOverlayOp& op) {
    // The width must be positive here because the dash lengths are divided by it below. The
    // negated comparison turns NaN away too.
    if (!op.x1 || !op.y1 || !op.x2 || !op.y2 || !op.width || !(*op.width > 0)) return;
    p.save();
    QPen pen(overlayQColor(op.rgba));
    pen.setWidthF(*op.width);
    // Flat caps end the line and its dashes at their exact lengths; square ones would add half a
    // width at each end.
    pen.setCapStyle(Qt::FlatCap);
    if (op.dash && std::any_of(op.dash->begin(), op.dash->end(), [](double d) { return d > 0; })) {
        // Qt counts dashes in pen widths and wants pairs; an odd list runs twice, as it repeats.
        QList<qreal> pattern;
        // With width 4, {6, 0, 2} becomes {1.5, 0, 0.5} and is then doubled to six entries, so
        // dashes and gaps swap places in the second half.
        for (double d : *op.dash) pattern.append(d / *op.width);
        if (pattern.size() % 2) pattern.append(QList<qreal>(pattern));
        pen.setDashPattern(pattern);
        pen.setDashOffset(0);
    }
    p.setPen(pen);
    p.drawLine(QPointF(*op.x1, *op.y1), QPointF(*op.x2, *op.y2));
    p.restore();
}

void overlayDrawText(QPainter& p, const NativeOverlayOp& op) {
    if (!op.text || op.text->empty() || !op.x || !op.y || !op.px || !(*op.px > 0)) return;
    const QString text = QString::fromStdString(*op.text);
    const QFont font = overlayFont(op);
    // Measured in overlay units, like x, as the painter's scale is applied only when drawing.
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    p.save();
    p.setFont(font);
    p.setPen(overlayQColor(op.rgba));
    p.drawText(QPointF(overlayTextStart(*op.x, width, op.align), *op.y), text);
    p.restore();
}

} // namespace

OverlayColor overlayColor(const std::vector<double>& rgba) {
    return OverlayColor{overlayChannel(rgba, 0, 0, 255), overlayChannel(rgba, 1, 0, 255),
                        overlayChannel(rgba, 2, 0, 255), overlayChannel(rgba, 3, 1, 1)};
}

double overlayTextStart(double x, double width, const std::optional<std::string>& align) {
    if (align == "center") return x - width / 2;
    if (align == "right") return x - width;
    return x;
}

void drawOverlay(const NativeOverlayDraw& overlay, std::uint8_t* bgra, int width, int height, std::int64_t stride) {
    if (overlay.ops.empty() || !(overlay.w > 0) || !(overlay.h > 0) || width <= 0 || height <= 0) return;
    // Format_ARGB32_Premultiplied is B, G, R, A in memory on little-endian machines.
    QImage image(bgra, width, height, static_cast<qsizetype>(stride), QImage::Format_ARGB32_Premultiplied);
    // The image uses the caller's memory without a copy. The painter is declared after it and so
    // is destroyed first, as Qt requires.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Each axis has its own factor, so an overlay of another shape than the frame is stretched,
    // texts included.
    p.scale(width / overlay.w, height / overlay.h);
    for (const auto& op : overlay.ops) {
        if (op.k == "rect") {
            if (!op.x || !op.y || !op.w || !op.h || !(*op.w > 0) || !(*op.h > 0)) continue;
            p.fillRect(QRectF(*op.x, *op.y, *op.w, *op.h), overlayQColor(op.rgba));
        } else if (op.k == "line") {
            overlayDrawLine(p, op);
        } else if (op.k == "text") {
            overlayDrawText(p, op);
        }
    }
}

} // namespace tarn::previs

/*
 * Paints a rounded translucent panel from a kept picture, redrawn only when the size, radius,
 * pixel ratio or a colour differs from the last call. Just one picture is kept, so alternating
 * between two sizes redraws it each time.
 */
#include "assist/sp_qt_glass.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

namespace tarn {

void SPGlass::draw(QPainter& painter, const QRectF& rect, double radius, const QPalette& palette) {
    QColor fill = palette.color(QPalette::Window);
    fill.setAlphaF(0.86);
    QColor line = palette.color(QPalette::WindowText);
    line.setAlphaF(0.16);
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const auto key = std::make_tuple(rect.width(), rect.height(), radius, dpr, fill.rgba(), line.rgba());
    if (key != key_ || picture_.isNull()) {
        QPixmap picture(QSize(int(std::ceil(rect.width() * dpr)), int(std::ceil(rect.height() * dpr))));
        picture.setDevicePixelRatio(dpr);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Half a unit in on each side keeps the edge line, 1 wide and centred on the path, inside
        // the picture.
        path.addRoundedRect(QRectF(QPointF(0, 0), rect.size()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.fillPath(path, fill);
        p.setPen(QPen(line, 1));
        p.drawPath(path);
        p.end();
        picture_ = std::move(picture);
        key_ = key;
        ++drawn_;
    }
    painter.drawPixmap(rect.topLeft(), picture_);
}

} // namespace tarn

/*
 * Draws the program's built-in images with QPainter and hands them out by name. The lookup at the
 * end turns away a height of zero or less, then picks a drawing routine. Both routines start from
 * a transparent pixmap sized in device pixels and tagged with its ratio, so they paint in logical
 * units. Shapes are given as fractions of the side or height, which lets one routine serve
 * different sizes.
 */
#include "shell/about_assets.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tarn::shell {

namespace {
QPixmap canvas(QSizeF size, qreal ratio) {
    // A side of 32 at ratio 2 gives 64 device pixels, while the painter still works in 0 to 32.
    QPixmap pm((size * ratio).toSize());
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    return pm;
}

// A mountain lake under a dusk sky, in a rounded square.
QPixmap aboutIcon(int side, qreal ratio) {
    QPixmap pm = canvas(QSizeF(side, side), ratio);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);
    // The sky, hills and water can be filled out to the edges because this clip cuts them to the
    // tile.
    p.setClipPath(tile);
    // 0.62 of the side is the horizon: the sky and hills end there and the water begins, so those
    // places must change together.
    QLinearGradient sky(0, 0, 0, s * 0.62);
    sky.setColorAt(0, QColor(0x2b, 0x3a, 0x67));
    sky.setColorAt(1, QColor(0xf2, 0xa6, 0x5a));
    p.fillRect(QRectF(0, 0, s, s * 0.62), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xfb, 0xe3, 0xa1));
    p.drawEllipse(QPointF(s * 0.66, s * 0.36), s * 0.08, s * 0.08);
    QPainterPath far;
    far.moveTo(0, s * 0.62);
    far.lineTo(s * 0.22, s * 0.34);
    far.lineTo(s * 0.38, s * 0.5);
    far.lineTo(s * 0.55, s * 0.28);
    far.lineTo(s * 0.8, s * 0.52);
    far.lineTo(s, s * 0.4);
    far.lineTo(s, s * 0.62);
    far.closeSubpath();
    p.setBrush(QColor(0x3d, 0x4b, 0x6e));
    p.drawPath(far);
    QPainterPath snow;
    snow.moveTo(s * 0.55, s * 0.28);
    snow.lineTo(s * 0.6, s * 0.33);
    snow.lineTo(s * 0.5, s * 0.34);
    snow.closeSubpath();
    p.setBrush(QColor(0xee, 0xf2, 0xf8));
    p.drawPath(snow);
    QLinearGradient water(0, s * 0.62, 0, s);
    water.setColorAt(0, QColor(0x2f, 0x6f, 0x8f));
    water.setColorAt(1, QColor(0x12, 0x2a, 0x45));
    p.fillRect(QRectF(0, s * 0.62, s, s * 0.38), water);
    p.setPen(QPen(QColor(255, 255, 255, 90), s * 0.012, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        // Each ripple is lower and shorter: i = 0 runs from 0.3 to 0.7 at 0.7, i = 2 from 0.4 to
        // 0.62 at 0.86.
        const qreal y = s * (0.7 + 0.08 * i);
        p.drawLine(QPointF(s * (0.3 + 0.05 * i), y), QPointF(s * (0.7 - 0.04 * i), y));
    }
    // With the clip still on, the outer half of the outline would be cut away.
    p.setClipping(false);
    p.setPen(QPen(QColor(255, 255, 255, 60), s * 0.01));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tile);
    return pm;
}

QPixmap wordmark(int height, qreal ratio) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setWeight(QFont::Bold);
    font.setPixelSize(height);
    font.setLetterSpacing(QFont::PercentageSpacing, 118);
    const QString text = QStringLiteral("KORVANE");
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    // The letters fill the height; the width follows.
    const qreal scale = height * 0.8 / box.height();
    const QSizeF size(box.width() * scale + height * 0.9, height);
    QPixmap pm = canvas(size, ratio);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe0, 0x5a, 0x2b));
    p.drawRect(QRectF(0, height * 0.15, height * 0.7, height * 0.7));
    // The transforms apply to the path from the last call up: its top left moves to the origin, it
    // is scaled, then shifted past the square. At height 100 the letters span 10 to 90.
    p.translate(height * 0.9, height * 0.1);
    p.scale(scale, scale);
    p.translate(-box.topLeft());
    p.setBrush(QColor(0x55, 0x55, 0x5a));
    p.drawPath(path);
    return pm;
}
} // namespace

QPixmap assetImage(const std::string& name, int height, qreal devicePixelRatio) {
    if (height <= 0) return {};
    if (name == "TarnAboutIcon") return aboutIcon(height, devicePixelRatio);
    if (name == "KorvaneWordmark") return wordmark(height, devicePixelRatio);
    return {};
}

} // namespace tarn::shell

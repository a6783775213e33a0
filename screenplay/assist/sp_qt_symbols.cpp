#include "assist/sp_qt_symbols.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <map>

namespace tarn {

namespace {

const std::map<QString, QString>& table() {
    static const std::map<QString, QString> t = {
        {"return", "keyboard-enter-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"film", "camera-video-symbolic"},
        {"text.alignleft", "format-justify-left-symbolic"},
        {"person", "avatar-default-symbolic"},
        {"parentheses", "format-text-direction-symbolic"},
        {"text.bubble", "user-available-symbolic"},
        {"arrow.right", "go-next-symbolic"},
        {"camera", "camera-photo-symbolic"},
        {"textformat", "format-text-bold-symbolic"},
        {"scissors", "edit-cut-symbolic"},
        {"pause", "media-playback-pause-symbolic"},
        {"rectangle.split.2x1", "view-dual-symbolic"},
        {"person.crop.rectangle", "contact-new-symbolic"},
        {"mappin.and.ellipse", "mark-location-symbolic"},
    };
    return t;
}

// A plain stand-in: a few strokes that read as the symbol's idea.
void drawFallback(QPainter& p, const QRectF& r, const QString& symbol, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, std::max(1.2, r.width() / 10));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF in = r.adjusted(r.width() * 0.15, r.height() * 0.15, -r.width() * 0.15, -r.height() * 0.15);
    if (symbol == "xmark") {
        p.drawLine(in.topLeft(), in.bottomRight());
        p.drawLine(in.topRight(), in.bottomLeft());
    } else if (symbol == "mappin.and.ellipse") {
        p.drawEllipse(QRectF(in.left(), in.bottom() - in.height() * 0.25, in.width(), in.height() * 0.25));
        QPainterPath pin;
        const QRectF head(in.center().x() - in.width() * 0.25, in.top(), in.width() * 0.5, in.width() * 0.5);
        pin.addEllipse(head);
        p.drawPath(pin);
        p.drawLine(QPointF(head.center().x(), head.bottom()),
                   QPointF(head.center().x(), in.bottom() - in.height() * 0.12));
    } else if (symbol == "return") {
        p.drawLine(QPointF(in.right(), in.top()), QPointF(in.right(), in.center().y()));
        p.drawLine(QPointF(in.right(), in.center().y()), QPointF(in.left(), in.center().y()));
        p.drawLine(QPointF(in.left(), in.center().y()),
                   QPointF(in.left() + in.width() * 0.3, in.top() + in.height() * 0.25));
    } else {
        p.drawRoundedRect(in, in.width() * 0.2, in.width() * 0.2);
    }
    p.restore();
}

} // namespace

QString spFreedesktopIconName(const QString& symbol) {
    const auto it = table().find(symbol);
    return it == table().end() ? QString() : it->second;
}

void spDrawSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color) {
    if (QIcon::themeName().isEmpty()) QIcon::setThemeName("Adwaita");
    const QString name = spFreedesktopIconName(symbol);
    const QIcon icon = name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
    const QPixmap pm = icon.isNull() ? QPixmap() : icon.pixmap(rect.size().toSize());
    if (pm.isNull()) return drawFallback(painter, rect, symbol, color);
    // Symbolic icons are one colour: tint them with the text colour.
    QImage tinted = pm.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter t(&tinted);
    t.setCompositionMode(QPainter::CompositionMode_SourceIn);
    t.fillRect(tinted.rect(), color);
    t.end();
    painter.drawImage(rect, tinted);
}

} // namespace tarn

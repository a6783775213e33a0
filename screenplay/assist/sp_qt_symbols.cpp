/*
 * Draws named symbols in a given colour and size from built-in SVG outlines. spDrawSymbol works
 * out the size in device pixels, gets a picture from spSymbolPicture and blends it into the target
 * rectangle with the colour's alpha. Pictures are kept in a static map by name, colour and pixel
 * size, so repeated paints skip the SVG rendering. The map has no lock and drops nothing, so each
 * new combination adds an image for the life of the program. A name without an outline gets a
 * plain rounded box.
 */
#include "assist/sp_qt_symbols.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <map>

namespace tarn {

namespace {

// 24 × 24 outlines; "C" stands for the colour.
const std::map<QString, const char*>& spSymbolOutlines() {
    // Built on the first call and never changed afterwards, so references and iterators into it
    // stay valid.
    static const std::map<QString, const char*> outlines = {
        {"return",
         R"(<path d="M19 5v7a2 2 0 01-2 2H5M9 9.5L4.5 14 9 18.5" fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"xmark", R"(<path d="M6 6l12 12M18 6L6 18" stroke="C" stroke-width="2.4" stroke-linecap="round"/>)"},
        {"film",
         R"(<rect x="3" y="3.5" width="18" height="17" rx="2.5" fill="none" stroke="C" stroke-width="2"/><path d="M7.5 3.5v17M16.5 3.5v17M3 8.5h4.5M3 15.5h4.5M16.5 8.5H21M16.5 15.5H21" stroke="C" stroke-width="2"/>)"},
        {"text.alignleft",
         R"(<path d="M4 6h16M4 10.5h10M4 15h16M4 19.5h10" stroke="C" stroke-width="2.2" stroke-linecap="round"/>)"},
        {"person",
         R"(<circle cx="12" cy="8" r="4" fill="none" stroke="C" stroke-width="2"/><path d="M4.5 20.5c0-4 3.4-6.5 7.5-6.5s7.5 2.5 7.5 6.5" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
        {"parentheses",
         R"(<path d="M9 3.5C6 6.5 5 9 5 12s1 5.5 4 8.5M15 3.5c3 3 4 5.5 4 8.5s-1 5.5-4 8.5" fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round"/>)"},
        {"text.bubble",
         R"(<path d="M5 4h14a2 2 0 012 2v9a2 2 0 01-2 2h-8l-5 4v-4H5a2 2 0 01-2-2V6a2 2 0 012-2z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/><path d="M7.5 9h9M7.5 12.5h6" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        {"arrow.right",
         R"(<path d="M4 12h15M13 6l6 6-6 6" fill="none" stroke="C" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"camera",
         R"(<path d="M4 7.5h3.5L9 5h6l1.5 2.5H20a1.5 1.5 0 011.5 1.5v9.5A1.5 1.5 0 0120 20H4a1.5 1.5 0 01-1.5-1.5V9A1.5 1.5 0 014 7.5z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/><circle cx="12" cy="13.5" r="3.5" fill="none" stroke="C" stroke-width="2"/>)"},
        {"textformat",
         R"(<path d="M2.5 19L7.5 5l5 14M4.3 14h6.4M14.5 19l3.5-9 3.5 9M15.6 16.2h4.8" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"scissors",
         R"(<circle cx="6.5" cy="17.5" r="3" fill="none" stroke="C" stroke-width="2"/><circle cx="17.5" cy="17.5" r="3" fill="none" stroke="C" stroke-width="2"/><path d="M8.5 15.3L18 3.5M15.5 15.3L6 3.5" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
        {"pause",
         R"(<rect x="6" y="4.5" width="4" height="15" rx="1.2" fill="C"/><rect x="14" y="4.5" width="4" height="15" rx="1.2" fill="C"/>)"},
        {"rectangle.split.2x1",
         R"(<rect x="2.5" y="5" width="19" height="14" rx="2.5" fill="none" stroke="C" stroke-width="2"/><path d="M12 5v14" stroke="C" stroke-width="2"/>)"},
        {"person.crop.rectangle",
         R"(<rect x="2.5" y="3.5" width="19" height="17" rx="2.5" fill="none" stroke="C" stroke-width="2"/><circle cx="12" cy="10" r="3" fill="none" stroke="C" stroke-width="1.8"/><path d="M6.5 20c.6-3 2.8-4.5 5.5-4.5s4.9 1.5 5.5 4.5" fill="none" stroke="C" stroke-width="1.8"/>)"},
        {"mappin.and.ellipse",
         R"(<ellipse cx="12" cy="19.5" rx="8" ry="2.5" fill="none" stroke="C" stroke-width="1.8"/><path d="M12 2.5a5.5 5.5 0 015.5 5.5c0 3.8-5.5 10-5.5 10S6.5 11.8 6.5 8A5.5 5.5 0 0112 2.5z" fill="none" stroke="C" stroke-width="2"/><circle cx="12" cy="8" r="1.8" fill="C"/>)"},
    };
    return outlines;
}

// A symbol's picture at one size and colour, drawn once (main thread only).
// It is blended as one image, so a partial repaint and a whole one put the
// same pixels down where strokes cross.
const QImage* spSymbolPicture(const QString& symbol, const QColor& color, QSize pixels) {
    static std::map<QString, QImage> cache;
    const auto& outlines = spSymbolOutlines();
    const auto it = outlines.find(symbol);
    // Leaves before the cache is touched, so unknown names and empty sizes add no entries. The
    // caller takes null as the sign to draw its box.
    if (it == outlines.end() || pixels.isEmpty()) return nullptr;
    // This form has no alpha, so the same colour at 0.6 and at full strength shares one picture;
    // the caller applies the alpha when drawing.
    const QString rgb = color.name(QColor::HexRgb);
    // Looking up a new key, such as "return|#000000|24x24", inserts a null image, which the check
    // below takes as not yet drawn. Adding entries to a std::map does not move the others, so
    // pointers returned earlier stay valid.
    QImage& picture =
        cache[symbol + "|" + rgb + "|" + QString::number(pixels.width()) + "x" + QString::number(pixels.height())];
    if (picture.isNull()) {
        QString body = QString::fromUtf8(it->second);
        // The quotes are part of the match because a bare C is also a curve command in the path
        // data, as in "M9 3.5C6 6.5".
        body.replace(QStringLiteral("\"C\""), "\"" + rgb + "\"");
        QSvgRenderer renderer(
            (QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)") + body + "</svg>")
                .toUtf8());
        picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it must be cleared before the strokes are blended
        // in.
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p);
    }
    return &picture;
}

} // namespace

// Lets a caller find out beforehand whether a name has an outline or would get the box.
bool spHasSymbol(const QString& symbol) { return spSymbolOutlines().count(symbol) > 0; }

void spDrawSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rendering at the device's own resolution keeps strokes sharp: a 12 × 12 symbol on a screen
    // with ratio 2 uses a 24 × 24 picture. The painter's vertical scale is used for both
    // directions, and its absolute value keeps a flipped painter from giving a negative size.
    const QSize pixels = (rect.size() * scale * std::abs(painter.transform().m22())).toSize();
    if (const QImage* picture = spSymbolPicture(symbol, color, pixels)) {
        // Multiplied, so an opacity the caller has already set still counts; restore() below
        // brings it back.
        painter.setOpacity(painter.opacity() * color.alphaF());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The rectangle is in the painter's own units while the picture is in device pixels, so
        // the scaling cancels out.
        painter.drawImage(rect, *picture);
    } else {
        // The line is a tenth of the width but at least 1.2. A 28 wide symbol gets a 2.8 line
        // around a box 19.6 wide, after 15 % is taken off each side.
        QPen pen(color, std::max(1.2, rect.width() / 10));
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF in =
            rect.adjusted(rect.width() * 0.15, rect.height() * 0.15, -rect.width() * 0.15, -rect.height() * 0.15);
        painter.drawRoundedRect(in, in.width() * 0.2, in.width() * 0.2);
    }
    painter.restore();
}

} // namespace tarn

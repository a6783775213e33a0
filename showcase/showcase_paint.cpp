/*
 * Draws the shared pieces of a slide on a borrowed QPainter whose units are design points. Text
 * goes through one line breaker, so a measured height and the drawn lines agree when given the
 * same string, font, width and limit. Glass and the dark material read the canvas image back in
 * device pixels, blur that copy and draw it in place, so whatever should show through has to be
 * painted first. The canvas must therefore be the image the painter draws on, with matching pixel
 * coordinates. Drawing methods save and restore the painter, leaving the caller's pen, clip and
 * transform as they were.
 */
#include "showcase/showcase_paint.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "paint/mesh_gradient.h"

namespace tarn::showcase {

QColor toQColor(const ShowcaseColor& c) { return QColor::fromRgbF(c.r, c.g, c.b); }

QColor SlidePainter::primary(double opacity) const {
    QColor c = dark_ ? QColor(255, 255, 255) : QColor(0, 0, 0);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}
// Alphas 153, 77 and 46 of 255 give opacities of about 0.6, 0.3 and 0.18, so these colours take on
// some of whatever they are painted over.
QColor SlidePainter::secondary() const { return dark_ ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153); }
QColor SlidePainter::tertiary() const { return dark_ ? QColor(235, 235, 245, 77) : QColor(60, 60, 67, 77); }
QColor SlidePainter::quaternary() const { return dark_ ? QColor(235, 235, 245, 46) : QColor(60, 60, 67, 46); }

QFont SlidePainter::fontOfSize(double size, QFont::Weight weight) {
    QFont f;
    // Pixel sizes are whole numbers and must be above zero, so the size is rounded and held at 1
    // or more: 0.4 of a 22 point avatar is 8.8 and becomes 9.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    f.setWeight(weight);
    return f;
}

QFont SlidePainter::font(TextStyle style, QFont::Weight weight) {
    switch (style) {
    case TextStyle::Caption2: return fontOfSize(11, weight);
    case TextStyle::Caption: return fontOfSize(12, weight);
    case TextStyle::Footnote: return fontOfSize(13, weight);
    case TextStyle::Subheadline: return fontOfSize(15, weight);
    case TextStyle::Callout: return fontOfSize(16, weight);
    case TextStyle::Body: return fontOfSize(17, weight);
    // Normal is also the default argument, so it is read as "no weight given" and turned into
    // DemiBold; a headline in Normal weight has to come from fontOfSize(17).
    case TextStyle::Headline: return fontOfSize(17, weight == QFont::Normal ? QFont::DemiBold : weight);
    case TextStyle::Title3: return fontOfSize(20, weight);
    case TextStyle::Title2: return fontOfSize(22, weight);
    }
    // Reached just for a value outside the enumerators, which all return above; it gives the Body
    // size.
    return fontOfSize(17, weight);
}

double SlidePainter::textWidth(const QFont& f, const QString& s) { return QFontMetricsF(f).horizontalAdvance(s); }
double SlidePainter::lineHeight(const QFont& f) { return QFontMetricsF(f).height(); }

namespace {

// Lines of `s` broken to `width`; the last kept line elided when cut.
QStringList showcasePaintLines(const QString& s, const QFont& f, double width, int maxLines) {
    QStringList out;
    // Empty text or a box without width gives no lines at all; textHeight still counts one line
    // for it, so a layout keeps its row.
    if (s.isEmpty() || width <= 0) return out;
    QTextLayout layout(s, f);
    // A word wider than the line breaks inside, as the platform's text does, rather than running out of its box.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lastStart = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The line is filled only once it has a width; textStart and textLength are read after
        // this call.
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, not just what fits, so that
        // elidedText can see there is more and add the ellipsis. With maxLines 2 the first line is
        // stored below and the second here; with 0 this branch is not entered and the text runs to
        // its end.
        if (maxLines > 0 && out.size() == maxLines - 1) {
            lastStart = line.textStart();
            out << QFontMetricsF(f).elidedText(s.mid(lastStart).simplified(), Qt::ElideRight, width);
            break;
        }
        out << s.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

} // namespace

double SlidePainter::textHeight(const QString& s, const QFont& f, double width, int lines) {
    // At least one line is counted, so an empty string is as tall as a one-line string.
    const int n = std::max<int>(1, static_cast<int>(showcasePaintLines(s, f, width, lines).size()));
    return n * lineHeight(f);
}

QStringList SlidePainter::lines(const QString& s, const QFont& f, double width, int lines) {
    return showcasePaintLines(s, f, width, lines);
}

void SlidePainter::text(const QRectF& r, const QString& s, const QFont& f, const QColor& c, int align, int lines) {
    const double lh = lineHeight(f);
    // A text of several lines shows only the lines its box holds, the last one cut.
    if (lines > 1) lines = std::clamp(static_cast<int>(std::floor(r.height() / lh + 0.01)), 1, lines);
    const QStringList ls = showcasePaintLines(s, f, r.width(), lines);
    double y = r.top();
    // The block of lines is placed as a whole, so one taller than the box spills equally above and
    // below. Bottom alignment is tested second and wins if both flags are set.
    if (align & Qt::AlignVCenter) y = r.center().y() - ls.size() * lh / 2;
    if (align & Qt::AlignBottom) y = r.bottom() - ls.size() * lh;
    p_.save();
    p_.setFont(f);
    p_.setPen(c);
    // Only the horizontal flags go on to drawText, because the vertical place is already in y.
    // With none of them set, the text starts at the left.
    const int h = align & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter);
    for (const QString& l : ls) {
        p_.drawText(QRectF(r.left(), y, r.width(), lh), h | Qt::AlignVCenter, l);
        y += lh;
    }
    p_.restore();
}

QPainterPath SlidePainter::rounded(const QRectF& r, double radius) {
    QPainterPath path;
    // The radius is capped at half the shorter side so that opposite corners cannot overlap: 18
    // asked for on a 20 by 24 box becomes 10.
    const double rr = std::min({radius, r.width() / 2, r.height() / 2});
    path.addRoundedRect(r, rr, rr);
    return path;
}

QPainterPath SlidePainter::uneven(const QRectF& r, double tl, double tr, double br, double bl) {
    QPainterPath p;
    // Runs clockwise from the end of the top left corner; arcTo counts angles anticlockwise, hence
    // the spans of -90. A radius of 0 leaves a square corner. Unlike rounded, nothing is capped
    // here, so neighbouring radii must fit along their shared side.
    p.moveTo(r.left() + tl, r.top());
    p.lineTo(r.right() - tr, r.top());
    p.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    p.lineTo(r.right(), r.bottom() - br);
    p.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    p.lineTo(r.left() + bl, r.bottom());
    p.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    p.lineTo(r.left(), r.top() + tl);
    p.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    p.closeSubpath();
    return p;
}

void SlidePainter::fill(const QPainterPath& shape, const QColor& c) {
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    p_.fillPath(shape, c);
    p_.restore();
}

void SlidePainter::glass(const QPainterPath& shape) {
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    if (canvas_ && !canvas_->isNull()) {
        // What is behind, blurred by shrinking and growing again.
        const QRect dev = p_.transform().mapRect(shape.boundingRect()).toAlignedRect().intersected(canvas_->rect());
        if (dev.width() > 2 && dev.height() > 2) {
            const QImage behind = canvas_->copy(dev);
            const QImage small = behind.scaled(std::max(1, dev.width() / 8), std::max(1, dev.height() / 8),
                                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const QImage blurred = small.scaled(dev.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            p_.save();
            const QTransform t = p_.transform();
            // The rectangle dev is already in pixels, so the transform is dropped and the shape is
            // mapped by hand for the clip. Intersecting keeps a clip set by the caller, such as a
            // card's rounded outline.
            p_.resetTransform();
            p_.setClipPath(t.map(shape), Qt::IntersectClip);
            p_.drawImage(dev.topLeft(), blurred);
            p_.restore();
        }
    }
    p_.fillPath(shape, dark_ ? QColor(255, 255, 255, 28) : QColor(255, 255, 255, 150));
    // The rim lies inside the shape, so a panel ends where its shape does.
    p_.setClipPath(shape, Qt::IntersectClip);
    p_.setPen(QPen(dark_ ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 22), 1.5));
    p_.drawPath(shape);
    p_.restore();
}

void SlidePainter::darkMaterial(const QRectF& r, double from, double to) {
    // Without a canvas nothing is drawn, whereas glass still paints its tint and rim.
    if (!canvas_ || canvas_->isNull()) return;
    p_.save();
    const QTransform t = p_.transform();
    const QRect dev = t.mapRect(r).toAlignedRect().intersected(canvas_->rect());
    if (dev.width() > 2 && dev.height() > 2) {
        QImage behind = canvas_->copy(dev);
        // Shrinking to a tenth and growing back averages neighbouring pixels into a blur. The
        // conversion makes sure there is an alpha channel for the mask below.
        QImage blurred = behind
                             .scaled(std::max(1, dev.width() / 10), std::max(1, dev.height() / 10),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .scaled(dev.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter tint(&blurred);
            tint.fillRect(blurred.rect(), QColor(20, 20, 24, 120));
            // The mask: clear above `from`, full below `to`.
            tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QLinearGradient g(0, 0, 0, dev.height());
            g.setColorAt(0, QColor(0, 0, 0, 0));
            g.setColorAt(from, QColor(0, 0, 0, 0));
            g.setColorAt(to, QColor(0, 0, 0, 255));
            g.setColorAt(1, QColor(0, 0, 0, 255));
            tint.fillRect(blurred.rect(), g);
        }
        // As in glass, the copy goes back pixel for pixel. It is a plain rectangle, so rounded
        // corners have to come from the caller's clip.
        p_.resetTransform();
        p_.drawImage(dev.topLeft(), blurred);
    }
    p_.restore();
}

void SlidePainter::coverMesh(const QRectF& r, const std::vector<ShowcaseColor>& palette, double seed) {
    paint::MeshGradient mesh;
    const auto pts = coverMeshPoints(seed);
    for (std::size_t i = 0; i < 9; ++i) mesh.points[i] = {pts[i].x, pts[i].y};
    for (std::size_t i = 0; i < 9; ++i) {
        // No palette: the system grey.
        const ShowcaseColor c = palette.empty() ? ShowcaseColor{0.557f, 0.557f, 0.576f} : palette[i % palette.size()];
        mesh.colors[i] = {c.r, c.g, c.b, 1};
    }
    mesh.smoothsColors = false;
    const QRect dev = p_.transform().mapRect(r).toAlignedRect();
    // The mesh is rasterised at the size it takes on the device, so it stays sharp at any scale.
    // Past 4096 pixels a side, drawImage stretches it to fill `r`.
    const int w = std::clamp(dev.width(), 1, 4096);
    const int h = std::clamp(dev.height(), 1, 4096);
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // The stride is passed in pixels, hence the row's bytes divided by four for this 32-bit
    // format.
    paint::rasterizeMeshGradient(mesh, reinterpret_cast<std::uint32_t*>(img.bits()), w, h,
                                 static_cast<int>(img.bytesPerLine() / 4));
    p_.save();
    p_.setRenderHint(QPainter::SmoothPixmapTransform);
    p_.drawImage(r, img);
    p_.restore();
}

void SlidePainter::miniCover(QPointF at, const DemoProject& project, double width) {
    const QRectF r(at, QSizeF(width, miniCoverHeight(width)));
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    p_.setClipPath(rounded(r, 5), Qt::IntersectClip);
    coverMesh(r, project.palette, project.seed);
    p_.restore();
}

void SlidePainter::orgLogo(QPointF at, double size) {
    const QRectF r(at, QSizeF(size, size));
    fill(rounded(r, orgLogoRadius(size)), Qt::white);
    text(r, "K", fontOfSize(orgLogoLetterSize(size), QFont::Bold), Qt::black, Qt::AlignHCenter | Qt::AlignVCenter);
}

double SlidePainter::avatars(QPointF at, const std::vector<Person>& people, double size) {
    double x = at.x();
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    for (const auto& [initials, color] : people) {
        const QRectF r(x, at.y(), size, size);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, color.lighter(125));
        g.setColorAt(1, color);
        p_.setPen(Qt::NoPen);
        p_.setBrush(g);
        p_.drawEllipse(r);
        QFont f = fontOfSize(0.4 * size, QFont::DemiBold);
        // Shrinks to half size when the initials do not fit.
        for (double s = 0.4 * size; s > 0.2 * size && textWidth(f, initials) > size * 0.9; s -= 0.5)
            f = fontOfSize(s, QFont::DemiBold);
        text(r, initials, f, Qt::white, Qt::AlignHCenter | Qt::AlignVCenter);
        // The brush is cleared so that the rim's ellipse does not paint over the initials. The
        // inset of 0.75, half the pen, keeps the rim inside the circle.
        p_.setBrush(Qt::NoBrush);
        p_.setPen(QPen(QColor(0, 0, 0, 89), 1.5));
        p_.drawEllipse(r.adjusted(0.75, 0.75, -0.75, -0.75));
        // Each circle starts 0.7 of its size after the one before, so later people overlap earlier
        // ones: at size 22 the step is 15.4.
        x += size - 0.3 * size;
    }
    p_.restore();
    return avatarStackWidth(static_cast<int>(people.size()), size);
}

void SlidePainter::appIcon(QPointF at, const QImage* image, double size) {
    const QRectF r(at, QSizeF(size, size));
    const QPainterPath shape = rounded(r, iconTileRadius(size));
    if (!image || image->isNull()) {
        fill(shape, quaternary());
        return;
    }
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    p_.setRenderHint(QPainter::SmoothPixmapTransform);
    p_.setClipPath(shape, Qt::IntersectClip);
    p_.drawImage(r, *image); // stretched, not cropped
    p_.restore();
}

void SlidePainter::symbolIcon(QPointF at, const std::string& name, double size) {
    const QRectF r(at, QSizeF(size, size));
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor::fromRgbF(0.32f, 0.32f, 0.32f));
    g.setColorAt(1, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    p_.fillPath(rounded(r, iconTileRadius(size)), g);
    p_.restore();
    const double glyph = symbolIconGlyphSize(size);
    symbol(name, QRectF(r.center().x() - glyph / 2, r.center().y() - glyph / 2, glyph, glyph), Qt::white);
}

void SlidePainter::folderGlyph(QPointF at, double size) {
    const FolderGlyphGeometry g = folderGlyphGeometry(size);
    const QColor top =
        QColor::fromRgbF(static_cast<float>(folderTopWhite(dark_)), static_cast<float>(folderTopWhite(dark_)),
                         static_cast<float>(folderTopWhite(dark_)));
    const QColor bottom =
        QColor::fromRgbF(static_cast<float>(folderBottomWhite(dark_)), static_cast<float>(folderBottomWhite(dark_)),
                         static_cast<float>(folderBottomWhite(dark_)));
    auto gradient = [&](const QRectF& r, double opacity) {
        QLinearGradient lg(r.topLeft(), r.bottomLeft());
        QColor a = top, b = bottom;
        a.setAlphaF(static_cast<float>(opacity));
        b.setAlphaF(static_cast<float>(opacity));
        lg.setColorAt(0, a);
        lg.setColorAt(1, b);
        return lg;
    };
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    const QRectF tab(at, QSizeF(g.tabWidth, g.tabHeight));
    // The tab goes first at 0.75 opacity and the opaque body follows, hiding the part of the tab
    // it overlaps. Each has a gradient over its own height.
    p_.fillPath(uneven(tab, g.tabRadius, g.tabRadius, 0, 0), gradient(tab, 0.75));
    const QRectF body(at.x(), at.y() + g.bodyTop, g.bodyWidth, g.bodyHeight);
    p_.fillPath(rounded(body, g.bodyRadius), gradient(body, 1));
    p_.restore();
}

} // namespace tarn::showcase

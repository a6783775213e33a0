// Painting: the pages, the text with its selection, highlights and caret,
// the note bubble and the side-inset transition; and the repaint of what
// edits changed.
#include "editor/sp_qt_layout_host.h"

#include <QApplication>
#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/sp_fonts.h"
#include "document/sp_palette.h"
#include "editor/sp_qt_layout_common.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn {

using text::TextRange;
using namespace spqt;

void SPQtLayoutHost::paint(QPainter& painter, const QRectF& area) const {
    layoutIfNeeded();
    const SPSize v = viewSize();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (background_)
        painter.fillRect(QRectF(0, 0, v.width, v.height), qc(*background_));
    else
        painter.fillRect(QRectF(0, 0, v.width, v.height), dark_ ? QColor(30, 30, 30) : QColor(232, 231, 227));

    auto drawSnapshot = [&] {
        if (!transition_ || snapshot_.isNull()) return;
        painter.save();
        painter.setTransform(
            fromSP(lerp(SPTransform{}, transition_->snapshotEnd, progress_), QPointF(v.width / 2, v.height / 2)));
        if (transition_->fade) painter.setOpacity(1 - progress_);
        painter.drawPixmap(QRectF(0, 0, v.width, v.height), snapshot_, QRectF(snapshot_.rect()));
        painter.restore();
    };
    if (transition_ && transition_->snapshotBelow) drawSnapshot();

    painter.save();
    const QTransform m = contentToWidget();
    painter.setTransform(m);
    const QRectF visible = m.inverted().mapRect(area);

    // Paper pages with their shadow, number and decorations.
    const QColor ink = qc(spInkColor());
    for (const SPPageView& page : pages_) {
        const QRectF r(pagesFrame_.x + page.frame.x, pagesFrame_.y + page.frame.y, page.frame.width, page.frame.height);
        if (!r.adjusted(-8, -8, 8, 10).intersects(visible)) continue;
        // The paper and its shadow as one picture, blitted on a whole device pixel.
        const QPixmap& art = pageArt(r.size(), m.m11(), painter.device()->devicePixelRatioF());
        const QPointF at = m.map(r.topLeft() - QPointF(kPageArtMargin, kPageArtMargin));
        painter.save();
        painter.resetTransform();
        // Rounded alike wherever it lands, so a view scrolled by whole pixels shows it as painted there.
        painter.drawPixmap(QPointF(std::floor(at.x() + 0.5), std::floor(at.y() + 0.5)), art);
        painter.restore();
        painter.setPen(ink);
        // Drawn as the text is: laid out at the page's own scale, then scaled.
        // The number is centred in its box; a decoration stands on its row as
        // the row's text does, its glyphs on the row's bottom.
        auto label = [&](const SPLabel& l, bool onRow) {
            if (l.hidden || l.text.empty() || l.fontSize <= 0) return;
            const QRectF box(r.x() + l.frame.x, r.y() + l.frame.y, l.frame.width, l.frame.height);
            // Typing repaints a row or two; the glyphs may stand out of their box.
            const double pad = l.fontSize;
            if (!box.adjusted(-pad, -pad, pad, pad).intersects(visible)) return;
            static constexpr double kPageSize = 16; // the labels' font at the page's own scale
            const double k = l.fontSize / kPageSize;
            QTextLayout layout(QString::fromStdString(l.text), qtFont(spScreenplayFont(false, false, kPageSize)),
                               layoutDevice());
            QTextOption option;
            option.setUseDesignMetrics(true);
            option.setWrapMode(QTextOption::NoWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            QTextLine line = layout.createLine();
            layout.endLayout();
            if (!line.isValid()) return;
            const double w = l.frame.width / k, h = l.frame.height / k;
            line.setPosition(onRow ? QPointF(0, h - line.height())
                                   : QPointF((w - line.naturalTextWidth()) / 2, (h - line.height()) / 2));
            painter.save();
            painter.translate(box.topLeft());
            painter.scale(k, k);
            layout.draw(&painter, QPointF(0, 0));
            painter.restore();
        };
        label(page.number, false);
        for (const SPLabel& d : page.decos) label(d, true);
    }

    // Drawing-only highlights, then the text with the selection.
    for (const TextRange& h : highlights_)
        for (const QRectF& r : rangeRects(h)) painter.fillRect(r, qc(highlightColor_));
    TextRange sel = editor_ ? editor_->textView().selectedRange() : TextRange{};
    selectionPainted_ = sel;
    const QColor selection = firstResponder_ ? QColor(0, 122, 255, 70) : QColor(128, 128, 128, 60);
    if (sel.length > 0)
        for (const QRectF& r : rangeRects(sel)) painter.fillRect(r, selection);
    const double top = visible.top() - containerInsets_.top, bottom = visible.bottom() - containerInsets_.top;
    placeThroughY(bottom);
    // The layouts are at the page's own scale: drawn scaled, as one picture of the page.
    const QTransform inContainer = QTransform::fromTranslate(containerInsets_.left, containerInsets_.top) * m;
    double drawnAt = 0;
    for (std::size_t i = paragraphAtY(top); i < paras_.size() && paras_[i].top <= bottom; ++i) {
        Para& p = paras_[i];
        positionLines(i);
        if (p.k != drawnAt) {
            drawnAt = p.k;
            painter.setTransform(QTransform::fromScale(p.k, p.k) * inContainer);
        }
        QVector<QTextLayout::FormatRange> marked;
        if (!preedit_.isEmpty() && p.layout->preeditAreaPosition() >= 0) {
            QTextCharFormat f;
            f.setFontUnderline(true);
            marked.append({p.layout->preeditAreaPosition(), int(preedit_.size()), f});
        }
        if (tint_ && tint_->length > 0) {
            const std::int64_t start = startOf(i);
            const std::int64_t from = std::max(tint_->location, start) - start;
            const std::int64_t to = std::min(tint_->end(), start + p.length) - start;
            if (to > from) {
                // The text's own colour, 40 % of the way to the system blue.
                QColor base = p.ink;
                for (const auto& f : p.layout->formats())
                    if (f.start <= from && from < f.start + f.length &&
                        f.format.hasProperty(QTextFormat::ForegroundBrush))
                        base = f.format.foreground().color();
                const QColor blue = dark_ ? QColor(10, 132, 255) : QColor(0, 122, 255);
                auto mix = [](int a, int b) { return int(std::lround(a + (b - a) * 0.4)); };
                QTextCharFormat f;
                f.setForeground(QColor(mix(base.red(), blue.red()), mix(base.green(), blue.green()),
                                       mix(base.blue(), blue.blue()), base.alpha()));
                marked.append({int(from), int(to - from), f});
            }
        }
        painter.setPen(p.ink);
        // Only its lines in the repainted rows (a key repaints one or two),
        // with a line more each way for glyphs standing out of theirs.
        constexpr double kLine = 16; // a line at the page's own scale
        const QRectF clip((visible.left() - containerInsets_.left) / p.k, top / p.k, visible.width() / p.k,
                          (bottom - top) / p.k);
        p.layout->draw(&painter, QPointF(0, 0), marked, clip.adjusted(0, -kLine, 0, kLine));
    }
    painter.setTransform(m);

    // The caret.
    caretPainted_ = QRect();
    if (firstResponder_ && caretOn_ && sel.length == 0 && editable_) {
        if (auto c = caretRect(sel.location)) {
            const QRectF r(c->x, c->y, 2, c->height);
            painter.fillRect(r, QColor(0, 122, 255));
            caretPainted_ = m.mapRect(r).toAlignedRect().adjusted(-1, -1, 1, 1);
        }
    }
    painter.restore();

    // The note bubble, in the view's coordinates.
    if (drawsNoteBubble()) {
        const QRectF r(noteFrame_.x, noteFrame_.y, noteFrame_.width, noteFrame_.height);
        QPainterPath bubble;
        bubble.addRoundedRect(r, 10, 10);
        const auto& note = editor_->smart().noteModel();
        painter.fillPath(bubble, qc(note.color.withAlpha(0.95)));
        painter.setPen(QColor(30, 30, 30));
        QFont f = QApplication::font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        painter.setFont(f);
        painter.drawText(r.adjusted(10, 8, -10, -8), Qt::TextWordWrap,
                         QString::fromStdString(note.text.empty() ? "Poznámka bez textu" : note.text));
    }
    if (transition_ && !transition_->snapshotBelow) drawSnapshot();
}

const QPixmap& SPQtLayoutHost::pageArt(const QSizeF& size, double scale, double dpr) const {
    if (pageArt_.key == std::make_tuple(size.width(), size.height(), scale, dpr)) return pageArt_.pixmap;
    const double side = 2 * kPageArtMargin;
    QPixmap art(QSize(int(std::ceil((size.width() + side) * scale * dpr)),
                      int(std::ceil((size.height() + side) * scale * dpr))));
    art.setDevicePixelRatio(dpr);
    art.fill(Qt::transparent);
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    const QRectF r(QPointF(kPageArtMargin, kPageArtMargin), size);
    for (int i = 6; i >= 1; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(r.adjusted(-i, -i + 2, i, i + 2), 2 + i, 2 + i);
        p.fillPath(shadow, QColor(0, 0, 0, int(0.28 * 255 / 6.0 * (7 - i) / 3.5)));
    }
    QPainterPath paper;
    paper.addRoundedRect(r, 2, 2);
    p.fillPath(paper, qc(spPaperColor()));
    p.end();
    pageArt_ = {std::make_tuple(size.width(), size.height(), scale, dpr), std::move(art)};
    return pageArt_.pixmap;
}

QImage SPQtLayoutHost::render(double dpr) const {
    const SPSize v = viewSize();
    QImage img(QSize(int(v.width * dpr), int(v.height * dpr)), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paint(p, QRectF(0, 0, v.width, v.height));
    return img;
}

void SPQtLayoutHost::addDamage(double top, double bottom) const {
    if (top < bottom) damage_.emplace_back(top, bottom);
}

void SPQtLayoutHost::flushDamage() const {
    if (!widget_ || damage_.empty()) {
        damage_.clear();
        moved_.clear();
        return;
    }
    // Whole rows of the view: a paragraph's lines reach from edge to edge of
    // its indents, and glyphs may stand a little outside their line.
    const SPSize v = viewSize();
    const int width = int(std::ceil(v.width)), height = int(std::ceil(v.height));
    const QTransform m = contentToWidget();
    QRegion repaint;
    for (const auto& [top, bottom] : damage_) {
        const double y0 = std::max(-1e7, top) + containerInsets_.top;
        const double y1 = std::min(1e7, bottom) + containerInsets_.top;
        const QRectF r = m.mapRect(QRectF(0, y0, 1, y1 - y0));
        const int from = std::max(0, int(std::floor(r.top())) - kSpillRows);
        const int to = std::min(height, int(std::ceil(r.bottom())) + kSpillRows);
        if (to > from) repaint |= QRect(0, from, width, to - from);
    }
    damage_.clear();
    if (!repaint.isEmpty() && !moved_.empty()) repaint = scrollMoved(m, repaint);
    moved_.clear();
    if (!repaint.isEmpty()) widget_->viewport()->update(repaint);
}

bool SPQtLayoutHost::captureSideSnapshot() {
    if (!widget_ || !widget_->isVisible() || !textTransform_.isIdentity()) return false;
    snapshot_ = widget_->viewport()->grab();
    return !snapshot_.isNull();
}

void SPQtLayoutHost::runSideTransition(const SPSideTransition& transition) {
    static constexpr double kDuration = 0.3;
    transition_ = transition;
    progress_ = 0;
    transitionStart_ = mainQueue().now();
    transitionTick_ = repeatOnMain(1.0 / 60, [this] {
        static const QEasingCurve curve = [] {
            QEasingCurve c(QEasingCurve::BezierSpline);
            c.addCubicBezierSegment(QPointF(0.4, 0), QPointF(0.2, 1), QPointF(1, 1));
            return c;
        }();
        const double t = (mainQueue().now() - transitionStart_) / kDuration;
        if (t >= 1) {
            cancelSideTransition();
            return;
        }
        progress_ = curve.valueForProgress(std::max(0.0, t));
        if (widget_) widget_->viewport()->update();
    });
}

void SPQtLayoutHost::cancelSideTransition() {
    transitionTick_.cancel();
    transition_.reset();
    snapshot_ = QPixmap();
    if (widget_) widget_->viewport()->update();
}

} // namespace tarn

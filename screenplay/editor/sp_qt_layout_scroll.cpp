// Scrolling: where the content lands in the widget, the scroll bars and the
// reports of scrolling, and the window's picture moved with the content.
#include "editor/sp_qt_layout_host.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>

#include "editor/sp_qt_layout_common.h"

namespace tarn {

using text::TextRange;
using namespace spqt;

QTransform SPQtLayoutHost::contentToWidget() const {
    QTransform m = QTransform::fromTranslate(0, -offset_.y);
    m *= fromSP(textTransform_, QPointF(frame_.x + frame_.width / 2, frame_.y + frame_.height / 2));
    m *= QTransform::fromTranslate(frame_.x - hOffset_, frame_.y);
    if (transition_) {
        const SPTransform t = lerp(transition_->scrollStart, SPTransform{}, progress_);
        const SPSize v = viewSize();
        m *= fromSP(t, QPointF(v.width / 2, v.height / 2));
    }
    return m;
}

SPPoint SPQtLayoutHost::widgetToContent(QPointF p) const {
    const QPointF c = contentToWidget().inverted().map(p);
    return {c.x(), c.y()};
}

void SPQtLayoutHost::setContentOffset(SPPoint offset, bool animated) {
    if (offset == offset_) return;
    const QTransform was = contentToWidget();
    offset_ = offset;
    syncScrollBars();
    scrollView(was);
    if (!client_) return;
    client_->didScroll(SPScrollView::text);
    if (animated) client_->didEndScrollingAnimation(SPScrollView::text);
}

void SPQtLayoutHost::setContentInset(const SPInsets& inset) {
    contentInset_ = inset;
    syncScrollBars();
}

void SPQtLayoutHost::setHorizontalOffset(double x) {
    if (x == hOffset_) return;
    const QTransform was = contentToWidget();
    hOffset_ = x;
    syncScrollBars();
    scrollView(was);
    if (client_) client_->didScroll(SPScrollView::horizontal);
}

void SPQtLayoutHost::setHorizontalContentSize(const SPSize& size) {
    hContent_ = size;
    syncScrollBars();
}

void SPQtLayoutHost::reportContentSizeLater() {
    if (widget_ && !contentReport_.isActive()) contentReport_.start(0, widget_);
}

void SPQtLayoutHost::reportContentSize() {
    if (const SPSize size = contentSize(); size != reportedContentSize_) {
        reportedContentSize_ = size;
        // The client's answer may give the change back (the pages' bottom
        // padding takes up a line the text gained): the scroll bars, and what
        // follows their range, see the size it settles at, not a step there
        // and back on every wrapped line.
        const bool held = std::exchange(holdBars_, true);
        if (client_) client_->contentSizeDidChange();
        holdBars_ = held;
        reportedContentSize_ = contentSize();
    }
    syncScrollBars();
}

void SPQtLayoutHost::syncScrollBars() {
    if (!widget_ || holdBars_) return;
    syncingBars_ = true;
    const SPSize v = viewSize();
    const double top = contentInset_.top;
    const double maxY = std::max(-top, reportedContentSize_.height + contentInset_.bottom - v.height);
    QScrollBar* vb = widget_->verticalScrollBar();
    vb->setRange(int(std::floor(-top)), int(std::ceil(std::max(maxY, offset_.y))));
    vb->setPageStep(std::max(1, int(v.height)));
    vb->setSingleStep(20);
    vb->setValue(int(std::round(offset_.y)));
    QScrollBar* hb = widget_->horizontalScrollBar();
    hb->setRange(0, int(std::ceil(std::max(0.0, hContent_.width - v.width))));
    hb->setPageStep(std::max(1, int(v.width)));
    hb->setValue(int(std::round(hOffset_)));
    syncingBars_ = false;
}

void SPQtLayoutHost::userScrolled(SPScrollView which) {
    if (!client_) return;
    client_->didScroll(which);
    // A wheel or a dragged bar ends at once: there is no deceleration on the desktop.
    if (!widget_->verticalScrollBar()->isSliderDown() && !widget_->horizontalScrollBar()->isSliderDown())
        client_->didEndDecelerating(which);
}

void SPQtLayoutHost::scrollView(const QTransform& was) const {
    if (!widget_) return;
    QWidget* viewport = widget_->viewport();
    const QTransform now = contentToWidget();
    const double dx = now.dx() - was.dx(), dy = now.dy() - was.dy();
    const double dpr = viewport->devicePixelRatioF();
    // Everything drawn moves with the content but the note bubble; only a
    // move by whole device pixels draws the same pixels elsewhere.
    const bool same = was.type() <= QTransform::TxScale && now.type() <= QTransform::TxScale &&
                      now.m11() == was.m11() && now.m22() == was.m22();
    if (!same || transition_ || dx != std::round(dx) || dy != std::round(dy) || dpr != std::round(dpr) ||
        std::fabs(dx) >= viewport->width() || std::fabs(dy) >= viewport->height())
        return viewport->update();
    // The rectangle's form moves no child widget: the type bar, the pill and
    // a card float over the text and stay where they are. Their picture,
    // moved with the rest, is painted again where it went and where they are.
    viewport->scroll(int(dx), int(dy), viewport->rect());
    if (const QRegion floating = floatingWidgets(); !floating.isEmpty())
        viewport->update(floating | floating.translated(int(dx), int(dy)));
    // The caret last drawn went along; where the caret is now is its own to repaint.
    if (!caretPainted_.isEmpty()) viewport->update(caretPainted_.translated(int(dx), int(dy)));
    if (drawsNoteBubble()) {
        const QRect bubble = QRectF(noteFrame_.x, noteFrame_.y, noteFrame_.width, noteFrame_.height)
                                 .toAlignedRect()
                                 .adjusted(-1, -1, 1, 1);
        viewport->update(QRegion(bubble) | QRegion(bubble.translated(int(dx), int(dy))));
    }
}

QRegion SPQtLayoutHost::scrollMoved(const QTransform& m, QRegion repaint) const {
    QWidget* viewport = widget_->viewport();
    const double dpr = viewport->devicePixelRatioF();
    if (transition_ || !m.isAffine() || m.m12() != 0 || m.m21() != 0 || m.m22() <= 0 || dpr != std::round(dpr))
        return repaint;
    const int width = viewport->width(), height = viewport->height();
    const QRegion alike = QRegion(0, 0, width, height) - fixedRows(m, width, height);
    // Each run's old picture is read before another's is written over it:
    // runs moving down from the bottom up, runs moving up from the top down.
    const bool down = moved_.front().by > 0;
    QRegion scrolled, caretMoved;
    for (std::size_t k = 0; k < moved_.size(); ++k) {
        const MovedRun& run = moved_[down ? moved_.size() - 1 - k : k];
        const double by = run.by * m.m22();
        // Only a move by whole device pixels draws the same pixels elsewhere.
        if (by != std::round(by) || std::fabs(by) > height) continue;
        const int dy = int(by);
        // The rows at a run's ends may hold what did not move with it:
        // glyphs standing out of the lines around it, the caret.
        const double top = m.map(QPointF(0, run.top + containerInsets_.top)).y();
        const double bottom = m.map(QPointF(0, run.bottom + containerInsets_.top)).y();
        const int from = std::max(-height, int(std::ceil(top)) + kSpillRows);
        const int to = std::min(2 * height, int(std::floor(bottom)) - kSpillRows);
        if (to <= from || scrolled.intersects(QRect(0, from, width, to - from))) continue;
        // Its old rows and where they go, as one span: scrolled within each
        // stretch of like rows, which leaves the rest of the stretch to paint.
        const QRect span(0, std::min(from, from + dy), width, to - from + std::abs(dy));
        for (const QRect& rows : alike) {
            const QRect within = span & rows;
            if (within.height() <= std::abs(dy)) continue;
            if (dy != 0) viewport->scroll(0, dy, within);
            scrolled |= within.translated(0, dy) & within;
        }
        // A caret last drawn among these lines went along with them.
        if (caretPainted_.intersects(QRect(0, from, width, to - from))) caretMoved |= caretPainted_.translated(0, dy);
    }
    return (repaint - scrolled) | caretMoved;
}

QRegion SPQtLayoutHost::fixedRows(const QTransform& m, int width, int height) const {
    QRegion out;
    const auto rows = [&](double top, double bottom) {
        const int from = std::max(0, int(std::floor(top)) - kSpillRows);
        const int to = std::min(height, int(std::ceil(bottom)) + kSpillRows);
        if (to > from) out |= QRect(0, from, width, to - from);
    };
    // A page's paper and shadow change from row to row around its top and
    // bottom edges only; its labels are text of their own.
    const double edge = (kPageArtMargin + 1) * std::fabs(m.m11());
    const auto inView = [&](const SPPageView& page) {
        return m.mapRect(
            QRectF(pagesFrame_.x + page.frame.x, pagesFrame_.y + page.frame.y, page.frame.width, page.frame.height));
    };
    // Pages go down the view one after another: a long script has thousands.
    const auto first = std::partition_point(pages_.begin(), pages_.end(),
                                            [&](const SPPageView& page) { return inView(page).bottom() + edge < 0; });
    for (auto it = first; it != pages_.end(); ++it) {
        const SPPageView& page = *it;
        const QRectF r = inView(page);
        if (r.top() - edge > height) break;
        rows(r.top() - edge, r.top() + edge);
        rows(r.bottom() - edge, r.bottom() + edge);
        const auto label = [&](const SPLabel& l) {
            if (l.hidden || l.text.empty()) return;
            const QRectF at =
                m.mapRect(QRectF(pagesFrame_.x + page.frame.x + l.frame.x, pagesFrame_.y + page.frame.y + l.frame.y,
                                 l.frame.width, l.frame.height));
            rows(at.top(), at.bottom());
        };
        label(page.number);
        for (const SPLabel& d : page.decos) label(d);
    }
    if (drawsNoteBubble()) rows(noteFrame_.y, noteFrame_.maxY());
    for (const QRect& r : floatingWidgets()) rows(r.top(), r.bottom() + 1);
    return out;
}

QRegion SPQtLayoutHost::floatingWidgets() const {
    QRegion out;
    if (!widget_) return out;
    for (QObject* child : widget_->viewport()->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isHidden()) out |= w->geometry();
    return out;
}

} // namespace tarn

// The editor's widget: Qt's events (keys, the input method, the mouse, the
// wheel and pinch, focus, the context menu, timers) handed to the layout host.
#include "editor/sp_qt_layout_host.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>

#include "editor/sp_qt_layout_common.h"
#include "editor/sp_qt_text_actions.h"
#include "editor/tarn_screenplay_view.h"
#include "ui/qt_menus.h"
#include "ui/standard_actions.h"

namespace tarn {

using text::TextRange;
using namespace spqt;

namespace {

// A scroll bar that repaints only when it would look different: over a long
// script, a line's worth of scrolling or of content moves none of its pixels.
class SPQtEditorScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override {
        if ((change == SliderValueChange || change == SliderRangeChange) && look() == painted_) return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* e) override {
        painted_ = look();
        QScrollBar::paintEvent(e);
    }

private:
    // The slider's place, and whether either end is reached (its arrow drawn disabled).
    using Look = std::tuple<QRect, bool, bool>;
    Look look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }
    Look painted_{QRect(), false, false};
};

} // namespace

SPQtEditorWidget::SPQtEditorWidget(SPQtLayoutHost& host) : host_(host) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBar(new SPQtEditorScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new SPQtEditorScrollBar(Qt::Horizontal, this));
    // Not TabFocus: opening the window must not hand the editor the focus.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_AcceptTouchEvents);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    // Every paint fills what it paints: the window keeps its picture, and
    // lines that an edit moved are scrolled in it rather than painted again.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        if (host_.client_) host_.client_->didEndDragging(SPScrollView::text, false);
    });
    connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        if (host_.client_) host_.client_->didEndDragging(SPScrollView::horizontal, false);
    });
}

// A touchpad pinch, which the desktop delivers as a native gesture, is the pinch.
void SPQtEditorWidget::nativeGesture(QNativeGestureEvent* g) {
    TarnScreenplayView* editor = host_.editor_;
    const QPointF at = g->position();
    if (editor) {
        if (g->gestureType() == Qt::BeginNativeGesture) {
            host_.pinchScale_ = 1;
            editor->geometry().pinchBegan({at.x(), at.y()});
        } else if (g->gestureType() == Qt::ZoomNativeGesture) {
            host_.pinchScale_ *= 1 + g->value();
            editor->geometry().pinchChanged(host_.pinchScale_, {at.x() + host_.hOffset_, at.y()});
        } else if (g->gestureType() == Qt::EndNativeGesture) {
            editor->geometry().pinchEnded(host_.pinchScale_, SPPoint{at.x(), at.y()});
        }
    }
    g->accept();
}

// Ctrl with the wheel is a whole pinch per turn: 10 % a notch, about the pointer.
void SPQtEditorWidget::wheelEvent(QWheelEvent* e) {
    TarnScreenplayView* editor = host_.editor_;
    if (!editor || !(e->modifiers() & Qt::ControlModifier)) return QAbstractScrollArea::wheelEvent(e);
    e->accept();
    const double notches = e->angleDelta().y() / 120.0;
    if (notches == 0) return;
    const double scale = std::pow(1.1, notches);
    const QPointF at = e->position();
    editor->geometry().pinchBegan({at.x(), at.y()});
    editor->geometry().pinchChanged(scale, {at.x() + host_.hOffset_, at.y()});
    editor->geometry().pinchEnded(scale, SPPoint{at.x(), at.y()});
}

bool SPQtEditorWidget::event(QEvent* e) {
    if (e->type() == QEvent::NativeGesture) {
        nativeGesture(static_cast<QNativeGestureEvent*>(e));
        return true;
    }
    // Tab belongs to the editor, not to focus changes.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void SPQtEditorWidget::paintEvent(QPaintEvent* e) {
    const QRect caretWas = host_.caretPainted_;
    {
        QPainter p(viewport());
        // Moved lines are scrolled in the window's picture; what is asked
        // for then is a few bands far apart (the rows exposed, and the scroll
        // edges over the view), and their bounding box would be all of it.
        const QRegion& region = e->region();
        const auto area = [](const QRect& r) { return std::int64_t(r.width()) * r.height(); };
        std::int64_t asked = 0;
        for (const QRect& r : region) asked += area(r);
        if (region.rectCount() > 1 && region.rectCount() <= 8 && 2 * asked < area(e->rect())) {
            for (const QRect& r : region) {
                p.setClipRect(r);
                host_.paint(p, QRectF(r));
            }
        } else {
            host_.paint(p, QRectF(e->rect()));
        }
    }
    // A caret moved behind the view's back (a selection set from outside)
    // leaves its old picture where this paint did not reach.
    if (!caretWas.isEmpty() && caretWas != host_.caretPainted_ && !(QRegion(caretWas) - e->region()).isEmpty())
        viewport()->update(caretWas);
}

void SPQtEditorWidget::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    if (host_.client_) host_.client_->layoutSubviews();
    host_.syncScrollBars();
}

void SPQtEditorWidget::keyPressEvent(QKeyEvent* e) { host_.handleKey(e); }

void SPQtEditorWidget::inputMethodEvent(QInputMethodEvent* e) {
    TarnScreenplayView* editor = host_.editor_;
    if (!editor) return e->ignore();
    const QString commit = e->commitString();
    if (!commit.isEmpty() || e->replacementLength() > 0) {
        SPTextView& tv = editor->textView();
        TextRange r = tv.selectedRange();
        if (e->replacementLength() > 0) r = TextRange{r.location + e->replacementStart(), e->replacementLength()};
        if (host_.editable_)
            tv.replace(r, std::u16string(reinterpret_cast<const char16_t*>(commit.utf16()), commit.size()));
        host_.afterInput();
    }
    const QString preedit = e->preeditString();
    if (preedit != host_.preedit_) {
        host_.preedit_ = preedit;
        host_.preeditCursor_ = preedit.size();
        for (const auto& a : e->attributes())
            if (a.type == QInputMethodEvent::Cursor) host_.preeditCursor_ = a.start;
        // The caret paragraph shows the composition.
        const std::size_t i = host_.paragraphAt(editor->textView().selectedRange().location);
        if (i < host_.paras_.size()) {
            host_.paras_[i].dirty = true;
            host_.markDirty(i, i + 1);
            host_.anyDirty_ = true;
            host_.placeFrom_ = std::min(host_.placeFrom_, i);
        }
    }
    e->accept();
    viewport()->update();
}

QVariant SPQtEditorWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
    TarnScreenplayView* editor = host_.editor_;
    if (!editor) return QAbstractScrollArea::inputMethodQuery(query);
    const TextRange sel = editor->textView().selectedRange();
    switch (query) {
    case Qt::ImEnabled: return host_.editable_;
    case Qt::ImCursorRectangle: {
        auto r = host_.caretRect(sel.location);
        if (!r) return QRectF();
        return host_.contentToWidget().mapRect(QRectF(r->x, r->y, r->width, r->height));
    }
    case Qt::ImCursorPosition: {
        const std::size_t i = host_.paragraphAt(sel.location);
        return i < host_.paras_.size() ? int(sel.location - host_.startOf(i)) : 0;
    }
    case Qt::ImSurroundingText: {
        const std::size_t i = host_.paragraphAt(sel.location);
        if (i >= host_.paras_.size() || !host_.storage_) return QString();
        const std::int64_t length = host_.paras_[i].length;
        return qs(host_.storage_->text({host_.startOf(i), length}), 0, length);
    }
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void SPQtEditorWidget::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    if (!host_.firstResponder_) host_.becomeFirstResponder();
    // The window system's responder chain starts at the editor while it has the focus.
    if (host_.editor_ && host_.editor_->window()) host_.editor_->ui::Responder::becomeFirstResponder();
    host_.restartBlink();
}

void SPQtEditorWidget::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    // A pop-up menu takes the focus for a moment; editing goes on.
    if (e->reason() == Qt::PopupFocusReason) return;
    host_.blink_.stop();
    host_.resignFirstResponder();
    viewport()->update();
}

void SPQtEditorWidget::mousePressEvent(QMouseEvent* e) {
    host_.pressMoved_ = false;
    if (e->button() == Qt::LeftButton) host_.pressedText_ = true;
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    TarnScreenplayView* editor = host_.editor_;
    if (!editor || e->button() == Qt::RightButton) return;
    if (auto at = host_.closestPosition(host_.widgetToContent(e->position()))) {
        const TextRange sel = editor->textView().selectedRange();
        const bool extend = e->modifiers() & Qt::ShiftModifier;
        if (!extend)
            host_.anchor_ = *at;
        else if (host_.anchor_ < 0)
            host_.anchor_ = sel.location;
        host_.moveCaret(*at, extend);
    }
}

void SPQtEditorWidget::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() == Qt::NoButton) {
        if (host_.pointerClient_) host_.pointerClient_->pointerMoved(host_.widgetToContent(e->position()));
        return;
    }
    host_.pressMoved_ = true;
    if (!(e->buttons() & Qt::LeftButton) || !host_.editor_) return;
    if (auto at = host_.closestPosition(host_.widgetToContent(e->position()))) host_.moveCaret(*at, true);
}

void SPQtEditorWidget::mouseReleaseEvent(QMouseEvent* e) {
    // A click reaches the assistance only when no second one follows, and only
    // when the press was the text's: the release of a press that a card or the
    // bar over the text took comes on to here as well.
    if (e->button() != Qt::LeftButton || !std::exchange(host_.pressedText_, false)) return;
    if (host_.pressMoved_ || !host_.pointerClient_) return;
    host_.clickAt_ = host_.widgetToContent(e->position());
    if (!host_.clickTimer_) {
        host_.clickTimer_ = new QTimer(this);
        host_.clickTimer_->setSingleShot(true);
        connect(host_.clickTimer_, &QTimer::timeout, this, [this] {
            if (host_.pointerClient_) host_.pointerClient_->clicked(host_.clickAt_);
        });
    }
    host_.clickTimer_->start(QApplication::doubleClickInterval());
}

bool SPQtEditorWidget::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::Leave && host_.pointerClient_) host_.pointerClient_->pointerLeft();
    // The scroll area leaves native gestures to the viewport, where they land.
    if (e->type() == QEvent::NativeGesture) {
        nativeGesture(static_cast<QNativeGestureEvent*>(e));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void SPQtEditorWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (host_.clickTimer_) host_.clickTimer_->stop();
    TarnScreenplayView* editor = host_.editor_;
    if (!editor || !host_.storage_) return;
    auto at = host_.closestPosition(host_.widgetToContent(e->position()));
    if (!at) return;
    const std::size_t i = host_.paragraphAt(*at);
    const auto& p = host_.paras_[i];
    const std::int64_t start = host_.startOf(i);
    const QString text = qs(host_.storage_->text({start, p.length}), 0, p.length);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    const auto local = static_cast<qsizetype>(*at - start);
    words.setPosition(local);
    qsizetype from = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                         ? local
                         : words.toPreviousBoundary();
    words.setPosition(local);
    qsizetype to = words.toNextBoundary();
    if (from < 0) from = 0;
    if (to < 0) to = text.size();
    editor->textView().select({start + from, to - from});
    host_.anchor_ = start + from;
    viewport()->update();
}

void SPQtEditorWidget::contextMenuEvent(QContextMenuEvent* e) {
    TarnScreenplayView* editor = host_.editor_;
    if (!editor) return;
    e->accept();
    // A right click outside the selection moves the caret there first: the
    // menu acts on the paragraph clicked, not on one perhaps out of sight.
    if (e->reason() == QContextMenuEvent::Mouse)
        if (auto at = host_.closestPosition(host_.widgetToContent(e->pos()))) {
            const TextRange was = editor->textView().selectedRange();
            if (was.length == 0 || *at < was.location || *at > was.end()) host_.moveCaret(*at, false);
        }
    // The platform's own edit actions first.
    std::vector<ui::MenuElementPtr> suggested;
    auto weak = editor->weakSelf();
    auto standard = [&](const char* title, const char* action) {
        auto c = ui::makeCommand(title, "", action);
        if (!spCanPerformTextViewAction(editor, action)) c->attributes |= ui::MenuAttribute::Disabled;
        c->handler = [weak, a = std::string(action)] {
            if (SPEditor* self = weak.get()) spPerformTextViewAction(self, a, nullptr);
        };
        suggested.push_back(c);
    };
    const TextRange sel = editor->textView().selectedRange();
    if (sel.length > 0 && host_.editable_) standard("Vyjmout", ui::kCutAction);
    if (sel.length > 0) standard("Kopírovat", ui::kCopyAction);
    if (host_.editable_) standard("Vložit", ui::kPasteAction);
    auto menu = spEditMenu(*editor, sel, suggested);
    ui::popUpMenu(*menu, this, e->globalPos());
}

void SPQtEditorWidget::scrollContentsBy(int, int) {
    if (host_.syncingBars_) return;
    const QTransform was = host_.contentToWidget();
    const double y = verticalScrollBar()->value();
    const double x = horizontalScrollBar()->value();
    if (y != std::round(host_.offset_.y)) {
        host_.offset_.y = y;
        host_.userScrolled(SPScrollView::text);
    }
    if (x != std::round(host_.hOffset_)) {
        host_.hOffset_ = x;
        host_.userScrolled(SPScrollView::horizontal);
    }
    host_.scrollView(was);
}

void SPQtEditorWidget::timerEvent(QTimerEvent* e) {
    if (e->timerId() == host_.contentReport_.timerId()) {
        host_.contentReport_.stop();
        host_.reportContentSize();
        return;
    }
    if (e->timerId() == host_.layoutSoon_.timerId()) {
        host_.layoutSoon_.stop();
        if (host_.client_) host_.client_->layoutSubviews();
        return;
    }
    if (e->timerId() != host_.blink_.timerId()) return QAbstractScrollArea::timerEvent(e);
    host_.caretOn_ = !host_.caretOn_;
    host_.updateCaret();
}

} // namespace tarn

#include "editor/sp_qt_layout_host.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "document/sp_fonts.h"
#include "document/sp_palette.h"
#include "editor/sp_qt_text_actions.h"
#include "editor/tarn_screenplay_view.h"
#include "text/standard_attributes.h"
#include "ui/qt_keys.h"
#include "ui/qt_menus.h"
#include "ui/standard_actions.h"

namespace {
// Qt reads the font list once, at its first use of a font. The screenplay
// faces must be registered (with their names set right) before that, or Qt
// picks any file of the family for every face.
void registerScreenplayFontsEarly() { tarn::spRegisterScreenplayFonts(); }
} // namespace
Q_COREAPP_STARTUP_FUNCTION(registerScreenplayFontsEarly)

namespace tarn {

using text::TextRange;

namespace {

// Paragraphs placed at once after a change, about a screenful.
constexpr std::size_t kEagerParagraphs = 64;
// Room around a page for its shadow.
constexpr double kPageArtMargin = 9;
// Rows a line's glyphs, or the caret's edges, may reach beyond the line.
constexpr int kSpillRows = 3;
// Runs of lines an edit moved alike that are followed, a few pages' worth.
constexpr std::size_t kMovedRuns = 16;

// Placement adds heights, spacings and band edges on a grid of 1/64, the text
// engine's own unit: every sum is exact, so paragraphs below an edit moved by
// one difference land exactly where placing them one by one puts them.
double onGrid(double v) { return std::round(v * 64) / 64; }

QTextOption paragraphOption(const text::ParagraphStyle& ps) {
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(ps.lineBreakMode == text::LineBreakMode::byCharWrapping ? QTextOption::WrapAnywhere
                                                                               : QTextOption::WordWrap);
    switch (ps.alignment) {
    case text::TextAlignment::center: option.setAlignment(Qt::AlignHCenter); break;
    case text::TextAlignment::right: option.setAlignment(Qt::AlignRight); break;
    case text::TextAlignment::justified: option.setAlignment(Qt::AlignJustify); break;
    default: option.setAlignment(Qt::AlignLeft); break;
    }
    return option;
}

// Layouts measure at 96 dots per inch, so one point of the editor is one pixel.
QPaintDevice* layoutDevice() {
    static QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
        img.setDotsPerMeterX(3780);
        img.setDotsPerMeterY(3780);
        return img;
    }();
    return &device;
}

QColor qc(const text::Color& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

QString qs(const std::u16string& s, std::int64_t from, std::int64_t length) {
    return QString(reinterpret_cast<const QChar*>(s.data() + from), static_cast<qsizetype>(length));
}

QTransform fromSP(const SPTransform& t, QPointF c) {
    return QTransform(t.k, 0, 0, t.k, (1 - t.k) * c.x() + t.tx, (1 - t.k) * c.y() + t.ty);
}

SPTransform lerp(const SPTransform& a, const SPTransform& b, double e) {
    return {a.k + (b.k - a.k) * e, a.tx + (b.tx - a.tx) * e, a.ty + (b.ty - a.ty) * e};
}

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

// --- The widget.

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
        host_.paint(p, QRectF(e->rect()));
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
    // A click reaches the assistance only when no second one follows.
    if (e->button() != Qt::LeftButton || host_.pressMoved_ || !host_.pointerClient_) return;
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

// --- The host.

SPQtLayoutHost::SPQtLayoutHost() : widget_(new SPQtEditorWidget(*this)) {}

SPQtLayoutHost::~SPQtLayoutHost() {
    transitionTick_.cancel();
    if (storage_) storage_->removeObserver(observer_);
    delete widget_.data();
}

void SPQtLayoutHost::attach(text::TextStorage& storage, SPLayoutHostClient& client) {
    storage_ = &storage;
    client_ = &client;
    observer_ = storage.addObserver(
        [this](const text::TextStorage&, const text::TextStorage::EditInfo& info) { noteEdit(info); });
    structureDirty_ = true;
}

SPSize SPQtLayoutHost::viewSize() const {
    if (!widget_) return {};
    // The scroll bars are the platform's; the editor lays out inside them.
    const QSize s = widget_->viewport()->size();
    return {double(s.width()), double(s.height())};
}

double SPQtLayoutHost::preferredBodyFontSize() const {
    // The desktop's text size: the application font against the 13-point default, applied to 17.
    const QFont f = QApplication::font();
    const double pt = f.pointSizeF() > 0 ? f.pointSizeF() : 10;
    return std::round(17 * pt / 10 * 100) / 100;
}

void SPQtLayoutHost::setBackground(std::optional<text::Color> color) {
    if (background_ == color) return;
    background_ = color;
    if (widget_) widget_->viewport()->update();
}

void SPQtLayoutHost::setDarkAppearance(bool dark) {
    if (dark_ == dark) return;
    dark_ = dark;
    if (widget_) widget_->viewport()->update();
}

void SPQtLayoutHost::setNeedsLayout() {
    // Requests before the event loop turns make one pass.
    if (widget_ && !layoutSoon_.isActive()) layoutSoon_.start(0, widget_);
}

void SPQtLayoutHost::setEditable(bool editable) {
    editable_ = editable;
    if (widget_) widget_->setAttribute(Qt::WA_InputMethodEnabled, editable);
}

void SPQtLayoutHost::setTextViewFrame(const SPRect& frame) {
    if (frame == frame_) return;
    frame_ = frame;
    if (widget_) widget_->viewport()->update();
}

SPSize SPQtLayoutHost::contentSize() const {
    return {frame_.width, containerInsets_.top + usedHeight().value_or(0) + containerInsets_.bottom};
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

void SPQtLayoutHost::layoutTextViewIfNeeded() {
    layoutIfNeeded();
    reportContentSize();
}

void SPQtLayoutHost::setTextViewTransform(const SPTransform& transform) {
    textTransform_ = transform;
    if (widget_) widget_->viewport()->update();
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

void SPQtLayoutHost::setContainerSize(const SPSize& size) {
    const bool widthChanged = std::fabs(size.width - containerSize_.width) > 0.001;
    containerSize_ = size;
    if (widthChanged) invalidateAll();
}

void SPQtLayoutHost::setContainerInsets(const SPInsets& insets) {
    if (insets == containerInsets_) return;
    // The bottom inset only lengthens the scrolled content, as the script grows; nothing drawn moves.
    const bool drawnMoves = insets.top != containerInsets_.top || insets.left != containerInsets_.left ||
                            insets.right != containerInsets_.right;
    containerInsets_ = insets;
    syncScrollBars();
    if (widget_ && drawnMoves) widget_->viewport()->update();
}

void SPQtLayoutHost::setExclusionRects(const std::vector<SPRect>& rects) {
    // The same bands again (each layout pass of the editor sets them) move nothing.
    if (rects.size() == bands_.size() && std::is_permutation(rects.begin(), rects.end(), bands_.begin())) return;
    bands_ = rects;
    std::sort(bands_.begin(), bands_.end(), [](const SPRect& a, const SPRect& b) { return a.y < b.y; });
    bandsInOrder_ = true;
    for (std::size_t b = 1; b < bands_.size(); ++b)
        if (bands_[b - 1].maxY() > bands_[b].minY()) bandsInOrder_ = false;
    placeFrom_ = 0;
    placeAll_ = true;
    tailKnown_ = false;
    anyDirty_ = true;
    if (widget_) widget_->viewport()->update();
}

void SPQtLayoutHost::setHighlights(const std::vector<TextRange>& ranges, const text::Color& color) {
    if (ranges == highlights_ && (ranges.empty() || color == highlightColor_)) return;
    highlights_ = ranges;
    highlightColor_ = color;
    if (widget_) widget_->viewport()->update();
}

void SPQtLayoutHost::becomeFirstResponder() {
    if (firstResponder_ || !client_ || !client_->shouldBeginEditing()) return;
    firstResponder_ = true;
    if (widget_ && !widget_->hasFocus()) widget_->setFocus(Qt::OtherFocusReason);
    client_->didBeginEditing();
    restartBlink();
}

void SPQtLayoutHost::resignFirstResponder() {
    if (!firstResponder_) return;
    firstResponder_ = false;
    preedit_.clear();
    if (widget_ && widget_->hasFocus()) widget_->clearFocus();
    if (client_) client_->didEndEditing();
}

std::vector<QRectF> SPQtLayoutHost::pageRects() const {
    std::vector<QRectF> out;
    const QTransform m = contentToWidget();
    for (const SPPageView& page : pages_)
        out.push_back(m.mapRect(
            QRectF(pagesFrame_.x + page.frame.x, pagesFrame_.y + page.frame.y, page.frame.width, page.frame.height)));
    return out;
}

void SPQtLayoutHost::setPages(const SPRect& hostFrame, const std::vector<SPPageView>& pages) {
    if (hostFrame == pagesFrame_ && pages == pages_) return;
    pagesFrame_ = hostFrame;
    pages_ = pages;
    if (widget_) widget_->viewport()->update();
}

double SPQtLayoutHost::measureNoteText(const std::string& text, double width, double maxHeight) const {
    QFont f = QApplication::font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    const QFontMetricsF m(f, layoutDevice());
    const QRectF r = m.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, QString::fromStdString(text));
    return std::min(maxHeight, std::ceil(r.height()));
}

void SPQtLayoutHost::setNoteBubble(bool hidden, const SPRect& frame) {
    // Where the bubble was and where it goes, when it is drawn here; each
    // selection change asks again, mostly for no change.
    const auto bubble = [](bool off, const SPRect& r) {
        return off ? QRect() : QRectF(r.x, r.y, r.width, r.height).toAlignedRect().adjusted(-1, -1, 1, 1);
    };
    const QRect was = bubble(noteHidden_, noteFrame_), now = bubble(hidden, frame);
    noteHidden_ = hidden;
    noteFrame_ = frame;
    if (noteObserver_)
        noteObserver_(hidden, frame);
    else if (widget_ && was != now)
        widget_->viewport()->update(QRegion(was) | QRegion(now));
}

void SPQtLayoutHost::setNoteBubbleObserver(std::function<void(bool, const SPRect&)> observer) {
    noteObserver_ = std::move(observer);
    if (widget_) widget_->viewport()->update();
}

std::vector<SPRect> SPQtLayoutHost::textRects(TextRange range) const {
    std::vector<SPRect> out;
    if (!storage_ || range.location < 0 || range.length <= 0 || range.end() > storage_->length()) return out;
    layoutIfNeeded();
    for (const QRectF& r : rangeRects(range))
        if (r.width() > 0 && r.height() > 0) out.push_back({r.x(), r.y(), r.width(), r.height()});
    return out;
}

void SPQtLayoutHost::setForegroundTint(std::optional<TextRange> range) {
    if (range == tint_) return;
    tint_ = range;
    if (widget_) widget_->viewport()->update();
}

SPPoint SPQtLayoutHost::textViewOriginInWindow() const {
    const QPointF inViewport = contentToWidget().map(QPointF(0, 0));
    if (!widget_) return {inViewport.x(), inViewport.y()};
    const QPointF w = widget_->viewport()->mapTo(widget_->window(), inViewport);
    return {w.x(), w.y()};
}

// --- Paragraph layout.

void SPQtLayoutHost::invalidateAll() {
    for (std::size_t i = 0; i < paras_.size(); ++i) paras_[i].dirty = true;
    markDirty(0, paras_.size());
    anyDirty_ = true;
    placeFrom_ = 0;
    tailKnown_ = false;
    if (widget_) widget_->viewport()->update();
}

void SPQtLayoutHost::noteEdit(const text::TextStorage::EditInfo& info) {
    anyDirty_ = true;
    // The layout pass that follows (at the latest the content size report)
    // asks for the repaint, once it knows where the edit left the lines.
    reportContentSizeLater();
    if (structureDirty_ || paras_.empty()) {
        structureDirty_ = true;
        if (widget_) widget_->viewport()->update();
        return;
    }
    const TextRange now = info.editedRange;
    const TextRange before{now.location, now.length - info.changeInLength};
    const std::size_t i = paragraphAt(before.location);
    const std::size_t j = paragraphAt(before.end());
    placeFrom_ = std::min(placeFrom_, i);
    // Where the touched paragraphs were drawn; never placed, they may be anywhere.
    if (j < unplaced_ && j < paras_.size() && paras_[i].placedAt >= 0)
        addDamage(paras_[i].placedAt, paras_[j].bottom + paras_[j].after);
    else
        addDamage(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
    if (!(info.mask & text::kEditedCharacters)) {
        for (std::size_t k = i; k <= j && k < paras_.size(); ++k) paras_[k].dirty = true;
        markDirty(i, std::min(j + 1, paras_.size()));
        return;
    }
    // Split the changed stretch again; the paragraphs after it only move.
    const text::TextStorage& s = *storage_;
    const std::int64_t from = startOf(i);
    const std::int64_t to = startOf(j) + paras_[j].length + info.changeInLength;
    if (from < 0 || to < from || to > s.length()) {
        structureDirty_ = true;
        return;
    }
    std::vector<Para> fresh;
    std::int64_t start = from;
    for (std::int64_t k = from;; ++k) {
        if (k == to || s.characterAt(k) == u'\n') {
            Para p;
            p.start = start;
            p.length = k - start;
            fresh.push_back(std::move(p));
            start = k + 1;
            if (k == to) break;
        }
    }
    // The paragraphs the stretch still has keep their layout objects; only a
    // changed count moves the ones after it.
    const std::size_t had = j + 1 - i;
    const std::int64_t change = info.changeInLength;
    if (fresh.size() != had) {
        if (unplaced_ > j)
            unplaced_ = unplaced_ + fresh.size() - had;
        else if (unplaced_ > i)
            unplaced_ = i;
        for (std::size_t& b : tailBreaks_) {
            if (b > j)
                b = b + fresh.size() - had;
            else if (b > i)
                b = i; // within the stretch, which is placed again
        }
    }
    // The paragraphs after the stretch move by the change: folded into the
    // pending shift, which starts right after the stretch (so the stretch's
    // starts are written as they are) and follows it to its new index below.
    // Typing on in one place costs nothing per later paragraph; an edit
    // elsewhere costs the paragraphs between the two.
    moveShiftTo(j + 1);
    shiftBy_ += change;
    const std::size_t common = std::min(had, fresh.size());
    for (std::size_t k = 0; k < common; ++k) {
        Para& p = paras_[i + k];
        p.start = fresh[k].start;
        p.length = fresh[k].length;
        p.dirty = true;
    }
    if (had > common)
        paras_.erase(i + common, i + had);
    else
        paras_.insert(i + common, fresh, common);
    shiftFrom_ = i + fresh.size();
    if (shiftFrom_ >= paras_.size()) shiftBy_ = 0;
    const auto shift = [&](std::size_t& index) {
        if (index <= j) return;
        index = index + fresh.size() - had;
    };
    shift(dirtyLo_);
    shift(dirtyHi_);
    markDirty(i, i + fresh.size());
}

void SPQtLayoutHost::ParaList::insert(std::size_t at, std::vector<Para>& from, std::size_t skip) {
    std::vector<std::unique_ptr<Para>> made;
    made.reserve(from.size() - std::min(skip, from.size()));
    for (std::size_t k = skip; k < from.size(); ++k) made.push_back(std::make_unique<Para>(std::move(from[k])));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
}

void SPQtLayoutHost::ParaList::erase(std::size_t first, std::size_t last) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(first),
                 items_.begin() + static_cast<std::ptrdiff_t>(last));
}

void SPQtLayoutHost::markDirty(std::size_t from, std::size_t to) const {
    if (from >= to) return;
    if (dirtyLo_ >= dirtyHi_) {
        dirtyLo_ = from;
        dirtyHi_ = to;
    } else {
        dirtyLo_ = std::min(dirtyLo_, from);
        dirtyHi_ = std::max(dirtyHi_, to);
    }
}

void SPQtLayoutHost::rebuildParagraphs() {
    paras_.clear();
    // Line feeds found in place: the text is not made contiguous for this.
    const std::int64_t n = storage_ ? storage_->length() : 0;
    std::size_t count = 1;
    for (std::int64_t lf = 0; n > 0 && (lf = storage_->find(u'\n', lf)) >= 0; ++lf) ++count;
    paras_.reserve(count);
    for (std::int64_t start = 0;;) {
        const std::int64_t lf = n > 0 ? storage_->find(u'\n', start) : -1;
        Para p;
        p.start = start;
        p.length = (lf < 0 ? n : lf) - start;
        paras_.push_back(std::move(p));
        if (lf < 0) break;
        start = lf + 1;
    }
    structureDirty_ = false;
    placeFrom_ = 0;
    unplaced_ = 0;
    tailKnown_ = false;
    tailBreaks_.clear();
    shiftBy_ = 0;
    shiftFrom_ = 0;
    dirtyLo_ = 0;
    dirtyHi_ = paras_.size();
}

std::size_t SPQtLayoutHost::paragraphAt(std::int64_t offset) const {
    if (paras_.empty()) return 0;
    // The last paragraph starting at or before the offset.
    std::size_t lo = 0, hi = paras_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (offset < startOf(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo == 0 ? 0 : lo - 1;
}

std::int64_t SPQtLayoutHost::startOf(std::size_t k) const {
    return paras_[k].start + (shiftBy_ != 0 && k >= shiftFrom_ ? shiftBy_ : 0);
}

void SPQtLayoutHost::moveShiftTo(std::size_t index) const {
    if (shiftBy_ != 0) {
        const std::size_t n = paras_.size();
        // Settled below the new start, or taken into the shift above it.
        for (std::size_t k = shiftFrom_; k < index && k < n; ++k) paras_[k].start += shiftBy_;
        for (std::size_t k = index; k < shiftFrom_ && k < n; ++k) paras_[k].start -= shiftBy_;
    }
    shiftFrom_ = index;
}

std::size_t SPQtLayoutHost::paragraphAtY(double y) const {
    placeThroughY(y);
    // Only placed paragraphs have bottoms to search; the first one after them starts below y.
    // The first placed paragraph whose bottom is below y.
    std::size_t lo = 0, hi = std::min(unplaced_, paras_.size());
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (paras_[mid].bottom <= y)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= paras_.size()) return paras_.empty() ? 0 : paras_.size() - 1;
    const std::size_t k = lo;
    placeThrough(k);
    return k;
}

QFont SPQtLayoutHost::qtFont(const text::Font& font) const {
    auto key = std::make_tuple(font.family, font.size, font.bold, font.italic);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    // Measured at the layouts' 96 dots per inch.
    QFont f(QFont(QString::fromStdString(font.family)), layoutDevice());
    f.setPointSizeF(std::max(0.5, font.size * 0.75));
    f.setBold(font.bold);
    f.setItalic(font.italic);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return fonts_.emplace(std::move(key), f).first->second;
}

std::size_t SPQtLayoutHost::FormatKeyHash::operator()(const FormatKey& k) const {
    std::size_t h = 0;
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    const auto color = [&](const std::optional<text::Color>& c) {
        mix(c.has_value());
        if (c)
            for (double v : {c->red, c->green, c->blue, c->alpha}) mix(std::hash<double>()(v));
    };
    mix(k.font.has_value());
    if (k.font) {
        mix(std::hash<std::string>()(k.font->family));
        mix(std::hash<double>()(k.font->size));
        mix(std::size_t(k.font->bold) | std::size_t(k.font->italic) << 1);
    }
    color(k.ink);
    color(k.background);
    color(k.underlineColor);
    mix(std::size_t(k.underline) | std::size_t(k.strikethrough) << 1);
    return h;
}

QTextCharFormat SPQtLayoutHost::charFormat(const text::AttrDict& a) const {
    FormatKey key;
    if (const text::Font* font = a.font(text::kFontKey())) key.font = *font;
    if (const text::Color* c = a.color(text::kForegroundColorKey())) key.ink = *c;
    if (const text::Color* c = a.color(text::kBackgroundColorKey())) key.background = *c;
    key.underline = a.integer(text::kUnderlineStyleKey()).value_or(0) != 0;
    if (key.underline)
        if (const text::Color* c = a.color(text::kUnderlineColorKey())) key.underlineColor = *c;
    key.strikethrough = a.integer(text::kStrikethroughStyleKey()).value_or(0) != 0;
    if (auto it = formats_.find(key); it != formats_.end()) return it->second;
    QTextCharFormat f;
    if (key.font) f.setFont(qtFont(*key.font), QTextCharFormat::FontPropertiesAll);
    if (key.ink) f.setForeground(qc(*key.ink));
    if (key.background) f.setBackground(qc(*key.background));
    if (key.underline) {
        f.setFontUnderline(true);
        if (key.underlineColor) f.setUnderlineColor(qc(*key.underlineColor));
    }
    if (key.strikethrough) f.setFontStrikeOut(true);
    // Formats of a restyle at another scale are not asked for again.
    if (formats_.size() > 4096) formats_.clear();
    return formats_.emplace(std::move(key), f).first->second;
}

QString SPQtLayoutHost::paragraphText(std::size_t index) const {
    const Para& p = paras_[index];
    const TextRange range{startOf(index), p.length};
    // The display transform's capitals are drawn; the stored text stays as typed.
    std::optional<std::u16string> shown;
    if (editor_ && p.length > 0) shown = editor_->displayTransform().textOfParagraph(storage_, range);
    QString str =
        shown ? qs(*shown, 0, static_cast<std::int64_t>(shown->size())) : qs(storage_->text(range), 0, p.length);
    str.replace(QChar(0x2028), QChar::LineSeparator);
    return str;
}

text::AttrDict SPQtLayoutHost::emptyLastAttributes() const {
    // No characters carry its style: it is drawn as its own element, the same
    // after an edit as after a reload, and not as the caret's paragraph (the
    // typing attributes follow the caret).
    if (editor_ && editor_->document().tail())
        return editor_->styler().attributes(*editor_->document().tail(), SPMark{}, std::nullopt);
    if (editor_) return editor_->textView().typingAttributes();
    const std::int64_t length = storage_->length();
    return length > 0 ? storage_->attributes(length - 1) : text::AttrDict{};
}

void SPQtLayoutHost::refreshEmptyLastParagraph() {
    if (!storage_ || structureDirty_ || paras_.empty()) return;
    const std::size_t k = paras_.size() - 1;
    Para& p = paras_[k];
    if (p.length != 0 || p.dirty || emptyLastAttributes() == emptyLastLaidOut_) return;
    anyDirty_ = true;
    reportContentSizeLater();
    placeFrom_ = std::min(placeFrom_, k);
    if (k < unplaced_ && p.placedAt >= 0)
        addDamage(p.placedAt, p.bottom + p.after);
    else
        addDamage(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
    p.dirty = true;
    markDirty(k, k + 1);
}

void SPQtLayoutHost::layoutParagraph(std::size_t index) const {
    ++built_;
    Para& p = paras_[index];
    const std::int64_t start = startOf(index);
    const TextRange range{start, p.length};
    QString str = paragraphText(index);

    text::AttrDict attrs;
    if (start < storage_->length())
        attrs = storage_->attributes(start);
    else
        attrs = emptyLastLaidOut_ = emptyLastAttributes();
    const text::ParagraphStyle* style = attrs.paragraphStyle(text::kParagraphStyleKey());
    const text::ParagraphStyle ps = style ? *style : text::ParagraphStyle{};

    // One run without decorations needs no formats: the paragraph's font and ink do.
    int runs = 0;
    text::AttrDict only;
    // Each run's font and attributes, in lists kept from paragraph to paragraph;
    // the dictionaries stay alive in the storage while the paragraph is laid out.
    std::vector<const text::Font*>& runFonts = runFonts_;
    std::vector<std::pair<TextRange, text::AttrDict>>& runAttrs = runAttrs_;
    runFonts.clear();
    runAttrs.clear();
    storage_->enumerateAttributes(range, [&](const text::AttrDict& a, TextRange run) {
        if (runs++ == 0) only = a;
        runAttrs.emplace_back(TextRange{run.location - start, run.length}, a);
        runFonts.push_back(a.font(text::kFontKey()));
    });
    const bool plain = runs <= 1 && !only.has(text::kBackgroundColorKey()) && !only.has(text::kUnderlineStyleKey()) &&
                       !only.has(text::kStrikethroughStyleKey());
    QList<QTextLayout::FormatRange> formats;
    if (!plain)
        for (const auto& [run, a] : runAttrs) formats.append({int(run.location), int(run.length), charFormat(a)});
    const text::AttrDict& fontAttrs = runs == 1 ? only : attrs;
    const text::Font* font = fontAttrs.font(text::kFontKey());
    const QFont layoutFont = font ? qtFont(*font) : qtFont(text::Font{"Courier Prime", "", 16});
    const text::Color* ink = fontAttrs.color(text::kForegroundColorKey());
    p.ink = ink ? qc(*ink) : QColor(22, 21, 15);

    const double width = containerSize_.width > 0 ? containerSize_.width : 1e6;
    const double right = ps.tailIndent > 0 ? ps.tailIndent : width + ps.tailIndent;
    // What the paragraph keeps of its style, whichever way its lines were found.
    const auto settle = [&] {
        p.positioned = false;
        p.dirty = false;
        p.before = onGrid(ps.paragraphSpacingBefore);
        p.after = onGrid(ps.paragraphSpacing);
        p.minLine = onGrid(ps.minimumLineHeight);
        p.maxLine = onGrid(ps.maximumLineHeight);
    };
    const auto atCaret = [&] {
        if (!editor_) return false;
        const std::int64_t caret = editor_->textView().selectedRange().location;
        return caret >= start && caret <= start + p.length;
    };
    const bool composing = !preedit_.isEmpty() && atCaret();
    if (byColumns_ && !composing && ps.lineBreakMode != text::LineBreakMode::byCharWrapping &&
        ps.alignment != text::TextAlignment::justified) {
        const auto key = font ? std::make_tuple(font->family, font->size, font->bold, font->italic)
                              : std::make_tuple(std::string("Courier Prime"), 16.0, false, false);
        if ((plain || runsShareFont(runFonts, font)) &&
            layoutByColumns(p, str, layoutFont, key, ps.firstLineHeadIndent, ps.headIndent, right)) {
            p.layout.reset();
            p.font = layoutFont;
            p.option = paragraphOption(ps);
            p.formats = plain ? QList<QTextLayout::FormatRange>() : std::move(formats);
            runAttrs.clear();
            settle();
            return;
        }
    }
    p.columns.clear();
    p.formats = {};

    // A paragraph laid out for the first time (most of a long script at
    // load, never drawn) keeps only what its QTextLayout is made of and its
    // lines, as one laid out by columns does: it is shaped the same way when
    // first drawn or hit. One already shaped, or the caret's, keeps its layout.
    const bool keep = p.layout || atCaret();
    std::optional<QTextLayout> scratch;
    if (keep && !p.layout) p.layout = std::make_unique<QTextLayout>(QString(), layoutFont, layoutDevice());
    if (!keep) scratch.emplace(QString(), layoutFont, layoutDevice());
    QTextLayout* layout = keep ? p.layout.get() : &*scratch;
    layout->clearLayout();
    layout->setText(str);
    layout->setFont(layoutFont);
    layout->setFormats(plain ? QList<QTextLayout::FormatRange>() : formats);
    layout->setPreeditArea(-1, QString());

    layout->setTextOption(paragraphOption(ps));

    // The composition shows in the caret's paragraph.
    if (editor_ && !preedit_.isEmpty()) {
        const std::int64_t caret = editor_->textView().selectedRange().location;
        if (caret >= start && caret <= start + p.length) layout->setPreeditArea(int(caret - start), preedit_);
    }

    layout->beginLayout();
    for (bool first = true;; first = false) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        const double left = first ? ps.firstLineHeadIndent : ps.headIndent;
        line.setLineWidth(std::max(1.0, right - left));
        line.setPosition(QPointF(left, 0));
    }
    layout->endLayout();
    const int lines = layout->lineCount();
    p.lines.resize(static_cast<std::size_t>(lines));
    for (int l = 0; l < lines; ++l) {
        const QTextLine line = layout->lineAt(l);
        Line& placed = p.lines[static_cast<std::size_t>(l)];
        placed.natural = onGrid(line.height());
        // Unshaped, the exact indent: shaping sets the width from it, as here.
        placed.x = keep ? line.position().x() : l == 0 ? ps.firstLineHeadIndent : ps.headIndent;
    }
    p.shaped = keep;
    p.byWidth = !keep;
    if (!keep) {
        // Shaping lays each line out again at its width: the same breaks.
        p.columns.assign(static_cast<std::size_t>(lines), 0);
        p.lineWidth = right;
        p.font = layoutFont;
        p.option = paragraphOption(ps);
        p.formats = plain ? QList<QTextLayout::FormatRange>() : std::move(formats);
    }
    settle();
}

namespace {
// One line of a probe text at design metrics, as paragraphs are laid out.
QTextLine layOutProbe(QTextLayout& probe) {
    QTextOption option;
    option.setUseDesignMetrics(true);
    probe.setTextOption(option);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    probe.endLayout();
    return line;
}
} // namespace

SPQtLayoutHost::Columns& SPQtLayoutHost::columnsFor(const QFont& font,
                                                    const std::tuple<std::string, double, bool, bool>& key) const {
    auto [it, fresh] = columns_.try_emplace(key);
    if (fresh) {
        QTextLayout probe(QStringLiteral("M"), font, layoutDevice());
        const QTextLine line = layOutProbe(probe);
        it->second.advance = int(std::lround(line.cursorToX(1) * 64));
        it->second.height = line.height();
    }
    return it->second;
}

bool SPQtLayoutHost::takesOneColumn(Columns& c, const QFont& font, char16_t ch) const {
    // Latin letters, digits, the space, the en dash (its break is checked by
    // the caller) and punctuation that never opens a break of its own, drawn
    // by the font itself at its fixed advance; anything else is shaped.
    const std::size_t slot = ch < 0x250 ? ch : ch == 0x2013 ? 0x250 : c.oneColumn.size();
    if (slot >= c.oneColumn.size()) return false;
    std::int8_t& known = c.oneColumn[slot];
    if (known >= 0) return known != 0;
    known = 0;
    static const std::u16string_view punctuation = u" .,:;!?'\"()&*@#";
    const QChar q(ch);
    if (ch != 0x2013 && !q.isLetterOrNumber() && punctuation.find(ch) == std::u16string_view::npos) return false;
    QTextLayout probe(QString(q), font, layoutDevice());
    const QTextLine line = layOutProbe(probe);
    const QGlyphRun run = probe.glyphRuns().value(0);
    known = run.glyphIndexes().size() == 1 && run.rawFont().familyName() == font.family() &&
            int(std::lround(line.cursorToX(1) * 64)) == c.advance;
    return known != 0;
}

bool SPQtLayoutHost::runsShareFont(const std::vector<const text::Font*>& runFonts, const text::Font* font) {
    // Runs that differ in decorations only (ink, highlight, underline) lay out
    // as one. Another face is shaped: the layout counts its columns otherwise.
    if (!font) return false;
    return std::all_of(runFonts.begin(), runFonts.end(), [&](const text::Font* f) { return f && *f == *font; });
}

bool SPQtLayoutHost::layoutByColumns(Para& p, const QString& str, const QFont& font,
                                     const std::tuple<std::string, double, bool, bool>& fontKey, double left0,
                                     double left, double right) const {
    Columns& c = columnsFor(font, fontKey);
    if (c.advance <= 0) return false;
    const auto n = static_cast<int>(str.size());
    for (int k = 0; k < n; ++k) {
        const char16_t ch = str[k].unicode();
        if (ch == QChar::LineSeparator) continue;
        // A dash or hyphen opens a break after it unless a space follows.
        if ((ch == u'-' || ch == u'\u2013') && k + 1 < n && str[k + 1] != QLatin1Char(' ')) return false;
        if (!takesOneColumn(c, font, ch)) return false;
    }
    // Greedy word wrap in the layout's own fixed point: a word goes on the
    // line while its end fits; spaces after it hang.
    std::vector<int> columns;
    int at = 0;
    bool forced = false; // the last line ended at a line separator
    do {
        const double w = std::max(1.0, right - (columns.empty() ? left0 : left));
        const auto fit = static_cast<std::int64_t>(w * 64);
        int end = at, cut = at;
        forced = false;
        while (end < n) {
            int wordEnd = end;
            while (wordEnd < n && str[wordEnd] != QLatin1Char(' ') && str[wordEnd] != QChar::LineSeparator) ++wordEnd;
            if (std::int64_t(wordEnd - at) * c.advance > fit) {
                if (cut == at) return false; // a word longer than the line
                break;
            }
            while (wordEnd < n && str[wordEnd] == QLatin1Char(' ')) ++wordEnd;
            end = cut = wordEnd;
            if (wordEnd < n && str[wordEnd] == QChar::LineSeparator) {
                cut = wordEnd + 1;
                forced = true;
                break;
            }
        }
        columns.push_back(cut - at);
        at = cut;
    } while (at < n);
    if (forced) columns.push_back(0); // the empty line after a closing separator
    p.columns = std::move(columns);
    p.lineWidth = right;
    p.lines.assign(p.columns.size(), Line{});
    for (std::size_t l = 0; l < p.lines.size(); ++l) {
        p.lines[l].natural = onGrid(c.height);
        p.lines[l].x = l == 0 ? left0 : left;
    }
    p.shaped = false;
    p.byWidth = false;
    ++byColumnsBuilt_;
    return true;
}

std::size_t SPQtLayoutHost::paragraphsShaped() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < paras_.size(); ++i) n += paras_[i].layout ? 1 : 0;
    return n;
}

void SPQtLayoutHost::shape(std::size_t index) const {
    Para& p = paras_[index];
    if (p.shaped) return;
    p.shaped = true;
    if (!p.layout) {
        p.layout = std::make_unique<QTextLayout>(paragraphText(index), p.font, layoutDevice());
        // Laid out at its width, it was made with its font as given, not as the device resolves it.
        if (p.byWidth) p.layout->setFont(p.font);
        p.layout->setTextOption(p.option);
        if (!p.formats.isEmpty()) p.layout->setFormats(p.formats);
        p.formats = {};
    }
    QTextLayout* layout = p.layout.get();
    layout->beginLayout();
    for (std::size_t l = 0; l < p.columns.size(); ++l) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        const double left = p.lines[l].x;
        const double w = std::max(1.0, p.lineWidth - left);
        if (p.columns[l] == 0)
            line.setLineWidth(w);
        else
            line.setNumColumns(p.columns[l], w);
        line.setPosition(QPointF(left, 0));
    }
    layout->endLayout();
}

void SPQtLayoutHost::placeThrough(std::size_t index) const {
    if (unplaced_ >= paras_.size() || index < unplaced_) return;
    placeFrom(unplaced_, unplaced_, index, -std::numeric_limits<double>::infinity());
}

void SPQtLayoutHost::placeThroughY(double containerY) const {
    if (unplaced_ >= paras_.size()) return;
    placeFrom(unplaced_, unplaced_, unplaced_, containerY);
}

double SPQtLayoutHost::lineHeight(const Para& p, std::size_t l) {
    double h = p.lines[l].natural;
    if (p.minLine > 0) h = std::max(h, p.minLine);
    if (p.maxLine > 0) h = std::min(h, p.maxLine);
    return h;
}

std::pair<double, double> SPQtLayoutHost::placeFrom(std::size_t index, std::size_t lastChanged, std::size_t eagerTo,
                                                    double eagerBelow, bool follow) const {
    index = std::min(index, unplaced_); // a placement reads the one before it
    double y = 0;
    if (index > 0 && index <= paras_.size()) y = paras_[index - 1].bottom + paras_[index - 1].after;
    const double began = y, moved = std::numeric_limits<double>::infinity();
    std::size_t band = 0; // the first band that can still matter, moving down with y
    // The lines after the changed paragraphs, while each moves as far as the
    // first: only those placed before have a place they were drawn at.
    const std::size_t placedBefore = unplaced_;
    bool following = follow && !placeAll_;
    if (follow) moved_.clear();
    for (std::size_t i = index; i < paras_.size(); ++i) {
        Para& p = paras_[i];
        // Past the changed paragraphs, one that starts where it did keeps its
        // lines, and so do the rest: known only where the rest are placed.
        // So does one that a band pushes to where it pushed it before, as the
        // first paragraph of the next page when the page above had room.
        if (!placeAll_ && i > lastChanged && i < unplaced_) {
            if (p.placedAt == y) return {began, y};
            // It begins where the lines above now end, which may be below
            // where they ended or above.
            if (!bands_.empty() && !p.lines.empty() && p.lines[0].h == lineHeight(p, 0) &&
                pushedPastBands(y + (i > 0 ? p.before : 0), p.lines[0].h, band) == p.lines[0].y) {
                const double was = p.placedAt;
                p.placedAt = y;
                return {began, std::max(y, was)};
            }
        }
        if (i > eagerTo && y > eagerBelow) {
            leaveUnplaced(i);
            return {began, moved};
        }
        p.placedAt = y;
        if (i > 0) y += p.before;
        const std::size_t n = p.lines.size();
        p.positioned = false;
        if (following && i > lastChanged && i >= placedBefore) following = false;
        for (std::size_t l = 0; l < n; ++l) {
            const double h = lineHeight(p, l);
            y = pushedPastBands(y, h, band);
            if (following && i > lastChanged) {
                const Line& was = p.lines[l];
                if (!moved_.empty() && moved_.back().by == y - was.y)
                    moved_.back().bottom = was.y + was.h;
                else if (moved_.size() < kMovedRuns)
                    moved_.push_back({was.y, was.y + was.h, y - was.y});
                else
                    following = false;
            }
            p.lines[l].y = y;
            p.lines[l].h = h;
            if (l == 0) p.top = y;
            y += h;
        }
        p.bottom = y;
        y += p.after;
    }
    unplaced_ = paras_.size();
    tailKnown_ = true;
    tailBreaks_.clear();
    return {began, moved};
}

void SPQtLayoutHost::leaveUnplaced(std::size_t index) const {
    const std::size_t had = unplaced_, n = paras_.size();
    unplaced_ = index;
    // Placements made before the bands changed, or of unknown origin, are no guide.
    if (placeAll_ || (had < n && !tailKnown_)) {
        tailKnown_ = false;
        tailBreaks_.clear();
        return;
    }
    // What was placed up to `had` is one run; the earlier runs follow it.
    std::vector<std::size_t> breaks;
    if (index < had && had < n) breaks.push_back(had);
    for (std::size_t b : tailBreaks_)
        if (b > index && b > had) breaks.push_back(b);
    tailBreaks_ = std::move(breaks);
    tailKnown_ = true;
}

double SPQtLayoutHost::pushedPastBands(double top, double h, std::size_t& band) const {
    while (band < bands_.size() && bands_[band].maxY() <= top) ++band;
    for (std::size_t b = band; b < bands_.size() && bands_[b].minY() < top + h; ++b)
        if (top < bands_[b].maxY() && top + h > bands_[b].minY())
            top = std::ceil(bands_[b].maxY() * 64) / 64; // on the grid, clear of the band
    return top;
}

std::size_t SPQtLayoutHost::bandBelow(double y, std::size_t hint) const {
    // Usually a step or two past the last answer.
    if (hint <= bands_.size() && (hint == 0 || bands_[hint - 1].maxY() <= y))
        for (int steps = 0; steps < 4; ++steps) {
            if (hint == bands_.size() || bands_[hint].maxY() > y) return hint;
            ++hint;
        }
    else
        hint = 0;
    return static_cast<std::size_t>(std::upper_bound(bands_.begin() + static_cast<std::ptrdiff_t>(hint), bands_.end(),
                                                     y, [](double v, const SPRect& band) { return v < band.maxY(); }) -
                                    bands_.begin());
}

double SPQtLayoutHost::followedBottom() const {
    // Each step places one paragraph as placeFrom would, from where it starts
    // today, and notes how far its end moved. The paragraphs after it in the
    // same run move as far, up to the first one whose old place or new one
    // meets a band: that one is the next step.
    const std::size_t n = paras_.size();
    const double none = std::numeric_limits<double>::infinity();
    std::size_t i = unplaced_, nextBreak = 0, oldBand = 0, newBand = 0;
    double y = i > 0 ? paras_[i - 1].bottom + paras_[i - 1].after : 0;
    double bottom = y;
    while (i < n) {
        const Para& p = paras_[i];
        double t = i > 0 ? y + p.before : y;
        for (std::size_t l = 0; l < p.lines.size(); ++l) {
            const double h = lineHeight(p, l);
            newBand = bandBelow(t, newBand);
            t = pushedPastBands(t, h, newBand) + h;
        }
        bottom = t;
        const double moved = bottom - p.bottom;
        while (nextBreak < tailBreaks_.size() && tailBreaks_[nextBreak] <= i) ++nextBreak;
        const std::size_t runEnd = nextBreak < tailBreaks_.size() ? std::min(tailBreaks_[nextBreak], n) : n;
        if (moved == 0) {
            // It ends where it ended: the rest of its run follows as placed.
            bottom = paras_[runEnd - 1].bottom;
            if (runEnd >= n) break;
            y = bottom + paras_[runEnd - 1].after;
            i = runEnd;
            continue;
        }
        oldBand = bandBelow(p.bottom, oldBand);
        newBand = bandBelow(bottom, newBand);
        const double limit = std::min(oldBand < bands_.size() ? bands_[oldBand].minY() : none,
                                      newBand < bands_.size() ? bands_[newBand].minY() - moved : none);
        // Stored ends rise along a run: the first past the limit, galloping
        // from here, as it is most often a page away.
        std::size_t lo = i + 1, hi = i + 1, stride = 1;
        while (hi < runEnd && paras_[hi].bottom <= limit) {
            lo = hi + 1;
            hi = std::min(runEnd, hi + stride);
            stride *= 2;
        }
        hi = std::min(hi, runEnd);
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (paras_[mid].bottom > limit)
                hi = mid;
            else
                lo = mid + 1;
        }
        const std::size_t k = lo;
        if (k > i + 1) bottom = paras_[k - 1].bottom + moved;
        if (k >= n) break;
        y = bottom + paras_[k - 1].after;
        i = k;
    }
    return bottom;
}

void SPQtLayoutHost::positionLines(std::size_t index) const {
    shape(index);
    Para& p = paras_[index];
    if (p.positioned) return;
    p.positioned = true;
    const int n = std::min<int>(p.layout->lineCount(), static_cast<int>(p.lines.size()));
    for (int l = 0; l < n; ++l) {
        const auto k = static_cast<std::size_t>(l);
        // The glyphs sit on the line's bottom, as the platform sets a fixed line height.
        const Line& line = p.lines[k];
        p.layout->lineAt(l).setPosition(QPointF(line.x, line.y + (line.h - line.natural)));
    }
}

void SPQtLayoutHost::layoutIfNeeded() const {
    if (!anyDirty_ && !structureDirty_) return;
    const std::optional<double> usedBefore = std::exchange(usedHeight_, std::nullopt);
    if (!storage_) {
        paras_.clear();
        return;
    }
    const bool rebuilt = structureDirty_;
    if (structureDirty_) const_cast<SPQtLayoutHost*>(this)->rebuildParagraphs();
    std::size_t first = placeFrom_, last = placeFrom_;
    // Only the stretch marked since the last pass can hold dirty paragraphs.
    const std::size_t from = std::min(dirtyLo_, paras_.size()), to = std::min(dirtyHi_, paras_.size());
    dirtyLo_ = dirtyHi_ = 0;
    for (std::size_t i = from; i < to; ++i)
        if (paras_[i].dirty) {
            layoutParagraph(i);
            first = std::min(first, i);
            last = last >= paras_.size() ? i : std::max(last, i);
        }
    // The changed paragraphs and a screenful after them are placed now; what
    // lies further down is placed when drawn, hit or measured.
    if (first < paras_.size()) {
        const auto [top, bottom] =
            placeFrom(first, last, last + kEagerParagraphs, -std::numeric_limits<double>::infinity(), true);
        // Placing found the lines after the change where they were: the
        // script ends where it did, which following a long tail would tell again.
        if (!rebuilt && bottom < std::numeric_limits<double>::infinity()) usedHeight_ = usedBefore;
        if (moved_.empty()) {
            addDamage(top, bottom);
        } else {
            // Down to the first moved line, each run of them where it was and
            // where it is, and what was placed after the last run: the rows
            // between the runs show what they showed.
            addDamage(top, std::min(moved_.front().top, moved_.front().top + moved_.front().by));
            for (const MovedRun& run : moved_) {
                addDamage(run.top, run.bottom);
                addDamage(run.top + run.by, run.bottom + run.by);
            }
            const MovedRun& end = moved_.back();
            addDamage(std::min(end.bottom, end.bottom + end.by), bottom);
        }
    }
    placeFrom_ = paras_.size();
    placeAll_ = false;
    anyDirty_ = false;
    flushDamage();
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
    viewport->scroll(int(dx), int(dy));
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
    return out;
}

std::optional<std::int64_t> SPQtLayoutHost::closestPosition(SPPoint point) const {
    layoutIfNeeded();
    if (paras_.empty()) return std::nullopt;
    const double cy = point.y - containerInsets_.top;
    const double cx = point.x - containerInsets_.left;
    const std::size_t k = paragraphAtY(cy);
    Para& p = paras_[k];
    shape(k);
    int l = 0;
    while (l + 1 < int(p.lines.size()) &&
           p.lines[static_cast<std::size_t>(l)].y + p.lines[static_cast<std::size_t>(l)].h <= cy)
        ++l;
    if (p.lines.empty()) return startOf(k);
    const int pos = p.layout->lineAt(l).xToCursor(cx, QTextLine::CursorBetweenCharacters);
    return startOf(k) + std::clamp<std::int64_t>(pos, 0, p.length);
}

std::optional<SPRect> SPQtLayoutHost::caretRect(std::int64_t offset) const {
    layoutIfNeeded();
    if (paras_.empty()) return std::nullopt;
    const std::size_t k = paragraphAt(offset);
    placeThrough(k);
    Para& p = paras_[k];
    if (p.lines.empty()) return std::nullopt;
    shape(k);
    int local = int(std::clamp<std::int64_t>(offset - startOf(k), 0, p.length));
    if (!preedit_.isEmpty() && p.layout->preeditAreaPosition() == local) local += preeditCursor_;
    QTextLine line = p.layout->lineForTextPosition(local);
    const int l = line.isValid() ? line.lineNumber() : int(p.lines.size()) - 1;
    if (!line.isValid()) line = p.layout->lineAt(l);
    const double x = line.cursorToX(local);
    return SPRect{containerInsets_.left + x, containerInsets_.top + p.lines[static_cast<std::size_t>(l)].y, 2,
                  p.lines[static_cast<std::size_t>(l)].h};
}

std::optional<double> SPQtLayoutHost::lineTop(std::int64_t offset) const {
    auto r = caretRect(offset);
    if (!r) return std::nullopt;
    return r->y;
}

std::optional<double> SPQtLayoutHost::usedHeight() const {
    layoutIfNeeded();
    if (paras_.empty()) return 0.0;
    if (unplaced_ < paras_.size() && tailKnown_ && bandsInOrder_) {
        if (!usedHeight_) usedHeight_ = followedBottom();
        return *usedHeight_;
    }
    placeThrough(SIZE_MAX);
    return paras_.back().bottom;
}

void SPQtLayoutHost::ensureLayout(TextRange) {
    layoutIfNeeded();
    reportContentSize();
}

std::vector<QRectF> SPQtLayoutHost::rangeRects(TextRange range) const {
    std::vector<QRectF> out;
    if (range.length <= 0 || paras_.empty()) return out;
    for (std::size_t i = paragraphAt(range.location); i < paras_.size(); ++i) {
        placeThrough(i);
        Para& p = paras_[i];
        const std::int64_t start = startOf(i);
        if (start > range.end()) break;
        shape(i);
        const std::int64_t from = std::max(range.location, start) - start;
        const std::int64_t to = std::min(range.end(), start + p.length + 1) - start;
        for (int l = 0; l < p.layout->lineCount(); ++l) {
            QTextLine line = p.layout->lineAt(l);
            const std::int64_t ls = line.textStart(), le = ls + line.textLength();
            const std::int64_t s = std::max(from, ls), e = std::min(to, le + (l + 1 == p.layout->lineCount() ? 1 : 0));
            if (e <= s) continue;
            const double x0 = line.cursorToX(int(s));
            const double x1 = e > p.length ? line.x() + line.naturalTextWidth() + 6 : line.cursorToX(int(e));
            out.emplace_back(containerInsets_.left + std::min(x0, x1),
                             containerInsets_.top + p.lines[static_cast<std::size_t>(l)].y, std::fabs(x1 - x0),
                             p.lines[static_cast<std::size_t>(l)].h);
        }
    }
    return out;
}

// --- Scrolling and reports.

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

void SPQtLayoutHost::reportContentSizeLater() {
    if (widget_ && !contentReport_.isActive()) contentReport_.start(0, widget_);
}

void SPQtLayoutHost::reportContentSize() {
    const SPSize size = contentSize();
    syncScrollBars();
    if (size == reportedContentSize_) return;
    reportedContentSize_ = size;
    syncScrollBars();
    if (client_) client_->contentSizeDidChange();
}

void SPQtLayoutHost::syncScrollBars() {
    if (!widget_) return;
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

// --- Drawing.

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
        auto label = [&](const SPLabel& l, Qt::Alignment align) {
            if (l.hidden || l.text.empty()) return;
            painter.setFont(qtFont(spScreenplayFont(false, false, l.fontSize)));
            painter.drawText(QRectF(r.x() + l.frame.x, r.y() + l.frame.y, l.frame.width, l.frame.height),
                             int(align | Qt::AlignVCenter), QString::fromStdString(l.text));
        };
        label(page.number, Qt::AlignHCenter);
        for (const SPLabel& d : page.decos) label(d, Qt::AlignLeft);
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
    for (std::size_t i = paragraphAtY(top); i < paras_.size() && paras_[i].top <= bottom; ++i) {
        Para& p = paras_[i];
        positionLines(i);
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
        p.layout->draw(&painter, QPointF(containerInsets_.left, containerInsets_.top), marked);
    }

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

QString SPQtLayoutHost::displayedParagraph(std::int64_t offset) const {
    layoutIfNeeded();
    if (paras_.empty()) return {};
    const std::size_t k = paragraphAt(offset);
    shape(k);
    return paras_[k].layout->text();
}

std::vector<std::pair<int, int>> SPQtLayoutHost::lineSpans(std::int64_t offset) const {
    layoutIfNeeded();
    std::vector<std::pair<int, int>> out;
    if (paras_.empty()) return out;
    const std::size_t k = paragraphAt(offset);
    shape(k);
    const Para& p = paras_[k];
    for (int l = 0; l < p.layout->lineCount(); ++l)
        out.emplace_back(p.layout->lineAt(l).textStart(), p.layout->lineAt(l).textLength());
    return out;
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

void SPQtLayoutHost::afterInput() {
    // The editor may be gone after an action that closed it.
    if (editor_) editor_->geometry().scrollSelectionToVisible();
    // The content's new size now, with the scroll: the scroll bar changes
    // once, in the same repaint.
    if (contentReport_.isActive()) {
        contentReport_.stop();
        reportContentSize();
    }
    restartBlink();
}

void SPQtLayoutHost::updateCaret() {
    if (!widget_) return;
    const text::TextRange sel = editor_ ? editor_->textView().selectedRange() : text::TextRange{};
    const auto c = sel.length == 0 && !transition_ ? caretRect(sel.location) : std::nullopt;
    if (!c) return widget_->viewport()->update();
    // Where it was drawn last, and where it goes, a pixel around for the antialiased edges.
    if (!caretPainted_.isEmpty()) widget_->viewport()->update(caretPainted_);
    widget_->viewport()->update(
        contentToWidget().mapRect(QRectF(c->x, c->y, 2, c->height)).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void SPQtLayoutHost::restartBlink() {
    caretOn_ = true;
    // The desktop's flash time (0: a caret that does not blink).
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (widget_ && firstResponder_ && flash > 0)
        blink_.start(flash / 2, widget_);
    else
        blink_.stop();
    // A selection shown or to be shown is drawn again whole; a caret alone
    // moves, and the text under it is the edit's to repaint.
    const text::TextRange sel = editor_ ? editor_->textView().selectedRange() : text::TextRange{};
    if (sel.length > 0 || selectionPainted_.length > 0) {
        if (widget_) widget_->viewport()->update();
        return;
    }
    updateCaret();
}

// --- The side-inset transition.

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

// --- Text input.

void SPQtLayoutHost::moveCaret(std::int64_t to, bool extend) {
    if (!editor_) return;
    SPTextView& tv = editor_->textView();
    const TextRange sel = tv.selectedRange();
    if (!extend) {
        anchor_ = to;
        tv.select({to, 0});
    } else {
        if (anchor_ < 0) anchor_ = sel.location;
        tv.select({std::min(anchor_, to), std::abs(to - anchor_)});
    }
    editor_->geometry().scrollSelectionToVisible();
    restartBlink();
}

std::int64_t SPQtLayoutHost::lineEdge(std::int64_t offset, bool end) const {
    layoutIfNeeded();
    const std::size_t k = paragraphAt(offset);
    shape(k);
    Para& p = paras_[k];
    const std::int64_t start = startOf(k);
    QTextLine line = p.layout->lineForTextPosition(int(offset - start));
    if (!line.isValid()) return end ? start + p.length : start;
    std::int64_t e = start + line.textStart() + (end ? line.textLength() : 0);
    // A wrapped line ends before its hanging space.
    if (end && e > start && e < start + p.length) --e;
    return std::min(e, start + p.length);
}

std::int64_t SPQtLayoutHost::wordEdge(std::int64_t offset, int direction) const {
    const std::int64_t n = storage_->length();
    offset = std::clamp<std::int64_t>(offset, 0, n);
    auto at = [&](std::int64_t i) { return storage_->characterAt(i); };
    auto inWord = [&](std::int64_t i) {
        const QChar c(at(i));
        return c.isLetterOrNumber() || c.isMark() || c.isSurrogate() || c == u'_' || c == u'\'' || c == u'\u2019';
    };
    // The spaces and punctuation first, then the word; a paragraph's end is a word of its own.
    std::int64_t i = offset;
    if (direction < 0) {
        if (i > 0 && at(i - 1) == u'\n') return i - 1;
        while (i > 0 && !inWord(i - 1) && at(i - 1) != u'\n') --i;
        while (i > 0 && inWord(i - 1)) --i;
    } else {
        if (i < n && at(i) == u'\n') return i + 1;
        while (i < n && !inWord(i) && at(i) != u'\n') ++i;
        while (i < n && inWord(i)) ++i;
    }
    return i;
}

std::int64_t SPQtLayoutHost::verticalNeighbour(std::int64_t offset, int direction) const {
    auto c = caretRect(offset);
    if (!c) return offset;
    auto at = closestPosition({c->x, direction < 0 ? c->y - 1 : c->maxY() + 1});
    if (direction < 0 && c->y <= containerInsets_.top + 0.5) return 0;
    return at.value_or(offset);
}

void SPQtLayoutHost::handleKey(QKeyEvent* e) {
    if (!editor_ || !storage_) return e->ignore();
    const ui::Key key = ui::keyFromQt(*e);
    // The text view's key commands (the window system has had them first when it runs).
    for (const auto& kc : editor_->keyCommands()) {
        if (!kc->matches(key) || !spCanPerformTextViewAction(editor_, kc->action)) continue;
        spPerformTextViewAction(editor_, kc->action, kc.get());
        afterInput();
        return e->accept();
    }
    SPTextView& tv = editor_->textView();
    const TextRange sel = tv.selectedRange();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    auto perform = [&](const char* action) {
        if (spCanPerformTextViewAction(editor_, action)) spPerformTextViewAction(editor_, action, nullptr);
        afterInput();
        e->accept();
    };
    if (e->matches(QKeySequence::Copy)) return perform(ui::kCopyAction);
    if (e->matches(QKeySequence::Cut)) return editable_ ? perform(ui::kCutAction) : e->accept();
    if (e->matches(QKeySequence::Paste)) return perform(ui::kPasteAction);
    if (e->matches(QKeySequence::SelectAll)) {
        tv.select({0, storage_->length()});
        anchor_ = 0;
        return e->accept();
    }
    if (ctrl && e->key() == Qt::Key_B) return perform(ui::kToggleBoldfaceAction);
    if (ctrl && e->key() == Qt::Key_I) return perform(ui::kToggleItalicsAction);
    if (ctrl && e->key() == Qt::Key_U) return perform(ui::kToggleUnderlineAction);

    const std::int64_t head = anchor_ >= 0 && sel.length > 0 && anchor_ == sel.location ? sel.end() : sel.location;
    if (anchor_ < 0 || sel.length == 0) anchor_ = sel.location;
    auto moveTo = [&](std::int64_t to) {
        to = std::clamp<std::int64_t>(to, 0, storage_->length());
        if (!shift && sel.length > 0 && (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right))
            to = e->key() == Qt::Key_Left ? sel.location : sel.end();
        moveCaret(to, shift);
        e->accept();
    };
    // Read by character: the whole string would be flattened again after every edit.
    auto step = [&](std::int64_t at, int dir) {
        std::int64_t n = at + dir;
        // Never between the halves of a surrogate pair.
        if (n > 0 && n < storage_->length() && QChar::isLowSurrogate(storage_->characterAt(n))) n += dir;
        return n;
    };
    switch (e->key()) {
    case Qt::Key_Left: return moveTo(ctrl ? wordEdge(head, -1) : step(head, -1));
    case Qt::Key_Right: return moveTo(ctrl ? wordEdge(head, 1) : step(head, 1));
    case Qt::Key_Up: return moveTo(verticalNeighbour(head, -1));
    case Qt::Key_Down: return moveTo(verticalNeighbour(head, 1));
    case Qt::Key_Home: return moveTo(ctrl ? 0 : lineEdge(head, false));
    case Qt::Key_End: return moveTo(ctrl ? storage_->length() : lineEdge(head, true));
    case Qt::Key_PageUp:
        return moveTo(closestPosition({containerInsets_.left, offset_.y - viewSize().height / 2}).value_or(0));
    case Qt::Key_PageDown:
        return moveTo(
            closestPosition({containerInsets_.left, offset_.y + viewSize().height * 1.5}).value_or(storage_->length()));
    default: break;
    }
    if (!editable_) return e->ignore();
    if (e->key() == Qt::Key_Backspace && !(ctrl && sel.length == 0)) {
        tv.deleteBackward();
        afterInput();
        return e->accept();
    }
    if (e->key() == Qt::Key_Backspace) { // Ctrl: the word before the caret
        const std::int64_t from = wordEdge(sel.location, -1);
        if (from < sel.location) tv.replace({from, sel.location - from}, u"");
        afterInput();
        return e->accept();
    }
    if (e->key() == Qt::Key_Delete) {
        const std::int64_t to = ctrl ? wordEdge(sel.location, 1) : step(sel.location, 1);
        if (sel.length > 0)
            tv.replace(sel, u"");
        else if (sel.location < storage_->length())
            tv.replace({sel.location, to - sel.location}, u"");
        afterInput();
        return e->accept();
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        tv.insertText(u"\n");
        afterInput();
        return e->accept();
    }
    const QString typed = e->text();
    if (!typed.isEmpty() && !ctrl && !(e->modifiers() & Qt::MetaModifier) && typed.at(0).isPrint()) {
        tv.insertText(std::u16string(reinterpret_cast<const char16_t*>(typed.utf16()), typed.size()));
        afterInput();
        return e->accept();
    }
    e->ignore();
}

} // namespace tarn

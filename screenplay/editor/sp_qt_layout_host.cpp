// The layout host's state set from the editor: the view's size and looks,
// frames and insets, page bands, highlights, pages, the note bubble, the
// responder. Shaping, placing, scrolling, painting and the caret each have a
// file of their own beside this one.
#include "editor/sp_qt_layout_host.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>

#include <algorithm>
#include <cmath>

#include "document/sp_fonts.h"
#include "editor/sp_qt_layout_common.h"
#include "editor/tarn_screenplay_view.h"

namespace {
// Qt reads the font list once, at its first use of a font. The screenplay
// faces must be registered (with their names set right) before that, or Qt
// picks any file of the family for every face.
void registerScreenplayFontsEarly() { tarn::spRegisterScreenplayFonts(); }
} // namespace
Q_COREAPP_STARTUP_FUNCTION(registerScreenplayFontsEarly)

namespace tarn {

using text::TextRange;
using namespace spqt;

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

void SPQtLayoutHost::layoutTextViewIfNeeded() {
    layoutIfNeeded();
    reportContentSize();
}

void SPQtLayoutHost::ensureLayout(TextRange) {
    layoutIfNeeded();
    reportContentSize();
}

void SPQtLayoutHost::setTextViewTransform(const SPTransform& transform) {
    textTransform_ = transform;
    if (widget_) widget_->viewport()->update();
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

} // namespace tarn

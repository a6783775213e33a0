/*
 * Builds a row of suggestion chips and places, shows and fades it over an editor. In the host,
 * show() stores the list, refresh() rebuilds the chips, layout() computes the frame and
 * applyLook() puts geometry and opacity on the widget. refresh() has to precede layout(), since
 * the fitting size comes from the row width that setContent() measured. A click travels the other
 * way, from the chip through its index callback to the host's onPick. The widget exists only after
 * install(); the later steps check for it.
 */
#include "assist/sp_qt_pill.h"

#include <QAbstractScrollArea>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QWheelEvent>

#include <cmath>

#include "assist/sp_qt_motion.h"
#include "assist/sp_qt_overlay.h"
#include "assist/sp_qt_photo.h"
#include "assist/sp_qt_symbols.h"
#include "core/scheduler.h"
#include "editor/sp_layout_host.h"
#include "ui/idiom.h"

namespace tarn {

namespace {

QFont titleFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 1.0);
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont captionFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}

// A chip's content, look and size are fixed at construction. There is no update path: the pill
// replaces its chips whenever the content changes.
class Chip final : public QWidget {
public:
    Chip(const SPSuggestion& s, bool on, bool hint, std::function<void()> action, QWidget* parent)
        : QWidget(parent), item_(s), look_(spChipLook(s)), on_(on), hint_(hint), action_(std::move(action)) {
        setAccessibleName(QString::fromStdString(look_.accessibleName));
        if (!look_.photo.isEmpty()) {
            photo_ = new SPEntityPhoto(s.photo, s.title,
                                       look_.circle ? SPEntityPhoto::Shape::circle : SPEntityPhoto::Shape::wide,
                                       look_.photo, this);
        }
        const QFontMetricsF title(titleFont(font())), caption(captionFont(font()));
        double text = title.horizontalAdvance(QString::fromStdString(s.title));
        // The wider of the two text lines decides the width.
        if (look_.subline) text = std::max(text, caption.horizontalAdvance(QString::fromStdString(*look_.subline)));
        double w = look_.leadingPadding + text + look_.trailingPadding;
        if (photo_) w += look_.photo.width() + 8;
        // An 8 gap and a 12 wide symbol. paintEvent takes the same 20 off the text's right edge,
        // so the two must change together.
        if (on_ && hint_) w += 8 + 12;
        // A character chip with 60 wide text needs 7 + 60 + 14 + 30 + 8 = 119, or 139 with the key
        // hint. Beyond 260 the width stops growing and paintEvent shortens the text with an
        // ellipsis.
        width_ = std::min(260, int(std::ceil(w)));
        setFixedSize(width_, 44);
        if (photo_) photo_->move(int(look_.leadingPadding), int((44 - look_.photo.height()) / 2));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        if (on_) {
            QPainterPath capsule;
            capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
            QColor c = palette().color(QPalette::WindowText);
            c.setAlphaF(0.12);
            p.fillPath(capsule, c);
        }
        double x = look_.leadingPadding + (photo_ ? look_.photo.width() + 8 : 0);
        double right = r.width() - look_.trailingPadding - (on_ && hint_ ? 20 : 0);
        const QFont tf = titleFont(font()), cf = captionFont(font());
        const QFontMetricsF tm(tf), cm(cf);
        // The title and the optional subline, with 1 between them, are centred as one block, so a
        // chip without a subline has its title in the middle.
        const double lines = tm.height() + (look_.subline ? 1 + cm.height() : 0);
        double y = (r.height() - lines) / 2;
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(tf);
        const QRectF titleRect(x, y, std::max(0.0, right - x), tm.height());
        p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   tm.elidedText(QString::fromStdString(item_.title), Qt::ElideRight, titleRect.width()));
        if (look_.subline) {
            QColor sec = palette().color(QPalette::WindowText);
            sec.setAlphaF(0.6);
            p.setPen(sec);
            p.setFont(cf);
            const QRectF subRect(x, y + tm.height() + 1, std::max(0.0, right - x), cm.height());
            p.drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                       cm.elidedText(QString::fromStdString(*look_.subline), Qt::ElideRight, subRect.width()));
        }
        if (on_ && hint_) {
            QColor sec = palette().color(QPalette::WindowText);
            sec.setAlphaF(0.6);
            spDrawSymbol(p, QRectF(r.width() - look_.trailingPadding - 12, r.height() / 2 - 6, 12, 12), "return", sec);
        }
    }
    // The press is the chip's, so it never reaches the text under the pill.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // A pick needs the release inside the capsule, so dragging off the chip cancels it and the
        // square corners outside the rounding do not count.
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        if (e->button() == Qt::LeftButton && capsule.contains(e->position()) && action_) action_();
    }

private:
    SPSuggestion item_;
    SPChipLook look_;
    bool on_;
    bool hint_;
    std::function<void()> action_;
    SPEntityPhoto* photo_ = nullptr;
    int width_ = 0;
};

} // namespace

// --- Keyboard stand-in.

double SPQtKeyboardTracker::overlap(const SPSize& viewSize) const {
    // The result is the y where the covered part begins, not an amount covered; the view's height
    // means nothing is covered. In a 600 high view a frame at y 556, 44 high, gives 556, while one
    // starting at 600 or with no height gives 600.
    if (!frame_) return viewSize.height;
    const SPRect& kb = *frame_;
    if (viewSize.height > kb.minY() && kb.maxY() > 0 && kb.height > 0) return std::max(0.0, kb.minY());
    return viewSize.height;
}

void SPQtKeyboardTracker::setFrame(std::optional<SPRect> frame) {
    if (frame == frame_) return;
    // Stored before the call, because the host's listener runs layout(), which reads the frame
    // back through overlap().
    frame_ = frame;
    if (onChange) onChange();
}

// --- Chips.

SPChipLook spChipLook(const SPSuggestion& s) {
    SPChipLook look;
    if (s.kind == SPSuggestionKind::character) {
        look.photo = QSizeF(30, 30);
        look.circle = true;
    } else if (s.kind == SPSuggestionKind::location) {
        look.photo = QSizeF(48, 27);
    }
    // With a 30 high photo in a 44 high chip, 7 on the left equals the space above and below it.
    look.leadingPadding = s.kind == SPSuggestionKind::plain ? 14 : 7;
    std::string line;
    for (const auto* part : {&s.subtitle, &s.actor}) {
        // Absent and empty parts are both skipped, so the separator appears only between two real
        // parts and an empty line leaves subline unset.
        if (!*part || (*part)->empty()) continue;
        if (!line.empty()) line += " · ";
        line += **part;
    }
    if (!line.empty()) look.subline = line;
    look.accessibleName = s.title + (look.subline ? ", " + *look.subline : "");
    return look;
}

SPQtSuggestPill::SPQtSuggestPill(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Návrhy našeptávače"));
}

void SPQtSuggestPill::setContent(std::vector<SPSuggestion> items, std::int64_t selected, bool showsKeyHint,
                                 std::function<void(int)> onPick) {
    // Must be compared before selected_ is overwritten below. A refresh with the same selection
    // then leaves the user's scroll position alone, apart from clamping.
    const bool selectionMoved = selected != selected_;
    // A pick may lead back here while a chip's release handler is still running, so the old chips
    // are deleted later, not at once.
    for (QWidget* c : chips_) c->deleteLater();
    chips_.clear();
    selected_ = selected;
    int x = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int index = static_cast<int>(i);
        auto* c = new Chip(
            items[i], index == selected, showsKeyHint,
            [onPick, index] {
                if (onPick) onPick(index);
            },
            this);
        chips_.push_back(c);
        // The gap of 2 goes before each chip but the first. The outer margins are not in
        // rowWidth_, which is why other places add 8, 4 for each end.
        x += c->width() + (i ? 2 : 0);
        // Children added to a parent that is already visible stay hidden until shown explicitly.
        c->show();
    }
    rowWidth_ = x;
    // A row wider than the pill scrolls; a new selection is brought to the centre.
    if (selectionMoved && selected_ >= 0 && selected_ < chipCount() && rowWidth_ + 8 > width()) {
        const QWidget* c = chips_[static_cast<std::size_t>(selected_)];
        // left is the chip's edge in the unscrolled row. With a 300 wide pill, a row of 492 and a
        // 100 wide chip at 200, the scroll is 200 + 50 - 150 = 100, inside the allowed 0 to 200.
        int left = 4;
        for (std::int64_t i = 0; i < selected_; ++i) left += chips_[static_cast<std::size_t>(i)]->width() + 2;
        scrollX_ = std::clamp(left + c->width() / 2 - width() / 2, 0, std::max(0, rowWidth_ + 8 - width()));
    }
    place();
    update();
}

// 52 is the chip height of 44 plus 4 above and below.
QSize SPQtSuggestPill::fittingSize(int maxWidth) const { return {std::min(rowWidth_ + 8, maxWidth), 52}; }

void SPQtSuggestPill::place() {
    // Clamped on every placement, since the row or the pill's width may have changed; a row that
    // fits goes back to 0.
    scrollX_ = std::clamp(scrollX_, 0, std::max(0, rowWidth_ + 8 - width()));
    int x = 4 - scrollX_;
    for (QWidget* c : chips_) {
        c->move(x, 4);
        x += c->width() + 2;
    }
}

void SPQtSuggestPill::resizeEvent(QResizeEvent*) { place(); }

// A press between the chips stays on the pill, off the text under it.
void SPQtSuggestPill::mousePressEvent(QMouseEvent* e) { e->accept(); }
void SPQtSuggestPill::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void SPQtSuggestPill::wheelEvent(QWheelEvent* e) {
    // Horizontal movement wins over vertical. A delta of 120 scrolls 30 towards the row's start,
    // and place() keeps the result in range.
    scrollX_ -= e->angleDelta().x() ? e->angleDelta().x() / 4 : e->angleDelta().y() / 4;
    place();
}

void SPQtSuggestPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    glass_.draw(p, rect(), height() / 2.0, palette());
}

// --- The host.

SPQtSuggestPillHost::SPQtSuggestPillHost() : SPSuggestPillHost(std::make_unique<SPQtKeyboardTracker>()) {}

SPQtSuggestPillHost::~SPQtSuggestPillHost() {
    // The fade works on the opacity effect, which belongs to the pill, so it is stopped and
    // dropped before the pill goes. If the parent widget has already deleted the pill, the
    // QPointer is null and the delete does nothing.
    if (fade_) fade_->stop();
    fade_.reset();
    overlay_.reset();
    delete pill_.data();
}

void SPQtSuggestPillHost::install(SPLayoutHost& container) {
    container_ = &container;
    QWidget* parent = container.widget();
    // A scroll area shows its content in the viewport, so the pill becomes a child of that and
    // floats over the content.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) parent = area->viewport();
    if (!pill_) {
        pill_ = new SPQtSuggestPill(parent);
        opacity_ = new QGraphicsOpacityEffect(pill_);
        // Transparent and hidden agrees with anim.appeared starting as false. The pill takes
        // ownership of the effect.
        opacity_->setOpacity(0);
        pill_->setGraphicsEffect(opacity_);
        pill_->hide();
        anim.onChange = [this] { applyLook(true); };
    }
    tracker().onChange = [this] { keyboardChanged(); };
    overlay_ = std::make_unique<SPAssistOverlay>(container, tracker());
}

void SPQtSuggestPillHost::show(const std::vector<SPSuggestion>& list, const SPInsets& insets) {
    if (list.empty()) return hide();
    // Compared with the old items before they are replaced. The same ids in the same order keep
    // the selection even if other fields changed; otherwise it returns to the first chip.
    const bool sameIds = list.size() == items.size() &&
                         std::equal(list.begin(), list.end(), items.begin(),
                                    [](const SPSuggestion& a, const SPSuggestion& b) { return a.id == b.id; });
    items = list;
    if (!sameIds) selected = 0;
    selected = std::min<std::int64_t>(selected, static_cast<std::int64_t>(items.size()) - 1);
    lastInsets_ = insets;
    refresh();
    layout();
    // A pill already showing has its chips and frame updated above and does not fade in again.
    if (visible) return;
    visible = true;
    // A hide() less than 0.16 s ago may still have a task waiting to hide the widget.
    hideTask_.cancel();
    if (pill_) {
        pill_->show();
        pill_->raise();
    }
    applyLook(false);
    // A later turn, so the pill is on screen in its hidden look first.
    appearTask_ = afterOnMain(0, [this] {
        if (visible) anim.set(true);
    });
}

void SPQtSuggestPillHost::hide() {
    items.clear();
    if (!visible) return;
    visible = false;
    // Otherwise a show() followed at once by hide() would leave a pending appearance behind.
    appearTask_.cancel();
    anim.set(false);
    // The fade out takes 140 ms, so the widget is hidden only after it has ended. The task checks
    // visible again in case the pill was shown meanwhile.
    hideTask_ = afterOnMain(0.16, [this] {
        if (!visible && pill_) pill_->hide();
    });
}

void SPQtSuggestPillHost::refresh() {
    if (!pill_) return;
    const bool hint = ui::currentIdiom() != ui::UserInterfaceIdiom::Phone;
    // The pick reads the list of this moment, even if the items change later.
    const std::vector<SPSuggestion> captured = items;
    pill_->setContent(items, selected, hint, [this, captured](int i) {
        // The index is checked against the captured copy, the same list the chips were built from.
        if (i < 0 || i >= static_cast<int>(captured.size()) || !onPick) return;
        onPick(captured[static_cast<std::size_t>(i)]);
    });
}

void SPQtSuggestPillHost::layout() {
    // With no items the last frame stays, so a keyboard change during the fade out does not move
    // the pill.
    if (!container_ || items.empty()) return;
    const SPSize c = container_->viewSize();
    const SPInsets& in = lastInsets_;
    const double available = c.width - in.left - in.right;
    // The row gets 16 free on each side, at most 640 and at least 160, even if the space between
    // the insets is narrower.
    const double maxWidth = std::max(160.0, std::min(640.0, available - 32));
    const QSize fitting = pill_ ? pill_->fittingSize(int(maxWidth)) : QSize(int(maxWidth), 52);
    const double keyboardTop = keyboard().overlap(c);
    // The higher of the bottom inset's edge and the keyboard's top limits the pill, 10 above it.
    // In a 600 high view with no insets and a keyboard top of 556 the floor is 546, so a 52 high
    // pill starts at 494. The top inset plus 4 wins if that would be too high.
    const double floor = std::min(c.height - in.bottom, keyboardTop) - 10;
    const double height = std::ceil(fitting.height());
    const double width = std::min(std::ceil(double(fitting.width())), maxWidth);
    const double x = std::round(in.left + available * 0.5 - width * 0.5);
    const double y = std::max(in.top + 4, floor - height);
    frame_ = {x, y, width, height};
    // The new placement applies at once; a fade in progress is stopped and set to its end value.
    applyLook(false);
}

void SPQtSuggestPillHost::keyboardChanged() {
    if (visible && !items.empty()) layout();
}

double SPQtSuggestPillHost::top(const SPSize& viewSize) const {
    // Gives the y of the pill's upper edge, or the view's height when no suggestions show, so the
    // result does not exceed that height.
    return showsSuggestions() ? std::min(frame_.y, viewSize.height) : viewSize.height;
}

bool SPQtSuggestPillHost::viewHidden() const { return !pill_ || pill_->isHidden(); }

void SPQtSuggestPillHost::applyLook(bool animated) {
    if (!pill_ || !opacity_) return;
    const bool reduce = spReduceMotion();
    // Hidden look: transparent, and unless motion is reduced 10 points low at 0.95.
    const double k = anim.appeared || reduce ? 1.0 : 0.95;
    const double dy = anim.appeared || reduce ? 0.0 : 10.0;
    const double w = frame_.width * k, h = frame_.height * k;
    // Shrinks around the bottom centre, then drops by dy. A 300 × 52 frame at y 494 in the hidden
    // look is 285 wide and about 49 high, with its top at 507. The geometry is set at once; the
    // animation below drives the opacity alone.
    pill_->setGeometry(QRect(int(std::lround(frame_.x + (frame_.width - w) / 2)),
                             int(std::lround(frame_.y + frame_.height - h + dy)), int(std::lround(w)),
                             int(std::lround(h))));
    const double target = anim.appeared ? 1.0 : 0.0;
    if (!animated) {
        if (fade_) fade_->stop();
        opacity_->setOpacity(target);
        return;
    }
    // Replacing the old animation ends it. The new one starts from the opacity reached so far, so
    // reversing halfway does not jump.
    fade_ = std::make_unique<QPropertyAnimation>(opacity_, "opacity");
    fade_->setDuration(anim.appeared ? 320 : 140);
    fade_->setEasingCurve(anim.appeared ? QEasingCurve::OutBack : QEasingCurve::OutCubic);
    fade_->setStartValue(opacity_->opacity());
    fade_->setEndValue(target);
    fade_->start();
}

} // namespace tarn

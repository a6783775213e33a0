/*
 * Shows a horizontally scrolling bar of buttons for setting the paragraph type, quick inserts and
 * dual dialogue. One table fixes the items, their order, labels and symbols, and the button list
 * runs parallel to it, so an index is valid in both. A click goes through spBarPerform to the
 * model's callbacks; the bar does not change its own state then. After the model changes,
 * modelChanged must be called to refresh the buttons and scroll the current type to the middle.
 * The container insets the bar and keeps stray presses from passing through.
 */
#include "assist/sp_qt_accessory.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>

#include "assist/sp_qt_symbols.h"

namespace tarn {

namespace {

struct Texts {
    SPBarItem item;
    const char* label;
    const char* symbol;
};

// The order here is the order on the bar. The table lives until the program ends, so views and
// references into it stay valid.
const std::vector<Texts>& texts() {
    using K = SPBarItem::Kind;
    using T = SPElementType;
    static const std::vector<Texts> t = {
        {{K::type, T::scene}, "Scéna", "film"},
        {{K::type, T::action}, "Akce", "text.alignleft"},
        {{K::type, T::character}, "Postava", "person"},
        {{K::type, T::parenthetical}, "Závorka", "parentheses"},
        {{K::type, T::dialogue}, "Dialog", "text.bubble"},
        {{K::type, T::transition}, "Přechod", "arrow.right"},
        {{K::type, T::shot}, "Záběr", "camera"},
        {{K::type, T::text}, "Text", "textformat"},
        {{K::quick, T::action, SPQuick::cut}, "Střih", "scissors"},
        {{K::quick, T::action, SPQuick::silence}, "Ticho", "pause"},
        {{K::dual}, "Dvojitý", "rectangle.split.2x1"},
    };
    return t;
}

// An item not in the table gets the texts of the first entry.
const Texts& textsOf(const SPBarItem& item) {
    for (const Texts& t : texts())
        if (t.item == item) return t;
    return texts().front();
}

class BarButton final : public QAbstractButton {
public:
    BarButton(const SPBarItem& item, QWidget* parent) : QAbstractButton(parent), item_(item) {
        setText(QString::fromUtf8(spBarLabel(item).data(), qsizetype(spBarLabel(item).size())));
        const auto a = spBarAccessibleLabel(item);
        setAccessibleName(QString::fromUtf8(a.data(), qsizetype(a.size())));
        setCursor(Qt::PointingHandCursor);
    }
    void setOn(bool on) {
        if (on == on_) return;
        on_ = on;
        setFont(fontFor(on));
        updateGeometry();
        update();
    }
    bool on() const { return on_; }
    QSize sizeHint() const override {
        // The width is measured in the heavier font even when the button is off, so switching it
        // on does not move its neighbours. It comes to 46 pixels plus the text: margins of 12 on
        // both sides, a symbol of 16 and a gap of 6.
        const QFontMetrics m(fontFor(true));
        return {12 + 16 + 6 + m.horizontalAdvance(text()) + 12, 36};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.35);
        const QRectF r = rect();
        if (on_) {
            QPainterPath capsule;
            capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
            QColor c = palette().color(QPalette::WindowText);
            c.setAlphaF(0.12);
            p.fillPath(capsule, c);
        }
        const QColor ink = palette().color(QPalette::WindowText);
        // In a button 36 high the symbol's top is at 18 - 8 = 10; the text below starts at x 34,
        // matching the parts of sizeHint.
        spDrawSymbol(p, QRectF(12, r.height() / 2 - 8, 16, 16), QString::fromUtf8(spBarSymbol(item_).data()), ink);
        p.setPen(ink);
        p.setFont(fontFor(on_));
        p.drawText(r.adjusted(12 + 16 + 6, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    // Only the capsule reacts; presses in the corners outside its round ends are not clicks.
    bool hitButton(const QPoint& pos) const override {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        return capsule.contains(pos);
    }

private:
    QFont fontFor(bool on) const {
        QFont f = QWidget::font();
        f.setWeight(on ? QFont::DemiBold : QFont::Normal);
        return f;
    }
    SPBarItem item_;
    bool on_ = false;
};

} // namespace

const std::vector<SPBarItem>& spBarItems() {
    static const std::vector<SPBarItem> all = [] {
        std::vector<SPBarItem> v;
        for (const Texts& t : texts()) v.push_back(t.item);
        return v;
    }();
    return all;
}

std::string_view spBarLabel(const SPBarItem& item) { return textsOf(item).label; }
std::string_view spBarSymbol(const SPBarItem& item) { return textsOf(item).symbol; }
std::string_view spBarAccessibleLabel(const SPBarItem& item) {
    return item.kind == SPBarItem::Kind::dual ? "Dvojitý dialog" : spBarLabel(item);
}

bool spBarIsOn(const SPAccessoryModel& model, const SPBarItem& item) {
    switch (item.kind) {
    case SPBarItem::Kind::type: return model.type == item.type;
    // Quick items are one-off actions and have no lasting state to show.
    case SPBarItem::Kind::quick: return false;
    case SPBarItem::Kind::dual: return model.dualOn;
    }
    return false;
}

// Dual stays enabled while it is on, even if no longer available, so that it can still be switched
// off.
bool spBarEnabled(const SPAccessoryModel& model, const SPBarItem& item) {
    return item.kind != SPBarItem::Kind::dual || model.dualAvailable || model.dualOn;
}

// A callback that is not set makes the press do nothing.
void spBarPerform(const SPAccessoryModel& model, const SPBarItem& item) {
    switch (item.kind) {
    case SPBarItem::Kind::type:
        if (model.onSetType) model.onSetType(item.type);
        break;
    case SPBarItem::Kind::quick:
        if (model.onQuick) model.onQuick(item.quick);
        break;
    case SPBarItem::Kind::dual:
        if (model.onDual) model.onDual();
        break;
    }
}

bool spBarDividerBefore(const SPBarItem& item) {
    return item.kind == SPBarItem::Kind::quick && item.quick == SPQuick::cut;
}

// The shown values record what the buttons display, so modelChanged can tell whether anything
// differs.
SPQtAccessoryBar::SPQtAccessoryBar(SPAccessoryModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model), shownType_(model.type) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is the button's 36 plus the row's margins of 4 above and below.
    setFixedHeight(44);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    for (const SPBarItem& item : spBarItems()) {
        if (spBarDividerBefore(item)) {
            auto* divider = new QWidget;
            divider->setObjectName("divider");
            divider->setFixedSize(1 + 8, 22);
            divider->setStyleSheet(
                "background: transparent; border-left: 1px solid rgba(128,128,128,0.5); margin-left: 4px;");
            layout->addWidget(divider);
        }
        auto* b = new BarButton(item, row);
        // The button is the connection's context, so the connection ends with it. The item is
        // captured by value because the loop variable is gone when the click comes.
        QObject::connect(b, &QAbstractButton::clicked, b, [this, item] { spBarPerform(model_, item); });
        // Dividers are not added here, which keeps the indexes equal to those of spBarItems.
        buttons_.push_back(b);
        layout->addWidget(b);
    }
    setWidget(row);
    // setWidget turns the row's background fill on, which makes Qt take the
    // see-through row for opaque: it neither repaints the editor under it nor
    // clears what the row drew before, and blits it when it scrolls.
    row->setAutoFillBackground(false);
    // The row keeps its own full width instead of being squeezed into the viewport; the excess is
    // what can be scrolled.
    setWidgetResizable(false);
    row->adjustSize();
    // The first state is set directly, since modelChanged returns early when nothing differs from
    // the shown values.
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        static_cast<BarButton*>(buttons_[i])->setOn(spBarIsOn(model_, spBarItems()[i]));
        buttons_[i]->setEnabled(spBarEnabled(model_, spBarItems()[i]));
    }
    shownDualOn_ = model_.dualOn;
    shownDualAvailable_ = model_.dualAvailable;
}

// Null for an item that is not on the bar; callers must check.
QAbstractButton* SPQtAccessoryBar::button(const SPBarItem& item) const {
    const auto& all = spBarItems();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == item) return buttons_[i];
    return nullptr;
}

void SPQtAccessoryBar::modelChanged() {
    // Calls without a visible change end here, with no repaint and no scroll.
    if (model_.type == shownType_ && model_.dualOn == shownDualOn_ && model_.dualAvailable == shownDualAvailable_)
        return;
    const bool typeChanged = model_.type != shownType_;
    shownType_ = model_.type;
    shownDualOn_ = model_.dualOn;
    shownDualAvailable_ = model_.dualAvailable;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        static_cast<BarButton*>(buttons_[i])->setOn(spBarIsOn(model_, spBarItems()[i]));
        buttons_[i]->setEnabled(spBarEnabled(model_, spBarItems()[i]));
    }
    ++repaints_;
    viewport()->update();
    // A change of the dual state alone leaves the scroll position as the user left it.
    if (typeChanged) centreType(true);
}

void SPQtAccessoryBar::centreType(bool animated) {
    QAbstractButton* b = button({SPBarItem::Kind::type, model_.type});
    if (!b) return;
    ++scrolls_;
    // A button at x 300, 80 wide, in a viewport of 400 gives 300 + 40 - 200 = 140. One at x 10
    // would give -150, which the clamp turns into 0.
    const int target =
        std::clamp(b->x() + b->width() / 2 - viewport()->width() / 2, 0, horizontalScrollBar()->maximum());
    if (!animated) {
        horizontalScrollBar()->setValue(target);
        return;
    }
    // Without a start value the animation runs from the current scroll position. It deletes itself
    // when it stops, and as a child it goes with the bar if that is destroyed earlier.
    auto* a = new QPropertyAnimation(horizontalScrollBar(), "value", this);
    a->setDuration(500);
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->setEndValue(target);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// On showing, the bar jumps straight to the current type instead of sliding there.
void SPQtAccessoryBar::showEvent(QShowEvent* e) {
    QScrollArea::showEvent(e);
    centreType(false);
}

void SPQtAccessoryBar::paintEvent(QPaintEvent* e) {
    {
        // The inner scope ends this painter before the base class handles the event, as a device
        // can have only one active painter. The radius 22 is half the bar's height of 44.
        QPainter p(viewport());
        glass_.draw(p, QRectF(viewport()->rect()), 22, palette());
    }
    ++paints_;
    QScrollArea::paintEvent(e);
}

SPAccessoryContainer::SPAccessoryContainer(SPAccessoryModel& model, QWidget* parent)
    : QWidget(parent), bar_(new SPQtAccessoryBar(model, this)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

// Insets of 16 on both sides make a container 400 wide hold a bar of 368; below 32 the width stays
// at 0 instead of going negative.
void SPAccessoryContainer::resizeEvent(QResizeEvent*) { bar_->setGeometry(16, 6, std::max(0, width() - 32), 44); }

// A press beside the buttons stays on the bar, off the text it covers.
void SPAccessoryContainer::mousePressEvent(QMouseEvent* e) { e->accept(); }
void SPAccessoryContainer::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

} // namespace tarn

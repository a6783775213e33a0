/*
 * Shows views as QWidgets through the backend and peer interfaces. widgetOf() loads a view's peer,
 * for which the backend makes a widget, either the view's own by way of QtViewWidget or a plain
 * one, and tags it with the view's address. The peer then parents, places, styles and measures
 * that widget, passing subviews to the view's own hooks where it has them. viewOfWidget() goes the
 * other way by reading the tag.
 */
#include "ui/qt_view.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "ui/qt_menus.h"
#include "ui/view.h"
#include "ui/window_system.h"

namespace tarn::ui {

namespace {
// The plain widget of a view: its subviews' widgets sit at their frames; it
// offers the view's context menu.
class ViewWidget : public QWidget {
public:
    explicit ViewWidget(View* v) : view(v) {}
    View* view;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // A view placed by its superview was laid out with it.
        if (!view->superview() || !view->superview()->hasPeer()) view->layoutIfNeeded();
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        bool hasInteraction = false;
        for (const auto& i : view->interactions())
            hasInteraction = hasInteraction || dynamic_cast<ContextMenuInteraction*>(i.get()) != nullptr;
        // The base handler ignores the event, so Qt offers it to the parent widget, where an
        // enclosing view may have a menu.
        if (!hasInteraction) return QWidget::contextMenuEvent(e);
        // Accepted before the menu is known: an interaction that yields no menu here still keeps
        // the parents from showing theirs.
        e->accept();
        if (auto menu = view->contextMenuAt(Point{double(e->pos().x()), double(e->pos().y())}))
            popUpMenu(*menu, this, e->globalPos());
    }
};

int rounded(double v) { return static_cast<int>(std::lround(v)); }

// The width a widget takes with room to spare. A wrapping label's size hint
// is a compact guess that wraps short lines; its text's own width is wanted.
int naturalWidth(const QWidget& w, const QSize& hint) {
    auto* label = qobject_cast<const QLabel*>(&w);
    if (!label || !label->wordWrap() || label->textFormat() != Qt::PlainText) return std::max(0, hint.width());
    const QFontMetrics fm(label->font());
    const int flags = int(label->alignment()) | Qt::TextExpandTabs;
    // Measured in a practically unlimited rectangle, so that only the text's own line breaks split
    // it and the widest line gives the width.
    const int text = fm.boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), flags, label->text()).width();
    const QMargins m = label->contentsMargins();
    return text + m.left() + m.right() + 2 * label->margin() + std::max(0, label->indent());
}

void adoptAsChild(QWidget* parent, QWidget* w) {
    // setParent() hides the widget it moves, so a child already in place is left alone.
    if (w->parentWidget() != parent) w->setParent(parent);
}

void placeAtFrame(QWidget* w, const Rect& f) {
    const int x = rounded(f.origin.x), y = rounded(f.origin.y);
    // The edges are rounded, not the size, so that neighbours meet without a gap. A frame at 10.4
    // with width 10.3 runs from 10 to 21 and is 11 wide; a neighbour starting at 20.7 also begins
    // at 21.
    const QRect r(x, y, rounded(f.origin.x + f.size.width) - x, rounded(f.origin.y + f.size.height) - y);
    if (w->geometry() != r) w->setGeometry(r);
}
} // namespace

// Holds one view's widget. Qt deletes children with their parent, so the widget can vanish before
// the peer does; alive() reports this, and the operations test the guarded pointer before using
// it.
class QtViewPeer final : public ViewPeer {
public:
    QtViewPeer(View& view, QWidget* widget) : view_(view), widget_(widget) {}
    ~QtViewPeer() override { delete widget_.data(); }
    QtViewPeer(const QtViewPeer&) = delete;
    QtViewPeer& operator=(const QtViewPeer&) = delete;

    QWidget* widget() const { return widget_; }

    ViewBackend& backend() const override { return qtViewBackend(); }
    bool alive() const override { return widget_ != nullptr; }
    void adoptSubview(View& subview, ViewPeer& peer) override {
        QWidget* w = widgetOfPeer(peer);
        if (!w || !widget_) return;
        // A view with a widget of its own may keep subviews somewhere other than as direct
        // children, so it decides itself where they go.
        if (auto* own = dynamic_cast<QtViewWidget*>(&view_))
            own->adoptSubviewWidget(subview, w);
        else
            adoptAsChild(widget_, w);
    }
    void placeSubview(View& subview, ViewPeer& peer, const Rect& frame) override {
        QWidget* w = widgetOfPeer(peer);
        if (!w || !widget_) return;
        if (auto* own = dynamic_cast<QtViewWidget*>(&view_))
            own->placeSubviewWidget(subview, w, frame);
        else
            placeAtFrame(w, frame);
    }
    bool holds(const ViewPeer& peer) const override {
        const QWidget* w = widgetOfPeer(peer);
        return w && widget_ && w->parentWidget() == widget_;
    }
    void detach() override {
        if (!widget_ || !widget_->parentWidget()) return;
        widget_->hide();
        // Without a parent the widget would be a top-level window if shown, and no parent deletes
        // it any more; the peer's destructor still does.
        widget_->setParent(nullptr);
    }
    void setVisible(bool visible) override {
        if (widget_) widget_->setVisible(visible);
    }
    void raise() override {
        // Raising a widget without a parent would restack a window on the desktop instead of a
        // sibling.
        if (widget_ && widget_->parentWidget()) widget_->raise();
    }
    Size size() const override { return widget_ ? Size{double(widget_->width()), double(widget_->height())} : Size{}; }
    void setContentInsets(const EdgeInsets& i) override {
        if (widget_) widget_->setContentsMargins(int(i.left), int(i.top), int(i.right), int(i.bottom));
    }
    void setAppearance(const std::optional<Color>& background, double alpha) override {
        if (!widget_) return;
        if (background) {
            QPalette pal = widget_->palette();
            const auto& c = *background;
            pal.setColor(QPalette::Window,
                         QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
            widget_->setPalette(pal);
            // A fully clear colour turns the fill off, so that whatever lies behind the widget
            // shows.
            widget_->setAutoFillBackground(c.alpha > 0);
        } else {
            widget_->setAutoFillBackground(false);
        }
        if (alpha < 1) {
            // An effect already installed is reused, so that changing alpha from 0.5 to 0.6 only
            // adjusts it.
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget_->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(widget_);
                widget_->setGraphicsEffect(effect);
            }
            effect->setOpacity(alpha);
        } else if (widget_->graphicsEffect()) {
            // Full opacity drops the effect, which Qt deletes, so that the widget is painted
            // directly again.
            widget_->setGraphicsEffect(nullptr);
        }
    }
    bool measuresContent() const override { return !dynamic_cast<ViewWidget*>(widget_.data()); }
    Size measure(double availableWidth) const override {
        QWidget* w = widget_;
        if (!w) return Size{};
        const QSize hint = w->sizeHint();
        // The height must follow the clamped width: a label that wants 300 but has 200 available
        // is asked for its height at 200, where it wraps into more lines.
        const double width = std::min(double(std::max(0, naturalWidth(*w, hint))), availableWidth);
        double height = std::max(0, hint.height());
        if (w->hasHeightForWidth() && std::isfinite(width)) height = std::max(0, w->heightForWidth(rounded(width)));
        return Size{width, height};
    }

private:
    static QWidget* widgetOfPeer(const ViewPeer& peer) {
        auto* p = dynamic_cast<const QtViewPeer*>(&peer);
        // Null for a peer of another backend, which the callers treat as nothing to do.
        return p ? p->widget_.data() : nullptr;
    }

    View& view_;
    QPointer<QWidget> widget_; // owned; guarded because a parent widget may delete it first
};

class QtViewBackend final : public ViewBackend {
public:
    std::unique_ptr<ViewPeer> makePeer(View& view) override {
        QWidget* w = nullptr;
        if (auto* own = dynamic_cast<QtViewWidget*>(&view)) w = own->createWidget();
        // Also covers a createWidget() that returns null.
        if (!w) w = new ViewWidget(&view);
        // The address is stored as a plain number, which viewOfWidget() turns back into a pointer;
        // both must use the same property name and type.
        w->setProperty("tarnView", QVariant::fromValue(reinterpret_cast<quintptr>(&view)));
        return std::make_unique<QtViewPeer>(view, w);
    }
};

ViewBackend& qtViewBackend() {
    static QtViewBackend backend;
    return backend;
}

QWidget* widgetOf(View& view) {
    auto* p = dynamic_cast<QtViewPeer*>(&view.loadPeer(qtViewBackend()));
    return p ? p->widget() : nullptr;
}

bool hasWidget(const View& view) { return dynamic_cast<const QtViewPeer*>(view.peer()) != nullptr; }

View* viewOfWidget(const QWidget* w) {
    // Starts at the widget itself, so an inner part of a composite widget resolves to the nearest
    // tagged ancestor.
    for (; w; w = w->parentWidget()) {
        QVariant v = w->property("tarnView");
        if (v.isValid()) return reinterpret_cast<View*>(v.value<quintptr>());
    }
    return nullptr;
}

// A cast across to the other base: the mixin has to be combined with View in one object, otherwise
// the reference cast throws std::bad_cast.
View& QtViewWidget::view() const { return dynamic_cast<View&>(const_cast<QtViewWidget&>(*this)); }

QWidget* QtViewWidget::widget() { return widgetOf(view()); }

bool QtViewWidget::hasWidget() const { return ui::hasWidget(view()); }

QWidget* QtViewWidget::createWidget() { return new ViewWidget(&view()); }

void QtViewWidget::adoptSubviewWidget(View&, QWidget* w) { adoptAsChild(widget(), w); }

void QtViewWidget::placeSubviewWidget(View&, QWidget* w, const Rect& f) { placeAtFrame(w, f); }

} // namespace tarn::ui

#include "ui/view.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QResizeEvent>

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "core/scheduler.h"
#include "ui/menu.h"
#include "ui/qt_menus.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace tarn::ui {

namespace {
// The widget of a view: its subviews' widgets sit at their frames; it
// offers the view's context menu.
class ViewWidget : public QWidget {
public:
    explicit ViewWidget(View* v) : view(v) {}
    View* view;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // A view placed by its superview was laid out with it.
        if (!view->superview() || !view->superview()->hasWidget()) view->layoutIfNeeded();
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        bool hasInteraction = false;
        for (const auto& i : view->interactions())
            hasInteraction = hasInteraction || dynamic_cast<ContextMenuInteraction*>(i.get()) != nullptr;
        if (!hasInteraction) return QWidget::contextMenuEvent(e);
        e->accept();
        if (auto menu = view->contextMenuAt(Point{double(e->pos().x()), double(e->pos().y())}))
            popUpMenu(*menu, this, e->globalPos());
    }
};

int rounded(double v) { return static_cast<int>(std::lround(v)); }
} // namespace

View::View() = default;

View::~View() {
    if (superview_) removeFromSuperview();
    for (View* v : subviews_) {
        v->superview_ = nullptr;
        if (v->widget_ && widget_ && v->widget_->parentWidget() == widget_) {
            v->widget_->hide();
            v->widget_->setParent(nullptr);
        }
    }
    subviews_.clear();
    owned_.clear();
    for (auto& g : recognizers_) g->view_ = nullptr;
    for (auto& i : interactions_) i->view_ = nullptr;
    delete widget_.data();
}

Window* View::window() const {
    for (const View* v = this; v; v = v->superview_)
        if (auto* w = dynamic_cast<const Window*>(v)) return const_cast<Window*>(w);
    return nullptr;
}

bool View::isDescendantOf(const View& ancestor) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == &ancestor) return true;
    return false;
}

void View::notifyWillMove(Window* newWindow) {
    willMoveToWindow(newWindow);
    for (View* v : std::vector<View*>(subviews_)) v->notifyWillMove(newWindow);
}

void View::notifyDidMove() {
    didMoveToWindow();
    for (View* v : std::vector<View*>(subviews_)) v->notifyDidMove();
}

void View::resignFocusInside() {
    Window* w = window();
    if (!w) return;
    auto* fr = dynamic_cast<View*>(w->firstResponder());
    if (!fr || !fr->isDescendantOf(*this)) return;
    fr->resignFirstResponder();
    // A view leaving the window cannot keep the focus, even when it refuses to resign.
    if (w->firstResponder() == fr) w->clearFirstResponder();
}

void View::attach(View& view) { insertSubview(view, subviews_.size()); }

void View::insertSubview(View& view, std::size_t index) {
    if (&view == this || isDescendantOf(view)) return; // no cycles
    if (view.superview_ == this) {
        // A move among the subviews.
        subviews_.erase(std::remove(subviews_.begin(), subviews_.end(), &view), subviews_.end());
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), &view);
        layout_.insertChild(view.layout_, index);
        restackWidgets();
        setNeedsLayout();
        return;
    }
    if (view.superview_) view.removeFromSuperview();
    Window* oldWindow = view.window();
    Window* newWindow = window();
    if (oldWindow != newWindow) view.notifyWillMove(newWindow);
    view.superview_ = this;
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), &view);
    layout_.insertChild(view.layout_, index);
    if (widget_) {
        QWidget* w = view.widget();
        adoptSubviewWidget(view, w);
        w->setVisible(!view.isHidden());
        restackWidgets();
    }
    if (oldWindow != newWindow) view.notifyDidMove();
    setNeedsLayout();
}

void View::addSubview(View& view) { attach(view); }

void View::addSubview(std::unique_ptr<View> view) {
    if (!view) return;
    View& v = *view;
    owned_.push_back(std::move(view));
    attach(v);
}

void View::removeFromSuperview() {
    View* parent = superview_;
    if (!parent) return;
    Window* oldWindow = window();
    if (oldWindow) resignFocusInside();
    if (oldWindow) notifyWillMove(nullptr);
    auto& subs = parent->subviews_;
    subs.erase(std::remove(subs.begin(), subs.end(), this), subs.end());
    superview_ = nullptr;
    parent->layout_.removeChild(layout_);
    parent->setNeedsLayout();
    if (widget_ && widget_->parentWidget()) {
        widget_->hide();
        widget_->setParent(nullptr);
    }
    if (oldWindow) notifyDidMove();
    // A view the parent owned goes with it.
    auto it = std::find_if(parent->owned_.begin(), parent->owned_.end(),
                           [this](const std::unique_ptr<View>& p) { return p.get() == this; });
    if (it != parent->owned_.end()) {
        std::unique_ptr<View> self = std::move(*it);
        parent->owned_.erase(it);
        self.reset();
    }
}

Responder* View::nextResponder() const {
    if (controller_) return controller_;
    return superview_;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> g) {
    if (!g) return;
    if (g->view_ && g->view_ != this) g->view_->removeGestureRecognizer(*g);
    if (g->view_ == this) return;
    g->view_ = this;
    recognizers_.push_back(std::move(g));
}

void View::removeGestureRecognizer(GestureRecognizer& g) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](const auto& p) { return p.get() == &g; });
    if (it == recognizers_.end()) return;
    g.view_ = nullptr;
    recognizers_.erase(it);
}

void View::addInteraction(std::shared_ptr<Interaction> i) {
    if (!i) return;
    i->view_ = this;
    interactions_.push_back(std::move(i));
}

std::shared_ptr<Menu> View::contextMenuAt(Point location) {
    for (const auto& i : std::vector<std::shared_ptr<Interaction>>(interactions_)) {
        auto* cm = dynamic_cast<ContextMenuInteraction*>(i.get());
        if (!cm || !cm->delegate()) continue;
        return cm->delegate()->configurationForMenuAtLocation(*cm, location);
    }
    return nullptr;
}

QWidget* View::widget() {
    if (widget_) return widget_;
    widget_ = createWidget();
    widget_->setProperty("tarnView", QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    if (!dynamic_cast<ViewWidget*>(widget_.data())) {
        layout_.setMeasure([this](double availableWidth) {
            QWidget* w = widget_;
            if (!w) return Size{};
            const QSize hint = w->sizeHint();
            const double width = std::min(double(std::max(0, hint.width())), availableWidth);
            double height = std::max(0, hint.height());
            if (w->hasHeightForWidth() && std::isfinite(width)) height = std::max(0, w->heightForWidth(rounded(width)));
            return Size{width, height};
        });
    }
    for (View* v : subviews_) {
        QWidget* w = v->widget();
        adoptSubviewWidget(*v, w);
        w->setVisible(!v->isHidden());
    }
    if (controller_) controller_->applyInsetsToWidget(); // the controller's insets are the widget's margins
    applyAppearanceToWidget();
    if (viewHidden_) widget_->hide();
    return widget_;
}

void View::setBackgroundColor(std::optional<Color> color) {
    backgroundColor_ = color;
    applyAppearanceToWidget();
}

void View::setOpaque(bool opaque) { opaque_ = opaque; }

void View::setAlpha(double alpha) {
    alpha_ = alpha < 0 ? 0 : (alpha > 1 ? 1 : alpha);
    applyAppearanceToWidget();
}

void View::setViewHidden(bool hidden) {
    viewHidden_ = hidden;
    layout_.setIncluded(!hidden);
    if (widget_) widget_->setVisible(!hidden);
    setNeedsLayout();
}

void View::setLayoutStyle(const FlexStyle& style) {
    if (style == layout_.style()) return;
    layout_.setStyle(style);
    setNeedsLayout();
}

void View::setNeedsLayout() {
    layout_.markDirty();
    View* top = this;
    while (top->superview_) top = top->superview_;
    if (top->layoutScheduled_) return;
    top->layoutScheduled_ = true;
    onMain([weak = Responder::weak(top)] {
        if (View* t = weak.get()) {
            t->layoutScheduled_ = false;
            t->layoutIfNeeded();
        }
    });
}

void View::layoutIfNeeded() {
    View* top = this;
    while (top->superview_ && top->superview_->widget_) top = top->superview_;
    if (!top->widget_) return;
    top->layout_.calculateLayout(top->widget_->width(), top->widget_->height());
    top->applyLayout();
}

void View::applyLayout() {
    for (View* v : subviews_) {
        if (!v->layout_.isIncluded()) continue;
        v->frame_ = v->layout_.frame();
        if (v->widget_ && widget_) placeSubviewWidget(*v, v->widget_, v->frame_);
        v->applyLayout();
    }
}

void View::adoptSubviewWidget(View&, QWidget* w) {
    if (w->parentWidget() != widget_) w->setParent(widget_);
}

void View::placeSubviewWidget(View&, QWidget* w, const Rect& f) {
    const int x = rounded(f.origin.x), y = rounded(f.origin.y);
    const QRect r(x, y, rounded(f.origin.x + f.size.width) - x, rounded(f.origin.y + f.size.height) - y);
    if (w->geometry() != r) w->setGeometry(r);
}

void View::restackWidgets() {
    // Later subviews lie above earlier ones.
    for (View* v : subviews_)
        if (v->widget_ && v->widget_->parentWidget()) v->widget_->raise();
}

void View::applyAppearanceToWidget() {
    if (!widget_ || dynamic_cast<Window*>(this)) return; // a window's look belongs to its desktop window
    if (backgroundColor_) {
        QPalette pal = widget_->palette();
        const auto& c = *backgroundColor_;
        pal.setColor(QPalette::Window, QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
        widget_->setPalette(pal);
        widget_->setAutoFillBackground(c.alpha > 0);
    } else {
        widget_->setAutoFillBackground(false);
    }
    if (alpha_ < 1) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget_->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(widget_);
            widget_->setGraphicsEffect(effect);
        }
        effect->setOpacity(alpha_);
    } else if (widget_->graphicsEffect()) {
        widget_->setGraphicsEffect(nullptr);
    }
}

View* View::hitTest(Point point) {
    if (viewHidden_ || !userInteractionEnabled_ || alpha_ < 0.01 || !bounds().contains(point)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View* sub = *it;
        const Point inSub{point.x - sub->frame_.origin.x, point.y - sub->frame_.origin.y};
        if (View* hit = sub->hitTest(inSub)) return hit;
    }
    return this;
}

std::string View::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    // Namespaces go; template arguments stay as they are.
    if (auto colon = name.rfind("::", name.find('<')); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

QWidget* View::createWidget() { return new ViewWidget(this); }

View* View::fromWidget(const QWidget* w) {
    for (; w; w = w->parentWidget()) {
        QVariant v = w->property("tarnView");
        if (v.isValid()) return reinterpret_cast<View*>(v.value<quintptr>());
    }
    return nullptr;
}

} // namespace tarn::ui

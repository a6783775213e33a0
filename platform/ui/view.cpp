#include "ui/view.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QVBoxLayout>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "ui/menu.h"
#include "ui/qt_menus.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace tarn::ui {

namespace {
// The widget of a view: lays out subviews top to bottom and offers the
// view's context menu.
class ViewWidget : public QWidget {
public:
    ViewWidget(View* v, bool packTop) : view(v) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Subviews keep their own height from the top; a window's content fills it.
        if (packTop) layout->setAlignment(Qt::AlignTop);
    }
    View* view;

protected:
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

void View::attach(View& view) {
    if (&view == this || isDescendantOf(view)) return; // no cycles
    if (view.superview_) view.removeFromSuperview();
    Window* oldWindow = view.window();
    Window* newWindow = window();
    if (oldWindow != newWindow) view.notifyWillMove(newWindow);
    view.superview_ = this;
    subviews_.push_back(&view);
    if (widget_) {
        QWidget* w = view.widget();
        w->setParent(widget_);
        if (auto* l = widget_->layout()) l->addWidget(w);
        w->setVisible(!view.isHidden());
    }
    if (oldWindow != newWindow) view.notifyDidMove();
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
    if (widget_ && parent->widget_ && widget_->parentWidget() == parent->widget_) {
        if (auto* l = parent->widget_->layout()) l->removeWidget(widget_);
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
    for (View* v : subviews_) {
        QWidget* w = v->widget();
        w->setParent(widget_);
        if (auto* l = widget_->layout()) l->addWidget(w);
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
    if (widget_) widget_->setVisible(!hidden);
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

QWidget* View::createWidget() { return new ViewWidget(this, dynamic_cast<Window*>(this) == nullptr); }

View* View::fromWidget(const QWidget* w) {
    for (; w; w = w->parentWidget()) {
        QVariant v = w->property("tarnView");
        if (v.isValid()) return reinterpret_cast<View*>(v.value<quintptr>());
    }
    return nullptr;
}

} // namespace tarn::ui

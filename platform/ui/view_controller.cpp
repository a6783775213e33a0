/*
 * Creates a controller's view on first use and keeps the links between parent and child and
 * between presenter and presented consistent. Owning links are shared pointers held by the parent
 * or presenter; the links back are raw, so whichever side lets go must clear them. Dismissal has
 * two phases: dismiss marks the presented controller, and finishDismissal, at once or after the
 * animation delay, unlinks it.
 */
#include "ui/view_controller.h"

#include <algorithm>

#include "core/scheduler.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/window.h"
#include "ui/window_system.h"

namespace tarn::ui {

ViewController::ViewController() = default;

// Children and a presented controller may have other owners, so their raw links back are cleared.
ViewController::~ViewController() {
    if (presented_) presented_->presenting_ = nullptr;
    for (auto& c : children_) c->parent_ = nullptr;
    if (view_) {
        view_->controller_ = nullptr;
        view_->removeFromSuperview();
    }
}

// The view is stored before viewDidLoad, so calling view() there returns it. A loadView override
// must not call view(), which would load again without end.
View& ViewController::view() {
    if (!view_) {
        view_ = loadView();
        if (!view_) view_ = std::make_unique<View>();
        view_->controller_ = this;
        viewDidLoad();
        applyInsetsToPeer();
    }
    return *view_;
}

NavigationItem& ViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_unique<NavigationItem>();
    return *navigationItem_;
}

NavigationController* ViewController::navigationController() const {
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
    return nullptr;
}

std::unique_ptr<View> ViewController::loadView() { return std::make_unique<View>(); }

void ViewController::viewWillAppear(bool animated) {
    for (auto& c : std::vector<std::shared_ptr<ViewController>>(children_)) c->viewWillAppear(animated);
}

void ViewController::setAdditionalSafeAreaInsets(EdgeInsets insets) {
    additionalSafeAreaInsets_ = insets;
    applyInsetsToPeer();
}

void ViewController::applyInsetsToPeer() {
    if (!view_) return;
    const auto& i = additionalSafeAreaInsets_;
    // The content keeps clear of the insets: they are the layout's insets of the view.
    view_->layoutNode().setInsets(FlexEdges{i.top, i.right, i.bottom, i.left});
    view_->setNeedsLayout();
    if (ViewPeer* p = view_->peer()) p->setContentInsets(i);
}

void ViewController::addChild(std::shared_ptr<ViewController> child) {
    if (!child || child.get() == this) return;
    // Adding a child moves it from its former parent; re-adding it to the same parent puts it
    // last.
    child->removeFromParent();
    child->parent_ = this;
    children_.push_back(std::move(child));
}

void ViewController::removeFromParent() {
    if (!parent_) return;
    auto& siblings = parent_->children_;
    auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& p) { return p.get() == this; });
    parent_ = nullptr;
    if (it != siblings.end()) {
        auto keep = *it; // may be the last owner
        siblings.erase(it);
    }
}

void ViewController::present(std::shared_ptr<ViewController> vc, bool animated) {
    if (!vc || vc.get() == this || presented_) return;
    // Checks for a loaded view first, so presenting does not load this controller's view just to
    // look for a window. Without a window the link is still made, but the view is not placed
    // anywhere.
    Window* w = isViewLoaded() ? view_->window() : nullptr;
    vc->presenting_ = this;
    presented_ = vc;
    vc->viewWillAppear(animated);
    vc->view().setLayoutStyle(FlexStyle::fill()); // over the whole window
    if (w) w->addSubview(vc->view());
    vc->viewDidAppear(animated);
    if (w) {
        // Its peer came with the window's.
        if (ViewPeer* p = vc->view().peer()) p->raise();
    }
}

void ViewController::dismiss(bool animated) {
    if (!presented_) {
        if (presenting_) presenting_->dismiss(animated);
        return;
    }
    // A second request during the animation is ignored, so only one finish is scheduled.
    if (presented_->beingDismissed_) return;
    presented_->beingDismissed_ = true;
    if (!animated) return finishDismissal();
    auto weak = Responder::weak(this);
    afterOnMain(kDismissDuration, [weak] {
        if (auto* self = weak.get()) self->finishDismissal();
    }).detach();
}

void ViewController::finishDismissal() {
    // Moving the pointer out empties presented_ first and keeps the controller alive until its
    // links are cleared.
    auto vc = std::move(presented_);
    if (!vc) return;
    if (vc->isViewLoaded()) vc->view_->removeFromSuperview();
    vc->presenting_ = nullptr;
    vc->beingDismissed_ = false;
}

// A presented view placed in a window continues at that window; the presenter is next only when
// the view has no superview, and the parent comes last.
Responder* ViewController::nextResponder() const {
    if (view_ && view_->superview()) return view_->superview();
    if (presenting_) return presenting_;
    return parent_;
}

} // namespace tarn::ui

/*
 * Keeps three parallel structures in step: the view tree, the flex layout nodes and the backend
 * peers. Inserting or removing a view updates all three and tells the moved subtree when its
 * window changes. Changes that affect layout mark the node dirty and queue one pass on the main
 * queue; that pass computes frames from the topmost shown view's peer size and hands them down to
 * the peers. Peers may be absent at any time, so code asks peer() afresh and carries on without
 * one.
 */
#include "ui/view.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "core/scheduler.h"
#include "ui/menu.h"
#include "ui/view_controller.h"
#include "ui/window.h"
#include "ui/window_system.h"

namespace tarn::ui {

View::View() = default;

// Subviews lose their superview link before owned_ is cleared; otherwise an owned child's
// destructor would call removeFromSuperview and edit the lists being torn down here. Recognizers
// and interactions are shared and may outlive the view, so their back pointers are cleared too.
View::~View() {
    if (superview_) removeFromSuperview();
    ViewPeer* own = peer();
    for (View* v : subviews_) {
        v->superview_ = nullptr;
        if (ViewPeer* p = v->peer(); p && own && own->holds(*p)) p->detach();
    }
    subviews_.clear();
    owned_.clear();
    for (auto& g : recognizers_) g->view_ = nullptr;
    for (auto& i : interactions_) i->view_ = nullptr;
    peer_.reset();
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

// Runs before the tree is relinked, so window() still gives the old window inside
// willMoveToWindow. The list is copied because an override may add or remove subviews during the
// walk.
void View::notifyWillMove(Window* newWindow) {
    willMoveToWindow(newWindow);
    for (View* v : std::vector<View*>(subviews_)) v->notifyWillMove(newWindow);
}

void View::notifyDidMove() {
    didMoveToWindow();
    for (View* v : std::vector<View*>(subviews_)) v->notifyDidMove();
}

// Must run while the view is still linked, since both window() and the descendant test climb the
// superview pointers.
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
        // Clamped after the erase, when the list is one shorter: moving A to index 3 in A, B, C
        // leaves B, C, so the index becomes 2 and the result is B, C, A.
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), &view);
        layout_.insertChild(view.layout_, index);
        restackPeers();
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
    // Without a live peer here nothing is created yet; loadPeer later makes the peers of all
    // subviews. With one, the new peer is adopted, and restacking then puts it at its index
    // instead of wherever adoption left it.
    if (ViewPeer* own = peer()) {
        ViewPeer& p = view.loadPeer(own->backend());
        own->adoptSubview(view, p);
        p.setVisible(!view.isHidden());
        restackPeers();
    }
    // Sent last, so didMoveToWindow sees the new window and, where the parent is shown, an
    // existing peer.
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

// The old window is read and focus given up before unlinking, because neither can be found
// afterwards. For a view its parent owns, this call destroys the view: self.reset() has to stay
// the last statement, and a caller must not use the view afterwards. By then superview_ is null,
// so the destructor does not enter here again.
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
    if (ViewPeer* p = peer()) p->detach();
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

// A controller's root view passes events to the controller, whose own nextResponder continues at
// this view's superview, so the controller is slotted in between the two.
Responder* View::nextResponder() const {
    if (controller_) return controller_;
    return superview_;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> g) {
    if (!g) return;
    // A recognizer belongs to one view at a time. The by-value pointer keeps it alive while the
    // previous view drops its reference.
    if (g->view_ && g->view_ != this) g->view_->removeGestureRecognizer(*g);
    if (g->view_ == this) return;
    g->view_ = this;
    recognizers_.push_back(std::move(g));
}

void View::removeGestureRecognizer(GestureRecognizer& g) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](const auto& p) { return p.get() == &g; });
    if (it == recognizers_.end()) return;
    // Cleared before the erase, which may release the last reference and destroy g.
    g.view_ = nullptr;
    recognizers_.erase(it);
}

void View::addInteraction(std::shared_ptr<Interaction> i) {
    if (!i) return;
    i->view_ = this;
    interactions_.push_back(std::move(i));
}

// The first context-menu interaction with a delegate decides, even when it returns no menu; later
// ones are not asked. The copied list keeps the interactions alive if the delegate changes the
// view's list.
std::shared_ptr<Menu> View::contextMenuAt(Point location) {
    for (const auto& i : std::vector<std::shared_ptr<Interaction>>(interactions_)) {
        auto* cm = dynamic_cast<ContextMenuInteraction*>(i.get());
        if (!cm || !cm->delegate()) continue;
        return cm->delegate()->configurationForMenuAtLocation(*cm, location);
    }
    return nullptr;
}

ViewPeer* View::peer() const { return peer_ && peer_->alive() ? peer_.get() : nullptr; }

ViewPeer& View::loadPeer(ViewBackend& backend) {
    if (ViewPeer* p = peer()) return *p;
    peer_.reset(); // one the desktop destroyed
    peer_ = backend.makePeer(*this);
    if (peer_->measuresContent()) {
        // The peer is looked up at every measurement, so one destroyed in the meantime gives a
        // zero size instead of a dangling pointer.
        layout_.setMeasure([this](double availableWidth) {
            ViewPeer* p = peer();
            return p ? p->measure(availableWidth) : Size{};
        });
    }
    for (View* v : subviews_) {
        ViewPeer& p = v->loadPeer(backend);
        peer_->adoptSubview(*v, p);
        p.setVisible(!v->isHidden());
    }
    // Insets set before the view was shown reached only the layout node, as there was no peer to
    // receive them.
    if (controller_) controller_->applyInsetsToPeer(); // the controller's insets are the peer's margins
    applyAppearanceToPeer();
    if (viewHidden_) peer_->setVisible(false);
    return *peer_;
}

void View::setBackgroundColor(std::optional<Color> color) {
    backgroundColor_ = color;
    applyAppearanceToPeer();
}

void View::setOpaque(bool opaque) { opaque_ = opaque; }

void View::setAlpha(double alpha) {
    alpha_ = alpha < 0 ? 0 : (alpha > 1 ? 1 : alpha);
    applyAppearanceToPeer();
}

void View::setViewHidden(bool hidden) {
    viewHidden_ = hidden;
    // Leaving the layout frees the view's space; applyLayout then skips it, so it keeps its last
    // frame until shown again.
    layout_.setIncluded(!hidden);
    if (ViewPeer* p = peer()) p->setVisible(!hidden);
    setNeedsLayout();
}

void View::setLayoutStyle(const FlexStyle& style) {
    if (style == layout_.style()) return;
    layout_.setStyle(style);
    setNeedsLayout();
}

// The flag sits on the root, so ten changes anywhere in the tree during one turn queue a single
// pass. The weak reference lets the root be destroyed before that pass runs.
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

// Climbs only while the superview has a peer, since the pass needs a real size to start from;
// setNeedsLayout climbs to the root regardless.
void View::layoutIfNeeded() {
    View* top = this;
    while (top->superview_ && top->superview_->peer()) top = top->superview_;
    ViewPeer* p = top->peer();
    if (!p) return;
    const Size size = p->size();
    top->layout_.calculateLayout(size.width, size.height);
    top->applyLayout();
}

// Frames are stored even without peers, so hit testing and bounds() follow the layout.
void View::applyLayout() {
    for (View* v : subviews_) {
        if (!v->layout_.isIncluded()) continue;
        v->frame_ = v->layout_.frame();
        ViewPeer* own = peer();
        if (ViewPeer* p = v->peer(); p && own) own->placeSubview(*v, *p, v->frame_);
        v->applyLayout();
    }
}

void View::restackPeers() {
    // Later subviews lie above earlier ones.
    for (View* v : subviews_)
        if (ViewPeer* p = v->peer()) p->raise();
}

void View::applyAppearanceToPeer() {
    ViewPeer* p = peer();
    if (!p || dynamic_cast<Window*>(this)) return; // a window's look belongs to its desktop window
    p->setAppearance(backgroundColor_, alpha_);
}

// Subviews are tried last to first because later ones lie on top. With a subview at (40, 20), the
// point (50, 30) is tested there as (10, 10). A subview's part outside this view's bounds cannot
// be hit, as the bounds check comes first.
View* View::hitTest(Point point) {
    if (viewHidden_ || !userInteractionEnabled_ || alpha_ < 0.01 || !bounds().contains(point)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View* sub = *it;
        const Point inSub{point.x - sub->frame_.origin.x, point.y - sub->frame_.origin.y};
        if (View* hit = sub->hitTest(inSub)) return hit;
    }
    return this;
}

// The search for "::" starts at the first "<" and runs backwards, so "ns::Box<ns::Item>" becomes
// "Box<ns::Item>". If demangling fails, the mangled name is used.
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

} // namespace tarn::ui

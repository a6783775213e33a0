// The container view controllers: navigation, split view and tab bar.
#include "core/json_fields.h"
#include "core/notification_center.h"
#include "ui/idiom.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace tarn::ui {

namespace {
UserInterfaceIdiom gIdiom = UserInterfaceIdiom::Pad;

// A container's content takes the space its bars leave.
void fillRest(View& v) {
    // Starts from the view's present style, so only the growth changes and its other layout
    // settings stay.
    FlexStyle s = v.layoutStyle();
    s.grow = 1;
    v.setLayoutStyle(s);
}

} // namespace

// Posts a change on every call, as a std::function cannot be compared with the one it replaces. An
// empty provider takes the title menu away.
void NavigationItem::setTitleMenuProvider(TitleMenuProvider provider) {
    titleMenuProvider_ = std::move(provider);
    changed();
}

void NavigationItem::setDocumentProperties(std::optional<DocumentProperties> properties) {
    documentProperties_ = std::move(properties);
    changed();
}

void NavigationItem::setStyle(NavigationItemStyle style) {
    if (style == style_) return;
    style_ = style;
    changed();
}

void NavigationItem::changed() {
    NotificationCenter::defaultCenter().post(kNavigationItemDidChangeNotification, Json(), {}, this);
}

ViewController* navigationItemShownIn(Window& window) {
    // Through the views: a navigation controller may be held by a view
    // (the host's split view) rather than by a parent controller.
    std::vector<View*> stack{&window};
    while (!stack.empty()) {
        View* v = stack.back();
        stack.pop_back();
        // Skipping a hidden view leaves out its whole subtree, since its subviews are never
        // pushed.
        if (v->isHidden()) continue;
        if (auto* nav = dynamic_cast<NavigationController*>(v->owningViewController());
            nav && !nav->viewControllers().empty()) {
            // Only the top of the stack counts. If its item has nothing to show, the search goes
            // on into the subviews, where another navigation controller may be found.
            ViewController* top = nav->viewControllers().back().get();
            if (const NavigationItem* item = top->navigationItemIfMade(); item && item->hasContent()) return top;
        }
        const auto& subviews = v->subviews();
        // Pushed in reverse so that the first subview is popped first: for A and B the stack gets
        // B, then A, and all of A's subtree is visited before B.
        for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) stack.push_back(*it);
    }
    return nullptr;
}

UserInterfaceIdiom currentIdiom() { return gIdiom; }
void setCurrentIdiom(UserInterfaceIdiom idiom) { gIdiom = idiom; }

NavigationController::NavigationController(std::shared_ptr<ViewController> root, BarFactory barFactory)
    : barFactory_(std::move(barFactory)) {
    if (root) setViewControllers({std::move(root)});
}

std::unique_ptr<View> NavigationController::loadView() {
    auto v = std::make_unique<View>();
    auto bar = barFactory_ ? barFactory_() : nullptr;
    if (!bar) bar = std::make_unique<NavigationBar>();
    // The view tree owns the bar; this plain pointer has to be taken before the bar is moved into
    // it.
    bar_ = bar.get();
    bar_->setViewHidden(barHidden_);
    v->addSubview(std::move(bar));
    // Picks up controllers that were set before the view was loaded; only the top one's view is
    // added.
    if (!stack_.empty()) {
        fillRest(stack_.back()->view());
        v->addSubview(stack_.back()->view());
    }
    return v;
}

NavigationBar& NavigationController::navigationBar() {
    // Loads the view if needed, because bar_ is null until loadView has run.
    view();
    return *bar_;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    // Remembered even without a bar, so that loadView can apply it later.
    barHidden_ = hidden;
    if (bar_) bar_->setViewHidden(hidden);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs) {
    // The old controllers are detached before the new ones are attached, so one that is in both
    // lists ends up as a child.
    for (auto& c : stack_) c->removeFromParent();
    stack_ = std::move(vcs);
    for (auto& c : stack_) addChild(c);
    if (isViewLoaded() && !stack_.empty()) {
        fillRest(stack_.back()->view());
        view().addSubview(stack_.back()->view());
    }
}

void SplitViewController::setPreferredDisplayMode(SplitDisplayMode mode) {
    preferred_ = mode;
    changeDisplayMode(mode);
}

void SplitViewController::changeDisplayMode(SplitDisplayMode mode) {
    // Runs before displayMode_ is assigned, so an override still finds the old mode there. It also
    // runs when the mode stays the same.
    willChangeToDisplayMode(mode);
    displayMode_ = mode;
    layoutColumns();
}

void SplitViewController::setCollapsed(bool collapsed) {
    if (collapsed_ == collapsed) return;
    collapsed_ = collapsed;
    // The columns are laid out first, so didCollapse and didExpand find the new arrangement in
    // place.
    layoutColumns();
    collapsed ? didCollapse() : didExpand();
}

void SplitViewController::layoutColumns() {
    FlexStyle row = view().layoutStyle();
    row.direction = FlexDirection::Row;
    view().setLayoutStyle(row);
    const bool several = columns_.size() > 1;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        View& v = columns_[i]->view();
        // Built afresh on each pass, so an absolute position from an earlier overlay does not
        // linger when the sidebar returns to the row.
        FlexStyle s;
        bool shown = true;
        if (i == 0 && several) {
            // The sidebar: beside the content, over it, or closed.
            s.width = kPrimaryColumnWidth;
            // An absolute position takes the sidebar out of the row, so the content gets the full
            // width beneath it.
            if (displayMode_ == SplitDisplayMode::OneOverSecondary) {
                s.position = FlexPosition::Absolute;
                s.left = s.top = s.bottom = 0.0;
            }
            shown = !collapsed_ && displayMode_ != SplitDisplayMode::SecondaryOnly;
        } else {
            s.grow = 1;
            // Collapsed, one column is left: the secondary.
            shown = !collapsed_ || i == (several ? 1u : 0u);
        }
        v.setLayoutStyle(s);
        v.setViewHidden(!shown);
    }
    // The overlaid sidebar lies above the content.
    if (!columns_.empty() && columns_[0]->view().superview() == &view())
        view().insertSubview(columns_[0]->view(),
                             displayMode_ == SplitDisplayMode::OneOverSecondary ? columns_.size() : 0);
}

void SplitViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs) {
    // Asks whether the view is loaded first, as calling view() would build one just to remove it.
    for (auto& c : columns_) {
        if (c->isViewLoaded()) c->view().removeFromSuperview();
        c->removeFromParent();
    }
    columns_ = std::move(vcs);
    for (auto& c : columns_) {
        addChild(c);
        view().addSubview(c->view());
    }
    // Comes last because it styles and hides the views that were just added.
    layoutColumns();
}

void TabSidebar::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    // Stored before the delegate is told, so a delegate that asks the sidebar gets the new value.
    hidden_ = hidden;
    if (delegate_) delegate_->sidebarVisibilityWillChange(owner_, *this);
}

TabBarController::TabBarController() = default;

std::unique_ptr<View> TabBarController::loadView() {
    auto v = std::make_unique<View>();
    auto bar = makeTabBar();
    if (!bar) bar = std::make_unique<TabBar>();
    tabBar_ = bar.get();
    tabBar_->setViewHidden(tabBarHidden_);
    v->addSubview(std::move(bar));
    // No tab's view is added here: showSelected does that, and its own call to view() loads this
    // one first.
    return v;
}

TabBar& TabBarController::tabBar() {
    view();
    return *tabBar_;
}

void TabBarController::setTabBarHidden(bool hidden, bool) {
    tabBarHidden_ = hidden;
    if (tabBar_) tabBar_->setViewHidden(hidden);
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> tabs) {
    for (auto& t : tabs_) {
        if (t->isViewLoaded()) t->view().removeFromSuperview();
        t->removeFromParent();
    }
    tabs_ = std::move(tabs);
    for (auto& t : tabs_) addChild(t);
    // The old index may lie beyond the new list, so selection starts again at the first tab.
    selected_ = 0;
    showSelected();
}

ViewController* TabBarController::selectedViewController() const {
    // The range check also covers an empty list: 0 < 0 is false, which gives null.
    return selected_ < tabs_.size() ? tabs_[selected_].get() : nullptr;
}

void TabBarController::setSelectedIndex(std::size_t index) {
    if (index >= tabs_.size()) return;
    // Must come before selected_ changes, since selectedViewController() reads it to find the
    // outgoing tab.
    if (auto* old = selectedViewController(); old && old->isViewLoaded()) old->view().removeFromSuperview();
    selected_ = index;
    showSelected();
}

void TabBarController::showSelected() {
    ViewController* vc = selectedViewController();
    if (!vc) return;
    fillRest(vc->view());
    view().addSubview(vc->view());
}

} // namespace tarn::ui

/*
 * Shows JavaScript views as tabs and fades the tab bar in and out. Props and children become
 * screens of the tab controller, and a click in the Qt tab bar comes back as a new selection and a
 * JavaScript event. Tab bar and split view take turns: an opening split sidebar hides the tab bar,
 * and an opening tab sidebar is turned into a toggle of the split sidebar. On screen, hiding is a
 * fade followed by the real hide, so a generation counter decides which pending hide still counts.
 */
#include "host/tabs_host.h"

#include <algorithm>

#include <QTabBar>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "host/screen_view_controller.h"
#include "host/split_view_host.h"
#include "ui/animation.h"
#include "ui/idiom.h"

namespace tarn::host {

namespace {
const Logger& log() {
    static const Logger l("cz.tarn.app", "host");
    return l;
}
bool isPad() { return ui::currentIdiom() == ui::UserInterfaceIdiom::Pad; }
} // namespace

TabBarHostController::TabBarHostController() {
    sidebarObserver_ =
        NotificationCenter::defaultCenter().addObserver(kSplitSidebarWillShowNotification, Delivery::Immediate,
                                                        [this](const Notification&) { tarnSplitSidebarWillShow(); });
}

// Collects the subviews that neither are the selected tab's view nor contain it, since fading a
// container would fade the page too. With no loaded selection every subview counts.
std::vector<ui::View*> TabBarHostController::tarnTabChromeViews() {
    ui::View* content = nullptr;
    if (ui::ViewController* selected = selectedViewController(); selected && selected->isViewLoaded())
        content = &selected->view();
    std::vector<ui::View*> chrome;
    for (ui::View* sub : view().subviews())
        if (!content || (sub != content && !content->isDescendantOf(*sub))) chrome.push_back(sub);
    ui::View* bar = &tabBar();
    // The bar may sit deeper than the direct subviews, so it is added by hand, but not twice.
    if (std::find(chrome.begin(), chrome.end(), bar) == chrome.end()) chrome.push_back(bar);
    return chrome;
}

void TabBarHostController::setChromeAlpha(double alpha) {
    for (ui::View* v : tarnTabChromeViews()) v->setAlpha(alpha);
}

// Each call on screen takes a new generation, which outdates the completion of an earlier hide. If
// a hide takes 5 and a show then takes 6, the completion of the hide finds 6 and leaves the bar
// alone.
void TabBarHostController::tarnSetTabBarHidden(bool hidden) {
    // Outside a window there is nothing to fade, so the state is set directly.
    if (!isViewLoaded() || !view().window()) {
        setTabBarHidden(hidden, false);
        return;
    }
    // Per controller: another tab bar's hide or show never cancels this one's.
    const std::uint64_t generation = ++hideGeneration_;
    const std::vector<ui::View*> chrome = tarnTabChromeViews();
    auto fade = [chrome](double alpha) {
        return [chrome, alpha] {
            for (ui::View* v : chrome) v->setAlpha(alpha);
        };
    };
    if (hidden) {
        // During a fade the bar does not count as hidden yet, so a second hide starts its own fade
        // and the newer completion does the hiding.
        if (isTabBarHidden()) return;
        auto weak = ui::Responder::weak(this);
        ui::animate(kTabChromeFadeOut, 0,
                    ui::AnimationOption::CurveEaseOut | ui::AnimationOption::BeginFromCurrentState, fade(0),
                    [weak, generation](bool) {
                        TabBarHostController* self = weak.get();
                        if (!self || self->hideGeneration_ != generation) return;
                        self->setTabBarHidden(true, false);
                        // While the bar is hidden, the TabSidebar mode is traded for TabBar;
                        // wantsTabSidebar_ remembers it for the next show.
                        if (self->mode() == ui::TabBarMode::TabSidebar) {
                            self->wantsTabSidebar_ = true;
                            self->setMode(ui::TabBarMode::TabBar);
                        }
                        self->layoutIfNeeded();
                        // Collects the chrome again after the layout, as the mode change may have
                        // changed its views.
                        self->setChromeAlpha(0);
                    });
        return;
    }
    if (isTabBarHidden()) {
        // The traded mode comes back before the bar is shown, with its own sidebar closed, because
        // the split sidebar opens in its place.
        if (wantsTabSidebar_) {
            setMode(ui::TabBarMode::TabSidebar);
            sidebar().setDelegate(this);
            sidebar().setHidden(true);
        }
        // The bar is really shown and laid out first, then made transparent, so that the fade has
        // something to bring in. The chrome is collected again because the earlier list dates from
        // the old mode.
        setTabBarHidden(false, false);
        layoutIfNeeded();
        setChromeAlpha(0);
        const std::vector<ui::View*> shown = tarnTabChromeViews();
        ui::animate(kTabChromeFadeIn, kTabChromeFadeInDelay,
                    ui::AnimationOption::CurveEaseIn | ui::AnimationOption::BeginFromCurrentState, [shown] {
                        for (ui::View* v : shown) v->setAlpha(1);
                    });
        return;
    }
    // The bar is still there, perhaps halfway through a fade-out. The new generation has already
    // cancelled that hide, so bringing alpha back to 1 is enough.
    ui::animate(kTabChromeFadeIn, 0, 0, fade(1));
}

// Closes the tab sidebar as soon as it opens and passes the request to the split sidebar. The
// first check also ends the recursion should setHidden(true) call back here.
void TabBarHostController::sidebarVisibilityWillChange(ui::TabBarController&, ui::TabSidebar& bar) {
    if (bar.isHidden()) return;
    bar.setHidden(true);
    layoutIfNeeded();
    auto weak = ui::Responder::weak(this);
    // Looks again from the main queue, once the present change has run its course, in case it left
    // the sidebar visible.
    onMain([weak] {
        if (TabBarHostController* self = weak.get(); self && !self->sidebar().isHidden())
            self->sidebar().setHidden(true);
    });
    if (!isTabBarHidden()) tarnSetTabBarHidden(true);
    // Delivered immediately: if the split sidebar opens, tarnSplitSidebarWillShow runs before this
    // call returns.
    NotificationCenter::defaultCenter().post(kToggleSplitSidebarNotification);
}

void TabBarHostController::tarnSplitSidebarWillShow() {
    if (!isPad()) return;
    if (!isViewLoaded() || !view().window()) return;
    if (isTabBarHidden()) return;
    setChromeAlpha(0); // at once, not faded
    // The chrome is transparent already, so this fade shows nothing; its completion does the real
    // hide and the mode trade.
    tarnSetTabBarHidden(true);
}

// A mode set before the view appeared also starts with the sidebar closed and this controller as
// its delegate.
void TabBarHostController::viewWillAppear(bool animated) {
    ui::TabBarController::viewWillAppear(animated);
    if (mode() == ui::TabBarMode::TabSidebar) {
        sidebar().setDelegate(this);
        sidebar().setHidden(true);
    }
}

// titles_ holds the titles whether or not the Qt widget exists; createWidget fills a later one
// from it.
void TitledTabBar::setTitles(const std::vector<std::string>& titles) {
    titles_ = titles;
    if (hasWidget())
        if (auto* bar = dynamic_cast<QTabBar*>(widget())) {
            // QTabBar emits currentChanged while tabs go and come; the blocker keeps that from
            // listeners.
            QSignalBlocker quiet(bar);
            while (bar->count() > 0) bar->removeTab(bar->count() - 1);
            for (const auto& t : titles_) bar->addTab(QString::fromStdString(t));
            // Removing the tabs lost the selection. Qt ignores an index past the last tab, which
            // leaves the first one current.
            bar->setCurrentIndex(static_cast<int>(current_));
        }
    setNeedsLayout();
}

void TitledTabBar::setCurrent(std::size_t index) {
    current_ = index;
    if (hasWidget())
        if (auto* bar = dynamic_cast<QTabBar*>(widget())) {
            QSignalBlocker quiet(bar);
            bar->setCurrentIndex(static_cast<int>(index));
        }
}

QWidget* TitledTabBar::createWidget() {
    auto* bar = new QTabBar();
    bar->setExpanding(false);
    bar->setDrawBase(false);
    for (const auto& t : titles_) bar->addTab(QString::fromStdString(t));
    bar->setCurrentIndex(static_cast<int>(current_));
    auto weak = ui::Responder::weak(this);
    // tabBarClicked comes from the mouse and not from setCurrentIndex, so a selection set by code
    // is not reported as a click. The index is -1 when the click hits no tab.
    QObject::connect(bar, &QTabBar::tabBarClicked, bar, [weak](int index) {
        if (TitledTabBar* self = weak.get(); self && index >= 0 && self->onSelect)
            self->onSelect(static_cast<std::size_t>(index));
    });
    return bar;
}

TabsHostView::TabsHostView() : controller_(std::make_shared<TabBarHostController>()) {
    controller_->view().setLayoutStyle(ui::FlexStyle::fill());
    addSubview(controller_->view());
    setFillsWhenUnsized(true); // its content has no size of its own
    controller_->titledTabBar().onSelect = [weak = ui::Responder::weak(this)](std::size_t index) {
        TabsHostView* self = weak.get();
        // Titles and children arrive separately, so a title may have no tab behind it; a click on
        // it does nothing.
        if (!self || index >= self->tabs_.size()) return;
        self->setSelectedIndex(index);
        self->dispatch("onTabSelect", Json{{"index", index}});
    };
}

TabsHostView::~TabsHostView() {
    // The tabs' JavaScript views belong to the host, not to the screens.
    for (auto& t : tabs_)
        for (ui::View* v : std::vector<ui::View*>(t->view().subviews())) v->removeFromSuperview();
}

void TabsHostView::declare(ViewBuilder<TabsHostView>& v) {
    v.events({"onTabSelect"})
        .prop("tabBarHidden", ArgType::Bool,
              [](TabsHostView& view, const Json& j) { view.setTabBarHidden(j.get<bool>()); })
        .prop("tabBarHiddenAnimation", ArgType::Bool,
              [](TabsHostView& view, const Json& j) { view.setTabBarHiddenAnimation(j.get<bool>()); })
        .prop("controllerMode", ArgType::String,
              [](TabsHostView& view, const Json& j) {
                  const std::string m = j.get<std::string>();
                  if (m == "automatic")
                      view.setControllerMode(ui::TabBarMode::Automatic);
                  else if (m == "tabBar")
                      view.setControllerMode(ui::TabBarMode::TabBar);
                  else if (m == "tabSidebar")
                      view.setControllerMode(ui::TabBarMode::TabSidebar);
                  else
                      log().error("TabsHost: neznámý režim ", m, " (automatic, tabBar, tabSidebar)");
              })
        .prop("selectedIndex", ArgType::Integer,
              [](TabsHostView& view, const Json& j) {
                  // A negative index is ignored, since the cast would turn -1 into the largest
                  // size_t.
                  if (auto i = j.get<std::int64_t>(); i >= 0) view.setSelectedIndex(static_cast<std::size_t>(i));
              })
        .prop("tabTitles", ArgType::StringArray,
              [](TabsHostView& view, const Json& j) { view.setTabTitles(j.get<std::vector<std::string>>()); });
}

// Remembers an index that has no tab yet: 2 with one tab is kept, and rebuildTabs selects it once
// a third child is there. The title bar follows the controller's real index, not the wish.
void TabsHostView::setSelectedIndex(std::size_t index) {
    selectedIndex_ = index;
    if (index < tabs_.size()) controller_->setSelectedIndex(index);
    controller_->titledTabBar().setCurrent(controller_->selectedIndex());
}

void TabsHostView::setTabTitles(std::vector<std::string> titles) { controller_->titledTabBar().setTitles(titles); }

Expected<void, ModuleError> TabsHostView::insertChildView(NativeUIView& child, std::size_t index) {
    // A child that is already a tab is moved, and the index counts without it.
    removeChildView(child);
    auto screen = std::make_shared<ScreenViewController>();
    child.setFillsContainer(true);
    screen->view().addSubview(child);
    index = std::min(index, tabs_.size());
    tabs_.insert(tabs_.begin() + static_cast<std::ptrdiff_t>(index), std::move(screen));
    rebuildTabs();
    return {};
}

void TabsHostView::removeChildView(NativeUIView& child) {
    for (auto it = tabs_.begin(); it != tabs_.end(); ++it) {
        if (child.superview() != &(*it)->view()) continue;
        child.removeFromSuperview();
        tabs_.erase(it);
        rebuildTabs();
        // The iterator is invalid after erase(), so the search ends here.
        return;
    }
}

// Keeps the selected index, not the selected tab: with the second of three selected, removing the
// first selects the former third.
void TabsHostView::rebuildTabs() {
    controller_->setViewControllers({tabs_.begin(), tabs_.end()});
    if (selectedIndex_ < tabs_.size()) controller_->setSelectedIndex(selectedIndex_);
    controller_->titledTabBar().setCurrent(controller_->selectedIndex());
}

void TabsHostView::setTabBarHidden(bool hidden) {
    // Compares with the last value given here, not with the present state of the bar, which the
    // split sidebar can change too.
    if (hidden == tabBarHidden_) return;
    tabBarHidden_ = hidden;
    if (isPad()) {
        controller_->tarnSetTabBarHidden(hidden);
        return;
    }
    // Off the Pad the base class does the hiding; hiddenAnimation_ counts just here, and only for
    // a view in a window.
    const bool inWindow = controller_->isViewLoaded() && controller_->view().window();
    controller_->setTabBarHidden(hidden, inWindow && hiddenAnimation_);
}

void TabsHostView::setControllerMode(ui::TabBarMode mode) {
    controllerMode_ = mode;
    // Must come before the trade is worked out, which reads the wish back.
    controller_->setTarnWantsTabSidebar(mode == ui::TabBarMode::TabSidebar);
    const bool trade = controller_->tarnWantsTabSidebar() && controller_->isTabBarHidden();
    // With the bar hidden, a wish for TabSidebar sets TabBar for now, and the next fade-in brings
    // the sidebar mode back. With the bar shown the mode is set directly and its sidebar closed
    // below.
    controller_->setMode(trade ? ui::TabBarMode::TabBar : mode);
    if (controller_->mode() == ui::TabBarMode::TabSidebar) {
        controller_->sidebar().setDelegate(controller_.get());
        controller_->sidebar().setHidden(true);
    }
}

} // namespace tarn::host

#include "host/tabs_host.h"

#include <algorithm>

#include "core/scheduler.h"
#include "host/split_view_host.h"
#include "ui/animation.h"
#include "ui/idiom.h"

namespace tarn::host {

namespace {
bool isPad() { return ui::currentIdiom() == ui::UserInterfaceIdiom::Pad; }
} // namespace

TabBarHostController::TabBarHostController() {
    sidebarObserver_ = NotificationCenter::defaultCenter().addObserver(
        kSplitSidebarWillShowNotification, Delivery::Immediate, [this](const Notification&) { tarnSplitSidebarWillShow(); });
}

std::vector<ui::View*> TabBarHostController::tarnTabChromeViews() {
    ui::View* content = nullptr;
    if (ui::ViewController* selected = selectedViewController(); selected && selected->isViewLoaded())
        content = &selected->view();
    std::vector<ui::View*> chrome;
    for (ui::View* sub : view().subviews())
        if (!content || (sub != content && !content->isDescendantOf(*sub))) chrome.push_back(sub);
    ui::View* bar = &tabBar();
    if (std::find(chrome.begin(), chrome.end(), bar) == chrome.end()) chrome.push_back(bar);
    return chrome;
}

void TabBarHostController::setChromeAlpha(double alpha) {
    for (ui::View* v : tarnTabChromeViews()) v->setAlpha(alpha);
}

void TabBarHostController::tarnSetTabBarHidden(bool hidden) {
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
        if (isTabBarHidden()) return;
        auto weak = ui::Responder::weak(this);
        ui::animate(kTabChromeFadeOut, 0, ui::AnimationOption::CurveEaseOut | ui::AnimationOption::BeginFromCurrentState,
                    fade(0), [weak, generation](bool) {
                        TabBarHostController* self = weak.get();
                        if (!self || self->hideGeneration_ != generation) return;
                        self->setTabBarHidden(true, false);
                        if (self->mode() == ui::TabBarMode::TabSidebar) {
                            self->wantsTabSidebar_ = true;
                            self->setMode(ui::TabBarMode::TabBar);
                        }
                        self->layoutIfNeeded();
                        self->setChromeAlpha(0);
                    });
        return;
    }
    if (isTabBarHidden()) {
        if (wantsTabSidebar_) {
            setMode(ui::TabBarMode::TabSidebar);
            sidebar().setDelegate(this);
            sidebar().setHidden(true);
        }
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
    ui::animate(kTabChromeFadeIn, 0, 0, fade(1));
}

void TabBarHostController::sidebarVisibilityWillChange(ui::TabBarController&, ui::TabSidebar& bar) {
    if (bar.isHidden()) return;
    bar.setHidden(true);
    layoutIfNeeded();
    auto weak = ui::Responder::weak(this);
    onMain([weak] {
        if (TabBarHostController* self = weak.get(); self && !self->sidebar().isHidden()) self->sidebar().setHidden(true);
    });
    if (!isTabBarHidden()) tarnSetTabBarHidden(true);
    NotificationCenter::defaultCenter().post(kToggleSplitSidebarNotification);
}

void TabBarHostController::tarnSplitSidebarWillShow() {
    if (!isPad()) return;
    if (!isViewLoaded() || !view().window()) return;
    if (isTabBarHidden()) return;
    setChromeAlpha(0); // at once, not faded
    tarnSetTabBarHidden(true);
}

void TabBarHostController::viewWillAppear(bool animated) {
    ui::TabBarController::viewWillAppear(animated);
    if (mode() == ui::TabBarMode::TabSidebar) {
        sidebar().setDelegate(this);
        sidebar().setHidden(true);
    }
}

TabsHostView::TabsHostView() : controller_(std::make_shared<TabBarHostController>()) {
    addSubview(controller_->view());
}

void TabsHostView::setTabBarHidden(bool hidden) {
    if (hidden == tabBarHidden_) return;
    tabBarHidden_ = hidden;
    if (isPad()) {
        controller_->tarnSetTabBarHidden(hidden);
        return;
    }
    const bool inWindow = controller_->isViewLoaded() && controller_->view().window();
    controller_->setTabBarHidden(hidden, inWindow && hiddenAnimation_);
}

void TabsHostView::setControllerMode(ui::TabBarMode mode) {
    controllerMode_ = mode;
    controller_->setTarnWantsTabSidebar(mode == ui::TabBarMode::TabSidebar);
    const bool trade = controller_->tarnWantsTabSidebar() && controller_->isTabBarHidden();
    controller_->setMode(trade ? ui::TabBarMode::TabBar : mode);
    if (controller_->mode() == ui::TabBarMode::TabSidebar) {
        controller_->sidebar().setDelegate(controller_.get());
        controller_->sidebar().setHidden(true);
    }
}

} // namespace tarn::host

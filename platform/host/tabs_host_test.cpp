/*
 * Runs TabBarHostController and TabsHostView on a virtual clock and checks what hiding and showing
 * the tab bar leaves behind: chrome alpha, bar mode, hide generation and the animations recorded.
 * Each test builds a Clock first, since it installs the main queue, the animation observer and the
 * toggle counter. The test then calls the controller or the host view, or posts a split sidebar
 * notification, and advances the time short of or past the 0.16 second fade to see what its
 * completion does. The idiom is shared by the whole process, so Clock's destructor sets it back to
 * Pad.
 */
#include "host/tabs_host.h"

#include <gtest/gtest.h>

#include "core/scheduler.h"
#include "host/split_view_host.h"
#include "ui/animation.h"
#include "ui/idiom.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::host;
using ui::TabBarMode;

namespace {
// A tab bar controller shown in a window, with two tabs and a chrome view of its own.
struct Tabs {
    std::shared_ptr<TabBarHostController> controller = std::make_shared<TabBarHostController>();
    ui::Window window;
    // Not owned: the controller's view holds it, so the pointer is good only while the controller
    // lives.
    ui::View* background = nullptr;

    // With inWindow false the controller has no window, and a hide then takes effect at once,
    // without a fade.
    explicit Tabs(bool inWindow = true) {
        controller->setViewControllers(
            {std::make_shared<ui::ViewController>(), std::make_shared<ui::ViewController>()});
        auto bg = std::make_unique<ui::View>();
        background = bg.get();
        controller->view().addSubview(std::move(bg));
        if (inWindow) {
            window.setRootViewController(controller);
            window.makeKeyAndVisible();
        }
    }
    ui::View& content() const { return controller->selectedViewController()->view(); }
    double chromeAlpha() const { return controller->tabBar().alpha(); }
};

// Members are built in order, so the clock exists before the main queue is bound to it and
// outlasts that binding. Declare a Clock before the controllers of a test, so that it also
// outlives them.
struct Clock {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    std::vector<ui::Animation> animations;
    int toggles = 0;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kToggleSplitSidebarNotification, Delivery::Immediate, [this](const Notification&) { ++toggles; });
    Clock() {
        ui::setAnimationObserver([this](const ui::Animation& a) { animations.push_back(a); });
    }
    ~Clock() {
        // The observer captures this, so it must be cleared before the animations vector goes.
        ui::setAnimationObserver({});
        ui::setCurrentIdiom(ui::UserInterfaceIdiom::Pad);
    }
};
} // namespace

TEST(TabBarHost, ChromeIsEverythingButTheSelectedContent) {
    Clock c;
    Tabs t;
    auto chrome = t.controller->tarnTabChromeViews();
    // The comparison includes the order: the tab bar comes first, then the other view.
    EXPECT_EQ(chrome, (std::vector<ui::View*>{&t.controller->tabBar(), t.background}));
    t.controller->tarnSetTabBarHidden(true);
    c.clock.advance(0.2);
    EXPECT_EQ(t.content().alpha(), 1);
    EXPECT_EQ(t.background->alpha(), 0);
}

TEST(TabBarHost, HideFadesTheChromeThenHidesTheBar) {
    Clock c;
    Tabs t;
    t.controller->tarnSetTabBarHidden(true);
    ASSERT_EQ(c.animations.size(), 1u);
    EXPECT_EQ(c.animations[0].duration, 0.16);
    EXPECT_EQ(c.animations[0].options, 0x20004u);
    // Alpha reads its end value as soon as the animation starts; only the completion waits for the
    // clock.
    EXPECT_EQ(t.chromeAlpha(), 0);
    // Until the fade completes the bar is still shown.
    EXPECT_FALSE(t.controller->isTabBarHidden());
    c.clock.advance(0.1);
    // A second hide within the fade: the first completion does nothing, the second hides.
    t.controller->tarnSetTabBarHidden(true);
    // Now at 0.17 s: the first fade was due at 0.16, the second, begun at 0.1, is due at 0.26.
    c.clock.advance(0.07);
    EXPECT_FALSE(t.controller->isTabBarHidden());
    c.clock.advance(0.1);
    EXPECT_TRUE(t.controller->isTabBarHidden());
}

TEST(TabBarHost, ShowBeforeTheFadeEndsKeepsTheBar) {
    Clock c;
    Tabs t;
    t.controller->tarnSetTabBarHidden(true);
    c.clock.advance(0.05);
    t.controller->tarnSetTabBarHidden(false);
    ASSERT_EQ(c.animations.size(), 2u);
    EXPECT_EQ(c.animations[1].duration, 0.22);
    // No delay here, against 0.12 after a completed hide: the bar was never hidden, so only the
    // chrome has to come back.
    EXPECT_EQ(c.animations[1].delay, 0);
    EXPECT_EQ(c.animations[1].options, 0u);
    EXPECT_EQ(t.chromeAlpha(), 1);
    // The interrupted hide comes due within this second and must leave the bar shown.
    c.clock.advance(1);
    EXPECT_FALSE(t.controller->isTabBarHidden());
    EXPECT_EQ(t.chromeAlpha(), 1);
}

TEST(TabBarHost, TheTabSidebarModeWaitsWhileTheBarIsHidden) {
    Clock c;
    Tabs t;
    t.controller->setMode(TabBarMode::TabSidebar);
    t.controller->tarnSetTabBarHidden(true);
    c.clock.advance(0.2);
    // The bar mode stands in while hidden; the wish for the sidebar is kept apart, so that showing
    // the bar can restore it.
    EXPECT_EQ(t.controller->mode(), TabBarMode::TabBar);
    EXPECT_TRUE(t.controller->tarnWantsTabSidebar());
    t.controller->tarnSetTabBarHidden(false);
    EXPECT_EQ(t.controller->mode(), TabBarMode::TabSidebar);
    // The mode is back but the tab sidebar itself stays hidden, with the controller as delegate to
    // hear of requests to open it.
    EXPECT_TRUE(t.controller->sidebar().isHidden());
    EXPECT_EQ(t.controller->sidebar().delegate(), t.controller.get());
    EXPECT_FALSE(t.controller->isTabBarHidden());
    ASSERT_EQ(c.animations.size(), 2u);
    EXPECT_EQ(c.animations[1].duration, 0.22);
    EXPECT_EQ(c.animations[1].delay, 0.12);
    EXPECT_EQ(c.animations[1].options, 0x10004u);
    EXPECT_EQ(t.chromeAlpha(), 1);
}

TEST(TabBarHost, OutsideAWindowTheChangeIsImmediateAndCancelsNothing) {
    Clock c;
    Tabs shown;
    shown.controller->tarnSetTabBarHidden(true);
    Tabs off(false);
    // Taken after the first controller's hide began and before the other's, so a change would show
    // that one reached into the other.
    const auto generation = shown.controller->tabBarHideGeneration();
    off.controller->tarnSetTabBarHidden(true);
    EXPECT_TRUE(off.controller->isTabBarHidden());
    // Still 0: an immediate hide has no later completion to guard, so it takes no generation.
    EXPECT_EQ(off.controller->tabBarHideGeneration(), 0u);
    EXPECT_EQ(shown.controller->tabBarHideGeneration(), generation);
    c.clock.advance(0.2);
    EXPECT_TRUE(shown.controller->isTabBarHidden());
}

// One tab bar's hide or show must not cancel another's fade: that would
// leave a bar faded out but not hidden, still taking clicks.
TEST(TabBarHost, EachControllerKeepsItsOwnHideGeneration) {
    Clock c;
    Tabs a, b;
    a.controller->tarnSetTabBarHidden(true);
    c.clock.advance(0.05);
    b.controller->tarnSetTabBarHidden(true);
    b.controller->tarnSetTabBarHidden(false);
    // At 0.25 s the first controller's fade is over; the other's hide and show both fell inside
    // it.
    c.clock.advance(0.2);
    EXPECT_TRUE(a.controller->isTabBarHidden());
    EXPECT_EQ(a.chromeAlpha(), 0);
    EXPECT_FALSE(b.controller->isTabBarHidden());
    EXPECT_EQ(b.chromeAlpha(), 1);
}

TEST(TabBarHost, SplitSidebarOpeningHidesTheChromeAtOnceOnTheTabletLayout) {
    Clock c;
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Mac);
    Tabs t;
    NotificationCenter::defaultCenter().post(kSplitSidebarWillShowNotification);
    EXPECT_EQ(t.chromeAlpha(), 1);
    EXPECT_TRUE(c.animations.empty());
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Pad);
    // Without a window this controller must ignore the notification, while the one in a window
    // reacts to the same post.
    Tabs off(false);
    NotificationCenter::defaultCenter().post(kSplitSidebarWillShowNotification);
    EXPECT_FALSE(off.controller->isTabBarHidden());
    EXPECT_EQ(off.chromeAlpha(), 1);
    EXPECT_EQ(t.chromeAlpha(), 0);
    c.clock.advance(0.2);
    EXPECT_TRUE(t.controller->isTabBarHidden());
    // Already hidden: nothing more.
    c.animations.clear();
    NotificationCenter::defaultCenter().post(kSplitSidebarWillShowNotification);
    EXPECT_TRUE(c.animations.empty());
}

TEST(TabBarHost, TheTabSidebarIsRefusedAndTheSplitSidebarOpensInstead) {
    Clock c;
    SplitViewHostController split;
    // Starts with the split sidebar closed, so that the toggle below opens it.
    split.changeDisplayMode(ui::SplitDisplayMode::SecondaryOnly);
    Tabs t;
    t.controller->setMode(TabBarMode::TabSidebar);
    t.controller->viewWillAppear(false);
    EXPECT_TRUE(t.controller->sidebar().isHidden());
    // The user asks for the tab sidebar.
    t.controller->sidebar().setHidden(false);
    // All of this happens inside setHidden: by its return the tab sidebar is hidden again and the
    // split view has been toggled.
    EXPECT_TRUE(t.controller->sidebar().isHidden());
    EXPECT_EQ(c.toggles, 1);
    EXPECT_EQ(split.displayMode(), ui::SplitDisplayMode::OneBesideSecondary);
    // The split sidebar's opening started a second hide; the first one's completion does nothing.
    EXPECT_EQ(t.controller->tabBarHideGeneration(), 2u);
    EXPECT_EQ(t.chromeAlpha(), 0);
    c.clock.advance(0.2);
    EXPECT_TRUE(t.controller->isTabBarHidden());
    EXPECT_EQ(t.controller->mode(), TabBarMode::TabBar);
    EXPECT_TRUE(t.controller->tarnWantsTabSidebar());
    // Closing the split sidebar brings nothing back by itself.
    NotificationCenter::defaultCenter().post(kToggleSplitSidebarNotification);
    c.clock.advance(1);
    EXPECT_TRUE(t.controller->isTabBarHidden());
}

TEST(TabsHostView, PropsGoThroughTheControllerOnTheTabletLayout) {
    Clock c;
    // Declared before the window, which takes it by reference, so the window is destroyed first.
    TabsHostView host;
    ui::Window window;
    window.addSubview(host);
    window.makeKeyAndVisible();
    TabBarHostController& controller = host.controller();
    controller.setViewControllers({std::make_shared<ui::ViewController>()});
    host.setTabBarHidden(true);
    ASSERT_EQ(c.animations.size(), 1u);
    EXPECT_EQ(c.animations[0].duration, 0.16);
    c.clock.advance(0.2);
    EXPECT_TRUE(controller.isTabBarHidden());
    // Tab sidebar asked for while hidden: the bar mode stays until the bar shows.
    host.setControllerMode(TabBarMode::TabSidebar);
    EXPECT_EQ(controller.mode(), TabBarMode::TabBar);
    EXPECT_TRUE(controller.tarnWantsTabSidebar());
    host.setTabBarHiddenAnimation(false); // no effect on the tablet layout
    host.setTabBarHidden(false);
    EXPECT_EQ(controller.mode(), TabBarMode::TabSidebar);
    // The 0.12 delay shows that the bar faded in although the animation was just switched off.
    EXPECT_EQ(c.animations.back().delay, 0.12);
    host.setControllerMode(TabBarMode::Automatic);
    EXPECT_FALSE(controller.tarnWantsTabSidebar());
    EXPECT_EQ(controller.mode(), TabBarMode::Automatic);

    // Elsewhere the platform hides the bar itself.
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Mac);
    c.animations.clear();
    host.setTabBarHidden(true);
    // Checked without advancing the clock, so the change has to be immediate. The animation
    // setting is still false from above.
    EXPECT_TRUE(controller.isTabBarHidden());
    EXPECT_TRUE(c.animations.empty());
}

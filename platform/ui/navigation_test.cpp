#include <gtest/gtest.h>

#include "core/notification_center.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace tarn::ui {
namespace {

// Which item the title bar shows: the first dressed one among the navigation
// controllers shown in the window, their top controllers' items, and every
// change to an item is posted.
TEST(NavigationItems, TheTitleBarShowsTheFirstDressedItemShownInTheWindow) {
    Window window;
    auto first = std::make_shared<ViewController>();
    auto second = std::make_shared<ViewController>();
    auto tabs = std::make_shared<TabBarController>();
    auto navA = std::make_shared<NavigationController>(first);
    auto navB = std::make_shared<NavigationController>(second);
    tabs->setViewControllers({navA, navB});
    window.setRootViewController(tabs);
    EXPECT_EQ(navigationItemShownIn(window), nullptr) << "no item is dressed";

    int posted = 0;
    const ObserverToken observer = NotificationCenter::defaultCenter().addObserver(
        kNavigationItemDidChangeNotification, Delivery::Immediate, [&](const Notification&) { ++posted; });
    // Only the shown tab's item counts.
    second->navigationItem().setDocumentProperties(DocumentProperties{"Druhý", {}});
    EXPECT_EQ(navigationItemShownIn(window), nullptr);
    tabs->setSelectedIndex(1);
    EXPECT_EQ(navigationItemShownIn(window), second.get());
    first->navigationItem().setTitleMenuProvider([](const std::vector<MenuElementPtr>&) { return nullptr; });
    EXPECT_EQ(navigationItemShownIn(window), second.get());
    tabs->setSelectedIndex(0);
    EXPECT_EQ(navigationItemShownIn(window), first.get());
    // A hidden navigation controller shows nothing.
    navA->view().setViewHidden(true);
    EXPECT_EQ(navigationItemShownIn(window), nullptr);
    navA->view().setViewHidden(false);
    first->navigationItem().setStyle(NavigationItemStyle::Editor);
    first->navigationItem().setStyle(NavigationItemStyle::Editor); // no change, not posted
    first->navigationItem().setTitleMenuProvider(nullptr);
    EXPECT_EQ(navigationItemShownIn(window), nullptr) << "a style alone is nothing to show";
    EXPECT_EQ(posted, 4);

    // A navigation controller that a view holds, not a parent controller (the host's split view).
    auto screen = std::make_shared<ViewController>();
    auto held = std::make_shared<NavigationController>(screen);
    auto plain = std::make_shared<ViewController>();
    plain->view().addSubview(held->view());
    window.setRootViewController(plain);
    screen->navigationItem().setDocumentProperties(DocumentProperties{"Držený", {}});
    EXPECT_EQ(navigationItemShownIn(window), screen.get());
}

} // namespace
} // namespace tarn::ui

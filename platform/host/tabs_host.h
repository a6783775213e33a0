#pragma once
// The navigation package's tabs for JavaScript: a tab bar controller hosted
// by the tabs host view. The controller keeps its own tab sidebar hidden and
// hands the request to the split view's sidebar ("TarnToggleSplitSidebar");
// when that sidebar opens ("TarnSplitSidebarWillShow") the tab bar and its
// chrome fade away. Hiding and showing the tab bar goes through
// tarnSetTabBarHidden, which fades the chrome and trades the tab sidebar
// mode for the tab bar mode while the bar is hidden.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/notification_center.h"
#include "host/native_ui_view.h"
#include "ui/qt_view.h"
#include "ui/tab_bar_controller.h"

namespace tarn::host {

inline constexpr double kTabChromeFadeOut = 0.16;
inline constexpr double kTabChromeFadeIn = 0.22;
inline constexpr double kTabChromeFadeInDelay = 0.12;

class ScreenViewController;

// The tab bar shown: one tab per title; a click selects the tab and is reported.
class TitledTabBar : public ui::TabBar, public ui::QtViewWidget {
public:
    void setTitles(const std::vector<std::string>& titles);
    void setCurrent(std::size_t index);
    std::function<void(std::size_t index)> onSelect;

protected:
    QWidget* createWidget() override;

private:
    std::vector<std::string> titles_;
    std::size_t current_ = 0;
};

class TabBarHostController : public ui::TabBarController, public ui::TabSidebarDelegate {
public:
    TabBarHostController();
    TitledTabBar& titledTabBar() { return static_cast<TitledTabBar&>(tabBar()); }

    bool tarnWantsTabSidebar() const { return wantsTabSidebar_; }
    void setTarnWantsTabSidebar(bool on) { wantsTabSidebar_ = on; }

    // The views that fade: never the selected tab's content.
    std::vector<ui::View*> tarnTabChromeViews();
    void tarnSetTabBarHidden(bool hidden);
    void tarnSplitSidebarWillShow();

    void viewWillAppear(bool animated) override;
    void sidebarVisibilityWillChange(ui::TabBarController& controller, ui::TabSidebar& sidebar) override;

    // Which hide is the latest of this controller; a hide's completion acts
    // only while it still is.
    std::uint64_t tabBarHideGeneration() const { return hideGeneration_; }

protected:
    std::unique_ptr<ui::TabBar> makeTabBar() override { return std::make_unique<TitledTabBar>(); }

private:
    void refuseTabSidebar();
    void setChromeAlpha(double alpha);

    bool wantsTabSidebar_ = false;
    std::uint64_t hideGeneration_ = 0;
    ObserverToken sidebarObserver_;
};

// The tabs host view: JavaScript's children are the tabs, in order.
class TabsHostView : public NativeUIView {
public:
    TabsHostView();
    ~TabsHostView() override;
    TabBarHostController& controller() const { return *controller_; }
    static void declare(ViewBuilder<TabsHostView>& v);

    void setTabBarHidden(bool hidden);
    void setTabBarHiddenAnimation(bool animated) { hiddenAnimation_ = animated; }
    void setControllerMode(ui::TabBarMode mode);
    void setSelectedIndex(std::size_t index);
    void setTabTitles(std::vector<std::string> titles);

protected:
    Expected<void, ModuleError> insertChildView(NativeUIView& child, std::size_t index) override;
    void removeChildView(NativeUIView& child) override;

public:
private:
    void rebuildTabs();

    std::shared_ptr<TabBarHostController> controller_;
    std::vector<std::shared_ptr<ScreenViewController>> tabs_;
    std::size_t selectedIndex_ = 0;
    bool tabBarHidden_ = false;
    bool hiddenAnimation_ = true;
    ui::TabBarMode controllerMode_ = ui::TabBarMode::Automatic;
};

} // namespace tarn::host

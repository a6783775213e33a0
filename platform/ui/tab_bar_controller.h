#pragma once
// A tab bar controller: the selected tab's content with a tab bar, or, in
// the tab sidebar mode, a sidebar listing the tabs.
#include <memory>
#include <vector>

#include "ui/view_controller.h"

namespace tarn::ui {

enum class TabBarMode { Automatic = 0, TabBar = 1, TabSidebar = 2 };

class TabBarController;
class TabSidebar;

class TabSidebarDelegate {
public:
    virtual ~TabSidebarDelegate() = default;
    // The sidebar already reports the visibility it is going to.
    virtual void sidebarVisibilityWillChange(TabBarController& controller, TabSidebar& sidebar) = 0;
};

class TabSidebar {
public:
    explicit TabSidebar(TabBarController& owner) : owner_(owner) {}
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    TabSidebarDelegate* delegate() const { return delegate_; }
    void setDelegate(TabSidebarDelegate* d) { delegate_ = d; }

private:
    TabBarController& owner_;
    bool hidden_ = true;
    TabSidebarDelegate* delegate_ = nullptr; // not owned
};

class TabBar : public View {};

class TabBarController : public ViewController {
public:
    TabBarController();

    TabBar& tabBar();
    bool isTabBarHidden() const { return tabBarHidden_; }
    void setTabBarHidden(bool hidden, bool animated);

    TabBarMode mode() const { return mode_; }
    void setMode(TabBarMode mode) { mode_ = mode; }
    TabSidebar& sidebar() { return sidebar_; }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return tabs_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> tabs);
    ViewController* selectedViewController() const;
    std::size_t selectedIndex() const { return selected_; }
    void setSelectedIndex(std::size_t index);

    void layoutIfNeeded() { ++layoutPasses_; }
    int layoutPasses() const { return layoutPasses_; }

protected:
    std::unique_ptr<View> loadView() override;
    // The bar the view is built with; by default a plain one.
    virtual std::unique_ptr<TabBar> makeTabBar() { return nullptr; }

private:
    void showSelected();

    TabBar* tabBar_ = nullptr;
    bool tabBarHidden_ = false;
    TabBarMode mode_ = TabBarMode::Automatic;
    TabSidebar sidebar_{*this};
    std::vector<std::shared_ptr<ViewController>> tabs_;
    std::size_t selected_ = 0;
    int layoutPasses_ = 0;
};

} // namespace tarn::ui

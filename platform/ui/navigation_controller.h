#pragma once
// A navigation controller: a stack of view controllers under a navigation bar.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/view_controller.h"

namespace tarn::ui {

struct BarAppearance {
    bool transparentBackground = false;
    bool operator==(const BarAppearance&) const = default;
};

class NavigationBar : public View {
public:
    std::optional<BarAppearance> standardAppearance, scrollEdgeAppearance, compactAppearance;
};

class NavigationController : public ViewController {
public:
    using BarFactory = std::function<std::unique_ptr<NavigationBar>()>;
    // With the plain navigation bar, or one made by `barFactory`.
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr, BarFactory barFactory = {});

    NavigationBar& navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs);

protected:
    std::unique_ptr<View> loadView() override;

private:
    BarFactory barFactory_;
    NavigationBar* bar_ = nullptr;
    bool barHidden_ = false;
    std::vector<std::shared_ptr<ViewController>> stack_;
};

class Window;

// The controller whose navigation item the window's title bar shows: the top
// controller of the first navigation controller whose view is shown in
// `window` (its view tree depth first, subviews in order, hidden ones left
// out) whose item has a title menu or document properties; none when none has.
ViewController* navigationItemShownIn(Window& window);

} // namespace tarn::ui

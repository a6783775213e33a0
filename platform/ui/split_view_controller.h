#pragma once
// A split view: a primary column (the sidebar) beside the secondary content.
// The platform changes its display mode (on request or on its own) and
// collapses it into one column when space is short; subclasses hear both.
#include <memory>
#include <vector>

#include "ui/view_controller.h"

namespace tarn::ui {

enum class SplitDisplayMode { Automatic = 0, SecondaryOnly = 1, OneBesideSecondary = 2, OneOverSecondary = 3 };

class SplitViewController : public ViewController {
public:
    SplitDisplayMode displayMode() const { return displayMode_; }
    SplitDisplayMode preferredDisplayMode() const { return preferred_; }
    // The display mode follows the preference.
    void setPreferredDisplayMode(SplitDisplayMode mode);
    // A change the platform makes itself (the user dragging the sidebar, the window size).
    void changeDisplayMode(SplitDisplayMode mode);

    bool isCollapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return columns_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs);

    // The sidebar's width beside or over the content.
    static constexpr double kPrimaryColumnWidth = 280;

    // Lays the columns out now (inside an animation: at its end values).
    void layoutIfNeeded() { ++layoutPasses_; }
    int layoutPasses() const { return layoutPasses_; }

protected:
    // Called before the display mode changes, also when it would stay the same.
    virtual void willChangeToDisplayMode(SplitDisplayMode mode) { (void)mode; }
    virtual void didCollapse() {}
    virtual void didExpand() {}

private:
    // The columns' styles for the display mode: a row, the sidebar first.
    void layoutColumns();

    SplitDisplayMode displayMode_ = SplitDisplayMode::SecondaryOnly;
    SplitDisplayMode preferred_ = SplitDisplayMode::Automatic;
    bool collapsed_ = false;
    int layoutPasses_ = 0;
    std::vector<std::shared_ptr<ViewController>> columns_;
};

} // namespace tarn::ui

#pragma once
// The navigation package's split view for JavaScript: a split-view host
// controller whose columns are the JavaScript screens, each wrapped in a
// split navigation controller. Only the first of several columns shows a
// navigation bar, transparent and letting clicks through except on its
// buttons. The sidebar opens and closes on "TarnToggleSplitSidebar" and
// announces its opening with "TarnSplitSidebarWillShow".
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "core/notification_center.h"
#include "host/module_definition.h"
#include "host/native_ui_view.h"
#include "ui/navigation_controller.h"
#include "ui/split_view_controller.h"

namespace tarn::host {

inline constexpr const char* kToggleSplitSidebarNotification = "TarnToggleSplitSidebar";
inline constexpr const char* kSplitSidebarWillShowNotification = "TarnSplitSidebarWillShow";

class TarnPassthroughNavigationBar : public ui::NavigationBar {
public:
    // None on the bar's own empty space, title or background: what lies below takes the click.
    ui::View* hitTest(ui::Point point) override;
};

class SplitNavigationController : public ui::NavigationController {
public:
    // A column's controller: with the pass-through bar.
    explicit SplitNavigationController(std::shared_ptr<ui::ViewController> root);
    // The inspector's: the plain bar.
    static std::shared_ptr<SplitNavigationController> plain(std::shared_ptr<ui::ViewController> root);

    bool tarnShowsNavigationBar() const { return showsBar_; }
    void setTarnShowsNavigationBar(bool on);
    void tarnApplyNavigationBar();

    void viewWillAppear(bool animated) override;

protected:
    void viewDidLoad() override;

private:
    struct Plain {};
    SplitNavigationController(std::shared_ptr<ui::ViewController> root, Plain);
    bool showsBar_ = false;
};

class SplitViewHostController : public ui::SplitViewController {
public:
    using EventSink = std::function<void(const std::string& event, const Json& payload)>;
    SplitViewHostController();

    // The package's events to JavaScript ("onDisplayModeWillChange", "onCollapse", "onExpand").
    void setEventSink(EventSink sink) { sink_ = std::move(sink); }

    // Rebuilds the columns around the screens; the inspector goes last.
    void setColumnScreens(std::vector<std::shared_ptr<ui::ViewController>> screens,
                          std::shared_ptr<ui::ViewController> inspector = nullptr);

    void tarnToggleSidebar();
    void tarnReapplyNavigationBars();
    void tarnSidebarWillChangeOpening(bool opening);

protected:
    void willChangeToDisplayMode(ui::SplitDisplayMode mode) override;
    void didCollapse() override;
    void didExpand() override;

private:
    void send(const std::string& event, const Json& payload) const;

    EventSink sink_;
    ObserverToken toggleObserver_;
};

const char* displayModeName(ui::SplitDisplayMode mode);

class ScreenViewController;

// The split view for JavaScript: its children are the columns, in order;
// with `inspector` the last of several is the inspector column.
class SplitViewHostView : public NativeUIView {
public:
    SplitViewHostView();
    ~SplitViewHostView() override;
    SplitViewHostController& controller() const { return *controller_; }
    static void declare(ViewBuilder<SplitViewHostView>& v);

    void setInspector(bool on);

protected:
    Expected<void, ModuleError> insertChildView(NativeUIView& child, std::size_t index) override;
    void removeChildView(NativeUIView& child) override;

public:
private:
    void rebuildColumns();

    std::shared_ptr<SplitViewHostController> controller_;
    std::vector<std::shared_ptr<ScreenViewController>> columns_;
    bool inspector_ = false;
};

// The navigation package's module ("Navigation"): the views "TabsHost" and "SplitView".
class NavigationPackageModule : public NativeModule {
public:
    ModuleDefinition definition() override;
};

} // namespace tarn::host

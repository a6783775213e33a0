#include "host/split_view_host.h"

#include "ui/animation.h"
#include "ui/idiom.h"

namespace tarn::host {

namespace {
constexpr double kToggleDuration = 0.45;

bool isControl(const ui::View& v) {
    if (dynamic_cast<const ui::Control*>(&v)) return true;
    const std::string name = v.className();
    return name.find("Button") != std::string::npos || name.find("BarItem") != std::string::npos;
}
} // namespace

const char* displayModeName(ui::SplitDisplayMode mode) {
    switch (mode) {
    case ui::SplitDisplayMode::Automatic: return "automatic";
    case ui::SplitDisplayMode::SecondaryOnly: return "secondaryOnly";
    case ui::SplitDisplayMode::OneBesideSecondary: return "oneBesideSecondary";
    case ui::SplitDisplayMode::OneOverSecondary: return "oneOverSecondary";
    }
    return "";
}

ui::View* TarnPassthroughNavigationBar::hitTest(ui::Point point) {
    ui::View* hit = ui::NavigationBar::hitTest(point);
    if (!hit || hit == this) return nullptr;
    for (ui::View* v = hit; v && v != this; v = v->superview())
        if (isControl(*v)) return hit;
    return nullptr;
}

SplitNavigationController::SplitNavigationController(std::shared_ptr<ui::ViewController> root)
    : ui::NavigationController(std::move(root), [] { return std::make_unique<TarnPassthroughNavigationBar>(); }) {}

SplitNavigationController::SplitNavigationController(std::shared_ptr<ui::ViewController> root, Plain)
    : ui::NavigationController(std::move(root)) {}

std::shared_ptr<SplitNavigationController> SplitNavigationController::plain(std::shared_ptr<ui::ViewController> root) {
    return std::shared_ptr<SplitNavigationController>(new SplitNavigationController(std::move(root), Plain{}));
}

void SplitNavigationController::setTarnShowsNavigationBar(bool on) {
    showsBar_ = on;
    if (isViewLoaded()) tarnApplyNavigationBar();
}

void SplitNavigationController::tarnApplyNavigationBar() {
    auto* split = dynamic_cast<ui::SplitViewController*>(parent());
    const bool collapsedOffPad = split && split->isCollapsed() && ui::currentIdiom() != ui::UserInterfaceIdiom::Pad;
    setNavigationBarHidden(!showsBar_ || collapsedOffPad, false);
    if (!showsBar_) return;
    ui::NavigationBar& bar = navigationBar();
    const ui::BarAppearance clear{true};
    bar.standardAppearance = clear;
    bar.scrollEdgeAppearance = clear;
    bar.compactAppearance = clear;
}

void SplitNavigationController::viewDidLoad() {
    ui::NavigationController::viewDidLoad();
    tarnApplyNavigationBar();
}

void SplitNavigationController::viewWillAppear(bool animated) {
    ui::NavigationController::viewWillAppear(animated);
    tarnApplyNavigationBar();
}

SplitViewHostController::SplitViewHostController() {
    // The observer goes with the controller.
    toggleObserver_ = NotificationCenter::defaultCenter().addObserver(
        kToggleSplitSidebarNotification, Delivery::Immediate, [this](const Notification&) { tarnToggleSidebar(); });
}

void SplitViewHostController::send(const std::string& event, const Json& payload) const {
    if (sink_) sink_(event, payload);
}

void SplitViewHostController::setColumnScreens(std::vector<std::shared_ptr<ui::ViewController>> screens,
                                               std::shared_ptr<ui::ViewController> inspector) {
    std::vector<std::shared_ptr<ui::ViewController>> columns;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        auto nav = std::make_shared<SplitNavigationController>(screens[i]);
        nav->setTarnShowsNavigationBar(i == 0 && screens.size() >= 2);
        columns.push_back(std::move(nav));
    }
    if (inspector) columns.push_back(SplitNavigationController::plain(std::move(inspector)));
    setViewControllers(std::move(columns));
}

void SplitViewHostController::tarnToggleSidebar() {
    if (isCollapsed()) return;
    const auto target = displayMode() == ui::SplitDisplayMode::SecondaryOnly ? ui::SplitDisplayMode::OneBesideSecondary
                                                                             : ui::SplitDisplayMode::SecondaryOnly;
    ui::animateSpring(kToggleDuration, 0, 1.0, 0,
                      ui::AnimationOption::AllowUserInteraction | ui::AnimationOption::BeginFromCurrentState,
                      [this, target] {
                          setPreferredDisplayMode(target);
                          layoutIfNeeded();
                      });
}

void SplitViewHostController::tarnReapplyNavigationBars() {
    for (const auto& vc : viewControllers())
        if (auto* nav = dynamic_cast<SplitNavigationController*>(vc.get())) nav->tarnApplyNavigationBar();
}

void SplitViewHostController::tarnSidebarWillChangeOpening(bool opening) {
    if (opening) NotificationCenter::defaultCenter().post(kSplitSidebarWillShowNotification);
}

void SplitViewHostController::willChangeToDisplayMode(ui::SplitDisplayMode mode) {
    if (mode == displayMode()) return;
    send("onDisplayModeWillChange", Json{{"from", displayModeName(displayMode())}, {"to", displayModeName(mode)}});
    tarnSidebarWillChangeOpening(mode != ui::SplitDisplayMode::SecondaryOnly);
}

void SplitViewHostController::didCollapse() {
    tarnReapplyNavigationBars();
    send("onCollapse", Json::object());
}

void SplitViewHostController::didExpand() {
    tarnReapplyNavigationBars();
    send("onExpand", Json::object());
}

} // namespace tarn::host

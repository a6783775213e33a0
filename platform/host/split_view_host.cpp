/*
 * Shows JavaScript views as the columns of a native split view. A child inserted into the host
 * view is wrapped in a screen controller, and a change of children or of the inspector flag hands
 * the whole screen list to the split controller, which wraps each screen in a new navigation
 * controller. Display-mode changes and collapses travel the other way, through an event sink, to
 * JavaScript. Two notifications tie the sidebar to other parts of the app: one asks for a toggle,
 * the other announces an opening.
 */
#include "host/split_view_host.h"

#include <optional>

#include "core/json_fields.h"
#include "core/logger.h"
#include "host/screen_view_controller.h"
#include "host/tabs_host.h"
#include "ui/animation.h"
#include "ui/idiom.h"

namespace tarn::host {

namespace {
constexpr double kToggleDuration = 0.45;

// A bar item may be a plain view that is no Control, so the class name is searched as well: a view
// class named BarItemView counts.
bool isControl(const ui::View& v) {
    if (dynamic_cast<const ui::Control*>(&v)) return true;
    const std::string name = v.className();
    return name.find("Button") != std::string::npos || name.find("BarItem") != std::string::npos;
}
} // namespace

namespace {
// Inverts displayModeName by trying each listed mode, so both directions share one spelling. A
// mode added to the enum has to be added to this list too, or its name is reported as unknown. The
// match is exact, case included.
std::optional<ui::SplitDisplayMode> displayModeNamed(const std::string& name) {
    for (auto m : {ui::SplitDisplayMode::Automatic, ui::SplitDisplayMode::SecondaryOnly,
                   ui::SplitDisplayMode::OneBesideSecondary, ui::SplitDisplayMode::OneOverSecondary})
        if (name == displayModeName(m)) return m;
    return std::nullopt;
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

// Climbs from the view that was hit towards the bar and keeps the hit if a view on the way is a
// control. A label inside a bar item is returned itself, not the item; a title with no control
// above it gives nullptr.
ui::View* TarnPassthroughNavigationBar::hitTest(ui::Point point) {
    ui::View* hit = ui::NavigationBar::hitTest(point);
    if (!hit || hit == this) return nullptr;
    for (ui::View* v = hit; v && v != this; v = v->superview())
        if (isControl(*v)) return hit;
    return nullptr;
}

SplitNavigationController::SplitNavigationController(std::shared_ptr<ui::ViewController> root)
    : ui::NavigationController(std::move(root), [] { return std::make_unique<TarnPassthroughNavigationBar>(); }) {}

// The Plain tag just selects this overload, which leaves the type of the bar to the base class.
SplitNavigationController::SplitNavigationController(std::shared_ptr<ui::ViewController> root, Plain)
    : ui::NavigationController(std::move(root)) {}

std::shared_ptr<SplitNavigationController> SplitNavigationController::plain(std::shared_ptr<ui::ViewController> root) {
    // make_shared cannot reach the private constructor, hence the direct new.
    return std::shared_ptr<SplitNavigationController>(new SplitNavigationController(std::move(root), Plain{}));
}

// Before the view is loaded the flag is merely stored; viewDidLoad applies it later.
void SplitNavigationController::setTarnShowsNavigationBar(bool on) {
    showsBar_ = on;
    if (isViewLoaded()) tarnApplyNavigationBar();
}

// The result depends on the flag, the parent and its collapse state. The last two can change after
// loading, so this runs again on each appearance and after a collapse or expansion. Without a
// split view as parent the flag decides alone.
void SplitNavigationController::tarnApplyNavigationBar() {
    auto* split = dynamic_cast<ui::SplitViewController*>(parent());
    // With the flag on, a collapsed split view hides the bar on the Mac idiom but keeps it on the
    // Pad.
    const bool collapsedOffPad = split && split->isCollapsed() && ui::currentIdiom() != ui::UserInterfaceIdiom::Pad;
    setNavigationBarHidden(!showsBar_ || collapsedOffPad, false);
    // A bar hidden just by the collapse still gets its clear appearance below, ready for the
    // expansion.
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

// Immediate delivery runs the toggle inside the post() call, so the preferred mode is already set
// when the poster goes on.
SplitViewHostController::SplitViewHostController() {
    // The observer goes with the controller.
    toggleObserver_ = NotificationCenter::defaultCenter().addObserver(
        kToggleSplitSidebarNotification, Delivery::Immediate, [this](const Notification&) { tarnToggleSidebar(); });
}

// Without a sink the event is dropped; the host view's destructor relies on this when it sets an
// empty one.
void SplitViewHostController::send(const std::string& event, const Json& payload) const {
    if (sink_) sink_(event, payload);
}

void SplitViewHostController::setColumnScreens(std::vector<std::shared_ptr<ui::ViewController>> screens,
                                               std::shared_ptr<ui::ViewController> inspector) {
    std::vector<std::shared_ptr<ui::ViewController>> columns;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        auto nav = std::make_shared<SplitNavigationController>(screens[i]);
        // The count leaves the inspector out: three screens give the first one a bar, while one
        // screen plus an inspector shows none.
        nav->setTarnShowsNavigationBar(i == 0 && screens.size() >= 2);
        columns.push_back(std::move(nav));
    }
    if (inspector) columns.push_back(SplitNavigationController::plain(std::move(inspector)));
    setViewControllers(std::move(columns));
}

// Every mode except SecondaryOnly counts as open, so Automatic and OneOverSecondary close as well.
void SplitViewHostController::tarnToggleSidebar() {
    if (isCollapsed()) return;
    const auto target = displayMode() == ui::SplitDisplayMode::SecondaryOnly ? ui::SplitDisplayMode::OneBesideSecondary
                                                                             : ui::SplitDisplayMode::SecondaryOnly;
    ui::animateSpring(kToggleDuration, 0, 1.0, 0,
                      ui::AnimationOption::AllowUserInteraction | ui::AnimationOption::BeginFromCurrentState,
                      [this, target] {
                          setPreferredDisplayMode(target);
                          // Layout has to run inside the block for the new column frames to be
                          // part of the animation.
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

// displayMode() still answers the old mode here, which the no-change test and the "from" field
// need. A change between two open modes, such as Automatic to OneBesideSecondary, posts the
// opening notification too.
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

SplitViewHostView::SplitViewHostView() : controller_(std::make_shared<SplitViewHostController>()) {
    controller_->view().setLayoutStyle(ui::FlexStyle::fill());
    addSubview(controller_->view());
    setFillsWhenUnsized(true); // its columns have no size of their own
    // The controller is shared and could outlive the view, so the sink holds the view weakly.
    controller_->setEventSink([weak = ui::Responder::weak(this)](const std::string& event, const Json& payload) {
        if (SplitViewHostView* self = weak.get()) self->dispatch(event, payload);
    });
}

SplitViewHostView::~SplitViewHostView() {
    // The sink goes first, so that nothing the teardown sets off is dispatched on a view being
    // destroyed. The loop below walks a copy of each subview list because removing a view changes
    // the original.
    controller_->setEventSink({});
    // The columns' JavaScript views belong to the host, not to the screens.
    for (auto& c : columns_)
        for (ui::View* v : std::vector<ui::View*>(c->view().subviews())) v->removeFromSuperview();
}

void SplitViewHostView::declare(ViewBuilder<SplitViewHostView>& v) {
    v.events({"onDisplayModeWillChange", "onCollapse", "onExpand"})
        .prop("preferredDisplayMode", ArgType::String,
              [](SplitViewHostView& view, const Json& j) {
                  const std::string name = j.get<std::string>();
                  // An unknown name is logged and leaves the display mode as it was.
                  if (auto m = displayModeNamed(name))
                      view.controller().setPreferredDisplayMode(*m);
                  else
                      Logger("cz.tarn.app", "host")
                          .error("SplitView: neznámý režim ", name,
                                 " (automatic, secondaryOnly, oneBesideSecondary, oneOverSecondary)");
              })
        .prop("inspector", ArgType::Bool,
              [](SplitViewHostView& view, const Json& j) { view.setInspector(j.get<bool>()); });
}

void SplitViewHostView::setInspector(bool on) {
    // A rebuild replaces all navigation controllers, so an unchanged flag must not cause one.
    if (on == inspector_) return;
    inspector_ = on;
    rebuildColumns();
}

Expected<void, ModuleError> SplitViewHostView::insertChildView(NativeUIView& child, std::size_t index) {
    // Makes inserting a child that is already a column a move. The index then counts without it:
    // moving the first of three to index 2 puts it last.
    removeChildView(child);
    auto screen = std::make_shared<ScreenViewController>();
    child.setFillsContainer(true);
    screen->view().addSubview(child);
    // An index past the end appends; inserting beyond end() would be undefined behaviour.
    index = std::min(index, columns_.size());
    columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(index), std::move(screen));
    rebuildColumns();
    return {};
}

// Finds the column through the child's superview, so the child must still be attached to its
// screen. A child of no column changes nothing.
void SplitViewHostView::removeChildView(NativeUIView& child) {
    for (auto it = columns_.begin(); it != columns_.end(); ++it) {
        if (child.superview() != &(*it)->view()) continue;
        child.removeFromSuperview();
        columns_.erase(it);
        rebuildColumns();
        // erase() has invalidated the iterator, so the loop cannot go on.
        return;
    }
}

// columns_ keeps every child in order, the inspector included, and the split is made on a copy.
// Three children with the flag on give two screens and an inspector; a single child stays an
// ordinary column.
void SplitViewHostView::rebuildColumns() {
    std::vector<std::shared_ptr<ui::ViewController>> screens(columns_.begin(), columns_.end());
    std::shared_ptr<ui::ViewController> inspector;
    if (inspector_ && screens.size() >= 2) {
        inspector = screens.back();
        screens.pop_back();
    }
    controller_->setColumnScreens(std::move(screens), std::move(inspector));
}

ModuleDefinition NavigationPackageModule::definition() {
    return ModuleDefinition("Navigation")
        .view<TabsHostView>("TabsHost", [](ViewBuilder<TabsHostView>& v) { TabsHostView::declare(v); })
        .view<SplitViewHostView>("SplitView", [](ViewBuilder<SplitViewHostView>& v) { SplitViewHostView::declare(v); });
}

} // namespace tarn::host

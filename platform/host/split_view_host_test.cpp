/*
 * Drives the split view's controllers directly, without a JavaScript runtime, and checks sidebar
 * toggling, the opening announcement, the bars of the columns and the hit testing of the
 * pass-through bar. The fixture records animations, notifications and events while it lives. The
 * animation observer and the idiom are global state, so the fixture resets both when it goes.
 */
#include "host/split_view_host.h"

#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "ui/animation.h"
#include "ui/idiom.h"

using namespace tarn;
using namespace tarn::host;
using Mode = ui::SplitDisplayMode;

namespace {
// Member order matters: the clock exists before the queue scope that uses it, and the controller
// comes last, so it is destroyed first, while the counter and the vectors its callbacks write to
// are still alive.
struct SplitFixture {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    std::vector<ui::Animation> animations;
    int willShow = 0;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kSplitSidebarWillShowNotification, Delivery::Immediate, [this](const Notification&) { ++willShow; });
    std::vector<std::string> events;
    SplitViewHostController split;

    SplitFixture() {
        ui::setAnimationObserver([this](const ui::Animation& a) { animations.push_back(a); });
        // Name and payload become one string, such as onCollapse{}, so one comparison covers the
        // name, the payload and the order.
        split.setEventSink([this](const std::string& e, const Json& p) { events.push_back(e + json::dumpJson(p)); });
    }
    ~SplitFixture() {
        ui::setAnimationObserver({});
        // A test that switched to the Mac idiom would otherwise change the tests after it.
        ui::setCurrentIdiom(ui::UserInterfaceIdiom::Pad);
    }
    void toggle() { NotificationCenter::defaultCenter().post(kToggleSplitSidebarNotification); }
};

// at() throws for a column that is not there and the reference cast throws for another type, so a
// wrong column fails the test instead of giving a null pointer.
SplitNavigationController& column(SplitViewHostController& s, std::size_t i) {
    return dynamic_cast<SplitNavigationController&>(*s.viewControllers().at(i));
}

// Counts as a control through "BarItem" in its class name alone, while BackButton also is a
// Control.
class BarItemView : public ui::View {};
class BackButton : public ui::Control {};
} // namespace

TEST(SplitViewHost, ToggleOpensOrClosesTheSidebarWithASpring) {
    const std::pair<Mode, Mode> cases[] = {
        {Mode::SecondaryOnly, Mode::OneBesideSecondary},
        {Mode::OneBesideSecondary, Mode::SecondaryOnly},
        {Mode::Automatic, Mode::SecondaryOnly},
        {Mode::OneOverSecondary, Mode::SecondaryOnly},
    };
    for (const auto& [from, to] : cases) {
        // A new fixture for each case starts the layout count anew, so the 1 expected below
        // belongs to this toggle.
        SplitFixture f;
        f.split.changeDisplayMode(from);
        // Drops what the setup recorded; the size check below then counts the toggle's animation
        // alone.
        f.animations.clear();
        f.toggle();
        EXPECT_EQ(f.split.displayMode(), to) << displayModeName(from);
        EXPECT_EQ(f.split.preferredDisplayMode(), to);
        EXPECT_EQ(f.split.layoutPasses(), 1);
        ASSERT_EQ(f.animations.size(), 1u);
        EXPECT_EQ(f.animations[0].duration, 0.45);
        EXPECT_EQ(f.animations[0].delay, 0);
        EXPECT_EQ(f.animations[0].springDamping, 1.0);
        // AllowUserInteraction and BeginFromCurrentState combined, the pair tarnToggleSidebar
        // passes.
        EXPECT_EQ(f.animations[0].options, 6u);
    }
    // Collapsed: nothing at all.
    SplitFixture f;
    f.split.setCollapsed(true);
    f.toggle();
    // The controller starts in SecondaryOnly, so a toggle that got through would have opened the
    // sidebar.
    EXPECT_EQ(f.split.displayMode(), Mode::SecondaryOnly);
    EXPECT_TRUE(f.animations.empty());
}

TEST(SplitViewHost, EveryOpeningIsAnnouncedOnce) {
    SplitFixture f;
    f.split.changeDisplayMode(Mode::Automatic); // started by the system
    EXPECT_EQ(f.willShow, 1);
    f.split.changeDisplayMode(Mode::Automatic); // no change
    EXPECT_EQ(f.willShow, 1);
    f.split.changeDisplayMode(Mode::SecondaryOnly); // closing
    EXPECT_EQ(f.willShow, 1);
    f.toggle();
    EXPECT_EQ(f.willShow, 2);
    // Four mode requests give three events, since the repeated Automatic changes nothing. The
    // opening count goes 1, 1, 1, 2 over the same steps.
    EXPECT_EQ(f.events, (std::vector<std::string>{
                            R"(onDisplayModeWillChange{"from":"secondaryOnly","to":"automatic"})",
                            R"(onDisplayModeWillChange{"from":"automatic","to":"secondaryOnly"})",
                            R"(onDisplayModeWillChange{"from":"secondaryOnly","to":"oneBesideSecondary"})"}));
}

TEST(SplitViewHost, OnlyTheFirstOfSeveralColumnsShowsATransparentBar) {
    SplitFixture f;
    auto screen = [] { return std::make_shared<ui::ViewController>(); };
    f.split.setColumnScreens({screen()});
    // A single column has no bar even though it is the first.
    EXPECT_TRUE(column(f.split, 0).isNavigationBarHidden());

    f.split.setColumnScreens({screen(), screen(), screen()}, screen());
    ASSERT_EQ(f.split.viewControllers().size(), 4u);
    EXPECT_FALSE(column(f.split, 0).isNavigationBarHidden());
    const ui::BarAppearance clear{true};
    EXPECT_EQ(column(f.split, 0).navigationBar().standardAppearance, clear);
    EXPECT_EQ(column(f.split, 0).navigationBar().scrollEdgeAppearance, clear);
    EXPECT_EQ(column(f.split, 0).navigationBar().compactAppearance, clear);
    EXPECT_EQ(column(f.split, 0).navigationBar().className(), "TarnPassthroughNavigationBar");
    EXPECT_TRUE(column(f.split, 1).isNavigationBarHidden());
    // With its flag off, tarnApplyNavigationBar returns before it sets an appearance.
    EXPECT_EQ(column(f.split, 1).navigationBar().standardAppearance, std::nullopt);
    // The inspector keeps the plain bar, hidden.
    EXPECT_TRUE(column(f.split, 3).isNavigationBarHidden());
    EXPECT_EQ(column(f.split, 3).navigationBar().className(), "NavigationBar");

    // Off the tablet layout a collapsed split view hides the bar; expanding shows it again.
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Mac);
    // didCollapse reapplies the bars, so no new appearance of the columns is needed.
    f.split.setCollapsed(true);
    EXPECT_TRUE(column(f.split, 0).isNavigationBarHidden());
    f.split.setCollapsed(false);
    EXPECT_FALSE(column(f.split, 0).isNavigationBarHidden());
    // Changing the idiom updates no bar by itself; the collapse that follows reads it.
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Pad);
    f.split.setCollapsed(true);
    EXPECT_FALSE(column(f.split, 0).isNavigationBarHidden());
    EXPECT_EQ(f.events.back(), "onCollapse{}");

    // Asked for before its view exists, the bar shows when the view loads.
    SplitNavigationController early(screen());
    early.setTarnShowsNavigationBar(true);
    EXPECT_FALSE(early.isViewLoaded());
    // Asking for the view loads it, and viewDidLoad applies the stored flag.
    early.view();
    EXPECT_FALSE(early.isNavigationBarHidden());
    EXPECT_EQ(early.navigationBar().standardAppearance, clear);
}

TEST(SplitViewHost, PassThroughBarKeepsOnlyClicksOnItsControls) {
    TarnPassthroughNavigationBar bar;
    bar.setFrame({{0, 0}, {400, 50}});
    auto title = std::make_unique<ui::View>();
    title->setFrame({{150, 10}, {100, 30}});
    bar.addSubview(std::move(title));
    auto back = std::make_unique<BackButton>();
    back->setFrame({{0, 0}, {40, 50}});
    // The raw pointer is taken while the test still owns the view, because the bar owns it from
    // the next line on.
    ui::View* backView = back.get();
    bar.addSubview(std::move(back));
    auto item = std::make_unique<BarItemView>();
    item->setFrame({{350, 0}, {50, 50}});
    auto label = std::make_unique<ui::View>();
    // The frame is relative to the item, so the label covers x 355 to 395 of the bar and the click
    // at 370 lands in it.
    label->setFrame({{5, 5}, {40, 40}});
    ui::View* labelView = label.get();
    item->addSubview(std::move(label));
    bar.addSubview(std::move(item));

    EXPECT_EQ(bar.hitTest({100, 20}), nullptr);   // empty bar
    EXPECT_EQ(bar.hitTest({200, 20}), nullptr);   // the title
    EXPECT_EQ(bar.hitTest({10, 20}), backView);   // a control
    EXPECT_EQ(bar.hitTest({370, 20}), labelView); // inside a bar item: the view hit
    // Beyond the bar's width of 400, so the base hit test already finds nothing.
    EXPECT_EQ(bar.hitTest({500, 20}), nullptr);
}

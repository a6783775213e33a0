/*
 * Checks the modifiers at three depths: their registration, the reading of their parameters, and
 * their effect on laid-out widgets. The registration count and the registry belong to the whole
 * process, so the first test needs a process in which the module has not been made yet, and a
 * later one expects the count to stay at one. The layout test builds a view tree from script,
 * mounts it, settles it and compares frames. It then changes the modifiers through setProps and
 * measures the same views again.
 */
#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

#include "component_screen_test_util.h"
#include "core/logger.h"
#include "host/host_views.h"
#include "view-modifiers/view_modifiers.h"

namespace tarn::components {
namespace {

// First in the file: registration is once per process.
TEST(TarnSwiftUIModifiers, MadeOffTheMainThreadRegistersOnItAMomentLater) {
    // Once another test has made the module, the step from 0 to 1 cannot be seen any more, so this
    // is a skip and not a failure.
    if (viewModifierRegistrations() > 0) GTEST_SKIP() << "already registered in this process";
    // The join means the module is already destroyed when the checks run. No event has been
    // processed yet, so a count of 0 shows that the worker only queued the registration.
    std::thread([] { TarnSwiftUIModifiersModule made; }).join();
    EXPECT_EQ(viewModifierRegistrations(), 0);
    EXPECT_TRUE(host::ViewModifierRegistry::shared().names().empty());
    // Bounded at 50 rounds, so a registration that never arrives fails the check below instead of
    // hanging.
    for (int i = 0; i < 50 && viewModifierRegistrations() == 0; ++i) QApplication::processEvents();
    EXPECT_EQ(viewModifierRegistrations(), 1);
    EXPECT_EQ(host::ViewModifierRegistry::shared().names(),
              (std::vector<std::string>{"tarnEdgeBar", "tarnMinRowHeight", "tarnRowVerticalInsets"}));
}

TEST(TarnSwiftUIModifiers, ParametersAreReadByTheirRules) {
    struct Case {
        const char* params;
        double number; // "height"
        VerticalEdge edge;
    };
    // Only a JSON number counts as a height: "40", true and null read as 0, while -3 comes through
    // unclamped. The edge must match exactly, so "Bottom" and "bottom " fall back to the top.
    const Case cases[] = {
        {"{}", 0, VerticalEdge::Top},
        {"null", 0, VerticalEdge::Top},
        {R"({"height": 12.5, "edge": "bottom"})", 12.5, VerticalEdge::Bottom},
        {R"({"height": -3, "edge": "Bottom"})", -3, VerticalEdge::Top},
        {R"({"height": "40", "edge": "bottom "})", 0, VerticalEdge::Top},
        {R"({"height": true, "edge": 1})", 0, VerticalEdge::Top},
        {R"({"height": null, "edge": null})", 0, VerticalEdge::Top},
        {R"({"height": 7, "edge": "top"})", 7, VerticalEdge::Top},
    };
    for (const Case& c : cases) {
        const Json p = Json::parse(c.params);
        EXPECT_EQ(modifierNumber(p, "height"), c.number) << c.params;
        EXPECT_EQ(modifierEdge(p), c.edge) << c.params;
    }
}

TEST(TarnSwiftUIModifiers, MainActorOnceRunsOnTheMainThread) {
    test::ComponentScreen s(std::type_identity<TarnSwiftUIModifiersModule>{}, "TarnSwiftUIModifiers");
    bool ranNow = false;
    MainActorOnce::run([&] { ranNow = true; });
    EXPECT_TRUE(ranNow); // synchronously on the main thread
    std::atomic<bool> ran = false, onMainThread = false;
    std::thread([&] {
        // Sets onMainThread before ran, because the waiting loop stops as soon as it sees ran.
        MainActorOnce::run([&] {
            onMainThread = QThread::currentThread() == qApp->thread();
            ran = true;
        });
    }).join();
    EXPECT_FALSE(ran); // posted, not run on the caller
    for (int i = 0; i < 50 && !ran; ++i) QApplication::processEvents();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMainThread);
}

// Adds a lookup by name to the screen. It relies on the script having filled a global `views`
// object first.
struct ModifierScreen : test::ComponentScreen {
    ModifierScreen()
        : test::ComponentScreen(std::type_identity<TarnSwiftUIModifiersModule>{}, "TarnSwiftUIModifiers") {}
    host::NativeUIView& named(const std::string& name) {
        // The id travels from script as text; std::stoi throws when it is not a number, which
        // fails the test.
        const int id = std::stoi(eval("views." + name + ".id"));
        return host::NativeUIView::viewFor(*rt->host()->view(id));
    }
    // Needed after each script change that moves views, before any frame is read.
    void layout() {
        settle();
        settle();
    }
};

TEST(TarnSwiftUIModifiers, RegisteredOnceInOrderWithTheConstant) {
    ModifierScreen s;
    EXPECT_EQ(s.eval("String(Tarn.modules.TarnSwiftUIModifiers.rowVerticalInsets)"), "true");
    // A second instance, made off the main thread, changes nothing.
    std::thread([] { TarnSwiftUIModifiersModule again; }).join();
    TarnSwiftUIModifiersModule third;
    // Lets a queued registration run before the count is read; otherwise a second one could go
    // unnoticed.
    s.settle();
    EXPECT_EQ(viewModifierRegistrations(), 1);
    EXPECT_EQ(host::ViewModifierRegistry::shared().names(),
              (std::vector<std::string>{"tarnEdgeBar", "tarnMinRowHeight", "tarnRowVerticalInsets"}));
    // Bad shapes are refused like any bad prop value.
    for (const char* bad :
         {"'tarnEdgeBar'", "[{ params: {} }]", "[{ name: 3 }]", "[{ name: 'tarnEdgeBar', params: 4 }]"}) {
        // The script's last value tells the outcome. The cases are a bare string instead of a
        // list, an entry without a name, a numeric name and numeric params.
        const std::string r = s.eval(std::string("try { Tarn.createView('View', { modifiers: ") + bad +
                                     " }); 'accepted' } catch (e) { 'refused' }");
        EXPECT_NE(r, "accepted") << bad;
    }
}

TEST(TarnSwiftUIModifiers, ModifiersChangeTheWidgetsAndAreReplaced) {
    ModifierScreen s;
    // The closing 'ok' makes a script that fails halfway show up here, before any geometry is
    // measured.
    ASSERT_EQ(s.eval(R"(
        Tarn.modules.TarnSwiftUIModifiers;
        var views = {};
        function make(name, type, props) { views[name] = Tarn.createView(type, props); return views[name]; }
        var root = make('root', 'View', { style: { flexDirection: 'row' } });
        var sv = make('scroll', 'ScrollView', { style: { width: 100, height: 200 },
                      modifiers: [{ name: 'tarnEdgeBar', params: { edge: 'bottom', height: 40 } }] });
        sv.appendChild(Tarn.createView('View', { style: { height: 1000 } }));
        root.appendChild(sv);
        var box = make('box', 'View', { style: { width: 100 }, modifiers: [{ name: 'tarnEdgeBar', params: { height: 30 } }] });
        box.appendChild(make('boxChild', 'View', { style: { height: 10 } }));
        root.appendChild(box);
        // The list goes into the box with the minimum row height only after it is made.
        var holder = make('holder', 'View', { style: { width: 120 }, modifiers: [{ name: 'tarnMinRowHeight', params: { height: 44 } }] });
        root.appendChild(holder);
        var list = make('list', 'ScrollView', { style: { height: 300 },
                        modifiers: [{ name: 'tarnRowVerticalInsets', params: { value: 5 } }] });
        for (var i = 0; i < 2; ++i) {
          var row = make('row' + i, 'View', { style: { padding: 3, paddingLeft: 7 } });
          row.appendChild(make('cell' + i, 'View', { style: { height: i ? 50 : 20 } }));
          list.appendChild(row);
        }
        root.mount();
        holder.appendChild(list);
        'ok')"),
              "ok");
    s.layout();

    auto* area = dynamic_cast<QScrollArea*>(host::widgetOf(*s.rt->host()->view(std::stoi(s.eval("views.scroll.id")))));
    ASSERT_NE(area, nullptr);
    auto topAndHeight = [&] { return std::pair(area->viewport()->y(), area->viewport()->height()); };
    EXPECT_EQ(topAndHeight(), std::pair(0, 160));        // the bottom band of 40 is kept clear
    EXPECT_EQ(s.named("boxChild").frame().origin.y, 30); // a band in the box's own layout

    // Rows: at least 44 high, the cell inset 5 at the top, its leading inset kept.
    EXPECT_EQ(s.named("row0").frame().size.height, 44);
    // 50 + 5 + 5 = 60 is already above the minimum.
    EXPECT_EQ(s.named("row1").frame().size.height, 60);
    EXPECT_EQ(s.named("cell0").frame().origin.y, 5);
    EXPECT_EQ(s.named("cell0").frame().origin.x, 7);

    // New parameters replace the effect; an unknown name is left out with a line in the log.
    ScopedLogCapture log;
    // An inset of 0 is still a modifier and overrides the row's padding of 3; the empty list on
    // the holder takes the minimum height away.
    ASSERT_EQ(s.eval(R"(
        views.scroll.setProps({ modifiers: [{ name: 'tarnEdgeBar', params: { edge: 'top', height: 25 } }, { name: 'tarnSparkle' }] });
        views.list.setProps({ modifiers: [{ name: 'tarnRowVerticalInsets', params: { value: 0 } }] });
        views.holder.setProps({ modifiers: [] });
        'ok')"),
              "ok");
    s.layout();
    // 200 - 25 = 175. Had the old bottom band stayed, the height would be 135.
    EXPECT_EQ(topAndHeight(), std::pair(25, 175));
    EXPECT_EQ(log.count("tarnSparkle"), 1u);
    EXPECT_EQ(s.named("row0").frame().size.height, 20);
    EXPECT_EQ(s.named("cell0").frame().origin.y, 0);
    EXPECT_EQ(s.named("cell0").frame().origin.x, 7);

    // Without modifiers the row has its own padding again.
    ASSERT_EQ(s.eval("views.list.setProps({ modifiers: null }); views.box.setProps({ modifiers: null }); 'ok'"), "ok");
    s.layout();
    EXPECT_EQ(s.named("cell0").frame().origin.y, 3);
    // 20 + 3 + 3 = 26, with neither the inset nor the minimum height left.
    EXPECT_EQ(s.named("row0").frame().size.height, 26);
    EXPECT_EQ(s.named("boxChild").frame().origin.y, 0);
}

} // namespace
} // namespace tarn::components

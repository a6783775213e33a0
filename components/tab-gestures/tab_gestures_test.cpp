/*
 * Tests the long press at two levels. The observer tests call the touch methods directly, or send
 * mouse events, under a virtual clock, so hold times are exact and nothing waits. The module tests
 * mount a real tab host from JavaScript, press its tab bar in real time and compare the events
 * that come back. The last one feeds wrongly typed arguments to attach.
 */
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include "component_screen_test_util.h"
#include "core/scheduler.h"
#include "host/tabs_host.h"
#include "host/wrong_type_test_support.h"
#include "tab-gestures/press_observer.h"
#include "tab-gestures/tarn_tab_gestures_module.h"
#include "ui/qt_view.h"

namespace tarn::components {
namespace {

using State = PressObserver::State;

// Gives each case a fresh observer with a hold of 0.5 seconds and a slop of 10. The clock and the
// main queue using it come first, so they exist before the observer and outlive it.
struct PressFixture {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    QWidget window;
    QWidget* child = new QWidget(&window);
    // Points the observer asked about, in order; an empty list shows that the hold never fired.
    std::vector<QPointF> asked;
    bool accept = true;
    PressObserver press{&window, 0.5, 10, [this](QPointF p) {
                            asked.push_back(p);
                            return accept;
                        }};
    PressFixture() {
        window.resize(200, 100);
        // The observer fails a touch on a view that is not visible, so the window must be shown
        // first.
        window.show();
    }
};

TEST(PressObserver, HoldSlopAndRefusal) {
    { // Held long enough and accepted: began, then ended at touch up.
        PressFixture f;
        f.press.touchesBegan(1, {20, 30});
        f.clock.advance(0.49);
        EXPECT_EQ(f.press.state(), State::Possible);
        // 0.49 + 0.02 = 0.51 seconds, just past the hold time of 0.5.
        f.clock.advance(0.02);
        EXPECT_EQ(f.press.state(), State::Began);
        EXPECT_EQ(f.asked, std::vector<QPointF>{QPointF(20, 30)});
        // This is 130 across and 60 down from the start, far beyond the slop, yet the state is no
        // longer Possible and the move is ignored.
        f.press.touchesMoved({150, 90}); // once began, movement no longer matters
        f.press.touchesEnded();
        EXPECT_EQ(f.press.state(), State::Ended);
    }
    { // Lifted early: failed, never asked.
        PressFixture f;
        f.press.touchesBegan(1, {20, 30});
        f.clock.advance(0.3);
        f.press.touchesEnded();
        EXPECT_EQ(f.press.state(), State::Failed);
        // Runs well past the original deadline to prove that the timer was dropped, not merely
        // outrun.
        f.clock.advance(1);
        EXPECT_TRUE(f.asked.empty());
    }
    { // Exactly `slop` keeps the press; further fails it and cancels the hold.
        PressFixture f;
        f.press.touchesBegan(1, {20, 30});
        // The offset is 6 and 8, so the distance is exactly 10 and not greater than the slop.
        f.press.touchesMoved({26, 38}); // 10 points away
        EXPECT_EQ(f.press.state(), State::Possible);
        EXPECT_TRUE(f.press.holdPending());
        // An offset of 6 and 8.01 gives about 10.008, which is over the limit.
        f.press.touchesMoved({26, 38.01});
        EXPECT_EQ(f.press.state(), State::Failed);
        EXPECT_FALSE(f.press.holdPending());
        f.clock.advance(1);
        EXPECT_TRUE(f.asked.empty());
    }
    { // Refused when the hold time passes.
        PressFixture f;
        f.accept = false;
        f.press.touchesBegan(1, {5, 5});
        // Advancing by exactly the hold time is enough to fire the timer.
        f.clock.advance(0.5);
        EXPECT_EQ(f.press.state(), State::Failed);
        EXPECT_EQ(f.asked.size(), 1u);
    }
    { // Two touches in one touch-down fail at once; a later second touch restarts the hold at its point.
        PressFixture f;
        f.press.touchesBegan(2, {5, 5});
        EXPECT_EQ(f.press.state(), State::Failed);
        // Ending sets the touch count to zero, without which the next touch would find the press
        // still failed.
        f.press.touchesEnded();
        f.press.touchesBegan(1, {5, 5});
        f.clock.advance(0.3);
        // Arrives 0.3 seconds into the first hold and starts the 0.5 seconds again from here.
        f.press.touchesBegan(1, {40, 50});
        f.clock.advance(0.3);
        // 0.6 seconds after the first touch but 0.3 after the second, so the first deadline has
        // passed without effect.
        EXPECT_EQ(f.press.state(), State::Possible);
        // Completes 0.3 + 0.2 = 0.5 seconds for the second touch; the first point is never asked
        // about.
        f.clock.advance(0.2);
        EXPECT_EQ(f.asked, std::vector<QPointF>{QPointF(40, 50)});
        EXPECT_EQ(f.press.state(), State::Began);
        f.press.touchesCancelled();
        EXPECT_EQ(f.press.state(), State::Cancelled);
    }
    { // Cancelled before it began: failed. Others wait only within the view.
        PressFixture f;
        f.press.touchesBegan(1, {5, 5});
        f.press.touchesCancelled();
        EXPECT_EQ(f.press.state(), State::Failed);
        QWidget elsewhere;
        EXPECT_TRUE(f.press.shouldBeRequiredToFailBy(&f.window));
        EXPECT_TRUE(f.press.shouldBeRequiredToFailBy(f.child));
        EXPECT_FALSE(f.press.shouldBeRequiredToFailBy(&elsewhere));
        // A null widget is answered with false.
        EXPECT_FALSE(f.press.shouldBeRequiredToFailBy(nullptr));
    }
    { // Mouse events on the view drive it, in window coordinates.
        PressFixture f;
        f.child->setGeometry(50, 20, 100, 50);
        f.child->installEventFilter(&f.press); // not its view: ignored
        QTest::mousePress(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(60, 25));
        // The view is itself the window here, so the event's local point and the window point
        // agree.
        EXPECT_EQ(f.press.start(), QPointF(60, 25));
        f.clock.advance(0.5);
        EXPECT_EQ(f.press.state(), State::Began);
        QTest::mouseRelease(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(60, 25));
        EXPECT_EQ(f.press.state(), State::Ended);
    }
}

// The claim list repeats one title and names one that no tab has; neither disturbs the report for
// the real tab.
TEST(TarnTabGestures, AHeldClaimedTabReportsItsTitle) {
    test::ComponentScreen s(std::type_identity<TarnTabGesturesModule>{}, "TarnTabGestures");
    ASSERT_EQ(s.eval("var longs = []; Tarn.modules.TarnTabGestures.addListener('onTabLongPress', e =>"
                     " longs.push(JSON.stringify(e)));"
                     "var v = Tarn.createView('TabsHost', { tabTitles: ['Kalendář', 'Úkoly'] });"
                     "v.appendChild(Tarn.createView('Text', { text: 'první' }));"
                     "v.appendChild(Tarn.createView('Text', { text: 'druhý' }));"
                     "v.mount(); var done = false;"
                     "Tarn.modules.TarnTabGestures.attach(['Úkoly', 'Úkoly', 'Jinde']).then(() => done = true); 'ok'"),
              "ok");
    // attach resolves asynchronously, and a press made before then could find no claimed titles.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.eval("String(done)") == "true"; }, 20000));
    s.settle();
    auto& tabs = s.view<host::TabsHostView>();
    auto* bar = dynamic_cast<QTabBar*>(ui::widgetOf(tabs.controller().tabBar()));
    ASSERT_NE(bar, nullptr);
    // Presses a tab for the given real time and returns the reports it caused, emptying the
    // JavaScript list so that each call starts clean. Where a long hold should report nothing, the
    // extra wait simply runs out and the empty result is returned.
    auto hold = [&](int index, double seconds) {
        const QPoint at = bar->tabRect(index).center();
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, at);
        QTest::qWait(static_cast<int>(seconds * 1000));
        // A loaded machine may run the hold late: a report still on its way is waited for.
        if (seconds > TarnTabGesturesModule::kHoldSeconds)
            (void)QTest::qWaitFor([&] { return s.eval("longs.length") != "0"; }, 2000); // the check follows
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, at);
        s.settle();
        std::string r = s.eval("longs.join(' ')");
        s.eval("longs = []; 0");
        return r;
    };
    // 0.7 seconds is past kHoldSeconds, and the index counts tabs from zero.
    EXPECT_EQ(hold(1, 0.7), R"({"title":"Úkoly","index":1})");
    EXPECT_EQ(hold(0, 0.7), ""); // not claimed
    // 0.1 seconds is short of the 0.5 needed, so the release fails the press although the tab is
    // claimed.
    EXPECT_EQ(hold(1, 0.1), ""); // let go too soon
    // Attaching an empty list replaces the earlier claims, so the tab that reported before now
    // stays silent.
    s.eval("done = false; Tarn.modules.TarnTabGestures.attach([]).then(() => done = true); 0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.eval("String(done)") == "true"; }, 20000));
    EXPECT_EQ(hold(1, 0.7), "");
}

// Covers a plain string where an array is expected, and an array in which one element is a number.
TEST(TarnTabGestures, AttachRefusesAnythingButTitles) {
    host::test::expectWrongTypesRefused(TarnTabGesturesModule().definition(),
                                        {
                                            {"", "attach", Json::array({"Komponenty"})},
                                            {"", "attach", Json::array({Json::array({"Komponenty", 2})})},
                                        });
}

} // namespace
} // namespace tarn::components

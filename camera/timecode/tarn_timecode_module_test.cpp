/*
 * Tests the scanner view's error reports, the module's declaration, the support flag and the
 * haptics. A VirtualClock behind a ScopedMainQueue takes the place of the real main queue, so
 * queued work runs when a test asks for it. The flag is shared by the process and keeps its value
 * between tests, so the checks on it do not assume an unwritten start.
 */
#include "timecode/tarn_timecode_module.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/scheduler.h"
#include "timecode/tarn_timecode_scanner_view.h"
#include "timecode/timecode_haptics.h"
#include "ui/application.h"
#include "ui/window.h"

namespace tarn::timecode {
namespace {

// The order of the members matters: the queue is built on the clock, and the view, declared after
// both, is destroyed before them.
struct Scanner : ::testing::Test {
    VirtualClock clock;
    ScopedMainQueue scoped{clock};
    TarnTimecodeScannerView view;
    std::vector<Json> errors;
    void SetUp() override {
        view.setEventSink([this](const std::string& event, const Json& payload) {
            // A failed ASSERT_EQ leaves only this lambda, so an event of another name fails the
            // test and is not recorded.
            ASSERT_EQ(event, "onError");
            errors.push_back(payload);
        });
    }
};

TEST_F(Scanner, ReportsOncePerActivationInAWindow) {
    view.setActive(true); // no window yet
    EXPECT_TRUE(errors.empty());
    ui::Window first;
    first.addSubview(view);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (Json{{"message", "Čtení timecodu z kamery tady nejde."}}));
    view.removeFromSuperview();
    ui::Window second;
    // The same activation goes on in a second window, so the error is not repeated.
    second.addSubview(view);
    EXPECT_EQ(errors.size(), 1u);
    // Setting true again is no change and starts no new activation.
    view.setActive(true);
    EXPECT_EQ(errors.size(), 1u);
    // Off and on again starts a new activation; the view is already in a window, so the second
    // error comes at once.
    view.setActive(false);
    view.setActive(true);
    EXPECT_EQ(errors.size(), 2u);
    // The windows are locals and die before the fixture's view, so the view is taken out first.
    view.removeFromSuperview();
}

TEST_F(Scanner, ModuleDeclaresItsConstantsViewsAndFunction) {
    TarnTimecodeModule module;
    host::ModuleDefinition d = module.definition();
    EXPECT_EQ(d.name(), "TarnTimecode");
    EXPECT_EQ(d.constants()["scannerSupported"], false);
    EXPECT_EQ(d.constants()["fontDesignSupported"], true);
    ASSERT_NE(d.function("haptic"), nullptr);
    EXPECT_TRUE(d.function("haptic")->async);
    const host::ViewDefinition* scanner = d.view("TarnTimecodeScannerView");
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(scanner->events, (std::vector<std::string>{"onReading", "onError"}));
    const host::ViewDefinition* label = d.view("TarnTimecodeView");
    ASSERT_NE(label, nullptr);
    std::vector<std::string> props;
    for (const auto& p : label->props) props.push_back(p.first);
    EXPECT_EQ(props, (std::vector<std::string>{"offsetMs", "fps", "dropFrame", "fontSize", "weight", "colorHex",
                                               "alignment", "design"}));
    // Lets work still waiting on the main queue run, such as the store from the module's
    // constructor, before the flag is read.
    clock.runPending();
    EXPECT_EQ(ScannerSupportFlag::shared().load(), false);
}

TEST(ScannerSupport, OffTheMainThreadReadsTheFlag) {
    VirtualClock clock;
    ScopedMainQueue scoped(clock);
    // Starts as true, so a false afterwards must come from the thread; join() makes the read after
    // it well ordered.
    bool answer = true;
    std::thread([&] { answer = scannerSupported(); }).join();
    EXPECT_FALSE(answer);
    TarnTimecodeAppDelegateSubscriber subscriber;
    EXPECT_TRUE(subscriber.didFinishLaunching(Json::object()));
    EXPECT_EQ(ScannerSupportFlag::shared().load(), false);
}

TEST(TimecodeHaptics, PlaysByKindAndRebindsToTheKeyWindow) {
    VirtualClock clock;
    ScopedMainQueue scoped(clock);
    ui::Application app;
    TimecodeHaptics haptics;
    // With no window to play in, a known kind still gives None.
    EXPECT_EQ(haptics.play("success", {}), Feedback::None);
    ui::Window a;
    ui::Window b;
    struct Case {
        const char* kind;
        Feedback want;
    };
    for (const Case& c : {Case{"success", Feedback::Success}, Case{"medium", Feedback::Medium},
                          Case{"light", Feedback::Heavy}, Case{"", Feedback::Heavy}})
        EXPECT_EQ(haptics.play(c.kind, {&a, &b}), c.want) << c.kind;
    EXPECT_EQ(haptics.boundWindow(), &a);
    // Four plays in the same window count as one binding; a second is made only once b becomes the
    // key window.
    EXPECT_EQ(haptics.bindings(), 1);
    b.makeKey();
    haptics.play("heavy", {&a, &b});
    EXPECT_EQ(haptics.boundWindow(), &b);
    EXPECT_EQ(haptics.bindings(), 2);
}

} // namespace
} // namespace tarn::timecode

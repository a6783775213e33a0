#include "widgethost/widget_host_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>

#include "testing/temp_dir.h"

namespace tarn::widgets {
namespace {

// A stand-in for the app that does not answer: each start notes its
// beginning and end in a file and takes a moment, as a start handing its
// run to a busy app does.
struct SlowApp {
    testutil::TempDir dir;
    std::filesystem::path log = dir / "starts.log";
    QString program;

    SlowApp() {
        const auto script = dir / "tarn";
        std::ofstream(script) << "#!/bin/sh\necho start >> '" << log.string() << "'\nsleep 0.6\necho end >> '"
                              << log.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        program = QString::fromStdString(script.string());
    }
    std::string lines() const {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Clicks while the app does not answer start one `tarn --activity` at a
// time, never a second beside one still running; the clicks return at once.
TEST(WidgetRunQueue, StartsAtMostOnePendingAppAndNeverWaitsOnTheCaller) {
    SlowApp app;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> attempts{0};
    {
        WidgetRunQueue runs(
            [&](const RunIntent&) {
                released.wait(); // the first hand-over hangs until the clicks are in
                ++attempts;
                return false;
            },
            app.program);
        for (int i = 0; i < 3; ++i) runs.post(RunIntent{"task", std::to_string(i), "u1", "", "done"});
        release.set_value();
        runs.waitUntilIdle();
    }
    // The last start may still be running when the queue is idle.
    for (int i = 0; i < 100 && app.lines().size() < std::string("start\nend\n").size() * 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(app.lines(), "start\nend\nstart\nend\nstart\nend\n");
    EXPECT_GT(attempts.load(), 3); // later runs asked the app again while waiting
}

// A run the app takes starts nothing.
TEST(WidgetRunQueue, ARunTheAppTakesStartsNothing) {
    SlowApp app;
    std::vector<std::string> taken;
    {
        WidgetRunQueue runs(
            [&](const RunIntent& r) {
                taken.push_back(r.item);
                return true;
            },
            app.program);
        runs.post(RunIntent{"task", "1", "u1", "", "done"});
        runs.post(RunIntent{"task", "2", "u1", "", ""});
        runs.waitUntilIdle();
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(std::filesystem::exists(app.log));
}

} // namespace
} // namespace tarn::widgets

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <fstream>

#include "core/app_paths.h"
#include "widgethost/widget_data.h"
#include "widgethost/widget_host.h"

namespace tarn::widgets {
namespace {

// The host with a clock of the test's own, on snapshots written into the
// shared folder; one placed widget of the kind under test.
class WidgetHostCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = *sharedContainer();
        std::filesystem::create_directories(dir_);
        WidgetActionStore::clear();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(dir_ / std::string(kSnapshotFile), ec);
        WidgetActionStore::clear();
        savePlacedWidgets({});
    }
    void writeSnapshot(const TarnSnapshot& s, bool atomically = true) {
        const auto path = dir_ / std::string(kSnapshotFile);
        if (atomically) {
            ASSERT_TRUE(writeFileAtomically(path, encodeSnapshot(s)));
            return;
        }
        // Rewritten in place: the folder itself does not change.
        std::ofstream out(path, std::ios::trunc);
        out << encodeSnapshot(s);
    }
    static bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    static bool shows(const RenderedFace* face, const std::string& text) {
        if (!face) return false;
        for (const auto& t : face->texts)
            if (t.text == text) return true;
        return false;
    }
    std::filesystem::path dir_;
    double now_ = 1'781'683'200; // 17 June 2026
};

TEST_F(WidgetHostCoreTest, ReloadsOnAChangeInTheSharedFolderAndOnTheReloadMessage) {
    TarnSnapshot s = sampleSnapshot(now_);
    writeSnapshot(s);
    WidgetHostCore host([this] { return now_; });
    ASSERT_TRUE(host.entry().snapshot);
    EXPECT_EQ(host.entry().snapshot->lang, "cs");
    // A new file in the folder (the app writes atomically): read again on its own.
    s.lang = "en";
    writeSnapshot(s);
    EXPECT_TRUE(waitFor([&] { return host.entry().snapshot && host.entry().snapshot->lang == "en"; }));
    // Rewritten in place, the folder does not change: the app's message reloads.
    s.lang = "de";
    writeSnapshot(s, false);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(host.entry().snapshot->lang, "en");
    ASSERT_TRUE(notifyWidgetHost());
    EXPECT_TRUE(waitFor([&] { return host.entry().snapshot && host.entry().snapshot->lang == "de"; }));
}

TEST_F(WidgetHostCoreTest, FacesChangeAtTheTimelinesDates) {
    TarnSnapshot s = sampleSnapshot(now_);
    s.meetings = {
        1,
        {{"m", "Porada", (now_ + 600) * 1000, (now_ + 4200) * 1000, false, "Karlín", false, {}, "", {}, false, false}}};
    s.shifts = {1, {{"s", "Natáčení", "", (now_ - 3600) * 1000, (now_ + 1800) * 1000, {}, "", "Praha", false, {}}}};
    writeSnapshot(s);
    savePlacedWidgets({{"meet", "cz.tarn.app.widget.meetings", TarnSize::Small, 0, 0},
                       {"shift", "cz.tarn.app.widget.shifts", TarnSize::Small, 0, 200}});
    double clock = now_;
    WidgetHostCore host([&clock] { return clock; });
    EXPECT_TRUE(shows(host.face("meet"), "0:10:00"));
    EXPECT_TRUE(host.face("meet")->ticking);
    EXPECT_TRUE(shows(host.face("shift"), "do " + WText("cs").time(now_ + 1800))); // under way
    // The meeting begins: it is under way.
    clock = now_ + 600;
    host.tick();
    EXPECT_TRUE(shows(host.face("meet"), "Probíhá"));
    // The shift ends: the widget has none left.
    clock = now_ + 1800;
    host.tick();
    EXPECT_TRUE(shows(host.face("shift"), "Žádné směny"));
    // The meeting ends too.
    clock = now_ + 4200;
    host.tick();
    EXPECT_TRUE(shows(host.face("meet"), "Žádné meetingy"));
}

TEST_F(WidgetHostCoreTest, AConfirmTappedShowsItsStepsAndDone) {
    TarnSnapshot s = sampleSnapshot(now_);
    s.owner = "u1";
    s.can = WCan{false, true, false};
    s.shifts = {1, {{"o", "Nabídka", "", (now_ + 86400) * 1000, (now_ + 90000) * 1000, {}, "", "", true, "r1"}}};
    writeSnapshot(s);
    savePlacedWidgets({{"shift", "cz.tarn.app.widget.shifts", TarnSize::Medium, 0, 0}});
    WidgetHostCore host([this] { return now_; });
    const RenderedFace* face = host.face("shift");
    ASSERT_TRUE(face);
    EXPECT_TRUE(shows(face, "Potvrdit"));
    // The tap, where the button is drawn, asks first.
    const WidgetIntent* ask = nullptr;
    for (const auto& t : face->taps)
        if (const auto* i = std::get_if<WidgetIntent>(&t.action)) ask = i;
    ASSERT_TRUE(ask);
    EXPECT_EQ(std::get<AskIntent>(*ask), (AskIntent{"shift", "o"}));
    runWidgetIntent(*ask, now_);
    EXPECT_TRUE(waitFor([&] { return shows(host.face("shift"), "Opravdu?"); }));
    // The second tap runs in the app; the app records the outcome, and the face shows it.
    RunIntent run;
    for (const auto& t : host.face("shift")->taps)
        if (const auto* i = std::get_if<WidgetIntent>(&t.action))
            if (const auto* r = std::get_if<RunIntent>(i)) run = *r;
    EXPECT_EQ(run, (RunIntent{"shift", "o", "u1", "r1", ""}));
    WidgetActionStore::setState(WidgetActionState{ActionPhase::Done, now_ + 10, {}, now_}, "shift:o", now_);
    EXPECT_TRUE(waitFor([&] { return shows(host.face("shift"), "Potvrzeno"); }));
}

} // namespace
} // namespace tarn::widgets

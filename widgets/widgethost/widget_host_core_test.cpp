#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

#include <filesystem>
#include <fstream>

#include "core/app_paths.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "testing/file_permissions.h"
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
    host.run(*ask);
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

// What cannot be read whole and at once in place of the snapshot (a FIFO that
// would block, a link to an endless device, a file over the cap, one out of
// reach) is refused with one log line, and the widgets keep showing the last
// good snapshot.
TEST_F(WidgetHostCoreTest, ARefusedSnapshotKeepsTheLastGoodFaces) {
    writeSnapshot(sampleSnapshot(now_));
    savePlacedWidgets({{"tasks", "cz.tarn.app.widget.tasks", TarnSize::Large, 0, 0}});
    WidgetHostCore host([this] { return now_; });
    ASSERT_TRUE(shows(host.face("tasks"), "Poslat shot list"));
    const auto file = dir_ / std::string(kSnapshotFile);
    const std::vector<std::pair<const char*, std::function<void()>>> hostile = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
        {"oversized", [&] { std::ofstream(file) << std::string(kMaxSnapshotBytes + 1, ' '); }},
        {"unreadable", [&] { writeSnapshot(sampleSnapshot(now_ + 86400)), ::chmod(file.c_str(), 0); }},
    };
    for (const auto& [what, make] : hostile) {
        std::filesystem::remove(file);
        make();
        testutil::ObeyFilePermissions obey;
        if (!obey.holds()) continue;
        ScopedLogCapture logs;
        host.reload();
        EXPECT_EQ(logs.count(std::string(kSnapshotFile)), 1u) << what;
        EXPECT_TRUE(shows(host.face("tasks"), "Poslat shot list")) << what;
    }
    std::filesystem::remove(file);
}

// A places file that is there but did not read or decode is never written
// over by the next change: a damaged one is set aside first, an unreadable
// one stays as it is; either way with one log line.
TEST_F(WidgetHostCoreTest, PlacesThatDidNotReadOrDecodeAreNotWrittenOver) {
    const auto file = AppPaths::config() / std::string(kPlacedWidgetsFile);
    const std::string six = encodePlacedWidgets({{"1", "cz.tarn.app.widget.tasks", TarnSize::Small, 0, 0},
                                                 {"2", "cz.tarn.app.widget.chats", TarnSize::Small, 200, 0},
                                                 {"3", "cz.tarn.app.widget.shifts", TarnSize::Small, 400, 0},
                                                 {"4", "cz.tarn.app.widget.meetings", TarnSize::Small, 0, 200},
                                                 {"5", "cz.tarn.app.widget.finance", TarnSize::Small, 200, 200},
                                                 {"6", "cz.tarn.app.widget.projects", TarnSize::Small, 400, 200}});
    const auto asideCopies = [&] {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with("widgets.json.damaged-")) out.push_back(e.path());
        return out;
    };
    // Truncated: set aside whole, and the new widget written alone.
    {
        ASSERT_TRUE(writeFileAtomically(file, six.substr(0, six.size() / 2)));
        ScopedLogCapture logs;
        WidgetHostCore host([this] { return now_; });
        EXPECT_TRUE(host.placed().empty());
        host.add("cz.tarn.app.widget.calendar", TarnSize::Small);
        EXPECT_EQ(logs.records().size(), 1u);
        const auto aside = asideCopies();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readFile(aside[0]).value_or(""), six.substr(0, six.size() / 2));
        std::filesystem::remove(aside[0]);
        const auto saved = loadPlacedWidgets();
        ASSERT_EQ(saved.widgets.size(), 1u);
        EXPECT_EQ(saved.widgets[0].kind, "cz.tarn.app.widget.calendar");
    }
    // Unreadable: no widgets shown, and the six places stay in the file.
    {
        ASSERT_TRUE(writeFileAtomically(file, six, std::filesystem::perms::none));
        testutil::ObeyFilePermissions obey;
        if (!obey.holds()) GTEST_SKIP() << "file modes cannot be held to here";
        ScopedLogCapture logs;
        WidgetHostCore host([this] { return now_; });
        EXPECT_TRUE(host.placed().empty());
        host.add("cz.tarn.app.widget.calendar", TarnSize::Small);
        host.moved(host.placed()[0].id, QPoint(50, 50));
        EXPECT_EQ(logs.count(file.string()), 1u);
        EXPECT_EQ(logs.records().size(), 1u);
    }
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(readFile(file).value_or(""), six);
    EXPECT_TRUE(asideCopies().empty());
    std::filesystem::remove(file);
}

// Widgets added one after another are placed side by side, none over another.
TEST_F(WidgetHostCoreTest, AddedWidgetsDoNotCoverEachOther) {
    WidgetHostCore host([this] { return now_; });
    for (TarnSize size : {TarnSize::Small, TarnSize::Medium, TarnSize::Small})
        host.add("cz.tarn.app.widget.tasks", size);
    std::vector<QRect> rects;
    for (const auto& w : host.placed()) rects.emplace_back(w.x, w.y, faceSize(w.size).width, faceSize(w.size).height);
    ASSERT_EQ(rects.size(), 3u);
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            EXPECT_FALSE(rects[i].intersects(rects[j])) << i << " and " << j;
}

// An entry this program does not know (another version's kind or size) is
// written back as it was when the others move.
TEST_F(WidgetHostCoreTest, AnUnknownPlaceSurvivesAMove) {
    const auto file = AppPaths::config() / std::string(kPlacedWidgetsFile);
    const std::string unknown = R"({"id":"n","kind":"cz.tarn.app.widget.weather","size":"small","x":5,"y":6})";
    ASSERT_TRUE(writeFileAtomically(
        file, R"([{"id":"t","kind":"cz.tarn.app.widget.tasks","size":"small","x":1,"y":2},)" + unknown + "]"));
    WidgetHostCore host([this] { return now_; });
    ASSERT_EQ(host.placed().size(), 1u);
    host.moved("t", QPoint(300, 200));
    const auto saved = loadPlacedWidgets();
    EXPECT_EQ(saved.widgets, (std::vector<PlacedWidget>{{"t", "cz.tarn.app.widget.tasks", TarnSize::Small, 300, 200}}));
    EXPECT_EQ(saved.unknown, (std::vector<std::string>{unknown}));
}

// However often the faces are drawn again meanwhile, a running countdown is
// drawn once a second: one redraw pending per window.
TEST_F(WidgetHostCoreTest, ReloadsDuringACountdownLeaveOneRedrawASecond) {
    VirtualClock clock;
    ScopedMainQueue useClock(clock);
    TarnSnapshot s = sampleSnapshot(now_);
    s.meetings = {
        1,
        {{"m", "Porada", (now_ + 600) * 1000, (now_ + 4200) * 1000, false, "Karlín", false, {}, "", {}, false, false}}};
    writeSnapshot(s);
    savePlacedWidgets({{"meet", "cz.tarn.app.widget.meetings", TarnSize::Small, 0, 0}});
    WidgetHostCore host([&] { return now_ + clock.now(); });
    ASSERT_TRUE(shows(host.face("meet"), "0:10:00"));
    for (int i = 0; i < 100; ++i) host.reload();
    for (int second = 1; second <= 3; ++second) {
        const std::size_t before = host.drawCount("meet");
        clock.advance(1.0);
        EXPECT_EQ(host.drawCount("meet") - before, 1u) << second;
    }
    EXPECT_TRUE(shows(host.face("meet"), "0:09:57"));
}

TEST_F(WidgetHostCoreTest, FacesFollowTheColourScheme) {
    writeSnapshot(sampleSnapshot(now_));
    savePlacedWidgets({{"tasks", "cz.tarn.app.widget.tasks", TarnSize::Large, 0, 0}});
    WidgetHostCore host([this] { return now_; });
    auto background = [&] { return host.face("tasks")->image.pixelColor(100, 300).lightness(); };
    host.setColorScheme(ColorScheme::Dark);
    const int dark = background();
    host.setColorScheme(ColorScheme::Light);
    EXPECT_GT(background(), dark + 100);
}

// A later start with --gallery hands the request to the running host: the
// gallery opens there, and what is added through it is kept when the running
// host saves a move.
TEST_F(WidgetHostCoreTest, ASecondStartsGalleryOpensInTheRunningHost) {
    writeSnapshot(sampleSnapshot(now_));
    savePlacedWidgets({{"first", "cz.tarn.app.widget.tasks", TarnSize::Small, 10, 10}});
    WidgetHostCore host([this] { return now_; });
    ASSERT_TRUE(sendGalleryRequest(5000));
    ASSERT_TRUE(waitFor([&] { return host.gallery() && host.gallery()->isVisible(); }));
    // Adding through the gallery: the chats widget's first preview.
    QPushButton* chats = nullptr;
    for (auto* b : host.gallery()->findChildren<QPushButton*>())
        if (b->accessibleName().startsWith(QString::fromStdString(widgetFace("cz.tarn.app.widget.chats")->name)))
            chats = chats ? chats : b;
    ASSERT_TRUE(chats);
    chats->click();
    host.moved("first", QPoint(300, 200));
    const auto saved = loadPlacedWidgets().widgets;
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], (PlacedWidget{"first", "cz.tarn.app.widget.tasks", TarnSize::Small, 300, 200}));
    EXPECT_EQ(saved[1].kind, "cz.tarn.app.widget.chats");
}

// The gallery names each preview's size under it, and no preview runs past the window's edge.
TEST_F(WidgetHostCoreTest, TheGalleryLabelsItsPreviewsAndKeepsThemInside) {
    WidgetHostCore host([this] { return now_; });
    host.openGallery();
    auto* area = qobject_cast<QScrollArea*>(host.gallery());
    ASSERT_TRUE(area);
    QCoreApplication::processEvents();
    const auto buttons = area->widget()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 50);
    const QStringList sizes = {"malý", "střední", "velký", "vysoký", "široký"};
    for (QPushButton* b : buttons) {
        const QRect inViewport(b->mapTo(area->viewport(), QPoint(0, 0)), b->size());
        EXPECT_LE(inViewport.right(), area->viewport()->width()) << b->accessibleName().toStdString();
        const auto* caption = b->parentWidget()->findChild<QLabel*>();
        ASSERT_TRUE(caption);
        EXPECT_TRUE(sizes.contains(caption->text())) << caption->text().toStdString();
        EXPECT_TRUE(caption->isVisible());
    }
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
}

// One host per session: a second start, with --gallery or without, hands
// its request over and ends; the first keeps running.
TEST(WidgetHostProgram, ASecondStartEndsAndLeavesTheFirstRunning) {
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(TARN_WIDGETS_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    QElapsedTimer t;
    t.start();
    while (!notifyWidgetHost() && t.elapsed() < 60000) QThread::msleep(50);
    ASSERT_TRUE(notifyWidgetHost()) << "the first host never listened";
    for (const QStringList& args : {QStringList{"--gallery"}, QStringList{}}) {
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(TARN_WIDGETS_PROGRAM), args);
        ASSERT_TRUE(second.waitForFinished(60000)) << args.join(" ").toStdString();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << args.join(" ").toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
        EXPECT_TRUE(notifyWidgetHost()); // the first still holds the socket
    }
    first.terminate();
    if (!first.waitForFinished(30000)) first.kill();
}

// --help prints the usage and ends, with or without a host running.
TEST(WidgetHostProgram, HelpPrintsTheUsage) {
    QProcess help;
    help.start(QStringLiteral(TARN_WIDGETS_PROGRAM), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(20000)) << "it ran as the host";
    EXPECT_EQ(help.exitCode(), 0);
    const QString out = QString::fromUtf8(help.readAllStandardOutput());
    for (const char* option : {"Použití: tarn-widgets", "--gallery", "--render-all"})
        EXPECT_TRUE(out.contains(QString::fromUtf8(option))) << option << "\n" << out.toStdString();
}

// With something in place of the host's lock that cannot be locked, a start
// runs no second host while one answers on the socket, and without one it
// refuses with a log line rather than run unguarded.
TEST(WidgetHostProgram, AnUnusableLockRunsNoSecondHost) {
    const auto lock = hostLockPath();
    ASSERT_TRUE(lock);
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(TARN_WIDGETS_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    QElapsedTimer t;
    t.start();
    while (!notifyWidgetHost() && t.elapsed() < 60000) QThread::msleep(50);
    ASSERT_TRUE(notifyWidgetHost()) << "the first host never listened";
    std::filesystem::remove(*lock);
    std::filesystem::create_directory(*lock);
    const auto start = [](const QStringList& args, int& exitCode, QString& output) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TARN_WIDGETS_PROGRAM), args);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return false;
        }
        exitCode = p.exitCode();
        output = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit;
    };
    for (const QStringList& args : {QStringList{"--gallery"}, QStringList{}}) {
        int code = -1;
        QString output;
        ASSERT_TRUE(start(args, code, output))
            << "a second host ran beside the first: " << args.join(" ").toStdString();
        EXPECT_EQ(code, 0) << output.toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
    }
    first.terminate();
    if (!first.waitForFinished(30000)) first.kill();
    int code = -1;
    QString output;
    ASSERT_TRUE(start({}, code, output)) << "a host ran without its lock";
    EXPECT_NE(code, 0);
    EXPECT_EQ(output.count(QStringLiteral("Zámek widgetů nelze použít")), 1) << output.toStdString();
    std::filesystem::remove(*lock);
}

} // namespace
} // namespace tarn::widgets

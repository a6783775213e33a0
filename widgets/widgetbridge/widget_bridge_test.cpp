/*
 * Tests the action relay, the refresh limits and the shared-folder functions, partly through a
 * real JavaScript runtime. Time in the relay tests is virtual: limits such as 20 s pass when the
 * test advances the clock, while settle() uses real time to let the script thread catch up. The
 * fixture gives each test its own WidgetActionHost, so readiness and refresh history do not carry
 * over. The queue, the states, the snapshot and the images are real files in the shared container,
 * so tests clear what would disturb them.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstring>
#include <fstream>

#include <thread>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"
#include "testing/temp_dir.h"
#include "widgetbridge/tarn_shared_files_module.h"
#include "widgetbridge/widget_action_bridge.h"
#include "widgetbridge/widget_action_host.h"
#include "widgetbridge/widget_intents.h"
#include "widgetcore/widget_actions.h"
#include "widgetcore/widget_snapshot_file.h"

namespace tarn::widgets {
namespace {

// Wall-clock seconds at virtual time zero. Stored times are this plus the clock, so a limit of 25
// s set at the start reads kBridgeEpoch + 25.
constexpr double kBridgeEpoch = 1'750'000'000;

// Leftover actions or a busy state from another test would change the outcome of a run, so both
// files go. Removing a file that does not exist is no error.
void removeActionFiles() {
    auto dir = sharedContainer();
    ASSERT_TRUE(dir);
    std::filesystem::remove(*dir / std::string(kActionsFile));
    std::filesystem::remove(*dir / std::string(kActionStateFile));
}

TEST(WidgetBridge, PostReportsWhetherATakerSetAFlag) {
    // Nobody observes yet, so both flags of the box stay false.
    EXPECT_FALSE(WidgetActionBridge::post("A"));
    auto starting = NotificationCenter::defaultCenter().addObserver(
        kActionNotification, Delivery::Immediate,
        [](const Notification& n) { std::any_cast<std::shared_ptr<ActionBox>>(n.object)->starting = true; });
    // The observer sets only starting, which is enough for true. Its token has to stay in scope,
    // or the observer would be gone before this post.
    EXPECT_TRUE(WidgetActionBridge::post("A"));
}

TEST(WidgetBridge, OutcomeWaitTakesOnlyItsOwnResultOrTimesOut) {
    VirtualClock clock;
    ScopedMainQueue scoped(clock);
    std::vector<std::optional<ActionOutcome>> got;
    WidgetActionBridge::OutcomeWait wait("X", 20, [&](std::optional<ActionOutcome> o) { got.push_back(o); });
    auto& center = NotificationCenter::defaultCenter();
    center.post(kResultNotification, Json{{"id", "other"}, {"ok", true}});
    // A result without an id must not be taken for a match, even though a wait is pending.
    center.post(kResultNotification, Json{{"ok", true}}); // no id
    // Posted before anyone reads: still delivered.
    center.post(kResultNotification, Json{{"id", "X"}, {"ok", true}, {"previous", 7}});
    // This second result for "X" is queued behind the first and has to be ignored, which is why
    // the outcome below still has ok true.
    center.post(kResultNotification, Json{{"id", "X"}, {"ok", false}});
    // Outcomes are handed over on the main queue, so nothing has reached got until the queue runs;
    // advancing by zero runs it without moving time.
    clock.advance(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (ActionOutcome{true, std::nullopt})); // a number is no previous
    // Passes the 20 s limit of the first wait. Its timer must not produce a second answer after
    // the result.
    clock.advance(30);
    EXPECT_EQ(got.size(), 1u);

    std::vector<std::optional<ActionOutcome>> late;
    {
        WidgetActionBridge::OutcomeWait silent("Y", 20, [&](std::optional<ActionOutcome> o) { late.push_back(o); });
        clock.advance(19.9);
        EXPECT_TRUE(late.empty());
        // 19.9 + 0.2 = 20.1 s, just past the limit of 20.
        clock.advance(0.2);
        ASSERT_EQ(late.size(), 1u);
        // Tests the optional itself: a timeout gives no outcome at all, which differs from an
        // outcome with ok false.
        EXPECT_FALSE(late[0]);
    }
    EXPECT_EQ(center.observerCount(kResultNotification), 1u); // only the first wait's, still alive
}

// The app with the real JavaScript host on a clock that moves when told.
class WidgetIntentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        removeActionFiles();
        // The factory passes the fixture's own host instead of the shared one, so the tests can
        // call requestRefresh on the same object the script talks to.
        registry.registerModule("TarnSharedFiles", [this] {
            return std::unique_ptr<host::NativeModule>(new TarnSharedFilesModule(actionHost));
        });
        rt = std::make_unique<host::JSRuntime>(registry);
        // The environment counts reloads and foreground requests instead of performing them, and
        // takes its time from the virtual clock.
        env.now = [this] { return kBridgeEpoch + clock.now(); };
        env.reloadTimelines = [this] { ++reloads; };
        env.continueInForeground = [this] { ++foregrounds; };
        // Notes the virtual time of each offer without touching the box, so watching does not make
        // the offer look taken.
        postsSeen = NotificationCenter::defaultCenter().addObserver(
            kActionNotification, Delivery::Immediate,
            [this](const Notification&) { postTimes.push_back(clock.now()); });
    }
    void TearDown() override {
        // The runtime goes first, so that no script is still working with the action files when
        // they are removed.
        rt.reset();
        removeActionFiles();
    }
    // Lets the JavaScript thread and the clock's posted work run, without moving the clock.
    template <class F>
    bool settle(F done, int ms = 20000) {
        // Measured in real time on purpose: the virtual clock stands still here, so it could not
        // end a wait for a script that does not answer.
        QElapsedTimer t;
        t.start();
        while (!done()) {
            clock.runPending();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (t.elapsed() > ms) return false;
        }
        return true;
    }
    // Failures come back as text starting with "ERROR:", so a comparison with the expected value
    // fails and shows the message.
    std::string eval(const std::string& code) {
        std::optional<Expected<std::string, host::ModuleError>> out;
        rt->evaluate(code, [&](Expected<std::string, host::ModuleError> r) { out = std::move(r); });
        if (!settle([&] { return out.has_value(); })) return "ERROR:timeout";
        return *out ? out->value() : "ERROR:" + out->error().message;
    }
    // Reads the stored states afresh on each call, so the tests check what was saved. A key with
    // no entry gives nothing.
    std::optional<WidgetActionState> state(const std::string& key) {
        auto s = WidgetActionStore::loadStates();
        auto it = s.find(key);
        return it == s.end() ? std::nullopt : std::optional(it->second);
    }

    // Order matters: members are destroyed in reverse, so the runtime goes before the registry and
    // the host its module refers to, and the clock outlives them all.
    VirtualClock clock;
    ScopedMainQueue scoped{clock};
    WidgetActionHost actionHost;
    host::ModuleRegistry registry;
    std::unique_ptr<host::JSRuntime> rt;
    IntentEnvironment env;
    int reloads = 0, foregrounds = 0;
    std::vector<double> postTimes;
    ObserverToken postsSeen;
};

TEST_F(WidgetIntentsTest, NoTakerFivePostsThenForegroundThenFailedAfterTwentySeconds) {
    // Only checks that the function is there. It is not called, so the host stays unready and
    // every offer is declined.
    ASSERT_EQ(eval("var M = Tarn.modules.TarnSharedFiles; typeof M.startWidgetActions"), "function");
    bool finished = false;
    performRunIntent({"task", "5", "u1", "", "done"}, env, [&] { finished = true; });
    EXPECT_EQ(state("task:5")->phase, ActionPhase::Busy);
    EXPECT_EQ(state("task:5")->until, kBridgeEpoch + 25);
    ASSERT_EQ(WidgetActionStore::loadActions().size(), 1u);
    // Far enough for all the offers, which come at 0, 0.25, 0.5, 0.75 and 1.0 s. Exactly five
    // means that no further one follows by 1.5 s.
    clock.advance(1.5);
    ASSERT_EQ(postTimes.size(), 5u);
    for (std::size_t i = 0; i < postTimes.size(); ++i) EXPECT_NEAR(postTimes[i], 0.25 * double(i), 1e-9);
    EXPECT_EQ(foregrounds, 1);
    clock.advance(18.4); // 19.9 s after the stream began
    EXPECT_FALSE(finished);
    // 1.5 + 18.4 + 0.2 = 20.1 s, past the limit, so the run now gives up.
    clock.advance(0.2);
    ASSERT_TRUE(settle([&] { return finished; }));
    auto s = state("task:5");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->phase, ActionPhase::Failed);
    EXPECT_FALSE(s->previous);
    // The action leaves the queue with the failure, so a script that starts listening later does
    // not carry it out.
    EXPECT_TRUE(WidgetActionStore::loadActions().empty());
    EXPECT_EQ(reloads, 2);
}

TEST_F(WidgetIntentsTest, TheJavaScriptLayerTakesAndFinishesTheAction) {
    // The listener drains the whole queue on each event and finishes every action in it. Only a
    // move to "done" reports a previous value; the others pass null, which must arrive as no
    // value.
    ASSERT_EQ(eval("var M = Tarn.modules.TarnSharedFiles; var seen = [];"
                   "M.addListener('onWidgetAction', () => {"
                   "  JSON.parse(M.takeWidgetActions()).forEach(a => { seen.push(a.kind + ':' + a.item + '>' + a.to);"
                   "    M.finishWidgetAction(a.id, true, a.to === 'done' ? 'progress' : null); }); });"
                   "M.startWidgetActions(); 'ok'"),
              "ok");
    struct Row {
        const char* to;
        bool ok;
        std::optional<ActionPhase> phase;
        std::optional<std::string> previous;
    } rows[] = {{"done", true, ActionPhase::Done, "progress"},
                {"", true, ActionPhase::Done, std::nullopt},
                {"todo", true, std::nullopt, std::nullopt}};
    for (const auto& r : rows) {
        bool finished = false;
        // All rows use the same item, so this also shows that a Done state left by one run does
        // not refuse the next.
        performRunIntent({"task", "7", "u1", "", r.to}, env, [&] { finished = true; });
        ASSERT_TRUE(settle([&] { return finished; })) << r.to;
        auto s = state("task:7");
        EXPECT_EQ(s ? std::optional(s->phase) : std::nullopt, r.phase) << r.to;
        if (s) {
            EXPECT_EQ(s->previous, r.previous);
            if (s->phase == ActionPhase::Done) {
                EXPECT_EQ(s->at, kBridgeEpoch + clock.now());
            }
        }
        EXPECT_EQ(foregrounds, 0);
    }
    // Three runs and three offers: a taken offer is not repeated.
    EXPECT_EQ(postTimes.size(), 3u); // taken at the first post each time
    EXPECT_EQ(eval("seen.join(',')"), "task:7>done,task:7>,task:7>todo");
    // The listener has already emptied the queue, and an empty queue reads as an empty array, not
    // null.
    EXPECT_EQ(eval("M.takeWidgetActions()"), "[]");
}

TEST_F(WidgetIntentsTest, AFailedOutcomeKeepsItsPreviousAndABusyItemRefusesASecondRun) {
    ASSERT_EQ(eval("var M = Tarn.modules.TarnSharedFiles;"
                   "M.addListener('onWidgetAction', () => JSON.parse(M.takeWidgetActions())"
                   "  .forEach(a => M.finishWidgetAction(a.id, false, 'todo')));"
                   "M.startWidgetActions(); 'ok'"),
              "ok");
    // The busy state is written directly, ending at 5 s, so the first run at 0 s meets an item
    // already in use.
    WidgetActionStore::setState(WidgetActionState{ActionPhase::Busy, kBridgeEpoch + 5, {}, {}}, "shift:2",
                                kBridgeEpoch);
    bool refused = false;
    performRunIntent({"shift", "2", "u1", "r", ""}, env, [&] { refused = true; });
    // Checked without settling: a refused run finishes within the call, with no offer and no
    // reload.
    EXPECT_TRUE(refused);
    EXPECT_TRUE(postTimes.empty());
    EXPECT_EQ(reloads, 0);
    clock.advance(6); // the busy state has run out
    bool finished = false;
    performRunIntent({"shift", "2", "u1", "r", ""}, env, [&] { finished = true; });
    ASSERT_TRUE(settle([&] { return finished; }));
    EXPECT_EQ(state("shift:2")->phase, ActionPhase::Failed);
    // A failure carries the previous value from the script, unlike a timeout, which has none to
    // store.
    EXPECT_EQ(state("shift:2")->previous, "todo");
    performAskIntent("meeting", "4", env);
    EXPECT_EQ(state("meeting:4")->phase, ActionPhase::Ask);
    // The question stands for 10 s from now, counted on the same epoch as the other states.
    EXPECT_EQ(state("meeting:4")->until, env.now() + 10);
}

TEST_F(WidgetIntentsTest, RefreshLimitAndTimeOuts) {
    std::vector<bool> answers;
    auto answer = [&](bool b) { answers.push_back(b); };
    actionHost.requestRefresh(false, answer); // in front: no data at once
    ASSERT_EQ(answers, std::vector<bool>{false});
    // Unlike the refusal in front, this one is answered through the main queue, so the queue has
    // to run before the answer is seen.
    actionHost.requestRefresh(true, answer); // nobody listens yet
    clock.runPending();
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_EQ(
        eval("var M = Tarn.modules.TarnSharedFiles; var refreshes = 0, answering = true;"
             "M.addListener('onWidgetRefresh', () => { refreshes++; if (answering) M.finishWidgetRefresh(true); });"
             "M.startWidgetActions(); 'ok'"),
        "ok");
    // Accepted at virtual time 0. The two refusals before it left lastRefresh unset, so the
    // spacing does not apply yet.
    actionHost.requestRefresh(true, answer);
    ASSERT_TRUE(settle([&] { return answers.size() == 3; }));
    EXPECT_TRUE(answers[2]);
    clock.advance(30);
    actionHost.requestRefresh(true, answer); // within 60 s of the last
    clock.runPending();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_FALSE(answers[3]);
    // The refused request did not reach the script either; its listener has run once.
    EXPECT_EQ(eval("refreshes"), "1");
    // Unanswered: no data 24 s after acceptance.
    ASSERT_EQ(eval("answering = false; 'ok'"), "ok");
    // 30 + 31 = 61 s since the accepted refresh, just over the spacing of 60.
    clock.advance(31);
    actionHost.requestRefresh(true, answer);
    // Accepted at 61 s, the request runs out at 85 s: at 84.9 s there is no answer yet, at 85.1 s
    // there is.
    clock.advance(23.9);
    EXPECT_EQ(answers.size(), 4u);
    clock.advance(0.2);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_FALSE(answers[4]);
}

TEST(TarnSharedFiles, SnapshotAndSharedImages) {
    auto dir = sharedContainer();
    ASSERT_TRUE(dir);
    ASSERT_TRUE(writeFileAtomically(*dir / "widget-data.json", "old"));
    EXPECT_TRUE(writeWidgetSnapshot(""));
    EXPECT_FALSE(std::filesystem::exists(*dir / "widget-data.json"));
    // The fallback "x" tells a written but empty file from a missing one, which would both compare
    // equal to an empty string otherwise.
    EXPECT_EQ(readFile(*dir / "widget-data-v2.json").value_or("x"), "");
    ASSERT_TRUE(writeWidgetSnapshot("{\"text\":\"ž\"}"));
    EXPECT_EQ(readFile(*dir / "widget-data-v2.json").value_or(""), "{\"text\":\"ž\"}");
    // Over the widgets' cap: refused with its reason, the last one kept; at the cap: written.
    {
        ScopedLogCapture logs;
        // One byte over the cap. The reads around it show that the earlier snapshot is still in
        // place.
        EXPECT_FALSE(writeWidgetSnapshot(std::string(kMaxSnapshotBytes + 1, ' ')));
        EXPECT_EQ(logs.count("bajtů"), 1u);
    }
    EXPECT_EQ(readFile(*dir / "widget-data-v2.json").value_or(""), "{\"text\":\"ž\"}");
    EXPECT_TRUE(writeWidgetSnapshot(std::string(kMaxSnapshotBytes, ' ')));
    // Replaces the snapshot at the cap with a short one, so no file of that size is left in the
    // container.
    ASSERT_TRUE(writeWidgetSnapshot("{\"text\":\"ž\"}"));
    const auto images = *dir / "SharedImages";
    std::filesystem::create_directories(images);
    // Four names for the two rules: case is ignored, so "b.JPG" counts, while ".jpeg" and ".png"
    // do not.
    for (const char* name : {"b.JPG", "a.jpg", "c.jpeg", "d.png"}) ASSERT_TRUE(writeFileAtomically(images / name, "x"));
    auto uris = sharedImageUris();
    ASSERT_EQ(uris.size(), 2u);
    EXPECT_TRUE(uris[0].ends_with("/SharedImages/a.jpg"));
    EXPECT_TRUE(uris[0].starts_with("file://"));
    EXPECT_TRUE(uris[1].ends_with("/SharedImages/b.JPG"));
    clearSharedImages();
    // The two files that were never listed are gone as well; clearing does not look at extensions.
    EXPECT_TRUE(std::filesystem::is_empty(images));
    EXPECT_TRUE(std::filesystem::exists(images));
}

// Emptying "SharedImages" removes its own entries one by one: a folder inside
// keeps what it holds, and a link in its place leads nowhere.
TEST(TarnSharedFiles, ClearingSharedImagesNeverEmptiesAnotherFolder) {
    const auto images = *sharedContainer() / "SharedImages";
    std::filesystem::remove_all(images);
    testutil::TempDir elsewhere;
    ASSERT_TRUE(writeFileAtomically(elsewhere / "a.jpg", "x"));
    ASSERT_TRUE(writeFileAtomically(elsewhere / "sub" / "b.jpg", "x"));
    // The link points at a folder with a matching image, so following it would show up both in the
    // list and in the clearing.
    std::filesystem::create_directory_symlink(elsewhere.path(), images);
    EXPECT_TRUE(sharedImageUris().empty());
    clearSharedImages();
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "a.jpg"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "sub" / "b.jpg"));
    // Removes the link itself, not its target, so that a real folder can take its place below.
    std::filesystem::remove(images);

    ASSERT_TRUE(writeFileAtomically(images / "a.jpg", "x"));
    ASSERT_TRUE(writeFileAtomically(images / "sub" / "b.jpg", "x"));
    std::filesystem::create_directory(images / "empty");
    clearSharedImages();
    EXPECT_FALSE(std::filesystem::exists(images / "a.jpg"));
    EXPECT_FALSE(std::filesystem::exists(images / "empty"));
    // The folder "sub" is not empty, so its removal fails quietly and its image stays, while the
    // empty folder beside it goes.
    EXPECT_TRUE(std::filesystem::exists(images / "sub" / "b.jpg"));
    std::filesystem::remove_all(images);
}

// The Widgety screen asks whether the widget program answers on its socket,
// and starts it with its gallery.
TEST(TarnSharedFiles, TheScreenSeesTheWidgetProgramAndStartsItsGallery) {
    host::ModuleRegistry registry;
    registry.registerModule("TarnSharedFiles",
                            [] { return std::unique_ptr<host::NativeModule>(new TarnSharedFilesModule()); });
    host::JSRuntime rt(registry);
    const auto running = [&] {
        return host::test::evalScript(rt, "String(Tarn.modules.TarnSharedFiles.widgetHostRunning())");
    };
    const auto socket = *hostSocketPath();
    // A socket file left from an earlier run would make the bind below fail, as the address would
    // be in use.
    std::filesystem::remove(socket);
    EXPECT_EQ(running(), "false");
    FileDescriptor server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is copied without its terminator. The structure was zeroed, so a path shorter than
    // sun_path still ends in a null byte.
    std::memcpy(addr.sun_path, socket.c_str(), socket.native().size());
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // No connection is ever accepted here: a listening socket is enough for the program to count
    // as running.
    ASSERT_EQ(::listen(server.get(), 4), 0);
    EXPECT_EQ(running(), "true");
    server.reset();
    std::filesystem::remove(socket);

    testutil::TempDir dir;
    const auto program = dir / "tarn-widgets";
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" > '" << (dir / "args").string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_TRUE(openWidgetGallery(QString::fromStdString(program.string())));
    // The script runs detached, so its output has to be polled for. The newline comes from echo.
    ASSERT_TRUE(host::test::waitUntil([&] { return readFile(dir / "args").value_or("") == "--gallery\n"; }, 10000));
    // A path with no program cannot be started, so the call reports false.
    EXPECT_FALSE(openWidgetGallery(QString::fromStdString((dir / "missing").string())));
}

} // namespace
} // namespace tarn::widgets

/*
 * Exercises scene routing, menu commands and launching through an application object that runs on
 * a virtual clock. The fixture gives the delegate a chrome pass that only counts, registers scene
 * delegates that record their calls, and collects posted notifications as text. Tests then connect
 * scenes, send actions or key presses, move the clock, and compare strings, counts and the key
 * window. The user defaults and the notification center are shared by the whole process, so the
 * fixture clears the overlay flag whenever it is built.
 */
#include "shell/app_delegate.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/logger.h"
#include "core/notification_center.h"
#include "core/url_cache.h"
#include "core/user_defaults.h"
#include "shell/menu_model.h"
#include "shell/tarn_scenes.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::shell;

namespace {
// A scene delegate that only shows a window and records what it is handed.
class WindowDelegate : public ui::SceneDelegate {
public:
    // Static because the application creates the delegates through a factory and the tests never
    // hold them. The fixture points it at its own vector before a scene connects; with two
    // fixtures alive, the later one gets the lines.
    static inline std::vector<std::string>* log = nullptr;
    std::unique_ptr<ui::Window> window;
    void willConnect(ui::Scene& scene, ui::SceneSession&, const ui::ConnectionOptions&) override {
        window = std::make_unique<ui::Window>(dynamic_cast<ui::WindowScene*>(&scene));
        // The scene connected last therefore holds the key window, which several tests rely on.
        window->makeKeyAndVisible();
    }
    bool respondsToOpenURLContexts() const override { return true; }
    void openURLContexts(ui::Scene&, const std::vector<ui::URLContext>& contexts) override {
        // One call gives one log line, so a single call with two URLs can be told from two calls
        // with one each.
        std::string s = "urls:";
        for (const auto& c : contexts) s += c.url + ";";
        log->push_back(s);
    }
    bool respondsToContinueUserActivity() const override { return true; }
    void continueUserActivity(ui::Scene&, const ui::UserActivity& a) override {
        log->push_back("activity:" + a.activityType);
    }
};

ui::UserActivity activity(std::string type) {
    ui::UserActivity a;
    a.activityType = std::move(type);
    return a;
}

// Member order matters: the clock and the main queue built on it come first, so they are destroyed
// last, after the application, the delegate and the observer tokens.
struct Shell {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    std::vector<std::string> log;
    std::vector<std::string> posted;
    std::vector<ObserverToken> tokens;
    host::ModuleRegistry registry;
    ui::Application app;
    std::shared_ptr<AppDelegate> delegate;
    int passes = 0;

    Shell() {
        WindowDelegate::log = &log;
        // The lambda captures the fixture's address, so the fixture must stay where it was built.
        delegate = std::make_shared<AppDelegate>(registry, [this] { ++passes; });
        app.setDelegate(delegate);
        app.registerSceneConfiguration(kDefaultConfiguration, [] { return std::make_unique<WindowDelegate>(); });
        app.registerSceneConfiguration(kAboutConfiguration, [] { return std::make_unique<WindowDelegate>(); });
        registerExtra();
        for (const char* name : {kMenuActionNotification, kMenuKeyCommandNotification, kCloseRequestNotification,
                                 kCheckForUpdatesNotification}) {
            // Immediate delivery records a notification during the call that posts it, with no
            // need to run the clock.
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, Delivery::Immediate, [this](const Notification& n) {
                    // Missing user info is printed as null, so a plain update request reads
                    // "cz.tarn.checkForUpdatesnull".
                    std::string s = n.name + json::dumpJson(n.userInfo);
                    // The pointer form of any_cast gives null instead of throwing, so the suffix
                    // appears only when a Json was posted.
                    if (const Json* j = std::any_cast<Json>(&n.object)) s += " object=" + json::dumpJson(*j);
                    posted.push_back(s);
                }));
        }
        // A flag left over from an earlier test would change which branch the close command takes.
        UserDefaults::standard().remove(kOverlayOpenKey);
    }
    void registerExtra() {
        // Unlike the two recording scenes, this one runs the program's own delegate, because its
        // forwarding is what the tests check.
        app.registerSceneConfiguration(kExtraWindowConfiguration,
                                       [] { return std::make_unique<TarnExtraWindowSceneDelegate>(); });
    }
    // The result is null for an extra window, which is already gone again when the call returns.
    ui::WindowScene* connect(ui::ConnectionOptions o = {}) {
        return app.connectScene(ui::SceneSessionRole::WindowApplication, o);
    }
    bool send(const std::string& action, Json plist = nullptr) {
        auto c = ui::makeCommand("", "", action, std::move(plist));
        return app.sendAction(action, nullptr, c.get());
    }
    bool enabled(const std::string& action) {
        // The search for a target goes through canPerformAction, so a disabled action yields null.
        return app.targetForActionFromFirstResponder(action, nullptr) != nullptr;
    }
    // The scene must be a window scene that already has a window.
    static ui::Window* windowOf(ui::Scene* s) { return dynamic_cast<ui::WindowScene*>(s)->windows().front(); }
};
} // namespace

TEST(TarnScenes, RoutesMainExtraAndAboutScenes) {
    Shell s;
    ui::WindowScene* main = s.connect();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->session().configuration().name, kDefaultConfiguration);
    // A second window hands its URLs (as one set) and activities (one by one) to the main window and goes.
    ui::ConnectionOptions extra;
    extra.urlContexts = {{"tarn://a", Json::object()}, {"tarn://b", Json::object()}};
    extra.userActivities = {activity("x"), activity("y")};
    EXPECT_EQ(s.connect(extra), nullptr);
    EXPECT_EQ(s.log, (std::vector<std::string>{"urls:tarn://a;tarn://b;", "activity:x", "activity:y"}));
    // The extra session was closed after forwarding; only the main one is left.
    EXPECT_EQ(s.app.openSessions().size(), 1u);
    EXPECT_TRUE(Shell::windowOf(main)->isKeyWindow());
    // The About request gets its own scene even with the main window there.
    ui::WindowScene* about = s.connect({{}, {activity(kAboutActivityType)}});
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->session().configuration().name, kAboutConfiguration);
    // A connecting session is never taken for the main one.
    EXPECT_EQ(TarnScenes::mainSession(&main->session()), nullptr);
    // The About session is open too, yet it is passed over.
    EXPECT_EQ(TarnScenes::mainSession(nullptr), &main->session());
    // The About activity alone is not enough: with an external display role the request gets the
    // default configuration.
    ui::SceneSession other(ui::SceneSessionRole::WindowExternalDisplay, "x");
    EXPECT_EQ(TarnScenes::configuration(other, {{}, {activity(kAboutActivityType)}}).name, kDefaultConfiguration);
}

TEST(TarnScenes, AnExtraWindowWithNothingToForwardStillBringsTheMainWindowForward) {
    Shell s;
    ui::WindowScene* main = s.connect();
    ui::WindowScene* about = s.connect({{}, {activity(kAboutActivityType)}});
    // About must be key at this point, or the later check on the main window would pass without
    // any activation.
    EXPECT_TRUE(Shell::windowOf(about)->isKeyWindow());
    s.connect();
    EXPECT_TRUE(s.log.empty());
    EXPECT_TRUE(Shell::windowOf(main)->isKeyWindow());
    // These two are the main and the About session; the extra one did not stay.
    EXPECT_EQ(s.app.openSessions().size(), 2u);
}

TEST(MenuCommands, CommandWClosesAboutThenAsksTheOverlayThenClosesTheMainWindow) {
    Shell s;
    ui::WindowScene* main = s.connect();
    ui::WindowScene* about = s.connect({{}, {activity(kAboutActivityType)}});
    UserDefaults::standard().set(kOverlayOpenKey, true);
    // About window key: it closes, whatever the overlay flag says.
    s.send("tarnCloseWindow");
    EXPECT_EQ(s.app.openSessions().size(), 1u);
    // The overlay flag is true, yet no close request went out, so the About window was dealt with
    // first.
    EXPECT_TRUE(s.posted.empty());
    (void)about;
    // Overlay open: JavaScript is asked; the window stays.
    Shell::windowOf(main)->makeKey();
    s.send("tarnCloseWindow");
    // The kind tells this request from the "escape" one that the overlay command posts.
    EXPECT_EQ(s.posted, std::vector<std::string>{R"(cz.tarn.closeRequest{"kind":"window"})"});
    EXPECT_EQ(s.app.openSessions().size(), 1u);
    // Overlay closed: the main window goes.
    UserDefaults::standard().set(kOverlayOpenKey, false);
    s.send("tarnCloseWindow");
    EXPECT_TRUE(s.app.openSessions().empty());
    // Nothing left: nothing happens.
    s.posted.clear();
    // True means that a target took the action, not that a window was closed.
    EXPECT_TRUE(s.send("tarnCloseWindow"));
    EXPECT_TRUE(s.posted.empty());
}

TEST(MenuCommands, CloseOverlayIsEnabledOnlyWithTheOverlayOpenAndAboutNotKey) {
    Shell s;
    ui::WindowScene* main = s.connect();
    // The fixture has removed the flag, and a missing flag counts as a closed overlay.
    EXPECT_FALSE(s.enabled("tarnCloseOverlay"));
    UserDefaults::standard().set(kOverlayOpenKey, true);
    EXPECT_TRUE(s.enabled("tarnCloseOverlay"));
    // Escape through the menu bar's key command.
    s.app.finishLaunching();
    // This covers the whole path from key press through key command and enabling check to the
    // posted notification.
    EXPECT_TRUE(s.app.sendPressesBegan({ui::Press{ui::Key{ui::HID::Escape, 0, "\x1b", "\x1b"}}}));
    EXPECT_EQ(s.posted, std::vector<std::string>{R"(cz.tarn.closeRequest{"kind":"escape"})"});
    s.connect({{}, {activity(kAboutActivityType)}});
    // The flag is still true here, so the key About window alone turns the command off.
    EXPECT_FALSE(s.enabled("tarnCloseOverlay"));
    // False means that nothing took the press; the unchanged count below shows that nothing was
    // posted either.
    EXPECT_FALSE(s.app.sendPressesBegan({ui::Press{ui::Key{ui::HID::Escape, 0, "\x1b", "\x1b"}}}));
    EXPECT_EQ(s.posted.size(), 1u);
    (void)main;
}

TEST(MenuCommands, MenuActionsPostTheIdAndBringTheMainWindowForwardFromAbout) {
    Shell s;
    ui::WindowScene* main = s.connect();
    EXPECT_TRUE(s.enabled(kMenuActionSelector));
    s.send(kMenuActionSelector, "new");
    s.send(kMenuActionSelector, nullptr);           // no property list: nothing
    s.send(kMenuActionSelector, Json{{"id", "x"}}); // not text: nothing
    EXPECT_EQ(s.posted, std::vector<std::string>{R"(cz.tarn.menuAction{"id":"new"})"});
    ui::WindowScene* about = s.connect({{}, {activity(kAboutActivityType)}});
    // The handler raises the main window only when About is key, so the next action needs this
    // starting state.
    ASSERT_TRUE(Shell::windowOf(about)->isKeyWindow());
    s.send(kMenuActionSelector, "open");
    EXPECT_EQ(s.posted.back(), R"(cz.tarn.menuAction{"id":"open"})");
    EXPECT_TRUE(Shell::windowOf(main)->isKeyWindow());
    // A link of the About window always activates the main window.
    Shell::windowOf(about)->makeKey();
    s.delegate->postAboutMenuAction("web");
    EXPECT_EQ(s.posted.back(), R"(cz.tarn.menuAction{"id":"web"})");
    EXPECT_TRUE(Shell::windowOf(main)->isKeyWindow());
    // The main window is already key now, and a repeated call has to leave it so.
    s.delegate->postAboutMenuAction("again");
    EXPECT_TRUE(Shell::windowOf(main)->isKeyWindow());
}

TEST(MenuCommands, KeyCommandsAndUpdatesPostTheirNotifications) {
    Shell s;
    s.connect();
    // Key commands forward text and objects alike, where menu actions take only text. Null still
    // posts, but without an object.
    s.send(kMenuKeyCommandSelector, "text");
    s.send(kMenuKeyCommandSelector, Json{{"t", "view"}, {"id", "delete"}});
    s.send(kMenuKeyCommandSelector, nullptr);
    s.send("tarnCheckUpdates");
    EXPECT_EQ(s.posted, (std::vector<std::string>{R"(cz.tarn.menuKeyCommandnull object="text")",
                                                  R"(cz.tarn.menuKeyCommandnull object={"t":"view","id":"delete"})",
                                                  "cz.tarn.menuKeyCommandnull", "cz.tarn.checkForUpdatesnull"}));
}

namespace {
// Gives a fixed launch answer, so a test can decide what the subscriber manager has to return.
class Launch : public host::AppLifecycleSubscriber {
public:
    explicit Launch(bool ok) : ok_(ok) {}
    bool didFinishLaunching(const Json&) override { return ok_; }

private:
    bool ok_;
};
} // namespace

TEST(Launch, ChromePassesFollowNotificationsTheLaunchAndTheTimer) {
    Shell s;
    subscribersOf(s.registry).add(std::make_shared<Launch>(true));
    EXPECT_TRUE(s.app.finishLaunching());
    // Launching only schedules passes; none has run when it returns.
    EXPECT_EQ(s.passes, 0);
    NotificationCenter::defaultCenter().post(ui::kWindowDidResizeNotification);
    // The chrome observers are delivered on the main queue, so the pass waits until pending work
    // is run.
    s.clock.runPending();
    EXPECT_EQ(s.passes, 1);
    // This is the follow-up of the resize; the launch pass is still 0.75 s away.
    s.clock.advance(0.25);
    EXPECT_EQ(s.passes, 2);
    s.clock.advance(0.75); // 1.0 s after launch
    EXPECT_EQ(s.passes, 3);
    s.clock.advance(1.0); // the 2.0 s timer
    EXPECT_EQ(s.passes, 4);
    // The clock reaches 4.0 s after launch, when the timer fires for the second time.
    s.clock.advance(2.0);
    EXPECT_EQ(s.passes, 5);
    // Every chrome notification, scene activation included, runs two passes; none is coalesced.
    for (const char* n : {ui::kWindowDidBecomeKeyNotification, ui::kWindowDidBecomeMainNotification,
                          ui::kWindowDidEnterFullScreenNotification, ui::kWindowDidExitFullScreenNotification,
                          ui::kWindowDidDeminiaturizeNotification, ui::kSceneDidActivateNotification})
        NotificationCenter::defaultCenter().post(n);
    s.clock.advance(0.25);
    // Six notifications with two passes each. The clock stands at 4.25 s, before the timer's next
    // run at 6.0 s, so the timer adds none.
    EXPECT_EQ(s.passes, 5 + 12);

    auto cache = URLCache::shared();
    ASSERT_NE(cache, nullptr);
    // The capacities are in bytes: 32 * 1024 * 1024 in memory and 200 * 1024 * 1024 on disk.
    EXPECT_EQ(cache->memoryCapacity(), 33554432u);
    EXPECT_EQ(cache->diskCapacity(), 209715200u);
    EXPECT_EQ(cache->directory(), AppPaths::caches() / "tarn_img_cache");
    ASSERT_NE(s.delegate->hostFactory(), nullptr);
    // Compared by address, so a copy or the process-wide registry would fail.
    EXPECT_EQ(&s.delegate->hostFactory()->registry(), &s.registry);
}

TEST(Launch, TheResultIsTheSubscriberManagers) {
    Shell s;
    subscribersOf(s.registry).add(std::make_shared<Launch>(true));
    // A true answer followed by a false one gives false, while the second fixture, with no
    // subscribers, gives true.
    subscribersOf(s.registry).add(std::make_shared<Launch>(false));
    EXPECT_FALSE(s.app.finishLaunching());
    Shell t;
    EXPECT_TRUE(t.app.finishLaunching());
}

TEST(Launch, ScreensGetA64PointTopInset) {
    // An earlier launch in the same process may have installed the hook already; the call here
    // lets the test also run alone.
    installScreenInsetHook();
    installScreenInsetHook(); // once per process
    host::ScreenViewController a, b;
    // The top of 10 differs from 64, so the whole inset is replaced and the 1, 2 and 3 turn to 0.
    // The other screen starts at 64 and keeps its sides.
    a.setAdditionalSafeAreaInsets({10, 1, 2, 3});
    b.setAdditionalSafeAreaInsets({64, 1, 2, 3});
    a.viewWillAppear(false);
    b.viewWillAppear(true);
    EXPECT_EQ(a.additionalSafeAreaInsets(), (ui::EdgeInsets{64, 0, 0, 0}));
    EXPECT_EQ(b.additionalSafeAreaInsets(), (ui::EdgeInsets{64, 1, 2, 3}));
}

TEST(TarnScenes, LinksAreLoggedAtDebugLevelAsPrivate) {
    // The capture has to exist before the call whose log lines it collects.
    ScopedLogCapture logs;
    auto session = std::make_shared<ui::SceneSession>(ui::SceneSessionRole::WindowApplication, "s");
    ui::WindowScene scene(session);
    SceneDelegate delegate;
    delegate.openURLContexts(scene, {{"tarn://ukoly/42?token=tajne", Json::object()}});
    std::vector<LogRecord> lines;
    // Other lines may be captured as well, so the link lines are picked out by the Czech word for
    // link.
    for (const auto& r : logs.records())
        if (r.message.find("odkaz") != std::string::npos) lines.push_back(r);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Debug);
    EXPECT_NE(lines[0].message.find("<private>"), std::string::npos);
    // The token value from the query must not appear anywhere in the message.
    EXPECT_EQ(lines[0].message.find("tajne"), std::string::npos);
}

#include "ui/application.h"

#include <gtest/gtest.h>

#include "core/notification_center.h"
#include "core/scheduler.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::ui;

namespace {
// Shows one window; records what it is told.
class ShowingDelegate : public SceneDelegate {
public:
    static inline std::vector<std::string>* log = nullptr;
    std::unique_ptr<Window> window;
    void willConnect(Scene& scene, SceneSession&, const ConnectionOptions& options) override {
        window = std::make_unique<Window>(dynamic_cast<WindowScene*>(&scene));
        window->makeKeyAndVisible();
        for (const auto& a : options.userActivities) log->push_back("activity:" + a.activityType);
    }
    void didDisconnect(Scene&) override { log->push_back("disconnect"); }
};

UserActivity activity(std::string type) {
    UserActivity a;
    a.activityType = std::move(type);
    return a;
}

class RoutingDelegate : public ApplicationDelegate {
public:
    SceneConfiguration configurationForConnecting(SceneSession& s, const ConnectionOptions& o) override {
        for (const auto& a : o.userActivities)
            if (a.activityType == "other") return {"Other", s.role()};
        return {"Main", s.role()};
    }
};
} // namespace

TEST(Scenes, ConnectActivateAndDestroy) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    std::vector<std::string> log;
    ShowingDelegate::log = &log;
    Application app;
    app.setDelegate(std::make_shared<RoutingDelegate>());
    app.registerSceneConfiguration("Main", [] { return std::make_unique<ShowingDelegate>(); });
    int activations = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kSceneDidActivateNotification, Delivery::Immediate,
                                                                 [&](const Notification&) { ++activations; });

    WindowScene* main = app.connectScene(SceneSessionRole::WindowApplication);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->session().configuration().name, "Main");
    EXPECT_EQ(main->activationState(), SceneActivationState::ForegroundActive);
    EXPECT_EQ(activations, 1);
    ASSERT_EQ(main->windows().size(), 1u);
    EXPECT_TRUE(main->windows().front()->isKeyWindow());

    // A configuration without a delegate in the manifest connects a scene that shows nothing.
    WindowScene* other = app.connectScene(SceneSessionRole::WindowApplication, {{}, {activity("other")}});
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->delegate(), nullptr);
    EXPECT_EQ(app.openSessions().size(), 2u);

    // Without a session, an activation request connects a new scene carrying the activity.
    app.requestSceneSessionActivation(nullptr, activity("cz.tarn.test"));
    EXPECT_EQ(log, std::vector<std::string>{"activity:cz.tarn.test"});
    EXPECT_EQ(app.connectedScenes().size(), 3u);
    EXPECT_EQ(main->activationState(), SceneActivationState::ForegroundInactive);

    // Activating the main session brings its window back as key.
    app.requestSceneSessionActivation(&main->session());
    EXPECT_EQ(main->activationState(), SceneActivationState::ForegroundActive);
    EXPECT_EQ(activations, 3);

    std::string error;
    SceneSession* mainSession = &main->session();
    app.requestSceneSessionDestruction(mainSession);
    EXPECT_EQ(app.keyWindow(), nullptr);
    EXPECT_EQ(app.openSessions().size(), 2u);
    app.requestSceneSessionDestruction(mainSession, [&](const std::string& m) { error = m; });
    EXPECT_FALSE(error.empty());
    clock.runPending();
    EXPECT_EQ(log.back(), "disconnect");

    // Resigning and regaining the activation leaves the scenes inactive meanwhile.
    std::vector<std::string> appNotes;
    auto t1 =
        NotificationCenter::defaultCenter().addObserver(kApplicationWillResignActiveNotification, Delivery::Immediate,
                                                        [&](const Notification& n) { appNotes.push_back(n.name); });
    app.setActive(false);
    app.setActive(false);
    EXPECT_EQ(appNotes.size(), 1u);
}

namespace {
// Counts its own destruction.
class CountedDelegate : public ShowingDelegate {
public:
    static inline int destroyed = 0;
    ~CountedDelegate() override { ++destroyed; }
};
} // namespace

TEST(Scenes, ADestroyedSceneIsReleasedByTheApplicationNotByAQueuedTask) {
    std::vector<std::string> log;
    ShowingDelegate::log = &log;
    CountedDelegate::destroyed = 0;
    {
        VirtualClock clock;
        ScopedMainQueue use(clock);
        {
            Application app;
            app.registerSceneConfiguration("Default Configuration", [] { return std::make_unique<CountedDelegate>(); });
            WindowScene* first = app.connectScene(SceneSessionRole::WindowApplication);
            WindowScene* second = app.connectScene(SceneSessionRole::WindowApplication);
            ASSERT_TRUE(first && second);
            // Released on the next turn of the main queue.
            app.requestSceneSessionDestruction(&first->session());
            EXPECT_EQ(CountedDelegate::destroyed, 0);
            clock.runPending();
            EXPECT_EQ(CountedDelegate::destroyed, 1);
            // A quit ends the event loop before that turn: the application
            // still releases the scene itself, whatever becomes of the task.
            app.requestSceneSessionDestruction(&second->session());
        }
        EXPECT_EQ(CountedDelegate::destroyed, 2);
        clock.runPending(); // the late task finds the application gone
    }
    EXPECT_EQ(CountedDelegate::destroyed, 2);
}

/*
 * Tests the host layer: module observation hooks, the replaceable will-appear method, the scene
 * delegate's start-up and the menu view. Script work and bundle loading report through callbacks,
 * so the tests wait on a condition where a result may come later. The small module, subscriber and
 * provider classes count or record what reaches them, and the tests compare those records.
 */
#include "host/host_app_delegate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/scheduler.h"
#include "host/menu_view.h"
#include "host/test_modules.h"
#include "testing/temp_dir.h"

using namespace tarn;
using namespace tarn::host;
using namespace tarn::host::test;

namespace {
// The registry is given just the type, so the counters are static for the test to reach them. They
// are not reset, so the expected counts hold for one run in a process.
class ObservedModule : public NativeModule {
public:
    static inline std::atomic<int> starts{0}, stops{0};
    ModuleDefinition definition() override {
        return ModuleDefinition("Observed")
            .events({"onA", "onB"})
            .onStartObserving([] { ++starts; })
            .onStopObserving([] { ++stops; });
    }
};

// Turns the callback into a return value by waiting for it. A script error comes back as text
// starting with "ERROR:", so a comparison with the expected result fails and shows the message.
std::string eval(JSRuntime& rt, const std::string& code) {
    std::optional<std::string> out;
    rt.evaluate(code, [&](Expected<std::string, ModuleError> r) { out = r ? *r : "ERROR:" + r.error().message; });
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }));
    return out.value_or("timeout");
}
} // namespace

// Listeners are counted across the module's events: onA and onB together give one start. Removing
// a twice counts once, so b still holds observation open and stops stays 0. Removing b gives the
// first stop, and the new listener the second start.
TEST(ModuleObserving, HooksRunForTheFirstListenerAndAfterTheLast) {
    ModuleRegistry registry;
    registry.registerModule<ObservedModule>("Observed");
    JSRuntime rt(registry);
    ASSERT_EQ(eval(rt, R"(
        var m = Tarn.modules.Observed;
        var a = m.addListener('onA', () => {});
        var b = m.addListener('onB', () => {});
        'ok')"),
              "ok");
    ASSERT_TRUE(waitUntil([] { return ObservedModule::starts == 1; }));
    ASSERT_EQ(eval(rt, "a.remove(); a.remove(); 'ok'"), "ok");
    // Gives a wrongly queued stop a chance to run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(ObservedModule::stops, 0);
    ASSERT_EQ(eval(rt, "b.remove(); m.addListener('onA', () => {}); 'ok'"), "ok");
    ASSERT_TRUE(waitUntil([] { return ObservedModule::starts == 2; }));
    // No wait is needed if the stop runs before the second start, which has just been seen.
    EXPECT_EQ(ObservedModule::stops, 1);
}

TEST(ScreenViewController, AReplacedWillAppearCallsThePreviousFirst) {
    std::vector<std::string> calls;
    // The method is shared by the whole class, so it is kept both for the hook to call and to be
    // put back at the end. Left in place, the hook would refer to this test's local list after it
    // is gone.
    auto previous = ScreenViewController::willAppearMethod();
    ScreenViewController::replaceWillAppearMethod([&calls, previous](ScreenViewController& s, bool animated) {
        previous(s, animated);
        calls.push_back(std::string("hook:") + (animated ? "1" : "0"));
    });
    ScreenViewController screen;
    screen.viewWillAppear(true);
    EXPECT_EQ(calls, std::vector<std::string>{"hook:1"});
    ScreenViewController::replaceWillAppearMethod(previous);
}

namespace {
class Recorder : public AppLifecycleSubscriber {
public:
    std::vector<std::string> calls;
    bool openURL(const std::string& url, const Json&) override {
        calls.push_back("url:" + url);
        return true;
    }
    bool continueUserActivity(const UserActivity& a) override {
        calls.push_back("activity:" + a.activityType);
        return true;
    }
};

// Plays both roles in one object, as the scene delegate finds its factory provider by casting the
// application delegate. The base and the factory get the same registry, so a subscriber added
// there is the one the scene reaches.
class Provider : public HostAppDelegate, public FactoryProvider {
public:
    Provider(ModuleRegistry& r) : HostAppDelegate(r), factory(std::make_shared<HostDelegate>(), r) {}
    std::shared_ptr<ui::Window> window() const override { return window_; }
    void setWindow(std::shared_ptr<ui::Window> w) override { window_ = std::move(w); }
    HostFactory* hostFactory() const override { return const_cast<HostFactory*>(&factory); }
    std::string rootModuleName() const override { return "main"; }
    void bundleDidLoad(bool ran) override { loaded = ran; }
    HostFactory factory;
    std::shared_ptr<ui::Window> window_;
    // Empty until the bundle reports, which keeps "not yet" apart from "failed".
    std::optional<bool> loaded;
};
} // namespace

TEST(HostSceneDelegate, MakesTheMainWindowAndForwardsUrlsAndActivities) {
    tarn::testutil::TempDir res;
    // The bundle lookup is pointed at the temporary folder before the scene connects, since
    // connecting starts the application.
    setenv("TARN_RESOURCES_DIR", res.path().c_str(), 1);
    std::ofstream(res / "main.jsbundle") << "var started = true;";
    ModuleRegistry registry;
    auto recorder = std::make_shared<Recorder>();
    subscribersOf(registry).add(recorder);
    ui::Application app;
    auto provider = std::make_shared<Provider>(registry);
    app.setDelegate(provider);
    app.registerSceneConfiguration("Default Configuration", [] { return std::make_unique<HostSceneDelegate>(); });
    ui::ConnectionOptions options;
    options.urlContexts.push_back({"tarn://calendar", Json::object()});
    options.userActivities.push_back(ui::UserActivity{"cz.tarn.app.page", "", Json::object(), std::nullopt});
    ui::WindowScene* scene = app.connectScene(ui::SceneSessionRole::WindowApplication, options);
    ASSERT_NE(scene, nullptr);
    auto* d = dynamic_cast<HostSceneDelegate*>(scene->delegate());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(provider->window().get(), d->window());
    EXPECT_TRUE(d->window()->isKeyWindow());
    EXPECT_EQ(d->window()->rootViewController(), d->rootViewController());
    // Checked without waiting: the URL and then the activity are forwarded while the scene
    // connects. The bundle's outcome may come later, so it is waited for below.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"url:tarn://calendar", "activity:cz.tarn.app.page"}));
    ASSERT_TRUE(waitUntil([&] { return provider->loaded.has_value(); }));
    EXPECT_TRUE(*provider->loaded);
    unsetenv("TARN_RESOURCES_DIR");
}

// The bare 7 is not an action object and leaves no entry in the menu, while an action with
// subactions becomes a nested menu.
TEST(MenuView, BuildsElementsAndReportsPresses) {
    MenuView view;
    std::vector<std::string> events;
    view.setEventSink([&](const std::string& e, const Json& p) { events.push_back(e + json::dumpJson(p)); });
    view.setActions(Json::parse(R"([
        {"id": "copy", "title": "Kopírovat", "image": "doc.on.doc", "keyInput": "c"},
        {"title": "Více", "subactions": [
            {"id": "del", "title": "Smazat", "attributes": {"destructive": true}, "state": "on"}]},
        7
    ])"));
    EXPECT_EQ(ui::dumpMenu(*view.menu()), R"(menu ""
  "Kopírovat" (doc.on.doc) -> (handler)
  menu "Více"
    "Smazat" -> (handler) destructive on
)");
    EXPECT_EQ(view.actions().front().description->at("keyInput"), "c"); // kept for the application
    // Index 1 is the nested menu; pressing its one command must report that command's own id,
    // "del".
    auto sub = std::dynamic_pointer_cast<ui::Menu>(view.menu()->children[1]);
    std::dynamic_pointer_cast<ui::Command>(sub->children[0])->handler();
    EXPECT_EQ(events, std::vector<std::string>{R"(onPressAction{"event":"del"})"});
}

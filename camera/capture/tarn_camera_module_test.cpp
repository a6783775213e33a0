/*
 * Tests what the camera module offers to the host: its functions, event, view props and argument
 * types, the sweep at creation and the choice of backend. Most tests use a fake backend whose
 * permission answer can be set. Some call the definition's handlers directly, which skips the
 * host's argument checks and queues; another goes through a script runtime and so has to wait for
 * answers.
 */
#include "capture/tarn_camera_module.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "capture/camera_test_support.h"
#include "capture/pattern_camera.h"
#include "capture/tarn_camera_view.h"
#include "capture/v4l2_camera.h"
#include "core/app_paths.h"
#include "core/scheduler.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"

namespace tarn::camera {
namespace {

namespace fs = std::filesystem;

TEST(TarnCameraModule, DefinitionPermissionAndOrientation) {
    VirtualClock clock;
    ScopedMainQueue scoped(clock);
    // The test keeps its own pointer to the backend, so it can change the permission after the
    // module has taken it.
    auto backend = std::make_shared<FakeCameraBackend>();
    TarnCameraModule module(backend, &clock);
    std::vector<std::pair<std::string, Json>> sent;
    module.setEventSink([&](const std::string& e, const Json& p) { sent.emplace_back(e, p); });
    host::ModuleDefinition d = module.definition();
    EXPECT_EQ(d.name(), "TarnCamera");
    EXPECT_EQ(d.events(), (std::vector<std::string>{"onDeviceOrientation"}));
    // The definition is built once and the permission changes afterwards, so a status remembered
    // at definition time would fail the second round.
    for (const std::string answer : {"granted", "denied"}) {
        backend->permission = answer;
        EXPECT_EQ(d.function("getPermissionStatus")->sync(host::Args(Json::array())).value(), answer);
    }
    ASSERT_NE(d.function("requestPermission"), nullptr);
    EXPECT_TRUE(d.function("requestPermission")->async);
    std::optional<Json> granted;
    backend->permission = "denied";
    // Calling the handler directly leaves out the background queue, so the promise is settled by
    // the time the call returns.
    d.function("requestPermission")
        ->asyncFn(host::Args(Json::array()), host::Promise([&](bool ok, const Json& v, const host::ModuleError&) {
                      if (ok) granted = v;
                  }));
    EXPECT_EQ(granted, Json(false));
    // The first pair of parentheses fetches the handler and the second runs it. Starting to
    // observe sends one event at once, so a new listener has an angle without waiting for a
    // change.
    d.startObserving()();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "onDeviceOrientation");
    EXPECT_EQ(sent[0].second, (Json{{"angle", 0}}));
    d.stopObserving()();

    const host::ViewDefinition* view = d.view("TarnCameraView");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->events, (std::vector<std::string>{"onReady", "onZoomChange", "onSettingsApplied"}));
    std::vector<std::string> props;
    // The comparison below covers order as well as names, so adding or moving a prop means
    // updating it.
    for (const auto& p : view->props) props.push_back(p.first);
    EXPECT_EQ(props, (std::vector<std::string>{"facing", "flash", "preset", "manual"}));
    for (const char* f : {"takePhoto", "setZoom", "focusAt"}) EXPECT_TRUE(view->functions.count(f)) << f;

    // Props that are not texts take their defaults; a non-finite zoom does nothing.
    auto instance = view->factory();
    auto& camera = static_cast<TarnCameraView&>(*instance);
    // Set to "front" first, so that the return to "back" on null is a visible change and not just
    // the initial value.
    view->prop("facing")->set(camera, Json("front"));
    view->prop("facing")->set(camera, Json(nullptr));
    EXPECT_EQ(camera.session().facing(), "back");
    view->prop("flash")->set(camera, Json(3));
    EXPECT_EQ(camera.session().flash(), "off");
    view->prop("preset")->set(camera, Json("video"));
    EXPECT_EQ(camera.session().preset(), "video");
    bool resolved = false;
    // JSON has no NaN, so null takes the place of the number. The call goes straight to the
    // handler, past the host's argument check, and still has to resolve.
    view->functions.at("setZoom").fn(
        camera, host::Args(Json::array({nullptr, true})),
        host::Promise([&](bool ok, const Json&, const host::ModuleError&) { resolved = ok; }));
    EXPECT_TRUE(resolved);
    // The view is destroyed before the clock runs, so tasks it left in the queue run when it is
    // already gone.
    instance.reset();
    clock.runPending();
}

// Wrong types of props and view-function arguments are refused by the host
// before anything reaches the session.
TEST(TarnCameraModule, WrongTypesAreRefused) {
    TarnCameraModule module(std::make_shared<FakeCameraBackend>());
    host::ModuleDefinition d = module.definition();
    const host::ViewDefinition* view = d.view("TarnCameraView");
    ASSERT_NE(view, nullptr);
    // Values of the wrong JSON type for each prop. An array or true is no substitute for the
    // object that manual expects.
    const std::pair<const char*, Json> badProps[] = {
        {"facing", 1},    {"facing", true},     {"flash", Json::array()},
        {"preset", 2},    {"manual", "manual"}, {"manual", Json::array({1})},
        {"manual", true},
    };
    for (const auto& [name, value] : badProps)
        EXPECT_FALSE(host::argMatches(view->prop(name)->type, value)) << name << " = " << value.dump();
    // One accepted value per prop, so that a check which refused everything would not pass.
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, Json>>{
             {"facing", "front"}, {"flash", "auto"}, {"preset", "video"}, {"manual", Json{{"enabled", true}}}})
        EXPECT_TRUE(host::argMatches(view->prop(name)->type, value)) << name;

    // setZoom takes a number and a boolean, focusAt two numbers. The cases cover missing
    // arguments, numbers given as text, 1 in place of true, and null as a coordinate.
    const std::pair<const char*, Json> badCalls[] = {
        {"setZoom", Json::array()},           {"setZoom", Json::array({"2", false})},
        {"setZoom", Json::array({2})},        {"setZoom", Json::array({2, 1})},
        {"focusAt", Json::array()},           {"focusAt", Json::array({10})},
        {"focusAt", Json::array({"10", 20})}, {"focusAt", Json::array({10, nullptr})},
    };
    for (const auto& [name, args] : badCalls)
        EXPECT_FALSE(host::checkArgs(name, view->functions.at(name).args, args)) << name << args.dump();
    // Whole and fractional numbers both count as numbers, as the 10 and 20.5 below show.
    EXPECT_TRUE(host::checkArgs("setZoom", view->functions.at("setZoom").args, Json::array({2, true})));
    EXPECT_TRUE(host::checkArgs("focusAt", view->functions.at("focusAt").args, Json::array({10, 20.5})));
}

// Works in the user's real private folder, since the constructor sweeps there and takes no other
// path.
TEST(TarnCameraModule, CreationSweepsDayOldPhotos) {
    const fs::path tmp = *AppPaths::temporary();
    const fs::path old = tmp / "tarn-camera-0000.jpg";
    const fs::path fresh = tmp / "tarn-camera-0001.jpg";
    std::ofstream(old) << "x";
    std::ofstream(fresh) << "x";
    // 30 hours is past the default limit of 24, while the other file keeps its current time and
    // must stay.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(30));
    // Constructing the module is all it takes; neither its definition nor a view is needed for the
    // sweep.
    TarnCameraModule module(std::make_shared<FakeCameraBackend>());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh));
    fs::remove(fresh);
    // The mask leaves out special bits such as sticky. What remains must be exactly 0700, so other
    // users can neither list nor read the photos.
    EXPECT_EQ(fs::status(tmp).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(TarnCameraModule, ThroughTheHost) {
    auto backend = std::make_shared<FakeCameraBackend>();
    backend->permission = "denied";
    host::ModuleRegistry registry;
    // The factory keeps its own reference to the backend, and the registry owns the module it
    // returns.
    registry.registerModule("TarnCamera",
                            [backend] { return std::unique_ptr<host::NativeModule>(new TarnCameraModule(backend)); });
    host::JSRuntime rt(registry);
    EXPECT_EQ(host::test::evalScript(rt, "Tarn.modules.TarnCamera.getPermissionStatus()"), "denied");
    ASSERT_EQ(
        host::test::evalScript(
            rt,
            "var granted = 'none'; Tarn.modules.TarnCamera.requestPermission().then(v => granted = String(v)); 'ok'"),
        "ok");
    EXPECT_TRUE(host::test::waitUntil([&] { return host::test::evalScript(rt, "granted") == "false"; }));
    ASSERT_EQ(host::test::evalScript(rt, "var angles = []; Tarn.modules.TarnCamera.addListener("
                                         "'onDeviceOrientation', e => angles.push(e.angle)); 'ok'"),
              "ok");
    // Adding the listener starts observing, which sends angle 0. A second event would make the
    // joined text "0,0" and never match.
    EXPECT_TRUE(host::test::waitUntil([&] { return host::test::evalScript(rt, "angles.join(',')") == "0"; }));
}

// Only the exact text "pattern" selects the pattern camera; another value or an unset variable
// gives the V4L2 backend.
TEST(TarnCameraModule, TheEnvironmentChoosesThePatternCamera) {
    setenv("TARN_CAMERA", "pattern", 1);
    EXPECT_NE(dynamic_cast<PatternBackend*>(defaultCameraBackend().get()), nullptr);
    setenv("TARN_CAMERA", "v4l2", 1);
    EXPECT_NE(dynamic_cast<V4l2Backend*>(defaultCameraBackend().get()), nullptr);
    // Tests the unset case and also clears the variable for tests that run later in the same
    // process.
    unsetenv("TARN_CAMERA");
    EXPECT_NE(dynamic_cast<V4l2Backend*>(defaultCameraBackend().get()), nullptr);
}

} // namespace
} // namespace tarn::camera

// The TarnScene3D module and its views driven through the JavaScript host,
// the context-menu broker on a virtual clock, and the scene's Qt input.
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "assets/loopback_http_server.h"
#include "assets/model_fixtures.h"
#include "bridge/context_menu_controller.h"
#include "bridge/export_capture_service.h"
#include "bridge/scene_capture_service.h"
#include "bridge/scene_host_widget.h"
#include "bridge/scene_hud.h"
#include "bridge/tarn_scene3d_module.h"
#include "bridge/tarn_scene3d_view.h"
#include "bridge/tarn_scene_menu_view.h"
#include "bridge/tarn_scope_view.h"
#include "core/json_box.h"
#include "core/main_loop_probe.h"
#include "core/scheduler.h"
#include "export/export_files.h"
#include "host/host_screen_test_support.h"
#include "host/wrong_type_test_support.h"
#include "interact/scene_interaction.h"
#include "outdoor/scene_outdoor.h"
#include "post/post_qt_preview.h"
#include "post/scope_hub.h"
#include "scene/components.h"
#include "scene/feature_level.h"
#include "shell/app_delegate.h"

#include "store/store_test_support.h"
#include "wire/scene_json.h"

namespace tarn::previs {
namespace {

using host::test::ModuleScreen;

// The tests of views and input need no frames; the frame clock stays off.
const bool bridgeFramesOff = [] {
    // Runs while the program's globals are initialised, before any test. A test that wants the
    // clock turns it on itself and must turn it off again.
    SceneHostWidget::setFrameClockEnabled(false);
    return true;
}();

// A runtime with the module registered under its JavaScript name. call() always addresses the
// JavaScript variable v, so a test that has other views has to spell out their calls and pass them
// to await().
struct Screen : ModuleScreen {
    Screen() : ModuleScreen(std::type_identity<TarnScene3DModule>{}, "TarnScene3D") {}
    // A call's answer: "ok", the value as JSON, or "code|message".
    // Waits for a promise's answer as text.
    std::string await(const std::string& promise) {
        // The global is reset first, so an earlier answer cannot be taken for this one. String(r)
        // keeps a promise that resolves with undefined apart from a pending one. A rejection is
        // not handled here: the caller maps it inside `promise`, or the wait runs to its limit and
        // returns "<pending>".
        eval("globalThis.answer = undefined; (" + promise + ").then(r => { answer = String(r); }); 0");
        std::string r;
        host::test::waitUntil(
            [&] {
                r = eval("answer === undefined ? '<pending>' : answer");
                return r != "<pending>";
            },
            60000); // a loaded machine encodes an export's frames slowly
        return r;
    }
    // `args` is JavaScript source pasted behind the function's name, so text arguments bring their
    // own quotes. Both undefined and null come back as "ok". Other values come back as JSON, which
    // means a string result keeps its double quotes, as the thumbnail's path does in the export
    // test.
    std::string call(const std::string& fn, const std::string& args = "") {
        return await("v.call('" + fn + "'" + (args.empty() ? "" : ", " + args) +
                     ").then(r => r === undefined || r === null ? 'ok' : JSON.stringify(r), e => e.code + '|' + "
                     "e.message)");
    }
};

// Given to mount() as the list of events to listen for; what arrives is read back through events()
// as name:payload.
const char* kSceneEventNames =
    "'onReady','onPick','onTransform','onCameraMove','onStats','onQuality','onError','onAssetExpired',"
    "'onContextMenu','onMenuAction','onGhostPick','onAutoFocus','onLensZoom','onFrameTap','onExportInterrupted'";

// The single quotes are part of the text: the constant is a JavaScript string literal holding
// JSON, ready to be pasted as an argument. The other snapshots, the export configuration and the
// export frame are written the same way.
const char* kSnapshot = R"('{"env":{},"objects":[{"id":"a1","kind":"actor","transform":{"x":0,"y":0,"z":-2}},)"
                        R"({"id":"a2","kind":"actor","transform":{"x":1,"y":0,"z":-3}}]}')";

NativeMenuItem menuItem(const std::string& id, const std::string& title) {
    NativeMenuItem item;
    item.id = id;
    item.title = title;
    return item;
}

// ---- capture and export, faked ----

struct FakeSession final : SceneExportSession {
    int serial = 0; // which session this is: a later one may reuse a gone one's address
    // Set directly by the fake's own methods and by nothing else, so a test reads from it which of
    // finish() and cancel() came last.
    State state_ = State::running;
    bool throttled_ = false;
    int cancels = 0;
    std::optional<ExportFailure> frameFailure;
    State state() const override { return state_; }
    bool throttled() const override { return throttled_; }
    // Answers before it returns. A frameFailure that is set meets every following frame until it
    // is cleared, and the session stays in its running state, so a test can show that one failed
    // frame does not end the export.
    void writeFrame(const NativeExportFrame& f, SceneStore&, ExportDone<NativeExportFrameResult> done) override {
        if (frameFailure) return done(std::nullopt, frameFailure);
        done(NativeExportFrameResult{f.index, 4.5}, std::nullopt);
    }
    void finish(ExportDone<NativeExportFinishResult> done) override {
        state_ = State::finished;
        done(NativeExportFinishResult{"file:///tmp/a.mp4", 1234, 2.0}, std::nullopt);
    }
    // Counts each call, so that a test can tell one cancel from two.
    void cancel() override {
        ++cancels;
        state_ = State::cancelled;
    }
    std::optional<std::string> writeThumbnail(int, std::optional<ExportFailure>&) override { return "/tmp/thumb.jpg"; }
};

// Stands in for the capture service and answers every request inside the call. Views hold a
// pointer to it, so it is declared before the Screen in each test and goes after it. Failures are
// set as fields and stay in force until they are reset.
struct FakeCapture final : SceneCaptureService {
    std::optional<ExportError> startFailure;
    // Not owned: the session belongs to whoever received it from startExport(), and the pointer is
    // good only while that owner keeps it.
    FakeSession* last = nullptr;
    int sessions = 0;
    int endCaptures = 0;
    std::optional<CaptureFailure> captureFailure;
    std::optional<NativePostChain> lastPost;
    std::optional<ExportFailure> saveFailure;
    std::string saveAnswer = "saved";

    void
    startExport(const NativeExportConfig&, SceneStore&,
                std::function<void(std::unique_ptr<SceneExportSession>, std::optional<ExportError>)> done) override {
        if (startFailure) return done(nullptr, startFailure);
        auto s = std::make_unique<FakeSession>();
        // Counted from 1, so two sessions differ in their serial even if the second is allocated
        // at the first one's address.
        s->serial = ++sessions;
        last = s.get();
        done(std::move(s), std::nullopt);
    }
    void endExportCapture(SceneStore&) override { ++endCaptures; }
    void capture(SceneStore&, const NativeCaptureOptions& o, std::optional<NativePostChain> post,
                 std::function<void(std::optional<NativeCaptureResult>, std::optional<CaptureFailure>)> done) override {
        // Recorded before the failure is looked at, so the chain a request carried can be checked
        // whichever way the capture ends.
        lastPost = std::move(post);
        if (captureFailure) return done(std::nullopt, captureFailure);
        done(NativeCaptureResult{"file:///tmp/s.jpg", o.width, o.height, 3, 2}, std::nullopt);
    }
    void saveAs(const std::string&, const std::string&,
                std::function<void(std::optional<std::string>, std::optional<ExportFailure>)> done) override {
        // The failure goes before the answer. A user's "cancelled" is not a failure but an
        // ordinary saveAnswer.
        if (saveFailure) return done(std::nullopt, saveFailure);
        done(saveAnswer, std::nullopt);
    }
};

const char* kExportConfig =
    R"('{"width":64,"height":36,"fps":24,"codec":"h264","bitrate":1000000,"keyInterval":24,"totalFrames":2,"quality":"fast"}')";
const char* kExportFrame = R"('{"index":0,"timeSec":0,"durationSec":0.04,"fit":[0,0,64,36],"warm":false}')";

// ---- the module ----

TEST(SceneModule, AnswersWhatThisBuildDoes) {
    // These seven questions are answered true whatever the machine. Only the log LUT depends on
    // the feature level, so its expected answer is taken from the same function rather than
    // written down.
    Screen s;
    for (const char* fn : {"supportsCameraPreview", "supportsOutdoor", "supportsAnimaticExport", "supportsCameraPost",
                           "supportsBigLogPreview", "supportsLightModels", "supportsNodeRig"})
        EXPECT_EQ(s.eval(std::string("String(Tarn.modules.TarnScene3D.") + fn + "())"), "true") << fn;
    EXPECT_EQ(s.eval("String(Tarn.modules.TarnScene3D.supportsLogLut())"), scene::isOS27OrLater() ? "true" : "false");
}

// Holds a request open in the broker and answers it in four ways: with an object, with broken
// JSON, for an id nobody asked about, and properly. Only the last may reach the waiting callback.
TEST(SceneModule, ResolveContextMenuDecodesItsItemsOrChangesNothing) {
    Screen s;
    auto& broker = ContextMenuBroker::shared();
    broker.begin("R1", 60);
    // Both arguments are pasted between single quotes in JavaScript source, so neither may contain
    // one.
    auto resolve = [&](const std::string& id, const std::string& json) {
        return s.await("Tarn.modules.TarnScene3D.resolveContextMenu('" + id + "', '" + json +
                       "').then(() => 'ok', e => e.code)");
    };
    EXPECT_EQ(resolve("R1", R"({"title":"x"})"), "E_PREVIS_JSON"); // an object, not a list
    EXPECT_EQ(resolve("R1", "[{"), "E_PREVIS_JSON");
    std::optional<MenuItems> got;
    // The two refused answers left nothing behind: the callback is stored and not called, because
    // the request still has no items.
    broker.items("R1", 60, [&](MenuItems items) { got = std::move(items); });
    EXPECT_FALSE(got); // still waiting
    // An unknown id is accepted quietly and must not answer R1. The list for R1 follows and
    // reaches the callback before await() returns.
    EXPECT_EQ(resolve("nobody", "[]"), "ok");
    EXPECT_EQ(resolve("R1", R"([{"id":"a","title":"A"}])"), "ok");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].title, "A");
    // The broker is shared by the whole process, so a request left in it would show up in a later
    // test that counts its entries.
    broker.cancel("R1");
}

TEST(SceneModule, SaveFileAsAnswersOrMapsItsFailure) {
    FakeCapture capture; // outlives the views
    Screen s;
    // The module's saveFileAs works through the shared service, since it belongs to no view that
    // could have a service of its own.
    SceneCaptureService::setShared(&capture);
    auto save = [&] {
        return s.await(
            "Tarn.modules.TarnScene3D.saveFileAs('file:///tmp/a.mp4', 'a.mp4').then(r => r, e => e.code + '|' + "
            "e.message)");
    };
    // The service's answer is passed on word for word, so "cancelled" resolves the promise just as
    // "saved" does. Only a failure rejects it, with the code and message of its case.
    EXPECT_EQ(save(), "saved");
    capture.saveAnswer = "cancelled";
    EXPECT_EQ(save(), "cancelled");
    capture.saveFailure = ExportFailure::noDisk;
    EXPECT_EQ(save(), "E_PREVIS_EXPORT_noDisk|Na zařízení není dost místa");
    // Takes the pointer back before the fake goes out of scope. The call after it shows what a
    // missing service gives: the general failure, not a promise left pending.
    SceneCaptureService::setShared(nullptr);
    EXPECT_EQ(save(), "E_PREVIS_EXPORT_failed|Export se nepovedl");
}

// ---- props and roles ----

TEST(SceneView, ClampsItsProps) {
    Screen s;
    s.mount("TarnScene3DView", "", kSceneEventNames);
    auto& view = s.view<TarnScene3DView>();
    // One JavaScript value is given to both props in each round; fps and width are what each makes
    // of it.
    struct Case {
        const char* js;
        int fps;
        int width;
    };
    // The frame rate is held to 1 to 60 and the width to 160 to 6144. So 500 becomes 60 but stays
    // 500 as a width, 24 stays 24 but becomes 160, and 10000 hits both upper ends. Null means the
    // defaults, 30 and 640, not the lower ends.
    for (const Case& c : std::initializer_list<Case>{{"0", 1, 160},
                                                     {"-5", 1, 160},
                                                     {"500", 60, 500},
                                                     {"null", 30, 640},
                                                     {"24", 24, 160},
                                                     {"100", 60, 160},
                                                     {"10000", 60, 6144}}) {
        s.eval(std::string("v.setProps({ previewFps: ") + c.js + ", previewMaxWidth: " + c.js + " }); 0");
        s.settle();
        EXPECT_EQ(view.previewFps(), c.fps) << c.js;
        EXPECT_EQ(view.previewMaxWidth(), c.width) << c.js;
    }
    s.eval("v.setProps({ cameraFrameInsets: { top: 20 } }); 0");
    s.settle();
    // Only the top was given: the other sides become 0, the pad keeps its default of 12, and the
    // overlay inset stays unset, which differs from an inset of 0.
    EXPECT_EQ(view.store().cameraFrameInsets, (ViewInsets{20, 0, 0, 0}));
    EXPECT_EQ(view.store().cameraFramePad, 12);
    EXPECT_FALSE(view.store().overlayBottomInset);
    // Numbers JavaScript cannot carry (NaN, infinities) count as absent.
    s.eval("v.setProps({ cameraFrameInsets: { top: NaN, left: Infinity, right: 4, pad: -Infinity, labelsBottom: 30 } "
           "}); 0");
    s.settle();
    // The second member is the right side, the only finite one given. The top of 20 set before
    // does not survive, because a new insets object replaces the old one whole.
    EXPECT_EQ(view.store().cameraFrameInsets, (ViewInsets{0, 4, 0, 0}));
    EXPECT_EQ(view.store().cameraFramePad, 12);
    // labelsBottom arrives here, in a field apart from the four sides.
    EXPECT_EQ(view.store().overlayBottomInset, 30);
    s.eval("v.setProps({ showsHud: true }); 0");
    s.settle();
    EXPECT_TRUE(view.store().showsHud());
}

// Every prop and function of the module and its three views declares its
// type: a value of another type is refused before anything reaches a view.
TEST(SceneModule, WrongTypesAreRefusedForEveryPropAndFunction) {
    // The definition is checked on a module of its own, with no view made. Each row names a view,
    // or "" for the module, then a prop or function and a bad value. A function's value is its
    // argument list, often with one wrong argument among right ones, so that each position is
    // checked.
    TarnScene3DModule module;
    const Json bytes = host::bytesValue({1, 2, 3, 4});
    const Json a = Json::array();
    host::test::expectWrongTypesRefused(
        module.definition(), {
                                 {"", "resolveContextMenu", Json::array({1, "[]"})},
                                 {"", "saveFileAs", Json::array({"file:///tmp/a.mp4", 5})},
                                 {"TarnScene3DView", "sceneRole", 1},
                                 {"TarnScene3DView", "previewFps", "30"},
                                 {"TarnScene3DView", "previewFps", 2.5},
                                 {"TarnScene3DView", "previewMaxWidth", true},
                                 {"TarnScene3DView", "showsHud", "yes"},
                                 {"TarnScene3DView", "scopeKey", 7},
                                 {"TarnScene3DView", "cameraFrameInsets", Json::array({1, 2})},
                                 {"TarnScene3DView", "load", Json::array({5})},
                                 {"TarnScene3DView", "apply", Json::array({Json::object()})},
                                 {"TarnScene3DView", "setSelection", Json::array({Json::array({"a", 1})})},
                                 {"TarnScene3DView", "setUnpickable", Json::array({"a"})},
                                 {"TarnScene3DView", "setMode", Json::array({1})},
                                 {"TarnScene3DView", "setViewpoint", Json::array({nullptr})},
                                 {"TarnScene3DView", "setTransformTool", Json::array({true})},
                                 {"TarnScene3DView", "setMoveInput", Json::array({1, 0, "0", "walk"})},
                                 {"TarnScene3DView", "setMoveInputAnalog", Json::array({"0.5", 0, 0, "walk"})},
                                 {"TarnScene3DView", "setLabels", Json::array({5})},
                                 {"TarnScene3DView", "setGhosts", Json::array({a})},
                                 {"TarnScene3DView", "setPeers", Json::array({Json::object()})},
                                 {"TarnScene3DView", "setSkyTexture", Json::array({"k", 2.5, 2, bytes})},
                                 {"TarnScene3DView", "setRoomEnv", Json::array({"k", 2, 2, "bytes"})},
                                 {"TarnScene3DView", "setMoonDisk", Json::array({"k", "2", bytes})},
                                 {"TarnScene3DView", "setLut", Json::array({"k", 33, Json::array({1, 2})})},
                                 {"TarnScene3DView", "setPostChain", Json::array({1})},
                                 {"TarnScene3DView", "exportBegin", Json::array({Json::object()})},
                                 {"TarnScene3DView", "exportFrame", Json::array({2})},
                                 {"TarnScene3DView", "exportThumbnail", Json::array({"1"})},
                                 {"TarnScene3DView", "capture", Json::array({nullptr})},
                                 {"TarnScopeView", "scopeKey", 1},
                                 {"TarnScopeView", "mode", true},
                                 {"TarnScopeView", "lang", Json::array({"cs"})},
                                 {"TarnContextMenuView", "menuEnabled", "false"},
                                 {"TarnContextMenuView", "touchLongPress", 1},
                                 {"TarnContextMenuView", "secondaryPan", nullptr},
                                 {"TarnContextMenuView", "menuRegions", "0,0,10,10"},
                             });

    // Through the host: a refused prop is logged and the value it had stays.
    Screen s;
    // Started before the view is mounted, so it catches all that the props below write to the log.
    ScopedLogCapture logs;
    s.mount("TarnScene3DView", "previewFps: 24, sceneRole: 'main'", kSceneEventNames);
    auto& view = s.view<TarnScene3DView>();
    for (const char* bad : {"previewFps: '60'", "showsHud: 'yes'", "scopeKey: 3"})
        EXPECT_EQ(s.eval(std::string("try { v.setProps({ ") + bad + " }); 'taken' } catch (e) { e.code }"),
                  "ERR_PROP_TYPE")
            << bad;
    s.settle();
    // Still the 24 from mounting: neither the refused '60' nor the default of 30 took its place.
    EXPECT_EQ(view.previewFps(), 24);
    EXPECT_FALSE(view.store().showsHud());
    EXPECT_TRUE(logs.contains("Vlastnost TarnScene3DView.previewFps má být celé číslo, je text."));
    EXPECT_TRUE(logs.contains("Vlastnost TarnScene3DView.scopeKey má být text, je"));
    // Null still stands for none.
    s.eval("v.setProps({ previewFps: null }); 0");
    s.settle();
    // Null resets to the default of 30 and does not keep the last value, 24.
    EXPECT_EQ(view.previewFps(), 30);
}

// Follows one view through main, export and main again, checking after each change which widgets
// exist, and at the end the whole log of installs and uninstalls.
TEST(SceneView, InstallsAndRemovesRoles) {
    Screen s;
    // Role names are matched exactly. Capitals, a leading space, an empty text and no text at all
    // fall back to the main role, so a misspelt role still gives a working view.
    EXPECT_EQ(sceneRoleFromText(std::string("Export")), SceneRole::main);
    EXPECT_EQ(sceneRoleFromText(std::string(" export")), SceneRole::main);
    EXPECT_EQ(sceneRoleFromText(std::string("")), SceneRole::main);
    EXPECT_EQ(sceneRoleFromText(std::nullopt), SceneRole::main);
    // Created but never mounted, so it has no window. It is reached through its id because v does
    // not exist yet.
    s.eval("var w = Tarn.createView('TarnScene3DView', { sceneRole: 'main' }); 0");
    auto& before = dynamic_cast<TarnScene3DView&>(*s.rt->host()->view(std::stoi(s.eval("w.id"))));
    EXPECT_FALSE(before.installed()); // nothing until it is in a window
    s.mount("TarnScene3DView", "", kSceneEventNames);
    auto& view = s.view<TarnScene3DView>();
    ASSERT_TRUE(view.installed());
    EXPECT_NE(view.hostWidget(), nullptr);
    EXPECT_NE(view.menu(), nullptr);
    // The export role has no scene widget, only a picture for the frames, and its editor root is
    // disabled, so the editor's helpers are not part of what it exports.
    s.eval("v.setProps({ sceneRole: 'export' }); 0");
    s.settle();
    EXPECT_EQ(view.hostWidget(), nullptr);
    ASSERT_NE(view.exportImage(), nullptr);
    EXPECT_FALSE(view.store().editorRoot->isEnabled());
    EXPECT_EQ(view.store().sceneRole, SceneRole::export_);
    // The first of the two calls names the role the view already has and must leave no entry in
    // the log; the second makes the real change.
    s.eval("v.setProps({ sceneRole: 'export' }); v.setProps({ sceneRole: 'main' }); 0");
    s.settle();
    EXPECT_EQ(view.exportImage(), nullptr);
    EXPECT_NE(view.hostWidget(), nullptr);
    // Each role is uninstalled before the next is installed, and repeated or equal props add
    // nothing.
    const std::vector<std::string> expected{"install:main", "uninstall:main", "install:export", "uninstall:export",
                                            "install:main"};
    EXPECT_EQ(view.roleLog(), expected);
}

TEST(SceneView, PreviewRoleInstallsOnItsFirstWindow) {
    Screen s;
    s.mount("TarnScene3DView", "sceneRole: 'preview', previewFps: 12, previewMaxWidth: 320", "'onReady'");
    auto& view = s.view<TarnScene3DView>();
    // The preview is the first role installed. A main role in front of it would mean that the view
    // was set up before its props were known.
    EXPECT_EQ(view.roleLog(), std::vector<std::string>{"install:preview"});
    EXPECT_EQ(view.hostWidget(), nullptr);
    // The checks above hold on any machine; the preview itself needs a device, so the test is
    // skipped from here without one.
    if (!sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    ASSERT_NE(view.preview(), nullptr);
    EXPECT_EQ(view.preview()->maxFps(), 12);
}

// ---- events ----

TEST(SceneView, SendsItsFifteenEvents) {
    // Calls the callbacks of the store, the interaction and the session by hand and reads what
    // JavaScript receives. It therefore covers the way from a callback to an event and its
    // payload, while the input that leads to those callbacks is left to the input tests.
    FakeCapture capture; // outlives the views
    Screen s;
    s.mount("TarnScene3DView", "", kSceneEventNames);
    auto& view = s.view<TarnScene3DView>();
    view.setCaptureService(&capture);
    EXPECT_EQ(s.call("load", kSnapshot), "ok");
    // Reading events() also empties the record, so each exact comparison here sees only what came
    // since the previous read.
    EXPECT_EQ(s.events(), R"(onReady:{"backend":"realitykit"})");

    SceneStore& st = view.store();
    // The modifiers are set once, and both picks below carry them. The second pick hits nothing
    // and must send a null id rather than leave the id out.
    st.lastPickModifiers = {true, false};
    st.onPick(std::string("a1"));
    st.onPick(std::nullopt);
    NativeTransformEvent t;
    t.id = "a1";
    t.phase = "commit";
    t.q = {0, 0, 0, 1};
    st.onTransform(t);
    // Optional fields without a value are left out of the payload: of this viewpoint only the mode
    // and the distance are expected.
    st.onCameraMove(
        NativeViewpoint{"orbit", std::nullopt, std::nullopt, std::nullopt, 4.0f, std::nullopt, std::nullopt});
    NativeStats stats;
    stats.fps = 60;
    stats.post = "none";
    stats.quality = "high";
    stats.renderScale = 1;
    st.onStats(stats);
    st.onQuality(0.75);
    st.onError("pozor");
    st.onAssetExpired("https://x/y.usdz");
    st.onAutoFocus("cam", 2.5f);
    view.interaction().onGhostPick("shot-7");
    view.interaction().onLensZoom("cam", 2.0f);
    view.interaction().onFrameTap(0.25f, 0.5f, 320, 180);
    // A transform that cannot be written still goes out, empty.
    t.x = NAN;
    st.onTransform(t);
    // The events are looked up one by one in the joined text, so neither their order nor further
    // fields in the transform and the stats matter.
    const std::string got = s.events();
    for (const char* want :
         {R"(onPick:{"id":"a1","shift":true,"meta":false})", R"(onPick:{"id":null,"shift":true,"meta":false})",
          R"("id":"a1")", R"("phase":"commit")", R"(onCameraMove:{"mode":"orbit","distance":4})", R"("fps":60)",
          R"(onQuality:{"renderScale":0.75})", R"(onError:{"message":"pozor"})",
          R"(onAssetExpired:{"url":"https://x/y.usdz"})", R"(onAutoFocus:{"cameraId":"cam","distanceM":2.5})",
          R"(onGhostPick:{"shotId":"shot-7"})", R"(onLensZoom:{"cameraId":"cam","scale":2})",
          R"(onFrameTap:{"u":0.25,"v":0.5,"w":320,"h":180})", "onTransform:{}"})
        EXPECT_NE(got.find(want), std::string::npos) << want << " in " << got;

    // The menu's request and the chosen entry.
    view.openContextMenu(ui::Point{5, 6});
    const std::string menu = s.events();
    ASSERT_NE(menu.find("onContextMenu:"), std::string::npos) << menu;
    // The id is made by the controller, so the test reads it from there and then looks for the
    // same id in the event. The id of the object is null because no object was hit.
    const std::string requestId = *view.menu()->liveRequests().begin();
    EXPECT_NE(menu.find(R"("requestId":")" + requestId + R"(","id":null,"x":5,"y":6)"), std::string::npos) << menu;
    // Stands for the chosen entry. The "t" value ties the choice to its request, and "id" comes
    // back to JavaScript as itemId.
    view.menu()->handlePropertyList(Json{{"t", "tarn-ctx:" + requestId}, {"id", "del"}});
    EXPECT_EQ(s.events(), R"(onMenuAction:{"requestId":")" + requestId + R"(","itemId":"del"})");

    // The export's interruption.
    s.eval("v.setProps({ sceneRole: 'export' }); 0");
    EXPECT_EQ(s.call("exportBegin", kExportConfig), "ok");
    ASSERT_NE(capture.last, nullptr);
    // The view set this callback when the export began, which is why the export role and a
    // successful exportBegin have to come first.
    capture.last->onInterrupted("background");
    EXPECT_EQ(s.events(), R"(onExportInterrupted:{"reason":"background"})");
    ContextMenuBroker::shared().cancel(requestId);
}

// ---- loading and editing ----

TEST(SceneView, AppliesInItsOrderAndBadJsonChangesNothing) {
    // Wraps the four steps of apply() to record their order while still doing their work, then
    // sends texts that cannot be decoded and checks that the store did not move.
    Screen s;
    s.mount("TarnScene3DView", "", "'onReady'");
    auto& view = s.view<TarnScene3DView>();
    std::vector<std::string> order;
    // A copy, taken before the steps are replaced. Each wrapper holds the original function by
    // value; calling through the live table would make it call itself.
    SceneApplySteps real = view.applySteps();
    auto& steps = view.applySteps();
    steps.env = [&, f = real.env](const NativeEnv& e) {
        order.push_back("env");
        f(e);
    };
    steps.remove = [&, f = real.remove](const std::vector<std::string>& ids) {
        order.push_back("remove");
        f(ids);
    };
    steps.upsert = [&, f = real.upsert](const std::vector<NativeObject>& o) {
        order.push_back("upsert");
        f(o);
    };
    steps.poses = [&, f = real.poses](const std::vector<NativeNodeUpdate>& p) {
        order.push_back("poses");
        f(p);
    };
    EXPECT_EQ(s.call("load", kSnapshot), "ok");
    const long rev = view.store().renderRevision;
    // An update without content runs no step, yet it still counts one new render revision.
    EXPECT_EQ(s.call("apply", "'{}'"), "ok");
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(view.store().renderRevision, rev + 1);
    EXPECT_EQ(
        s.call(
            "apply",
            R"('{"poses":[{"id":"a1","nodes":[]}],"upsert":[{"id":"a1","kind":"actor","transform":{"x":3}}],"remove":["a1"],"env":{}}')"),
        "ok");
    // The message lists its keys the other way round, so the order comes from the code. Removing
    // before upserting matters: a1 is in both lists and must survive, newly made with x at 3. With
    // the two swapped it would be gone.
    EXPECT_EQ(order, (std::vector<std::string>{"env", "remove", "upsert", "poses"}));
    ASSERT_TRUE(view.store().nodes.count("a1"));
    EXPECT_EQ(view.store().nodes.at("a1")->object.transform.x, 3);

    // A text that does not decode rejects and leaves the store as it was.
    const long before = view.store().renderRevision;
    const std::size_t nodes = view.store().nodes.size();
    // Some of these are broken JSON, others are well formed but of the wrong shape, such as a
    // number for the upsert list or a number for a peer's id. Both kinds must be refused the same
    // way.
    for (const auto& [fn, args] : std::vector<std::pair<std::string, std::string>>{{"load", "'{'"},
                                                                                   {"apply", R"('{"upsert":7}')"},
                                                                                   {"setViewpoint", "'[1]'"},
                                                                                   {"setLabels", "'{'"},
                                                                                   {"setGhosts", "'{'"},
                                                                                   {"setPeers", R"('[{"id":1}]')"},
                                                                                   {"setPostChain", "'nope'"},
                                                                                   {"capture", "'{'"}}) {
        const std::string r = s.call(fn, args);
        // The first 14 characters are the code and its separator; the message behind them may say
        // what it likes.
        EXPECT_EQ(r.substr(0, 14), "E_PREVIS_JSON|") << fn << " " << r;
    }
    EXPECT_EQ(view.store().renderRevision, before);
    EXPECT_EQ(view.store().nodes.size(), nodes);
    // Still the four entries of the one good message: the refused apply did not run even one step.
    EXPECT_EQ(order.size(), 4u);
    // The refused viewpoint left the camera in its orbit mode.
    EXPECT_EQ(s.call("getViewpoint").find(R"("mode":"orbit")") != std::string::npos, true);
}

// Each axis is limited to -1 to 1 on its own, and the speed comes from a name.
TEST(SceneView, FlyInputIsClampedAndSpeedsNamed) {
    Screen s;
    s.mount("TarnScene3DView", "", "'onReady'");
    auto& view = s.view<TarnScene3DView>();
    auto& fly = view.interaction().fly;
    EXPECT_EQ(s.call("setMoveInput", "5, -7, 0, 'fast'"), "ok");
    // The 5 and the -7 end at the limits and 0 stays.
    EXPECT_EQ(fly.input, glm::vec3(1, -1, 0));
    EXPECT_EQ(fly.speed, 6);
    EXPECT_EQ(s.call("setMoveInputAnalog", "0.25, Infinity, NaN, 'slow'"), "ok");
    // A value that is not finite counts as no input on its axis and is not pulled to the limit:
    // Infinity gives 0, while a finite -3 below gives -1.
    EXPECT_EQ(fly.input, glm::vec3(0.25f, 0, 0));
    EXPECT_EQ(fly.speed, 0.5f);
    EXPECT_EQ(s.call("setMoveInputAnalog", "-3, 0.5, -Infinity, 'warp'"), "ok");
    EXPECT_EQ(fly.input, glm::vec3(-1, 0.5f, 0));
    // The name 'warp' is unknown and gives the ordinary speed of 2, between 0.5 for 'slow' and 6
    // for 'fast'.
    EXPECT_EQ(fly.speed, 2);
    EXPECT_EQ(s.call("setMoveInput", "0, 0, 0, 'x'"), "ok");
    EXPECT_EQ(fly.input, glm::vec3(0));
}

TEST(SceneView, SkyAndMoonTexturesReachTheOutdoorRig) {
    Screen s;
    s.mount("TarnScene3DView", "", "'onReady'");
    auto& view = s.view<TarnScene3DView>();
    // A 2 × 2 picture needs 2 · 2 · 3 = 12 values. With one fewer the call below still answers
    // "ok", and only the missing texture shows the refusal.
    EXPECT_EQ(s.call("setSkyTexture", "'sky-a', 2, 2, new Uint16Array(12).fill(0x3c00)"), "ok");
    EXPECT_TRUE(view.outdoor().sky.hasTexture("sky-a"));
    EXPECT_EQ(s.call("setSkyTexture", "'sky-b', 2, 2, new Uint16Array(11)"), "ok"); // short: the rig refuses it
    EXPECT_FALSE(view.outdoor().sky.hasTexture("sky-b"));
}

// Checks the size arithmetic alone first, then through the view, with recording sinks in place of
// the outdoor rig so that the length of each copy can be seen.
TEST(SceneView, TextureCopiesCheckTheirSizesFirst) {
    EXPECT_EQ(textureValueCount(4, 2, 3), 24);
    EXPECT_FALSE(textureValueCount(-1, 2, 3));
    // Neither product fits 64 bits. In the case below the sides alone still do, at 2^62, and only
    // the factor of four carries it to 2^64, so the check has to cover every multiplication.
    EXPECT_FALSE(textureValueCount(std::int64_t(1) << 40, std::int64_t(1) << 40, 3));
    EXPECT_FALSE(textureValueCount(std::int64_t(1) << 31, std::int64_t(1) << 31, 4));

    Screen s;
    s.mount("TarnScene3DView", "", "'onReady'");
    auto& view = s.view<TarnScene3DView>();
    std::vector<std::size_t> skies, moons;
    // Takes the vector by value and keeps only its length, which is what the cutting is judged by.
    view.textureSinks().sky = [&](const std::string&, int, int, std::vector<std::uint16_t> v) {
        skies.push_back(v.size());
    };
    view.textureSinks().moon = [&](const std::string&, int, std::vector<std::uint8_t> v) { moons.push_back(v.size()); };
    EXPECT_EQ(s.call("setSkyTexture", "'k', 2, 2, new Uint16Array(20)"), "ok"); // 12 wanted: cut
    EXPECT_EQ(s.call("setSkyTexture", "'k', 4, 4, new Uint16Array(20)"), "ok"); // 48 wanted: short
    EXPECT_EQ(s.call("setSkyTexture", "'k', 0, 4, new Uint16Array(20)"), "ok"); // empty
    EXPECT_EQ(s.call("setMoonDisk", "'m', 2, new Uint8Array(100)"), "ok");      // 16 wanted
    // Too much data is cut to the size the sides ask for. Too little is passed on as it is, 20
    // values here, and is left for the receiver to judge. A side of zero gives an empty copy and
    // no error.
    EXPECT_EQ(skies, (std::vector<std::size_t>{12, 20, 0}));
    EXPECT_EQ(moons, (std::vector<std::size_t>{16}));
    // Negative sides and products that overflow are refused. 4294967296 is 2^32, which would be 0
    // if cut to 32 bits and would then pass for an empty texture.
    for (const char* bad :
         {"'k', -1, 4, new Uint16Array(4)", "'k', 4, -2, new Uint16Array(4)",
          "'k', 2147483648, 2147483648, new Uint16Array(4)", "'k', 4294967296, 4294967296, new Uint16Array(4)"})
        EXPECT_EQ(s.call("setSkyTexture", bad), "E_PREVIS_TEXTURE|Neplatná velikost textury") << bad;
    EXPECT_EQ(s.call("setMoonDisk", "'m', -3, new Uint8Array(4)"), "E_PREVIS_TEXTURE|Neplatná velikost textury");
    EXPECT_EQ(s.call("setMoonDisk", "'m', 4294967296, new Uint8Array(4)"),
              "E_PREVIS_TEXTURE|Neplatná velikost textury");
    // None of the refused sizes reached the sink.
    EXPECT_EQ(skies.size(), 3u);
}

// Refusals of a LUT come as an onError event while the call itself answers "ok", so both have to
// be looked at.
TEST(SceneView, SetLutReportsWhatItRefuses) {
    Screen s;
    s.mount("TarnScene3DView", "", "'onError'");
    // The data is complete for this size, so it is the size of 32 alone that is refused.
    EXPECT_EQ(s.call("setLut", "'a', 32, new Uint16Array(32 * 32 * 32 * 4)"), "ok");
    EXPECT_EQ(s.events(), R"(onError:{"message":"LUT má nepodporovanou velikost"})");
    // A size of 17 needs 17 · 17 · 17 · 4 = 19652 values. One fewer is refused, and nine more,
    // further down, are accepted without an event.
    EXPECT_EQ(s.call("setLut", "'a', 17, new Uint16Array(17 * 17 * 17 * 4 - 1)"), "ok");
    EXPECT_EQ(s.events(), R"(onError:{"message":"LUT má málo dat"})");
    EXPECT_EQ(s.call("setLut", "'a', 17, new Uint16Array(17 * 17 * 17 * 4 + 9)"), "ok");
    EXPECT_EQ(s.call("setLut", "'a', 32, null"), "ok"); // without data: no size check
    EXPECT_EQ(s.events(), "");
}

// ---- capture and export ----

TEST(SceneView, ExportErrorsCarryTheirCodesAndMessages) {
    // Walks through the export calls in every state the view can be in: the wrong role, bad JSON,
    // a start that fails, a running session, a failed frame, a second start and a finished
    // session.
    FakeCapture capture; // outlives the views
    Screen s;
    s.mount("TarnScene3DView", "", "'onExportInterrupted'");
    auto& view = s.view<TarnScene3DView>();
    view.setCaptureService(&capture);
    // In the main role.
    EXPECT_EQ(s.call("exportBegin", kExportConfig), "E_PREVIS_EXPORT_invalid|Neplatné údaje exportu");
    EXPECT_EQ(s.call("exportFrame", kExportFrame), "E_PREVIS_EXPORT_notStarted|Export ještě nezačal");
    EXPECT_EQ(s.call("exportFinish"), "E_PREVIS_EXPORT_notStarted|Export ještě nezačal");
    // Cancelling and asking for a thumbnail with no session are not errors; both simply have
    // nothing to do.
    EXPECT_EQ(s.call("exportCancel"), "ok");
    EXPECT_EQ(s.call("exportThumbnail", "64"), "ok");
    s.eval("v.setProps({ sceneRole: 'export' }); 0");
    s.settle();
    // Unlike other calls, the export calls answer bad JSON with their own "invalid" code and not
    // with E_PREVIS_JSON.
    EXPECT_EQ(s.call("exportBegin", "'{'"), "E_PREVIS_EXPORT_invalid|Neplatné údaje exportu");
    EXPECT_EQ(s.call("exportFrame", "'{'"), "E_PREVIS_EXPORT_invalid|Neplatné údaje exportu");
    for (ExportFailure f : {ExportFailure::busy, ExportFailure::noEncoder, ExportFailure::noDisk, ExportFailure::gpu,
                            ExportFailure::failed, ExportFailure::cancelled}) {
        capture.startFailure = f;
        EXPECT_EQ(s.call("exportBegin", kExportConfig),
                  exportFailureCode(f) + "|" + std::string(exportFailureMessage(f)));
        // A start that failed leaves no session behind, so the next attempt begins afresh.
        EXPECT_EQ(view.exportSession(), nullptr);
    }
    // The loop above compares the view with the same functions it uses itself. This table pins the
    // actual texts, so a change to one of them is noticed.
    const std::vector<std::pair<ExportFailure, std::string>> table{
        {ExportFailure::invalid, "E_PREVIS_EXPORT_invalid|Neplatné údaje exportu"},
        {ExportFailure::busy, "E_PREVIS_EXPORT_busy|Už běží jiný export"},
        {ExportFailure::noEncoder, "E_PREVIS_EXPORT_noEncoder|Kodér videa tenhle formát neumí"},
        {ExportFailure::noDisk, "E_PREVIS_EXPORT_noDisk|Na zařízení není dost místa"},
        {ExportFailure::gpu, "E_PREVIS_EXPORT_gpu|Grafika zařízení export přerušila"},
        {ExportFailure::failed, "E_PREVIS_EXPORT_failed|Export se nepovedl"},
        {ExportFailure::cancelled, "E_PREVIS_EXPORT_cancelled|Export je zrušený"},
        {ExportFailure::notStarted, "E_PREVIS_EXPORT_notStarted|Export ještě nezačal"}};
    for (const auto& [f, text] : table)
        EXPECT_EQ(exportFailureCode(f) + "|" + std::string(exportFailureMessage(f)), text);
    // A refusal with a text of its own keeps its case's code.
    capture.startFailure = ExportError(ExportFailure::noEncoder, "Zvukovou stopu ve formátu WAV nejde vložit");
    EXPECT_EQ(s.call("exportBegin", kExportConfig),
              "E_PREVIS_EXPORT_noEncoder|Zvukovou stopu ve formátu WAV nejde vložit");

    capture.startFailure.reset();
    EXPECT_EQ(s.call("exportBegin", kExportConfig), "ok");
    const int first = capture.last->serial;
    capture.last->throttled_ = true;
    // The throttled flag is not part of the session's frame result; the view adds it by asking the
    // session.
    EXPECT_EQ(s.call("exportFrame", kExportFrame), R"({"index":0,"renderMs":4.5,"throttled":true})");
    capture.last->frameFailure = ExportFailure::gpu;
    EXPECT_EQ(s.call("exportFrame", kExportFrame), "E_PREVIS_EXPORT_gpu|Grafika zařízení export přerušila");
    // The failed frame did not end the session: it still answers for a thumbnail.
    EXPECT_EQ(s.call("exportThumbnail", "64"), R"("/tmp/thumb.jpg")");
    // A second begin cancels the running session first.
    EXPECT_EQ(s.call("exportBegin", kExportConfig), "ok");
    // Compared by serial and not by address, since the new session may be allocated where the old
    // one was.
    EXPECT_NE(capture.last->serial, first);
    EXPECT_EQ(s.call("exportFinish"), R"({"uri":"file:///tmp/a.mp4","bytes":1234,"durationSec":2})");
    // After finishing, a frame is refused as "not started", just as before the first begin.
    // Cancelling then drops the finished session.
    EXPECT_EQ(s.call("exportFrame", kExportFrame), "E_PREVIS_EXPORT_notStarted|Export ještě nezačal");
    EXPECT_EQ(s.call("exportCancel"), "ok");
    EXPECT_EQ(view.exportSession(), nullptr);
    EXPECT_EQ(s.call("exportFrame", kExportFrame), "E_PREVIS_EXPORT_notStarted|Export ještě nezačal");

    // Stills: a malformed "post" only drops the chain; the capture's own failure is its description.
    EXPECT_EQ(s.call("capture", R"('{"width":8,"height":6,"format":"jpeg","quality":0.8,"dof":false,"post":7}')"),
              R"({"uri":"file:///tmp/s.jpg","width":8,"height":6,"ms":3,"renderMs":2})");
    // The capture went through with its "post" of 7 counted as no chain at all.
    EXPECT_FALSE(capture.lastPost);
    capture.captureFailure = CaptureFailure{"Kamera scény chybí"};
    EXPECT_EQ(s.call("capture", R"('{"width":8,"height":6,"format":"jpeg","quality":0.8,"dof":false}')"),
              "E_PREVIS_CAPTURE|Kamera scény chybí");
}

// The same calls as in the faked tests, but through the real service, down to the files on disk.
// The files are checked and removed here, so that a later test finds the export folder as it was.
TEST(SceneView, TheApplicationsServiceExportsAnMp4AndCapturesAStill) {
    Screen s;
    s.mount("TarnScene3DView", "sceneRole: 'export'", "'onExportInterrupted'");
    auto& view = s.view<TarnScene3DView>();
    view.setCaptureService(&ExportCaptureService::instance());
    ASSERT_EQ(s.call("exportBegin", kExportConfig), "ok");
    // No camera: black frames, each at its index.
    for (const char* frame :
         {kExportFrame, R"('{"index":1,"timeSec":0.04,"durationSec":0.04,"fit":[0,0,64,36],"warm":false}')"}) {
        const std::string answer = s.call("exportFrame", frame);
        const Json written = Json::parse(answer, nullptr, false);
        ASSERT_TRUE(written.is_object()) << answer;
        // `frame` is compared as a pointer: it equals kExportFrame only in the first round, which
        // expects index 0.
        EXPECT_EQ(written.value("index", -1), frame == kExportFrame ? 0 : 1);
    }
    ASSERT_NE(view.exportImage(), nullptr);
    EXPECT_FALSE(view.exportImage()->pixmap().isNull()) << "the first frame's thumbnail is shown";
    const std::string finishAnswer = s.call("exportFinish");
    const Json finished = Json::parse(finishAnswer, nullptr, false);
    ASSERT_TRUE(finished.is_object()) << finishAnswer;
    const std::string uri = finished.value("uri", "");
    ASSERT_EQ(uri.rfind("file://", 0), 0u) << uri;
    const std::filesystem::path file = uri.substr(7);
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(finished.value("bytes", std::int64_t(0)), std::int64_t(std::filesystem::file_size(file)));
    // The finished session is still held by the view, which is how the second finish below can be
    // answered by the session itself.
    EXPECT_EQ(view.exportSession()->state(), SceneExportSession::State::finished);
    std::filesystem::remove(file);
    // A second finish is the session's own refusal, passed on.
    EXPECT_EQ(s.call("exportFinish"), "E_PREVIS_EXPORT_notStarted|Export ještě nezačal");

    const std::string stillAnswer =
        s.call("capture", R"('{"width":16,"height":12,"format":"png","quality":1,"dof":false}')");
    const Json still = Json::parse(stillAnswer, nullptr, false);
    ASSERT_TRUE(still.is_object()) << stillAnswer;
    const std::filesystem::path picture = still.value("uri", "").substr(7);
    EXPECT_TRUE(std::filesystem::is_regular_file(picture)) << picture;
    std::filesystem::remove(picture);
}

// Two ways to lose a running export: changing the role and taking the view out of its window.
TEST(SceneView, TeardownDuringAnExportCancelsIt) {
    FakeCapture capture; // outlives the views
    Screen s;
    s.mount("TarnScene3DView", "sceneRole: 'export'", "'onExportInterrupted'");
    auto& view = s.view<TarnScene3DView>();
    view.setCaptureService(&capture);
    ASSERT_EQ(s.call("exportBegin", kExportConfig), "ok");
    ASSERT_NE(capture.last, nullptr);
    // Remembered because only the difference counts; the service may have been told of an ended
    // capture before.
    const int endsBefore = capture.endCaptures;
    s.eval("v.setProps({ sceneRole: 'main' }); 0"); // a role change removes the export role
    s.settle();
    EXPECT_GE(capture.endCaptures - endsBefore, 1);
    EXPECT_EQ(view.exportSession(), nullptr);

    s.eval("v.setProps({ sceneRole: 'export' }); 0");
    s.settle();
    ASSERT_EQ(s.call("exportBegin", kExportConfig), "ok");
    FakeSession* running = capture.last;
    // Unmounting the view: its teardown cancels the running session before the view goes.
    const int before = running->cancels;
    // The callback also comes when the view has not left its window. The export must survive that,
    // so the test calls it once without any change.
    view.didMoveToWindow(); // still in the window: nothing happens
    EXPECT_EQ(running->cancels, before);
    ui::View* parent = view.superview();
    ASSERT_NE(parent, nullptr);
    // The window callback is called by hand after the removal. The session must see exactly one
    // cancel even if the removal has already told the view by itself.
    view.removeFromSuperview();
    view.didMoveToWindow();
    EXPECT_EQ(running->cancels - before, 1);
    EXPECT_EQ(running->state(), SceneExportSession::State::cancelled);
}

// ---- capture and export through the application's service ----

const char* kCameraSnapshot = R"('{"env":{},"objects":[{"id":"a1","kind":"actor","transform":{"x":0,"y":0,"z":-2}},)"
                              R"({"id":"cam-a","kind":"camera","transform":{"x":0,"y":1.4,"z":3},)"
                              R"("camera":{"fovDeg":40,"near":0.05,"far":200,"lensHeight":0}}]}')";

// A main view and an export view side by side: `m` and `v` in JavaScript.
struct TwoViews : Screen {
    // Neither pointer owns its view; the views live in the runtime of the base class.
    TarnScene3DView* main = nullptr;
    TarnScene3DView* exporter = nullptr;
    // The export view is named v, so call() of the base class addresses it, while the main view is
    // reached through m and start() or await(). A check that fails in here does not stop the test,
    // since a constructor cannot use the ASSERT macros.
    TwoViews() {
        EXPECT_EQ(eval("var m = Tarn.createView('TarnScene3DView', { sceneRole: 'main', style: { flexGrow: 1 } });"
                       "var v = Tarn.createView('TarnScene3DView', { sceneRole: 'export', style: { height: 90 } });"
                       "var root = Tarn.createView('View', { style: { flexGrow: 1 } });"
                       "root.appendChild(m); root.appendChild(v); root.mount(); 'ok'"),
                  "ok");
        // The ids are looked up only after the mounting has settled. The main view needs its own
        // lookup by id because view<>() gives v.
        settle();
        main = &dynamic_cast<TarnScene3DView&>(*rt->host()->view(std::stoi(eval("m.id"))));
        exporter = &view<TarnScene3DView>();
        main->setCaptureService(&ExportCaptureService::instance());
        exporter->setCaptureService(&ExportCaptureService::instance());
    }
    // Starts a promise whose answer lands in the JavaScript variable `name`.
    void start(const std::string& name, const std::string& promise) {
        // Unlike await(), this returns at once, so several calls can be under way together, each
        // under its own name. The name becomes a global variable and has to be a valid JavaScript
        // identifier. It is reset first, so undefined means "no answer yet". Rejections become
        // "code|message", as in call().
        eval("globalThis." + name + " = undefined; (" + promise + ").then(r => { " + name +
             " = r === undefined || r === null ? 'ok' : JSON.stringify(r); }, e => { " + name +
             " = e.code + '|' + e.message; }); 0");
    }
    // One look without waiting: nullopt while the promise is pending, which is how tests show that
    // a call is still held up.
    std::optional<std::string> answer(const std::string& name) {
        const std::string r = eval(name + " === undefined ? '<pending>' : " + name);
        if (r == "<pending>") return std::nullopt;
        return r;
    }
    // Waits for the answer; `whilePending` runs at each look while there is none.
    std::string awaitAnswer(const std::string& name, const std::function<void()>& whilePending = {}) {
        std::optional<std::string> r;
        host::test::waitUntil(
            [&] {
                r = answer(name);
                // Runs only at looks that found no answer. A counter sampled in it therefore stops
                // at the last moment the work was known to be unfinished.
                if (!r && whilePending) whilePending();
                return r.has_value();
            },
            120000);
        return r.value_or("<timeout>");
    }
};

std::set<std::filesystem::path> exportFolderFiles() {
    std::set<std::filesystem::path> out;
    // Without an export folder, or with one that cannot be opened, the set is empty. It is
    // compared before and after an export to find files left behind.
    auto dir = exportDirectory();
    std::error_code ec;
    if (dir)
        for (const auto& e : std::filesystem::directory_iterator(*dir, ec)) out.insert(e.path());
    return out;
}

// Steps eight frames through a scene camera and requires the view size and the camera's rectangle
// to stay as they were in the first. If the size of the picture were written back as the size of
// the view, they would shrink or drift from frame to frame.
TEST(SceneView, CameraViewKeepsTheWidgetsSizeFrameAfterFrame) {
    if (!sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    Screen s;
    s.mount("TarnScene3DView", "", "'onReady'");
    auto& view = s.view<TarnScene3DView>();
    ASSERT_EQ(s.call("load", kCameraSnapshot), "ok");
    ASSERT_EQ(s.call("setViewpoint", R"('{"mode":"camera","cameraId":"cam-a"}')"), "ok");
    SceneHostWidget* host = view.hostWidget();
    ASSERT_NE(host, nullptr);
    // Taken from the widget before any frame, so it does not depend on anything the rendering
    // writes.
    const Size widget{double(host->width()), double(host->height())};
    ASSERT_GT(widget.width, 100);
    std::optional<Rect> first;
    for (int i = 0; i < 8; ++i) {
        host->step(1.0 / 60);
        // The stepped frame has to be finished before the next one is asked for directly.
        host::test::waitUntil([&] { return !host->frameInFlight(); }, 60000);
        ASSERT_TRUE(host->renderFrame()) << i;
        EXPECT_EQ(view.store().viewSize, widget) << "frame " << i;
        ASSERT_TRUE(view.store().cameraViewport());
        const Rect r = view.store().cameraViewport()->render;
        // The first frame sets the measure; the others are compared with it and not with a fixed
        // rectangle.
        if (!first) first = r;
        EXPECT_EQ(r, *first) << "frame " << i;
    }
    // The camera picture fills the view's width or height, not a corner of it.
    EXPECT_TRUE(first->width > widget.width * 0.6 || first->height > widget.height * 0.6)
        << first->width << " × " << first->height;
}

TEST(SceneView, StillsAndExportFramesLeaveTheWindowDrawing) {
    if (!sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    SceneHostWidget::setFrameClockEnabled(true);
    // Turns the clock off again on every way out, also when an ASSERT returns early. Declared
    // before the views, it is destroyed after them.
    struct ClockOff {
        ~ClockOff() { SceneHostWidget::setFrameClockEnabled(false); }
    } clockOff;
    TwoViews s;
    ASSERT_EQ(s.await("m.call('load', " + std::string(kCameraSnapshot) + ").then(() => 'ok')"), "ok");
    ASSERT_EQ(s.await("v.call('load', " + std::string(kCameraSnapshot) + ").then(() => 'ok')"), "ok");
    SceneHostWidget* host = s.main->hostWidget();
    ASSERT_NE(host, nullptr);
    host->startFrames();
    ASSERT_TRUE(host->framesRunning());

    // A 4K still: the window's frame clock keeps stepping while it renders.
    s.start("still", "m.call('capture', JSON.stringify({ width: 3840, height: 2160, format: 'jpeg', cameraId: "
                     "'cam-a', dof: false }))");
    // Counted from the moment the still has been asked for.
    const int before = host->steps();
    int stepsWhileRendering = 0;
    // The steps are sampled at each look that finds the still unfinished, so steps made after its
    // completion do not count.
    const std::string still = s.awaitAnswer("still", [&] { stepsWhileRendering = host->steps() - before; });
    const Json shot = Json::parse(still, nullptr, false);
    ASSERT_TRUE(shot.is_object()) << still;
    EXPECT_EQ(shot.value("width", 0), 3840);
    EXPECT_GE(stepsWhileRendering, 3) << "the window stood still while the still rendered";
    const QString stillFile = QUrl(QString::fromStdString(shot.value("uri", ""))).toLocalFile();
    // The file itself is opened, since the width in the answer only repeats what was reported.
    EXPECT_EQ(QImage(stillFile).size(), QSize(3840, 2160));
    std::filesystem::remove(stillFile.toStdString());

    // An export: its frames render while the window steps, and a second frame
    // sent before the first answered is refused without touching the first.
    ASSERT_EQ(s.await("v.call('exportBegin', JSON.stringify({ width: 1920, height: 1080, fps: 24, codec: 'h264', "
                      "bitrate: 4000000, keyInterval: 24, totalFrames: 2, quality: 'best' })).then(() => 'ok')"),
              "ok");
    const std::string frame = "v.call('exportFrame', JSON.stringify({ index: %d, cameraId: 'cam-a', timeSec: 0, "
                              "durationSec: 0.04, fit: [0, 0, 1920, 1080], warm: false }))";
    auto frameCall = [&](int i) {
        // Works on a copy, so that the pattern keeps its "%d" for the next index.
        std::string f = frame;
        f.replace(f.find("%d"), 2, std::to_string(i));
        return f;
    };
    s.start("first", frameCall(0));
    // Sent without waiting for the first, which is the situation under test.
    s.start("second", frameCall(1));
    // Awaited before the first one: the refusal does not have to wait for the rendering.
    EXPECT_EQ(s.awaitAnswer("second"), "E_PREVIS_EXPORT_invalid|Neplatné údaje exportu");
    const int frameBefore = host->steps();
    int stepsWhileExporting = 0;
    const std::string first = s.awaitAnswer("first", [&] { stepsWhileExporting = host->steps() - frameBefore; });
    EXPECT_EQ(Json::parse(first, nullptr, false).value("index", -1), 0) << first;
    EXPECT_GE(stepsWhileExporting, 2) << "the window stood still while the frame rendered";
    // Index 1 again, now accepted: the refused call did not use it up.
    s.start("last", frameCall(1));
    EXPECT_EQ(Json::parse(s.awaitAnswer("last"), nullptr, false).value("index", -1), 1);
    s.start("finished", "v.call('exportFinish')");
    const Json done = Json::parse(s.awaitAnswer("finished"), nullptr, false);
    ASSERT_TRUE(done.is_object()) << done.dump();
    const QString movie = QUrl(QString::fromStdString(done.value("uri", ""))).toLocalFile();
    EXPECT_GT(std::filesystem::file_size(movie.toStdString()), 0u);
    // The length follows from the frame count and the rate, 2 / 24 = 0.083 s, and not from the
    // durationSec of 0.04 that each frame carried, which would add up to 0.08.
    EXPECT_DOUBLE_EQ(done.value("durationSec", 0.0), 2.0 / 24);
    std::filesystem::remove(movie.toStdString());
}

// Keeps the GPU thread busy in turns of a fixed length while it lives, each
// turn queueing the next before it sleeps: whatever is queued meanwhile (a
// still's stages, the view's frames, a texture made in place) waits a whole
// turn or more, however fast the machine. The turn under way runs out after.
class BusyGpu {
public:
    static constexpr std::chrono::milliseconds kTurn{2000};
    // The state is shared with the queued closures, so a turn that is still waiting keeps the
    // queue and the flag alive after this object has gone.
    explicit BusyGpu(gpu::Device& device) : state_(std::make_shared<State>(device.makeCommandQueue())) { next(state_); }
    // Only raises the flag and does not wait. A turn already asleep sleeps on, and the next one
    // sees the flag and queues nothing more.
    ~BusyGpu() { state_->stop = true; }
    BusyGpu(const BusyGpu&) = delete;
    BusyGpu& operator=(const BusyGpu&) = delete;

private:
    struct State {
        explicit State(gpu::CommandQueueRef q) : queue(std::move(q)) {}
        gpu::CommandQueueRef queue;
        // Atomic because the destructor writes it while the encoded closure may read it on another
        // thread.
        std::atomic<bool> stop{false};
    };
    static void next(const std::shared_ptr<State>& state) {
        auto cb = state->queue->makeCommandBuffer();
        cb->encodeNative([state] {
            // Looked at before the next turn is queued, which is what ends the chain.
            if (state->stop) return std::string();
            // Queued before the sleep, so there is always a turn waiting behind the current one
            // and the queue has no gap between them.
            next(state);
            std::this_thread::sleep_for(kTurn);
            return std::string();
        });
        cb->commit();
    }
    std::shared_ptr<State> state_;
};

// The main thread's longest block while the main view takes one 4K still
// with `options` and the user keeps orbiting (the view's frames queue on the
// GPU beside the still's), and the still's own time; a small still of the
// same kind first, since what is made once (renderers, kernels) is not the
// concern here. `during` runs once the still is under way. The GPU is kept
// busy in turns meanwhile, so a main thread that waits on it is held a whole
// turn. Nothing else that holds it grows with the turn, nor shrinks with a
// fast still: the sanitizer's allocator stops a thread that frees or
// allocates for a few hundred milliseconds while it hands memory back to the
// system, and a loaded machine leaves the thread unscheduled.
struct StillBlock {
    double longestMs = 0;
    double stillMs = 0;
    // Half a turn is 1000 ms. A main thread that waited for a whole turn of 2000 ms lies well
    // above it, and ordinary delays lie well below.
    bool small() const { return longestMs < std::chrono::duration<double, std::milli>(BusyGpu::kTurn).count() / 2; }
};
StillBlock mainThreadBlockDuringAStill(TwoViews& s, const std::string& options,
                                       const std::function<void()>& during = {}) {
    // The options are merged over the common fields, so a caller can add a post chain or switch
    // off depth of field. They are JavaScript source, not JSON.
    auto shoot = [&](const std::string& name, int w, int h) {
        s.start(name, "m.call('capture', JSON.stringify(Object.assign({ width: " + std::to_string(w) + ", height: " +
                          std::to_string(h) + ", format: 'png', cameraId: 'cam-a' }, " + options + ")))");
    };
    // Checks the answer and removes the picture at once; the JSON is returned for its width and
    // time.
    auto taken = [](const std::string& answer) {
        Json shot = Json::parse(answer, nullptr, false);
        EXPECT_TRUE(shot.is_object()) << answer;
        if (shot.is_object())
            std::filesystem::remove(QUrl(QString::fromStdString(shot.value("uri", ""))).toLocalFile().toStdString());
        return shot;
    };
    SceneHostWidget* host = s.main->hostWidget();
    SceneStore& store = s.main->store();
    shoot("warm", 32, 18);
    taken(s.awaitAnswer("warm"));
    // Made after the small still, so the one-time preparations are not part of the measurement.
    MainLoopProbe probe;
    // Built in place because it can be neither copied nor moved. The optional allows it to be
    // ended before this function returns.
    std::optional<BusyGpu> busy(std::in_place, *sceneViewDevice());
    shoot("still", 3840, 2160);
    if (during) during();
    const Json still = taken(s.awaitAnswer("still", [&] {
        // Without a new revision the view would have nothing to redraw, and its frames would not
        // compete with the still.
        ++store.renderRevision; // each step draws anew, as while the user drags
        host->step(1.0 / 60);
    }));
    // The turns are stopped as soon as the still is there, so the GPU is soon free again for the
    // rest of the test.
    busy.reset();
    StillBlock out;
    out.longestMs = probe.longestBlockMs();
    out.stillMs = still.value("ms", 0.0);
    EXPECT_EQ(still.value("width", 0), 3840);
    return out;
}

// A 4K still of a scene with fog, haze and rain, through depth of field and
// a lens flare, while the user orbits: every texture and buffer its stages
// need, and the particles' dispatch, are made without the main thread waiting
// for the GPU, so the window is never held while the GPU works.
TEST(SceneView, AFoggedStillLeavesTheMainThreadFree) {
    if (!sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    const char* fog = R"("fog":{"extinction":0.05,"baseHeightM":0,"heightFalloffM":3,"rgb":[0.75,0.78,0.82]})";
    const std::string haze = R"("haze":{"extinction":0.08,"box":[-6,0,-6,6,3,6],"beams":[]},)";
    const std::string rain = R"("precip":{"kind":"rain","count":20000,"velocity":[0,-8,0],"sizeMm":2,"seed":7,)"
                             R"("streakSec":0.02,"clip":[]},)";
    const std::string camera = R"("dof":{"focalMm":85,"tStop":1.4,"focusM":1.5},)";
    // Position 9 lies just inside the braces of "env", counted with the opening single quote:
    // '{"env":{ has nine characters. The haze and rain texts end in a comma and the fog, which
    // comes last, does not.
    std::string snapshot = std::string(kCameraSnapshot).insert(9, haze + rain + fog);
    // The searched text is ten characters long, so the addition lands behind the camera's opening
    // brace. It ends in a comma because the camera's own fields follow. The "kind":"camera" before
    // it does not match, as no brace follows there.
    snapshot.insert(snapshot.find("\"camera\":{") + 10, camera);
    TwoViews s;
    ASSERT_EQ(s.await("m.call('load', " + snapshot + ").then(() => 'ok')"), "ok") << snapshot;
    // Makes sure the fog really is in the scene; without it the test would pass while measuring a
    // plain still.
    ASSERT_TRUE(s.main->store().hooks.fogApplied());
    s.main->hostWidget()->resize(1920, 1080);
    s.main->hostWidget()->step(1.0 / 60);
    const StillBlock b = mainThreadBlockDuringAStill(
        s, "{ post: { lens: { vignette: { strength: 0.6, start: 0.2 }, flare: { color: [1, 0.9, 0.8], length: 0.3, "
           "strength: 0.5, threshold: 0.5 } } } }");
    // Both times go into the test report, also when the test passes, so a slow drift can be
    // followed.
    RecordProperty("main_block_ms", std::to_string(b.longestMs));
    RecordProperty("still_ms", std::to_string(b.stillMs));
    EXPECT_TRUE(b.small()) << "the main thread was held " << b.longestMs << " ms of the still's " << b.stillMs << " ms";
}

// Resizing the window while a 4K still renders gives the view new targets
// without waiting for the still's render queued before them.
TEST(SceneView, AResizeDuringAStillDoesNotWaitForIt) {
    if (!sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    TwoViews s;
    ASSERT_EQ(s.await("m.call('load', " + std::string(kCameraSnapshot) + ").then(() => 'ok')"), "ok");
    SceneHostWidget* host = s.main->hostWidget();
    // Draws once at the old size, so that the resize below replaces existing targets.
    host->renderFrame();
    const int framesBefore = host->framesRendered();
    const StillBlock b = mainThreadBlockDuringAStill(s, "{ dof: false }", [&] {
        // A few rounds of events let the still get under way before the size changes.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        host->resize(host->width() + 120, host->height() + 80);
        host->step(1.0 / 60);
    });
    RecordProperty("main_block_ms", std::to_string(b.longestMs));
    RecordProperty("still_ms", std::to_string(b.stillMs));
    EXPECT_TRUE(b.small()) << "the main thread was held " << b.longestMs << " ms of the still's " << b.stillMs << " ms";
    // Asks for at least two frames beyond the old count, so a single one drawn before the resize
    // does not satisfy it.
    host::test::waitUntil([&] { return host->framesRendered() > framesBefore + 1; }, 60000);
    EXPECT_GT(host->framesRendered(), framesBefore + 1) << "the resized view drew no frame";
}

TEST(SceneView, CancelWhileAFrameWaitsEndsItCancelledWithNoFile) {
    if (!sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    TwoViews s;
    // A sky picture is named and never sent: the frame waits for it.
    ASSERT_EQ(s.await("v.call('load', " + std::string(kCameraSnapshot).insert(9, R"("skyKey":"dusk")") +
                      ").then(() => 'ok')"),
              "ok");
    // The wait below depends on this: the snapshot names a sky key and the picture for it never
    // comes.
    ASSERT_TRUE(s.exporter->store().skyPending());
    // Taken before the export begins, so that whatever the export creates counts as new.
    const auto filesBefore = exportFolderFiles();
    ASSERT_EQ(s.await("v.call('exportBegin', JSON.stringify({ width: 64, height: 36, fps: 24, codec: 'h264', "
                      "bitrate: 400000, keyInterval: 24, totalFrames: 2, quality: 'fast' })).then(() => 'ok')"),
              "ok");
    s.start("frame", "v.call('exportFrame', JSON.stringify({ index: 0, cameraId: 'cam-a', timeSec: 0, durationSec: "
                     "0.04, fit: [0, 0, 64, 36], warm: false }))");
    // Gives the frame several chances to go on; only then does a missing answer mean that it is
    // waiting.
    for (int i = 0; i < 5; ++i) s.settle();
    ASSERT_FALSE(s.answer("frame")) << "the frame waits for its sky";
    s.start("cancel", "v.call('exportCancel')");
    EXPECT_EQ(s.awaitAnswer("cancel"), "ok");
    // Cancelling has two answers: its own call succeeds, and the frame that was held up is
    // rejected too, so no promise stays open in JavaScript.
    EXPECT_EQ(s.awaitAnswer("frame"), "E_PREVIS_EXPORT_cancelled|Export je zrušený");
    EXPECT_EQ(exportFolderFiles(), filesBefore) << "the cancelled export left a file";
}

// One scene with two things outstanding, a model that the server holds back and a sky that is sent
// late. The warm frame and the real frame each have to wait for their own.
TEST(SceneView, ExportFramesWaitForSlowModelsAndTheSky) {
    if (!sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    previs::testing::LoopbackHttpServer server;
    const auto glb = previs::testing::makeGlbOfParts({{"block", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}}});
    // With the last value true the server takes the request but keeps the answer until
    // releaseHeld().
    server.route("/slow.glb", {200, std::string(glb.begin(), glb.end()), true});
    TwoViews s;
    const std::string snapshot = R"('{"env":{"skyKey":"noon"},"objects":[{"id":"prop","kind":"prop",)"
                                 R"("assetUrl":")" +
                                 server.url("/slow.glb") +
                                 R"(","transform":{"x":0,"y":0,"z":-2}},)"
                                 R"({"id":"cam-a","kind":"camera","transform":{"x":0,"y":1.4,"z":3}}]}')";
    ASSERT_EQ(s.await("v.call('load', " + snapshot + ").then(() => 'ok')"), "ok");
    ASSERT_EQ(s.await("v.call('exportBegin', JSON.stringify({ width: 64, height: 36, fps: 24, codec: 'h264', "
                      "bitrate: 400000, keyInterval: 24, totalFrames: 1, quality: 'fast' })).then(() => 'ok')"),
              "ok");
    SceneStore& store = s.exporter->store();
    // The warm frame waits while the model server holds its answer.
    s.start("warm", "v.call('exportFrame', JSON.stringify({ index: 0, cameraId: 'cam-a', timeSec: 0, durationSec: "
                    "0.04, fit: [0, 0, 64, 36], warm: true }))");
    // Waits until the model has been asked for, so that the frame is held by the missing answer
    // and not by a request that was never made.
    host::test::waitUntil([&] { return server.hits("/slow.glb") > 0; }, 10000);
    for (int i = 0; i < 5; ++i) s.settle();
    EXPECT_TRUE(store.assetsPending());
    EXPECT_FALSE(s.answer("warm")) << "the warm frame went on without its model";
    server.releaseHeld();
    bool pendingAtAnswer = true, skyAtAnswer = true;
    // The sky has not been sent at this point, and the warm frame is answered all the same: it
    // waits for models only.
    const std::string warm = s.awaitAnswer("warm");
    // Read directly after the answer: the model must already be in place when the warm frame
    // reports back.
    pendingAtAnswer = store.assetsPending();
    EXPECT_EQ(Json::parse(warm, nullptr, false).value("index", -1), 0) << warm;
    EXPECT_FALSE(pendingAtAnswer);
    // The real frame waits for the sky picture it names, then renders with it.
    s.start("real", "v.call('exportFrame', JSON.stringify({ index: 0, cameraId: 'cam-a', timeSec: 0, durationSec: "
                    "0.04, fit: [0, 0, 64, 36], warm: false }))");
    for (int i = 0; i < 5; ++i) s.settle();
    EXPECT_FALSE(s.answer("real")) << "the frame went on without its sky";
    // Sent only after the real frame has been seen waiting. Its arrival is the one thing that can
    // let the frame go on.
    s.start("sky", "v.call('setSkyTexture', 'noon', 2, 2, new Uint16Array(12).fill(0x3c00))");
    const std::string real = s.awaitAnswer("real");
    skyAtAnswer = store.skyPending();
    EXPECT_EQ(Json::parse(real, nullptr, false).value("index", -1), 0) << real;
    EXPECT_FALSE(skyAtAnswer);
    // The export is given up and not finished, as its movie is not needed.
    s.eval("v.call('exportCancel'); 0");
    s.settle();
}

// A closed room on a green background: a front wall the camera inside faces,
// a ceiling it sees at the top of its picture, and a lamp.
const char* kRoomSnapshot =
    R"('{"env":{"backgroundRGB":[0,0.6,0]},"objects":[)"
    R"({"id":"floor","kind":"floor","transform":{},"geom":{"polygon":[[-2,-2],[2,-2],[2,2],[-2,2]]}},)"
    R"({"id":"ceil","kind":"ceiling","transform":{"y":2.5},"geom":{"polygon":[[-2,-2],[2,-2],[2,2],[-2,2]]}},)"
    R"({"id":"front","kind":"wall","transform":{},"geom":{"x1":-2,"z1":-2,"x2":2,"z2":-2,"h":2.5,"t":0.1}},)"
    R"({"id":"right","kind":"wall","transform":{},"geom":{"x1":2,"z1":-2,"x2":2,"z2":2,"h":2.5,"t":0.1}},)"
    R"({"id":"back","kind":"wall","transform":{},"geom":{"x1":2,"z1":2,"x2":-2,"z2":2,"h":2.5,"t":0.1}},)"
    R"({"id":"left","kind":"wall","transform":{},"geom":{"x1":-2,"z1":2,"x2":-2,"z2":-2,"h":2.5,"t":0.1}},)"
    R"({"id":"lamp","kind":"light","transform":{"x":0,"y":2,"z":0},)"
    R"("light":{"type":"point","lumens":4000,"rgb":[1,1,1],"castsShadow":false}},)"
    R"({"id":"cam-in","kind":"camera","transform":{"x":0,"y":1.4,"z":1.5,"pitch":10},)"
    R"("camera":{"fovDeg":40,"near":0.05,"far":200,"lensHeight":0}}]}')";

// The orbit eye outside, behind the front wall and above the ceiling (both
// cut away), or inside the room (nothing cut).
void roomOrbit(SceneStore& store, bool outside) {
    // The room reaches from -2 to 2 on both floor axes and is 2.5 high. An eye at height 6 and z =
    // -8 is therefore above the ceiling and beyond the front wall at z = -2.
    store.viewCamera->look({0, 1, 0}, outside ? glm::vec3(0, 6, -8) : glm::vec3(0, 1.5f, 0));
    // The walls to hide are worked out in the update, so the new eye has no effect before it.
    store.update(1.0 / 60);
}

// Exactly these two: a further wall hidden by mistake fails the check as well.
bool roomCuts(const SceneStore& store) { return store.cutaway.hidden == std::set<std::string>{"ceil", "front"}; }

// The background is green: a wall or ceiling pixel is not.
bool roomBackground(QRgb c) { return qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 40; }

// Renders the room through its inner camera twice, with the orbit eye inside and then outside, and
// demands the same picture. An export frame follows under the same conditions. In both cases the
// orbit view must find its own cut-away unchanged afterwards.
TEST(SceneView, StillsAndExportFramesThroughACameraKeepTheWallsTheOrbitCuts) {
    if (!sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    TwoViews s;
    ASSERT_EQ(s.await("m.call('load', " + std::string(kRoomSnapshot) + ").then(() => 'ok')"), "ok");
    ASSERT_EQ(s.await("v.call('load', " + std::string(kRoomSnapshot) + ").then(() => 'ok')"), "ok");
    SceneStore& main = s.main->store();
    auto still = [&]() -> QImage {
        s.start("still", "m.call('capture', JSON.stringify({ width: 48, height: 27, format: 'png', cameraId: "
                         "'cam-in', dof: false }))");
        const Json shot = Json::parse(s.awaitAnswer("still"), nullptr, false);
        const QString file = QUrl(QString::fromStdString(shot.value("uri", ""))).toLocalFile();
        QImage image(file);
        std::filesystem::remove(file.toStdString());
        // One fixed pixel format, so that two stills can be compared whole with ==.
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    // With nothing cut, the camera sees its wall (middle) and ceiling (top).
    roomOrbit(main, false);
    ASSERT_TRUE(main.cutaway.hidden.empty());
    const QImage uncut = still();
    ASSERT_EQ(uncut.size(), QSize(48, 27));
    // The column is the middle one of 48. Row 14 of 27 looks at the front wall and row 1 at the
    // ceiling. Both are checked with nothing cut, to prove that the camera does see them there.
    ASSERT_FALSE(roomBackground(uncut.pixel(24, 14)));
    ASSERT_FALSE(roomBackground(uncut.pixel(24, 1)));
    // The orbit eye outside cuts both; the still through the camera still has them.
    roomOrbit(main, true);
    ASSERT_TRUE(roomCuts(main));
    const QImage cut = still();
    EXPECT_FALSE(roomBackground(cut.pixel(24, 14))) << "the front wall is missing";
    EXPECT_FALSE(roomBackground(cut.pixel(24, 1))) << "the ceiling is missing";
    // Stricter than the two pixels: the orbit eye may not influence any part of the camera's
    // picture.
    EXPECT_EQ(cut, uncut);
    // The still has to show the walls while it renders and then restore the hidden set for the
    // orbit view.
    EXPECT_TRUE(roomCuts(main)) << "the orbit view's cut-away did not come back";

    // An export frame through the camera, the export view's orbit eye outside.
    SceneStore& exported = s.exporter->store();
    roomOrbit(exported, true);
    ASSERT_TRUE(roomCuts(exported));
    ASSERT_EQ(s.await("v.call('exportBegin', JSON.stringify({ width: 64, height: 36, fps: 24, codec: 'h264', "
                      "bitrate: 400000, keyInterval: 24, totalFrames: 1, quality: 'fast' })).then(() => 'ok')"),
              "ok");
    std::optional<ExportThumbnail> frame;
    // Set after exportBegin, because the session exists only from then on. It takes the place of
    // the handler the view may have set.
    s.exporter->exportSession()->onThumbnail = [&](const ExportThumbnail& t) { frame = t; };
    s.start("frame", "v.call('exportFrame', JSON.stringify({ index: 0, cameraId: 'cam-in', timeSec: 0, "
                     "durationSec: 0.04, fit: [0, 0, 64, 36], warm: false }))");
    EXPECT_EQ(Json::parse(s.awaitAnswer("frame"), nullptr, false).value("index", -1), 0);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 64);
    // Wraps the thumbnail's bytes without copying, so `frame` has to stay unchanged while the
    // picture is read. Blue, green, red, alpha in memory is Qt's 32-bit ARGB on a little-endian
    // machine.
    const QImage picture(frame->bgra.data(), 64, 36, 64 * 4, QImage::Format_ARGB32_Premultiplied);
    EXPECT_FALSE(roomBackground(picture.pixel(32, 18))) << "the front wall is missing";
    EXPECT_FALSE(roomBackground(picture.pixel(32, 1))) << "the ceiling is missing";
    s.start("finished", "v.call('exportFinish')");
    const Json done = Json::parse(s.awaitAnswer("finished"), nullptr, false);
    std::filesystem::remove(QUrl(QString::fromStdString(done.value("uri", ""))).toLocalFile().toStdString());
    EXPECT_TRUE(roomCuts(exported)) << "the orbit view's cut-away did not come back";
}

// An export started while its sky picture is still on the way (its warm
// frame already rendered, as the sample sends it): frame 0 waits for the sky
// and is lit by it exactly as a frame rendered once the sky has long settled
// (the same frame of a second export).
TEST(SceneView, ExportFrameZeroIsLitByASkyThatArrivesLate) {
    if (!sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    TwoViews s;
    ASSERT_EQ(s.await("v.call('load', " + std::string(kCameraSnapshot) + ").then(() => 'ok')"), "ok");
    SceneStore& store = s.exporter->store();
    const std::string sky = "v.call('setSkyTexture', 'dusk', 2, 2, new Uint16Array([0x4400, 0x4000, 0x3c00, 0x4400, "
                            "0x4000, 0x3c00, 0x3c00, 0x3800, 0x3400, 0x3c00, 0x3800, 0x3400]))";
    // Frame 0 of an export: its thumbnail is the frame as written.
    auto exportFrameZero = [&](bool skyLate) -> std::vector<std::uint8_t> {
        EXPECT_EQ(s.await("v.call('exportBegin', JSON.stringify({ width: 64, height: 36, fps: 24, codec: 'h264', "
                          "bitrate: 400000, keyInterval: 24, totalFrames: 1, quality: 'fast' })).then(() => 'ok')"),
                  "ok");
        // Declared outside the callback, which copies the thumbnail into it, since the original is
        // only passed by reference.
        std::optional<ExportThumbnail> frame;
        s.exporter->exportSession()->onThumbnail = [&](const ExportThumbnail& t) { frame = t; };
        const std::string frameZero = "v.call('exportFrame', JSON.stringify({ index: 0, cameraId: 'cam-a', "
                                      "timeSec: 0, durationSec: 0.04, fit: [0, 0, 64, 36], warm: %s }))";
        auto call = [&](const char* warm) {
            // A copy of the pattern, so that it can be filled in for the warm frame and again for
            // the real one.
            std::string f = frameZero;
            return f.replace(f.find("%s"), 2, warm);
        };
        // The order is the point here: the warm frame renders with no sky named, then the scene
        // names one, then frame 0 is asked for, and only then is the picture sent.
        if (skyLate) {
            s.start("warm", call("true"));
            EXPECT_EQ(Json::parse(s.awaitAnswer("warm"), nullptr, false).value("index", -1), 0);
            // The scene now names a sky whose picture has not come yet.
            EXPECT_EQ(s.await("v.call('apply', JSON.stringify({ env: { skyKey: 'dusk', iblExponent: 0 } }))"
                              ".then(() => 'ok')"),
                      "ok");
            EXPECT_TRUE(store.skyPending());
        }
        s.start("frame", call("false"));
        if (skyLate) {
            for (int i = 0; i < 3; ++i) s.settle();
            // Without this check, a frame that was rendered early and happened to look alike would
            // go unnoticed.
            EXPECT_FALSE(s.answer("frame")) << "the frame went on without its sky";
            s.start("sky", sky);
        }
        EXPECT_EQ(Json::parse(s.awaitAnswer("frame"), nullptr, false).value("index", -1), 0);
        s.start("finished", "v.call('exportFinish')");
        const Json done = Json::parse(s.awaitAnswer("finished"), nullptr, false);
        std::filesystem::remove(QUrl(QString::fromStdString(done.value("uri", ""))).toLocalFile().toStdString());
        // With no thumbnail the result is empty, and the size checks below report it.
        return frame ? frame->bgra : std::vector<std::uint8_t>{};
    };
    const std::vector<std::uint8_t> late = exportFrameZero(true);
    // The second export only makes sense as a reference once the sky has arrived.
    ASSERT_FALSE(store.skyPending());
    // Leaves time for anything the sky still sets off, so the second export shows the settled
    // state.
    for (int i = 0; i < 10; ++i) s.settle();
    const std::vector<std::uint8_t> settled = exportFrameZero(false);
    ASSERT_EQ(late.size(), 64u * 36u * 4u);
    // Has to come before the loop, which uses one index for both pictures.
    ASSERT_EQ(settled.size(), late.size());
    int worst = 0;
    // The bytes are widened to int before subtracting, so a darker value gives a negative
    // difference and does not wrap. The largest difference over all channels counts, with 2 of 255
    // steps allowed.
    for (std::size_t i = 0; i < late.size(); ++i) worst = std::max(worst, std::abs(int(late[i]) - int(settled[i])));
    EXPECT_LE(worst, 2) << "frame 0 was not lit as the settled sky lights it";
}

// A translight backdrop in a scene the real view loads: its picture is
// fetched, decoded and put on the backdrop, the view draws it as it comes
// (nothing else changing), and a still through the camera facing it shows
// the picture.
TEST(SceneView, ATranslightBackdropFetchesItsPictureAndShowsInAStill) {
    if (!sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    previs::testing::LoopbackHttpServer server;
    QImage red(64, 32, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer sink(&png);
    // The picture is encoded in memory, so the test needs no file for the server.
    ASSERT_TRUE(sink.open(QIODevice::WriteOnly) && red.save(&sink, "PNG"));
    // Held back like the slow model. The route has no query, while the scene's address ends in
    // ?sig=1, and the hits are still counted under the bare path.
    server.route("/backdrop.png", {200, png.toStdString(), true});
    TwoViews s;
    const std::string snapshot = R"('{"env":{"backgroundRGB":[0,0.6,0]},"objects":[{"id":"backdrop","kind":"prop",)"
                                 R"("transform":{"x":0,"y":0,"z":-3,"yaw":180},"translight":{"url":")" +
                                 server.url("/backdrop.png?sig=1") +
                                 R"(","width":8,"height":5,"gain":1}},)"
                                 R"({"id":"cam-a","kind":"camera","transform":{"x":0,"y":2.5,"z":3},)"
                                 R"("camera":{"fovDeg":30,"near":0.05,"far":200,"lensHeight":0}}]}')";
    ASSERT_EQ(s.await("m.call('load', " + snapshot + ").then(() => 'ok')"), "ok");
    SceneStore& store = s.main->store();
    // True once the backdrop's face has an unlit material with a texture. Each step allows for the
    // one before being absent, since the node's content and materials may not exist yet when it is
    // polled.
    auto pictured = [&] {
        auto it = store.nodes.find("backdrop");
        auto face = it == store.nodes.end() || !it->second->content
                        ? nullptr
                        : it->second->content->findEntity("translight:face");
        const auto* model = face ? face->get<scene::ModelComponent>() : nullptr;
        const auto* m =
            model && !model->materials.empty() ? std::get_if<scene::UnlitMaterial>(&model->materials.front()) : nullptr;
        return m && m->texture;
    };
    // The view draws the scene with the grey placeholder, then rests.
    SceneHostWidget* host = s.main->hostWidget();
    host::test::waitUntil([&] { return server.hits("/backdrop.png") > 0; }, 60000);
    host->renderFrame();
    // No frame count equals -1, so the first look can never be taken for a rest.
    int frames = -1;
    host::test::waitUntil(
        [&] {
            const int now = host->framesRendered();
            for (int i = 0; i < 5; ++i) {
                host->step(1.0 / 60);
                s.settle();
            }
            // exchange() stores the new count and returns the one before. The two are equal only
            // when five steps in a row have drawn nothing, which means that the view is at rest.
            return std::exchange(frames, now) == now;
        },
        60000);
    // The answer is still held, so what the view came to rest with is the placeholder.
    ASSERT_FALSE(pictured());
    // The backdrop's red, among the view's pixels.
    auto redPixels = [](const QImage& frame) {
        // Looks at every second pixel in each direction, a quarter of them, which is enough
        // because only none or some matters.
        int n = 0;
        for (int y = 0; y < frame.height(); y += 2)
            for (int x = 0; x < frame.width(); x += 2) {
                const QRgb p = frame.pixel(x, y);
                n += qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90;
            }
        return n;
    };
    EXPECT_EQ(redPixels(host->frame()), 0);
    server.releaseHeld();
    host::test::waitUntil(pictured, 60000);
    // The frames drawn meanwhile did not fetch the picture again.
    EXPECT_EQ(server.hits("/backdrop.png"), 1);
    ASSERT_TRUE(pictured()) << "the backdrop never got its picture";
    // Only the clock is stepped and nothing in the scene is touched, so a new frame can come only
    // from the arrival of the picture.
    host::test::waitUntil(
        [&] {
            host->step(1.0 / 60);
            return host->framesRendered() > frames;
        },
        10000);
    EXPECT_GT(host->framesRendered(), frames) << "the view did not draw the picture that came";
    EXPECT_GT(redPixels(host->frame()), 0) << "the view does not show the picture";

    s.start("still", "m.call('capture', JSON.stringify({ width: 48, height: 27, format: 'png', cameraId: "
                     "'cam-a', dof: false }))");
    const Json shot = Json::parse(s.awaitAnswer("still"), nullptr, false);
    const QString file = QUrl(QString::fromStdString(shot.value("uri", ""))).toLocalFile();
    const QImage still = QImage(file).convertToFormat(QImage::Format_ARGB32);
    std::filesystem::remove(file.toStdString());
    ASSERT_EQ(still.size(), QSize(48, 27));
    // The camera stands at 2.5, half the backdrop's height of 5, and at the same x, so the middle
    // of the still looks at the picture.
    const QRgb middle = still.pixel(24, 13);
    EXPECT_GT(qRed(middle), 150) << "not the backdrop's picture";
    EXPECT_LT(qGreen(middle), 90);
    EXPECT_LT(qBlue(middle), 90);
}

// ---- context menus ----

TEST(ContextMenus, BrokerWaitsTimesOutAndForgets) {
    // Timers move only when advance() is called, so waits of many seconds take no time and limits
    // can be met from both sides.
    VirtualClock clock;
    ScopedMainQueue scoped(clock);
    auto& broker = ContextMenuBroker::shared();
    ContextMenuController c;
    std::vector<std::string> requests;
    c.onRequest = [&](const std::string& id, const std::optional<std::string>&, ui::Point) { requests.push_back(id); };
    std::vector<std::size_t> shown;
    std::function<void()> close;
    // Replaces the real popup: it notes the number of entries and keeps the callback that reports
    // the menu's closing.
    c.present = [&](ui::MenuPtr m, ui::Point, std::function<void()> closed) {
        shown.push_back(m->children.size());
        close = closed;
    };
    // No answer within 1.5 s: the menu opens empty (nothing shown here), and the late answer is kept for 5 s.
    auto id = c.open(ui::Point{1, 1});
    ASSERT_TRUE(id);
    EXPECT_EQ(requests.size(), 1u);
    // 1.49 s and another 0.02 s lie on either side of the limit of 1.5 s. Nothing is presented
    // after it, but the broker goes on holding the request.
    clock.advance(1.49);
    EXPECT_TRUE(shown.empty());
    clock.advance(0.02);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(broker.holds(*id));
    broker.resolve(*id, MenuItems{menuItem("late", "Pozdě")});
    std::optional<MenuItems> again;
    // The same request asked again finds the late list at once and sends no second event to the
    // bundle.
    broker.items(*id, 1.5, [&](MenuItems items) { again = items; });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 1u);
    clock.advance(5.01);
    EXPECT_FALSE(broker.holds(*id));
    EXPECT_FALSE(c.liveRequests().count(*id));
    EXPECT_EQ(requests.size(), 1u); // sent once

    // Answered in time: shown with its entries, then forgotten 5 s after it closed.
    auto id2 = c.open(ui::Point{1, 1});
    ASSERT_TRUE(id2);
    clock.advance(0.5);
    broker.resolve(*id2, MenuItems{menuItem("a", "A"), menuItem("b", "B")});
    ASSERT_EQ(shown, std::vector<std::size_t>{2});
    // The time of five seconds starts at the closing, so a menu that stays open for 30 s keeps its
    // request.
    clock.advance(30); // the menu stays open a long time
    EXPECT_TRUE(c.liveRequests().count(*id2));
    close();
    // 4.9 s and then 5.1 s after the closing, just before and just after the request is forgotten.
    clock.advance(4.9);
    EXPECT_TRUE(c.liveRequests().count(*id2));
    clock.advance(0.2);
    EXPECT_FALSE(c.liveRequests().count(*id2));
    EXPECT_FALSE(broker.holds(*id2));

    // An entry nobody ever asks the items of is not kept forever.
    broker.begin("orphan", c.timeout + ContextMenuBroker::kLiveAfterClose);
    // The life given above is the answer's limit of 1.5 s plus the 5 s after closing, 6.5 s in
    // all.
    clock.advance(6.6);
    EXPECT_FALSE(broker.holds("orphan"));
    // Nothing at all is left. As the broker is shared, this also depends on earlier tests having
    // cancelled the requests they began.
    EXPECT_EQ(broker.size(), 0u);

    // Disabled, or where the target says no: nothing opens, nothing is sent.
    c.target = [](ui::Point p) -> std::optional<ContextMenuTarget> {
        // A target without a value means that no menu belongs at that point.
        if (p.x > 10) return std::nullopt;
        return ContextMenuTarget{"obj"};
    };
    EXPECT_FALSE(c.open(ui::Point{20, 0}));
    c.isEnabled = false;
    EXPECT_FALSE(c.open(ui::Point{1, 0}));
    c.isEnabled = true;
    c.allowsTouchLongPress = false;
    // The second argument marks a long press by touch, which alone is switched off here.
    EXPECT_FALSE(c.open(ui::Point{1, 0}, true));
    // The two requests from the beginning of the test; the three refused openings sent none.
    EXPECT_EQ(requests.size(), 2u);
    // Lets the remaining timers run out before the clock and its queue go.
    clock.advance(20);
}

TEST(ContextMenus, ElementsGroupAndNameTheirEntries) {
    ContextMenuController c;
    std::vector<std::pair<std::string, std::string>> actions;
    c.onAction = [&](const std::string& r, const std::string& i) { actions.emplace_back(r, i); };
    // Five entries: A and B each ask for a separator, C has two children, D an empty child list,
    // and E is an inline group with an id and one child without.
    auto items = SceneJSON::decode<std::vector<NativeMenuItem>>(
        R"([{"title":"A","separatorBefore":true},{"title":"B","separatorBefore":true},{"title":"C","children":[
            {"title":"C0"},{"title":"C1","destructive":true,"disabled":true}]},
            {"title":"D","children":[],"checked":true},{"id":"e","title":"E","inline":true,"children":[{"title":"E0"}]}])");
    ASSERT_TRUE(items);
    auto groups = c.makeElements(*items, "", "R", "tarn-ctx:R");
    // The separator before the very first entry starts no empty group in front of it.
    ASSERT_EQ(groups.size(), 2u); // A alone, then B to E
    auto g0 = std::dynamic_pointer_cast<ui::Menu>(groups[0]);
    auto g1 = std::dynamic_pointer_cast<ui::Menu>(groups[1]);
    ASSERT_TRUE(g0 && g1);
    EXPECT_TRUE(g0->isInline());
    ASSERT_EQ(g0->children.size(), 1u);
    ASSERT_EQ(g1->children.size(), 4u);
    auto sub = std::dynamic_pointer_cast<ui::Menu>(g1->children[1]);
    ASSERT_TRUE(sub);
    EXPECT_FALSE(sub->isInline());
    auto c1 = std::dynamic_pointer_cast<ui::Command>(sub->children[1]);
    ASSERT_TRUE(c1);
    EXPECT_EQ(c1->attributes, ui::MenuAttribute::Destructive | ui::MenuAttribute::Disabled);
    // The entry has no id, so its path serves as one: C is entry 2 of the whole list and C1 its
    // child 1, which gives "2.1". The counting goes on across the groups.
    c1->handler();
    auto d = std::dynamic_pointer_cast<ui::Command>(g1->children[2]);
    ASSERT_TRUE(d); // an empty children list is an action
    EXPECT_EQ(d->state, ui::MenuElementState::On);
    auto e = std::dynamic_pointer_cast<ui::Menu>(g1->children[3]);
    ASSERT_TRUE(e && e->isInline());
    std::dynamic_pointer_cast<ui::Command>(e->children[0])->handler(); // paths go on under an id: "4.0"
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, std::string>>{{"R", "2.1"}, {"R", "4.0"}}));
    // One group only: no inline wrapper.
    auto single =
        SceneJSON::decode<std::vector<NativeMenuItem>>(R"([{"title":"A","separatorBefore":true},{"title":"B"}])");
    ASSERT_TRUE(single);
    auto flat = c.makeElements(*single, "", "R", "tarn-ctx:R");
    // The only separator stands before the first entry, where it divides nothing.
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::Command>(flat[0]));
}

// A key command can be fired from outside the menu that made it, so it carries its request with
// it. The test checks what is carried, and that it counts only while that request is live.
TEST(ContextMenus, KeyCommandsCarryTheRequestAndFireOnlyWhileLive) {
    ModuleScreen s(std::type_identity<TarnScene3DModule>{}, "TarnScene3D");
    // The delegate is what makes key commands available, so it is set before any elements are
    // made.
    s.app.setDelegate(std::make_shared<shell::AppDelegate>(s.registry, [] {}));
    ContextMenuController c;
    std::vector<std::string> fired;
    c.onAction = [&](const std::string& r, const std::string& i) { fired.push_back(r + "/" + i); };
    auto items = SceneJSON::decode<std::vector<NativeMenuItem>>(
        R"([{"id":"del","title":"Smazat","keyInput":"Backspace","keyModifiers":["cmd","meta","option"]},
            {"title":"K","keyInput":"K","keyModifiers":["cmd","shift"]},{"title":"F5","keyInput":"F5"},
            {"title":"enter","keyInput":"enter"}])");
    ASSERT_TRUE(items);
    auto elements = c.makeElements(*items, "", "R9", "tarn-ctx:R9");
    ASSERT_EQ(elements.size(), 4u);
    const bool available = ui::menuKeyCommandsAvailable();
    auto del = std::dynamic_pointer_cast<ui::KeyCommand>(elements[0]);
    auto k = std::dynamic_pointer_cast<ui::KeyCommand>(elements[1]);
    // F5 and "enter" are not accepted as key input; these entries become ordinary ones and stay in
    // the menu.
    EXPECT_FALSE(std::dynamic_pointer_cast<ui::KeyCommand>(elements[2]));
    EXPECT_FALSE(std::dynamic_pointer_cast<ui::KeyCommand>(elements[3]));
    if (!available) GTEST_SKIP() << "the application delegate builds no key commands here";
    ASSERT_TRUE(del && k);
    // The names cmd, meta and option together give the command flag alone.
    EXPECT_EQ(del->modifierFlags, ui::KeyModifier::Command);
    EXPECT_EQ(k->input, "K");
    EXPECT_EQ(k->modifierFlags, ui::KeyModifier::Command | ui::KeyModifier::Shift);
    EXPECT_EQ(*del->propertyList, (Json{{"t", "tarn-ctx:R9"}, {"id", "del"}}));
    // This entry has no id and is sent under its position in the list, "1".
    EXPECT_EQ(*k->propertyList, (Json{{"t", "tarn-ctx:R9"}, {"id", "1"}}));
    // Not live: nothing.
    c.handleKeyCommand(del.get());
    s.settle();
    // R9 was only used to build elements and never opened, so its command is ignored.
    EXPECT_TRUE(fired.empty());
    // A live request: the command fires through its view's controller, or up the chain through the notification.
    auto id = c.open(ui::Point{0, 0});
    ASSERT_TRUE(id);
    // Built anew, because the request's id is part of each command's property list.
    auto live = c.makeElements(*items, "", *id, "tarn-ctx:" + *id);
    auto liveDel = std::dynamic_pointer_cast<ui::KeyCommand>(live[0]);
    c.handleKeyCommand(liveDel.get());
    EXPECT_EQ(fired, std::vector<std::string>{*id + "/del"});
    // The second route: the application sends the action without a target. One more entry in
    // `fired` shows that it arrives once and not through both routes.
    s.app.sendAction(liveDel->action, nullptr, liveDel.get());
    s.settle();
    EXPECT_EQ(fired.size(), 2u);
    // Another menu's command is passed on and ignored here.
    auto foreign = ui::makeKeyCommand("x", "", ui::kMenuKeyCommandAction, "x", 0, Json{{"t", "other"}, {"id", "del"}});
    // Its id is a known one, "del", but its "t" names no request of this menu.
    c.handleKeyCommand(foreign.get());
    s.settle();
    EXPECT_EQ(fired.size(), 2u);
    ContextMenuBroker::shared().cancel(*id);
}

TEST(ContextMenus, MenuViewRegionsAndARightClickShowsTheAnsweredMenu) {
    Screen s;
    s.mount("TarnContextMenuView", "menuRegions: [[10, 10, 100, 20], [1, 2, 3], [NaN, 0, 5, 5]]",
            "'onContextMenu','onMenuAction'");
    auto& view = s.view<TarnSceneMenuView>();
    ASSERT_TRUE(view.menuRegions());
    EXPECT_EQ(view.menuRegions()->size(), 1u); // the short list and the NaN one are dropped
    // The region begins at x = 10, and 8 still counts as inside while 5 does not, so a near miss
    // is forgiven.
    EXPECT_TRUE(view.regionTarget({8, 12}));
    EXPECT_FALSE(view.regionTarget({5, 12}));
    s.eval("v.setProps({ menuRegions: [] }); 0");
    s.settle();
    // An empty list means no place at all, even for a point inside the former region. Null, below,
    // lifts the limit and allows every place.
    EXPECT_FALSE(view.regionTarget({50, 15}));
    s.eval("v.setProps({ menuRegions: null, menuEnabled: false }); 0");
    s.settle();
    EXPECT_TRUE(view.regionTarget({300, 300}));
    QWidget* w = view.widget();
    QContextMenuEvent off(QContextMenuEvent::Mouse, QPoint(20, 20), w->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(w, &off);
    // With the menu disabled, a right click does not even send a request.
    EXPECT_EQ(s.events(), "");

    // The bundle answers every request with two entries; the right click opens them in a QMenu.
    s.eval("v.setProps({ menuEnabled: true }); v.addListener('onContextMenu', e => "
           "Tarn.modules.TarnScene3D.resolveContextMenu(e.requestId, JSON.stringify([{id: 'copy', title: "
           "'Kopírovat'}, {id: 'del', title: 'Smazat', separatorBefore: true}]))); 0");
    s.settle();
    QStringList titles;
    bool sawMenu = false;
    // The popup opens only after the bundle has answered and may then run an event loop of its
    // own. The timer finds and serves it in either case.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        sawMenu = true;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) titles << a->text();
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Smazat")) menu->setActiveAction(a);
        // Triggered before the menu is closed, as a click would do it.
        if (QAction* a = menu->activeAction()) a->trigger();
        menu->close();
    });
    poll.start(10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20), w->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(w, &click);
    host::test::waitUntil([&] { return sawMenu; }, 5000);
    poll.stop();
    EXPECT_TRUE(sawMenu);
    EXPECT_EQ(titles, (QStringList{"Kopírovat", "Smazat"}));
    const std::string got = s.events();
    // The three pieces are looked up separately because the request's id between them is not known
    // beforehand.
    EXPECT_NE(got.find("onContextMenu:{\"requestId\":"), std::string::npos) << got;
    EXPECT_NE(got.find("\"x\":20,\"y\":20"), std::string::npos) << got;
    EXPECT_NE(got.find("\"itemId\":\"del\"}"), std::string::npos) << got;
}

// ---- the 3-D view's input ----

struct InputRecorder {
    std::vector<PointerInput> got;
    std::vector<QPointF> menus;
    // The handlers hold a pointer to this recorder, so it must be there for as long as the widget
    // receives input.
    void attach(SceneHostWidget& w) {
        w.onInput = [this](const PointerInput& in) { got.push_back(in); };
        w.onContextMenu = [this](QPointF at, QPoint) { menus.push_back(at); };
    }
};

TEST(SceneInput, WheelStepsTouchpadEndsAndSecondaryClicks) {
    // The store gets pointers to these fakes, so they are declared before it and go after it.
    storetest::FakeEntityKit kit;
    storetest::FakeModelSource models;
    storetest::FakeFileSource files;
    StoreServices services;
    services.kit = &kit;
    services.models = &models;
    services.files = &files;
    SceneStore store(services);
    SceneHostWidget w(store);
    w.resize(200, 100);
    InputRecorder r;
    r.attach(w);
    auto wheel = [&](QPoint pixel, QPoint angle, Qt::ScrollPhase phase, Qt::KeyboardModifiers m = Qt::NoModifier) {
        // Mouse wheels fill the angle and touchpads the pixels; the phase tells the widget which
        // of the two it has.
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), pixel, angle, Qt::NoButton, m, phase, false);
        QApplication::sendEvent(&w, &e);
    };
    // Mouse notches: each event its own step, not the sum so far.
    wheel({}, {0, 120}, Qt::NoScrollPhase);
    wheel({}, {0, 240}, Qt::NoScrollPhase);
    wheel({}, {0, -120}, Qt::NoScrollPhase);
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[0].kind, PointerInput::Kind::wheel);
    // One notch of 120 becomes 50, so 240 gives 100 and -120 gives -50.
    EXPECT_DOUBLE_EQ(r.got[0].delta.y, 50);
    EXPECT_DOUBLE_EQ(r.got[1].delta.y, 100);
    EXPECT_DOUBLE_EQ(r.got[2].delta.y, -50);
    r.got.clear();
    // A touchpad: pixel steps with the option key, then one ended call at (0, 0).
    wheel({}, {}, Qt::ScrollBegin);
    wheel({3, 4}, {}, Qt::ScrollUpdate, Qt::AltModifier);
    wheel({-1, 2}, {}, Qt::ScrollUpdate, Qt::AltModifier);
    wheel({}, {}, Qt::ScrollEnd, Qt::AltModifier);
    // Four events give three inputs: the beginning reports nothing, and the end comes as a step of
    // (0, 0) marked ended.
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[0].kind, PointerInput::Kind::trackpad);
    EXPECT_EQ(r.got[0].delta, ViewPoint(3, 4));
    EXPECT_TRUE(r.got[0].alt);
    EXPECT_EQ(r.got[1].delta, ViewPoint(-1, 2));
    EXPECT_TRUE(r.got[2].ended);
    EXPECT_EQ(r.got[2].delta, ViewPoint(0, 0));
    r.got.clear();

    auto mouse = [&](QEvent::Type t, Qt::MouseButton b, QPointF at, Qt::KeyboardModifiers m = Qt::NoModifier) {
        // The last button argument is what is still held down, which is nothing once the button is
        // released.
        QMouseEvent e(t, at, w.mapToGlobal(at), b, t == QEvent::MouseButtonRelease ? Qt::NoButton : b, m);
        QApplication::sendEvent(&w, &e);
    };
    // A click with shift and command (Ctrl here) taps with both flags.
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, {30, 40}, Qt::ShiftModifier | Qt::ControlModifier);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {30, 40}, Qt::ShiftModifier | Qt::ControlModifier);
    // The tap comes with the release; the press alone reports nothing.
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].kind, PointerInput::Kind::tap);
    EXPECT_TRUE(r.got[0].shift && r.got[0].command);
    r.got.clear();
    // Control-click (the Super key here) is the secondary click: a menu, no tap.
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, {30, 40}, Qt::MetaModifier);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {30, 40}, Qt::MetaModifier);
    EXPECT_TRUE(r.got.empty());
    ASSERT_EQ(r.menus.size(), 1u);
    EXPECT_EQ(r.menus[0], QPointF(30, 40));
    // The secondary button: a click is a menu, a drag a mouse look.
    mouse(QEvent::MouseButtonPress, Qt::RightButton, {50, 50});
    mouse(QEvent::MouseButtonRelease, Qt::RightButton, {50, 50});
    // The menu from the Control-click before is still counted, so this is the second one.
    EXPECT_EQ(r.menus.size(), 2u);
    mouse(QEvent::MouseButtonPress, Qt::RightButton, {50, 50});
    mouse(QEvent::MouseMove, Qt::RightButton, {70, 50});
    mouse(QEvent::MouseButtonRelease, Qt::RightButton, {70, 50});
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[0].kind, PointerInput::Kind::lookBegan);
    // Measured from the press point: 70 - 50 = 20. The menu count stays at 2, as a drag with this
    // button opens no menu.
    EXPECT_EQ(r.got[1].translation, ViewPoint(20, 0));
    EXPECT_EQ(r.got[2].kind, PointerInput::Kind::lookEnded);
    EXPECT_EQ(r.menus.size(), 2u);
    r.got.clear();
    // A left drag begins at its press point and reports the translation since.
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, {10, 10});
    mouse(QEvent::MouseMove, Qt::LeftButton, {30, 10}, Qt::AltModifier);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {30, 10});
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[0].kind, PointerInput::Kind::dragBegan);
    // The drag is recognised only at the move to (30, 10) but reports where the press was, so that
    // the object under the press is meant.
    EXPECT_EQ(r.got[0].location, ViewPoint(10, 10));
    // The press carried no modifier and the move did, so the flag is the one held when the drag
    // begins.
    EXPECT_TRUE(r.got[0].alt);
    EXPECT_EQ(r.got[1].translation, ViewPoint(20, 0));
    EXPECT_EQ(r.got[2].kind, PointerInput::Kind::dragEnded);
    r.got.clear();
    // Touchpad pinch and rotate: cumulative scale and radians, then ended.
    const QPointingDevice* pad = QPointingDevice::primaryPointingDevice();
    auto gesture = [&](Qt::NativeGestureType t, double v) {
        QNativeGestureEvent e(t, pad, 2, QPointF(5, 5), QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)), v, QPointF());
        QApplication::sendEvent(&w, &e);
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.5);
    gesture(Qt::ZoomNativeGesture, 0.5);
    gesture(Qt::RotateNativeGesture, 90);
    gesture(Qt::EndNativeGesture, 0);
    // Five events, five inputs, though not one for one: the begin event gives none, and the end
    // event gives two, one for the pinch and one for the rotation.
    ASSERT_EQ(r.got.size(), 5u);
    // Each event adds its own share to the scale: 1.5 · 1.5 = 2.25. Degrees from Qt become
    // radians, so 90 is π / 2.
    EXPECT_DOUBLE_EQ(r.got[1].scale, 2.25);
    EXPECT_NEAR(r.got[2].rotation, M_PI / 2, 1e-9);
    EXPECT_TRUE(r.got[3].ended && r.got[4].ended);
}

TEST(SceneInput, AFingerHeldLongerThanAShortTapIsNoTap) {
    struct Case {
        double held;
        bool finger;
        bool taps;
    };
    // A finger's tap may last up to 0.45 s, with the limit included, and 0.46 s is too long. A
    // mouse button has no such limit, as the last case with 3 s shows.
    for (const Case& c : std::initializer_list<Case>{
             {0.2, true, true}, {0.45, true, true}, {0.46, true, false}, {3.0, true, false}, {3.0, false, true}}) {
        ShortTapRule rule;
        rule.began(1, 10.0, c.finger);
        EXPECT_EQ(rule.ended(1, 10.0 + c.held), c.taps) << c.held << " finger " << c.finger;
    }
    ShortTapRule rule;
    // Cancelling forgets the press. The end after 5 s then has no start to be measured against and
    // passes, although a finger held that long would not.
    rule.began(1, 0, true);
    rule.cancelled(1);
    EXPECT_TRUE(rule.ended(1, 5));
}

// ---- heads-up display and scope ----

TEST(SceneHud, LinesFollowTheLocale) {
    NativeStats st;
    st.fps = 59.6;
    st.low1 = 41.2;
    st.triangles = 12345;
    st.lights = 1234;
    st.shadowedLights = 2;
    st.quality = "high";
    st.renderScale = 1;
    st.post = "bloom";
    const auto en = sceneHudLines(st, "en_US");
    ASSERT_EQ(en.size(), 3u);
    EXPECT_EQ(en[0], "60 fps · 1 % 41");
    // Triangles are grouped by the locale and lights are not, so 1234 has no separator. The frame
    // rates are rounded to whole numbers, 59.6 to 60 and 41.2 to 41.
    EXPECT_EQ(en[1], "12,345 △ · 1234 světel · 2 se stínem");
    EXPECT_EQ(en[2], "high · měřítko 1.00");
    st.gpuMs = 3.14;
    const auto cs = sceneHudLines(st, "cs_CZ");
    // The GPU time adds a fourth line, which also names the post effect. Without a time the effect
    // is not shown, as in the three lines above.
    ASSERT_EQ(cs.size(), 4u);
    EXPECT_EQ(cs[1], "12\u00a0345 △ · 1234 světel · 2 se stínem");
    EXPECT_EQ(cs[2], "high · měřítko 1,00");
    EXPECT_EQ(cs[3], "GPU 3,1 ms · bloom");
}

TEST(SceneScope, SubscribesWhileInAWindowAndSpeaksOnceASecond) {
    Screen s;
    auto& hub = ScopeHub::shared();
    // 256 values for each of 8 columns; the RGB frame holds three times as many.
    ScopeFrame luma{"luma", std::vector<std::uint16_t>(256 * 8, 1), 8, 2.0, 1.0};
    ScopeFrame rgb{"rgb", std::vector<std::uint16_t>(256 * 8 * 3, 1), 8, 0, 0};
    s.mount("TarnScopeView", "scopeKey: '', mode: 'RGB', lang: 'en'", "");
    auto& view = s.view<TarnScopeView>();
    EXPECT_FALSE(view.subscribed()); // "" is no key
    // 'RGB' in capitals is not a known mode, so the default applies.
    EXPECT_EQ(view.mode(), "luma");
    // Another watcher of the key: the hub keeps its frames.
    const auto other = hub.subscribe("cam-a", [](const ScopeFrame&) {});
    // Published before the view subscribes, to show below that a new subscriber is handed the
    // latest frame.
    hub.publish("cam-a", luma);
    s.settle();
    s.eval("v.setProps({ scopeKey: 'cam-a' }); 0");
    s.settle();
    EXPECT_TRUE(view.subscribed());
    EXPECT_TRUE(hub.hasSubscribers("cam-a"));
    EXPECT_TRUE(view.hasPicture()); // the latest frame at once
    EXPECT_EQ(view.framesDrawn(), 1);
    const std::string first = view.summary();
    EXPECT_FALSE(first.empty());
    s.eval("v.setProps({ mode: 'rgb' }); 0");
    s.settle();
    // Changing the mode drops the picture, and the kept luma frame cannot fill the new mode, so
    // the view stays empty until an RGB frame comes.
    EXPECT_FALSE(view.hasPicture()); // the latest is a luma frame
    hub.publish("cam-a", rgb);
    s.settle();
    EXPECT_TRUE(view.hasPicture());
    EXPECT_EQ(view.framesDrawn(), 2);
    EXPECT_EQ(view.summary(), first); // within the second: the summary stays
    s.eval("v.setProps({ scopeKey: 'cam-b', lang: 'cs-CZ' }); 0");
    s.settle();
    // Two subscriptions, one for each key; the change of mode in between made no new one.
    EXPECT_EQ(view.subscribes(), 2);
    EXPECT_EQ(view.unsubscribes(), 1);
    EXPECT_TRUE(view.czech());
    s.eval("v.destroy(); 0");
    s.settle();
    EXPECT_FALSE(hub.hasSubscribers("cam-b"));
    // The hub is shared by the process, so the test's own subscriber and its frames are removed
    // again.
    hub.unsubscribe("cam-a", other);
    hub.clear("cam-a");
}

} // namespace
} // namespace tarn::previs

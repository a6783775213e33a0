// Previs scene bridge: a 1,000-object snapshot loaded from JavaScript into a
// scene view up to its first drawn frame, beside the store's own load of the
// same snapshot (decoded natively) with the same frame; and a stream of pose
// diffs from JavaScript, 60 a second for 10 s of frames, each frame's time
// (apply and draw) at p50 and p99 beside the same diffs applied natively.
// ref_over_ours = reference time / ours (the bridge's share: 1 / ref_over_ours).
//
// And the "Previs" screen's own frame: the sample's room (walls, actors, a
// table, a shadowed sun and spot, a point, fog) through its camera with the
// camera look, at the size the screen shows it, 4× MSAA, the view's whole
// frame (render, post chain, read-back, conversion and the paint into the
// window's picture) beside the same scene through the renderer alone.
// ref_over_ours = the renderer's CPU per frame / the screen frame's.
// The renderer alone draws no fog and no post chain: the second row leaves both out
// of the screen too, so its figure is the screen's own cost (size, read-back, paint).
#include <QApplication>
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bench_wait.h"
#include "bridge/scene_host_widget.h"
#include "bridge/tarn_scene3d_module.h"
#include "bridge/tarn_scene3d_view.h"
#include "core/json_box.h"
#include "host/host_views.h"
#include "host/js_runtime.h"
#include "host/screen_view_controller.h"
#include "host/test_modules.h"
#include "interact/scene_interaction.h"
#include "outdoor/scene_outdoor.h"
#include "people/scene_people.h"
#include "sp_bench_stats.h"
#include "store/factory_entity_kit.h"
#include "ui/application.h"
#include "ui/qt_backend.h"
#include "ui/window.h"
#include "wire/scene_json.h"

namespace {

using namespace tarn;
using namespace tarn::previs;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr int kObjects = 1000;
constexpr int kPoseFrames = 600; // 10 s at 60 a second
constexpr int kActors = 20;

// Boxes, actors and lights over a floor, the same for a seed.
std::string snapshotJson(int objects) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f);
    Json list = Json::array();
    list.push_back(Json{{"id", "floor"},
                        {"kind", "floor"},
                        {"transform", Json::object()},
                        {"geom", Json{{"polygon", Json::array({Json::array({-25, -25}), Json::array({25, -25}),
                                                               Json::array({25, 25}), Json::array({-25, 25})})}}}});
    for (int i = 0; i < objects; ++i) {
        const bool actor = i < kActors;
        const bool light = !actor && i % 100 == 0;
        Json o{{"id", (actor ? "actor" : "obj") + std::to_string(i)},
               {"kind", actor   ? "actor"
                        : light ? "light"
                                : "prop"},
               {"transform", Json{{"x", u(rng)}, {"y", 0}, {"z", u(rng)}, {"yaw", u(rng) * 9}}}};
        if (light) o["light"] = Json{{"type", "point"}, {"lumens", 3000}, {"castsShadow", false}};
        list.push_back(o);
    }
    return Json{{"env", Json::object()}, {"objects", list}}.dump();
}

std::string poseDiff(int frame) {
    Json poses = Json::array();
    for (int a = 0; a < kActors; ++a) {
        const float angle = 0.01f * float(frame + a);
        poses.push_back(
            Json{{"id", "actor" + std::to_string(a)},
                 {"nodes",
                  Json::array({Json{{"n", "spine"}, {"q", Json::array({0, std::sin(angle), 0, std::cos(angle)})}}})}});
    }
    return Json{{"poses", poses}}.dump();
}

// A shown window with the JavaScript host and the scene module.
struct BridgeScreen {
    ui::Application app;
    ui::Window window;
    std::shared_ptr<host::RootScreenViewController> root = std::make_shared<host::RootScreenViewController>();
    host::ModuleRegistry registry;
    std::unique_ptr<host::JSRuntime> rt;
    TarnScene3DView* view = nullptr;

    BridgeScreen() {
        ui::useQtWindowSystem(app);
        app.finishLaunching();
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        ui::qtWindowOf(window)->resize(320, 180);
        host::registerHostPackages(registry);
        registry.registerModule<TarnScene3DModule>("TarnScene3D");
        rt = std::make_unique<host::JSRuntime>(registry, root.get());
        eval("var v = Tarn.createView('TarnScene3DView', { style: { flexGrow: 1 } }); v.mount(); 'ok'");
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        view = dynamic_cast<TarnScene3DView*>(rt->host()->view(std::stoi(eval("v.id"))));
    }
    std::string eval(const std::string& code) { return host::test::evalScript(*rt, code, 600000); }
    // Calls a view function and waits for its answer.
    void call(const std::string& fn, const std::string& jsonText) {
        eval("var done = false; v.call('" + fn + "', " + Json(jsonText).dump() + ").then(() => { done = true; }); 0");
        host::test::waitUntil([&] { return eval("done") == "true"; }, 600000);
    }
};

// The same work without the bridge: a store with the same parts over it, the
// snapshot decoded and loaded natively, drawn by the same widget.
struct NativeScene {
    SceneStorePtr store{new SceneStore(defaultStoreServices())};
    SceneInteraction interaction{*store};
    ScenePeople people{*store};
    SceneOutdoor outdoor{*store};
    SceneHostWidget widget{*store};
    NativeScene() { widget.resize(320, 180); }
};

void BM_BridgeLoadToFirstFrame(benchmark::State& state) {
    if (!sceneViewDevice()) return state.SkipWithError("no OpenGL");
    const std::string text = snapshotJson(kObjects);
    double ours = 0, reference = 0;
    for (auto _ : state) {
        BridgeScreen screen;
        if (!screen.view || !screen.view->hostWidget()) return state.SkipWithError("no scene view");
        // Both renderers draw an empty frame first: shader builds are no part of a load.
        screen.view->hostWidget()->renderFrame();
        NativeScene native;
        native.widget.renderFrame();

        auto t = Clock::now();
        screen.eval("v.call('load', " + Json(text).dump() + "); 0");
        host::test::waitUntil([&] { return screen.view->store().ready(); }, 600000);
        screen.view->hostWidget()->renderFrame();
        ours += secondsSince(t);

        t = Clock::now();
        auto snapshot = SceneJSON::decode<NativeSnapshot>(text);
        native.store->load(*snapshot);
        native.widget.renderFrame();
        reference += secondsSince(t);
    }
    const double n = double(state.iterations());
    state.counters["ms"] = ours * 1e3 / n;
    state.counters["ref_ms"] = reference * 1e3 / n;
    state.counters["ref_over_ours"] = ours > 0 ? reference / ours : 0;
    state.SetLabel("the store's own load / through the bridge, time, " +
                   tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
}
BENCHMARK(BM_BridgeLoadToFirstFrame)->Iterations(3)->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

void BM_BridgePoseStream(benchmark::State& state) {
    if (!sceneViewDevice()) return state.SkipWithError("no OpenGL");
    const std::string text = snapshotJson(kObjects);
    std::vector<std::string> diffs;
    for (int f = 0; f < kPoseFrames; ++f) diffs.push_back(poseDiff(f));
    std::vector<double> ours, reference;
    for (auto _ : state) {
        BridgeScreen screen;
        if (!screen.view || !screen.view->hostWidget()) return state.SkipWithError("no scene view");
        screen.call("load", text);
        for (const auto& d : diffs) {
            auto t = Clock::now();
            screen.call("apply", d);
            screen.view->hostWidget()->step(1.0 / 60);
            ours.push_back(secondsSince(t));
        }
        NativeScene native;
        native.store->load(*SceneJSON::decode<NativeSnapshot>(text));
        for (const auto& d : diffs) {
            auto t = Clock::now();
            auto diff = SceneJSON::decode<NativeDiff>(d);
            if (diff->poses) native.store->applyNodePoses(diff->poses->items);
            ++native.store->renderRevision;
            native.widget.step(1.0 / 60);
            reference.push_back(secondsSince(t));
        }
    }
    state.counters["p50_ms"] = percentile(ours, 0.5) * 1e3;
    state.counters["p99_ms"] = percentile(ours, 0.99) * 1e3;
    state.counters["ref_p50_ms"] = percentile(reference, 0.5) * 1e3;
    state.counters["ref_p99_ms"] = percentile(reference, 0.99) * 1e3;
    state.counters["ref_over_ours"] = percentile(reference, 0.5) / percentile(ours, 0.5);
    state.SetLabel("native diffs' p50 / through the bridge, " +
                   tarn::bench::verdict(percentile(ours, 0.5), percentile(reference, 0.5), tarn::bench::Better::Lower));
}
BENCHMARK(BM_BridgePoseStream)->Iterations(1)->Unit(benchmark::kMillisecond);

// The sample screen's room, as app/bundle/screens/previs.js loads it.
const char* kPrevisRoom = R"({"env":{"backgroundRGB":[0.05,0.06,0.08],
 "sun":{"azimuthDeg":140,"elevationDeg":35,"lux":2500,"rgb":[1,0.96,0.9],"castsShadow":true},
 "fog":{"extinction":0.03,"baseHeightM":0,"heightFalloffM":3,"rgb":[0.75,0.78,0.82]}},
 "objects":[{"id":"floor","kind":"floor","transform":{},"geom":{"polygon":[[-4,-4],[4,-4],[4,4],[-4,4]]},
  "material":{"preset":"parquet"}},
 {"id":"wall-n","kind":"wall","transform":{},"geom":{"x1":-4,"z1":-4,"x2":4,"z2":-4,"h":2.8,"t":0.12},
  "material":{"preset":"plaster"}},
 {"id":"wall-w","kind":"wall","transform":{},"geom":{"x1":-4,"z1":-4,"x2":-4,"z2":4,"h":2.8,"t":0.12},
  "material":{"preset":"plaster"}},
 {"id":"jana","kind":"actor","transform":{"x":-0.8,"y":0,"z":-0.5,"yaw":20}},
 {"id":"petr","kind":"actor","transform":{"x":1.0,"y":0,"z":-1.2,"yaw":-30}},
 {"id":"table","kind":"prop","transform":{"x":0.2,"y":0,"z":-2.2,"sx":1.4,"sy":0.75,"sz":0.8}},
 {"id":"cam-a","kind":"camera","transform":{"x":0,"y":1.4,"z":3,"yaw":0},
  "camera":{"fovDeg":40,"near":0.05,"far":200,"lensHeight":0}},
 {"id":"key","kind":"light","transform":{"x":-2.5,"y":2.4,"z":1.5,"yaw":-40,"pitch":-30},
  "light":{"type":"spot","lumens":12000,"innerDeg":20,"outerDeg":40,"rgb":[1,0.92,0.8],"castsShadow":true}},
 {"id":"fill","kind":"light","transform":{"x":2.5,"y":2.2,"z":1,"yaw":40,"pitch":-20},
  "light":{"type":"point","lumens":4000,"rgb":[0.8,0.88,1],"castsShadow":false}}]})";

using tarn::bench::processCpuSeconds;
using tarn::bench::waitAsleep;

std::string loadAverage() {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", tarn::bench::machineLoad());
    return text;
}

void BM_PrevisScreenFrame(benchmark::State& state) {
    gpu::Device* device = sceneViewDevice();
    if (!device) return state.SkipWithError("no OpenGL");
    NativeScene scene;
    // The screen's scene view beside its side panel in a 1600 × 1000 window.
    const int w = 1004, h = 666;
    scene.widget.resize(w, h);
    scene.widget.show();
    QApplication::processEvents();
    const bool asTheSample = state.range(0) != 0;
    std::string room = kPrevisRoom;
    if (!asTheSample) {
        const auto fog = room.find(",\n \"fog\"");
        const auto end = room.find("}}", fog);
        if (fog == std::string::npos || end == std::string::npos) return state.SkipWithError("room has no fog");
        room.erase(fog, end + 1 - fog);
    }
    scene.store->load(*SceneJSON::decode<NativeSnapshot>(room));
    if (asTheSample)
        scene.store->setPostChain(*SceneJSON::decode<NativePostChain>(R"({"waveform":"luma","measure":"signal"})"));
    NativeViewpoint camera;
    camera.mode = "camera";
    camera.cameraId = "cam-a";
    scene.interaction.setViewpoint(camera);
    for (int i = 0; i < 3; ++i) scene.widget.step(1.0 / 60);
    QImage window(w, h, QImage::Format_ARGB32_Premultiplied);
    // One frame of the screen: asked for, landed, painted into the window's picture.
    auto screenFrame = [&] {
        ++scene.store->renderRevision;
        scene.widget.requestFrame();
        waitAsleep([&] { return !scene.widget.frameInFlight(); }, 600000);
        scene.widget.render(&window);
    };
    for (int i = 0; i < 3; ++i) screenFrame();
    if (scene.widget.framesRendered() == 0) return state.SkipWithError("no frame landed");
    // The same scene, camera and options through the renderer alone.
    auto renderer = render::Renderer::create(*device);
    if (!renderer) return state.SkipWithError("no renderer");
    const QRectF rect = scene.widget.targetRect();
    const int rw = std::max(1, static_cast<int>(rect.width())), rh = std::max(1, static_cast<int>(rect.height()));
    const auto usage = gpu::usageRenderTarget | gpu::usageShaderRead;
    auto color = device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, rw, rh, usage));
    if (!color) return state.SkipWithError("no target");
    render::RenderOptions options;
    options.sampleCount = 4;
    auto alone = [&] {
        auto cb = (*renderer)->render(*scene.store->root, *scene.store->viewCamera, {*color, nullptr}, options);
        if (cb) (*cb)->waitUntilCompleted();
    };
    for (int i = 0; i < 3; ++i) alone();
    double screenCpu = 0, aloneCpu = 0, screenWall = 0, aloneWall = 0;
    for (auto _ : state) {
        // Alternately, frame by frame, so the machine's load falls on both alike.
        double c = processCpuSeconds();
        auto t = Clock::now();
        screenFrame();
        screenWall += secondsSince(t);
        screenCpu += processCpuSeconds() - c;
        c = processCpuSeconds();
        t = Clock::now();
        alone();
        aloneWall += secondsSince(t);
        aloneCpu += processCpuSeconds() - c;
    }
    const double n = double(state.iterations());
    state.counters["screen_cpu_ms"] = screenCpu * 1e3 / n;
    state.counters["screen_ms"] = screenWall * 1e3 / n;
    state.counters["renderer_cpu_ms"] = aloneCpu * 1e3 / n;
    state.counters["renderer_ms"] = aloneWall * 1e3 / n;
    state.counters["ref_over_ours"] = screenCpu > 0 ? aloneCpu / screenCpu : 0;
    state.SetLabel(std::string(asTheSample ? "as the sample (fog, post chain)" : "no fog, no post chain") + ", load " +
                   loadAverage() + ", " + std::to_string(rw) + "×" + std::to_string(rh) +
                   "; the renderer alone's CPU / the screen's, " +
                   tarn::bench::verdict(screenCpu, aloneCpu, tarn::bench::Better::Lower));
}
BENCHMARK(BM_PrevisScreenFrame)
    ->ArgName("sample")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The frames are drawn by the benchmark itself, not by the widget's clock.
    SceneHostWidget::setFrameClockEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

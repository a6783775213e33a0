// Previs stills: the sample's fogged room captured at 1080p and 4K through the
// store's asynchronous capture, as the scene view asks for it, with the main
// thread's longest block (how long the window's event loop waited) beside the
// still's own total time, and the loop's longest wait when idle for as long
// (the machine's own noise). ratio = longest block / still time: what share
// of the still the window stood still for.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "bench_ratio.h"
#include "bench_wait.h"
#include "core/main_loop_probe.h"
#include "core/scheduler.h"
#include "gpu/device.h"
#include "outdoor/scene_outdoor.h"
#include "store/factory_entity_kit.h"
#include "store/scene_store.h"
#include "store/store_test_support.h"
#include "wire/scene_json.h"

namespace {

using namespace tarn;
using namespace tarn::previs;

// The sample bundle's previs scene: a room with actors, a table, a camera,
// a key and a fill light, under a light fog.
const char* kFoggedRoom = R"({"env":{"backgroundRGB":[0.05,0.06,0.08],
  "sun":{"azimuthDeg":140,"elevationDeg":35,"lux":2500,"rgb":[1,0.96,0.9],"castsShadow":true},
  "fog":{"extinction":0.03,"baseHeightM":0,"heightFalloffM":3,"rgb":[0.75,0.78,0.82]}},
 "objects":[
  {"id":"floor","kind":"floor","transform":{},"geom":{"polygon":[[-4,-4],[4,-4],[4,4],[-4,4]]},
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

struct Stage {
    FactoryEntityKit kit;
    storetest::FakeModelSource models;
    storetest::FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, nullptr, {}}};
    SceneOutdoor outdoor{store};
    std::unique_ptr<gpu::Device> device;

    Stage() {
        auto made = gpu::Device::create();
        if (made) device = std::move(*made);
        auto snapshot = SceneJSON::decode<NativeSnapshot>(kFoggedRoom);
        if (snapshot) store.load(*snapshot);
        if (device) outdoor.setDevice(device.get());
    }
};

Stage& stage() {
    static Stage s;
    return s;
}

struct Still {
    double totalMs = 0;
    double blockMs = 0;
    bool ok = false;
};

// One still through the camera, the event loop running (asleep between
// events) while it renders, encodes and writes.
Still takeStill(int width, int height) {
    Stage& s = stage();
    NativeCaptureOptions o;
    o.width = width;
    o.height = height;
    o.cameraId = "cam-a";
    o.format = "jpeg";
    std::optional<Result<NativeCaptureResult>> answer;
    MainLoopProbe probe;
    s.store.captureAsync(s.device.get(), o, std::nullopt,
                         [&answer](Result<NativeCaptureResult> r) { answer = std::move(r); });
    bench::waitAsleep([&] { return answer.has_value(); }, 600000);
    Still out;
    out.blockMs = probe.longestBlockMs();
    if (!answer || !*answer) return out;
    out.ok = true;
    out.totalMs = (*answer)->ms;
    std::filesystem::remove(QUrl(QString::fromStdString((*answer)->uri)).toLocalFile().toStdString());
    return out;
}

void BM_FoggedStillMainThreadBlock(benchmark::State& state) {
    if (!stage().device) {
        state.SkipWithError("no GPU device");
        return;
    }
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    static bool warmed = false;
    if (!warmed) {
        warmed = takeStill(64, 36).ok; // kernels and renderers are made once, not per still
    }
    double block = 0, total = 0;
    int stills = 0;
    for (auto _ : state) {
        const Still still = takeStill(width, height);
        if (!still.ok) {
            state.SkipWithError("the still failed");
            return;
        }
        block = std::max(block, still.blockMs);
        total += still.totalMs;
        ++stills;
    }
    // The loop's own longest wait with nothing to do, as long as one still:
    // what a busy machine adds to every block.
    MainLoopProbe idle;
    QElapsedTimer waited;
    waited.start();
    bench::waitAsleep([&] { return static_cast<double>(waited.elapsed()) > total / stills; }, 600000);
    state.counters["main_block_ms"] = block;
    state.counters["idle_block_ms"] = idle.longestBlockMs();
    state.counters["still_ms"] = total / stills;
    state.counters["ratio"] = block / (total / stills);
    state.SetLabel("the longest main-thread block / the still's time, " +
                   tarn::bench::verdict(block, total / stills, tarn::bench::Better::Lower));
}
BENCHMARK(BM_FoggedStillMainThreadBlock)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

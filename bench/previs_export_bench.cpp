// The animatic export beside the ffmpeg tool, in the same run: 300 frames of
// 1080p BGRA from memory (rendering excluded) through the export session
// (compose, swscale to BT.709 4:2:0, libx264 High, mp4 with the index at the
// front) against `ffmpeg -f rawvideo -pix_fmt bgra -i - -c:v libx264` fed the
// same frames through a pipe, with the same preset, profile, bit rate, key
// interval and threads. ratio = our frames per second / the tool's (>= 0.9
// wanted). A 4K still of a box scene through the offscreen capturer with
// depth of field (depth render, DoF, camera look, read-back), in ms per
// stage, beside the renderer's plain frame of the same scene and size
// (ref_over_ours = the plain frame's time / the whole still's). The whole export of
// the benchmark scene with rendering beside the renderer alone and the
// encoder alone on the same frames, each through the asynchronous calls the
// app's export makes (the capture's stages awaited on the main queue, the
// pixels converted on a worker, frames handed to the encoder thread): ratio =
// the whole export's frames per second / the slower of the two (>= 0.8
// wanted: rendering and encoding overlap).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "core/scheduler.h"
#include "export/animatic_export_session.h"
#include "export/bench_scene.h"
#include "export/export_files.h"
#include "export/store_frame_source.h"
#include "gpu/device.h"
#include "render/renderer.h"
#include "scene/components.h"
#include "scene/mesh_resource.h"
#include "sp_bench_stats.h"
#include "store/offscreen_capture.h"
#include "store/store_test_support.h"

namespace fs = std::filesystem;
using namespace tarn;
using namespace tarn::previs;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 300, kDistinct = 8;

// A few distinct gradient frames, cycled, so neither encoder sees a still picture.
const std::vector<std::vector<std::uint8_t>>& benchFrames() {
    static const auto frames = [] {
        std::vector<std::vector<std::uint8_t>> out(kDistinct);
        for (int f = 0; f < kDistinct; ++f) {
            auto& px = out[static_cast<std::size_t>(f)];
            px.resize(static_cast<std::size_t>(kW) * kH * 4);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    auto* p = &px[(static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4];
                    p[0] = static_cast<std::uint8_t>((x + f * 7) & 0xff);
                    p[1] = static_cast<std::uint8_t>((y * 2 + f * 3) & 0xff);
                    p[2] = static_cast<std::uint8_t>(((x ^ y) + f * 11) & 0xff);
                    p[3] = 255;
                }
        }
        return out;
    }();
    return frames;
}

class MemorySource final : public ExportFrameSource {
public:
    ExportResult<std::optional<ExportPicture>> render(const NativeExportFrame& frame, const ExportRect&) override {
        const auto& px = benchFrames()[static_cast<std::size_t>(frame.index % kDistinct)];
        return std::optional<ExportPicture>(ExportPicture{px.data(), kW, kH, kW * 4});
    }
};

NativeExportConfig benchConfig() {
    NativeExportConfig c;
    c.width = kW;
    c.height = kH;
    c.fps = 25;
    c.codec = "h264";
    c.bitrate = 8'000'000;
    c.keyInterval = 25;
    c.totalFrames = kFrames;
    c.quality = "fast"; // libx264 veryfast
    return c;
}

double oursSeconds() {
    const auto c = benchConfig();
    MemorySource source;
    const auto start = Clock::now();
    auto session = AnimaticExportSession::start(c);
    if (!session) return 0;
    for (int i = 0; i < kFrames; ++i) {
        NativeExportFrame f;
        f.index = i;
        f.cameraId = "cam";
        f.fit = {0, 0, double(kW), double(kH)};
        if (!(*session)->writeFrame(f, source)) return 0;
    }
    auto done = (*session)->finish();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done) return 0;
    fs::remove(done->uri.substr(7));
    return s;
}

double toolSeconds() {
    const fs::path out = fs::temp_directory_path() / "tarn-export-bench-tool.mp4";
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgra -s " +
                            std::to_string(kW) + "x" + std::to_string(kH) +
                            " -r 25 -i - -c:v libx264 -preset veryfast -profile:v high -coder cabac -b:v 8000000 -g 25"
                            " -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709"
                            " -movflags +faststart '" +
                            out.string() + "'";
    const auto start = Clock::now();
    FILE* pipe = ::popen(cmd.c_str(), "w");
    if (!pipe) return 0;
    for (int i = 0; i < kFrames; ++i) {
        const auto& px = benchFrames()[static_cast<std::size_t>(i % kDistinct)];
        if (std::fwrite(px.data(), 1, px.size(), pipe) != px.size()) break;
    }
    const int rc = ::pclose(pipe);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(out);
    return rc == 0 ? s : 0;
}

void BM_ExportFromMemoryBesideFfmpeg(benchmark::State& state) {
    benchFrames();
    double ours = 0, tool = 0;
    for (auto _ : state) {
        ours = oursSeconds();
        tool = toolSeconds();
        if (ours <= 0 || tool <= 0) state.SkipWithError("an export failed");
    }
    state.counters["ours_fps"] = kFrames / ours;
    state.counters["ffmpeg_fps"] = kFrames / tool;
    state.counters["ratio"] = tool / ours; // our frames a second over the tool's
    state.SetLabel("ours / ffmpeg, frames a second, " +
                   tarn::bench::verdict(kFrames / ours, kFrames / tool, tarn::bench::Better::Higher));
}
BENCHMARK(BM_ExportFromMemoryBesideFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

scene::EntityRef stillBox(glm::vec3 at, glm::vec3 size) {
    scene::MeshPart part;
    const glm::vec3 h = size * 0.5f;
    for (int i = 0; i < 8; ++i)
        part.positions.push_back({(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z});
    const std::uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces) part.indices.insert(part.indices.end(), {f[0], f[1], f[2]});
    auto e = scene::Entity::make("box");
    e->set(scene::ModelComponent{*scene::MeshResource::generate("box", {part}), {scene::PhysicallyBasedMaterial{}}});
    e->setPosition(at);
    return e;
}

void BM_Still4KStages(benchmark::State& state) {
    auto device = gpu::Device::create();
    if (!device) {
        state.SkipWithError("no GPU device");
        return;
    }
    auto root = scene::Entity::make("root");
    for (int i = 0; i < 40; ++i)
        root->addChild(
            stillBox({float(i % 8) - 3.5f, float(i / 8) * 0.6f - 1.2f, -3.0f - float(i % 5)}, {0.4f, 0.4f, 0.4f}));
    OffscreenCapture capture(device->get());
    CaptureRequest rq;
    rq.root = root;
    rq.width = 3840;
    rq.height = 2160;
    rq.frames = 1;
    rq.dof = NativeDof{50, 1.4f, 4, std::vector<float>{0.5f, 0.5f}};
    rq.dofSource = root;
    auto renderer = render::Renderer::create(**device);
    auto camera = scene::Entity::make("camera");
    camera->set(scene::PerspectiveCameraComponent{0.05f, 200, 40});
    auto colour = (*device)->makeTexture(gpu::TextureDescriptor::texture2D(
        gpu::PixelFormat::rgba16Float, 3840, 2160, gpu::usageRenderTarget | gpu::usageShaderRead));
    CaptureImage::Timings t;
    double whole = 0, plain = 0;
    int n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto image = capture.capture(rq);
        whole += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!image) {
            state.SkipWithError("the still failed");
            return;
        }
        t.renderMs += image->timings.renderMs;
        t.depthMs += image->timings.depthMs;
        t.dofMs += image->timings.dofMs;
        t.lookMs += image->timings.lookMs;
        t.readbackMs += image->timings.readbackMs;
        const auto p0 = Clock::now();
        if (renderer && colour) {
            render::RenderOptions o;
            if (auto cb = (*renderer)->render(*root, *camera, {*colour, nullptr}, o)) (*cb)->waitUntilCompleted();
        }
        plain += std::chrono::duration<double, std::milli>(Clock::now() - p0).count();
        ++n;
    }
    state.counters["render_ms"] = t.renderMs / n;
    state.counters["depth_ms"] = t.depthMs / n;
    state.counters["dof_ms"] = t.dofMs / n;
    state.counters["look_ms"] = t.lookMs / n;
    state.counters["readback_ms"] = t.readbackMs / n;
    state.counters["still_ms"] = whole / n;
    state.counters["plain_frame_ms"] = plain / n;
    state.counters["ref_over_ours"] = plain / whole;
    state.SetLabel("the plain frame's time / the whole still's, " +
                   tarn::bench::verdict(whole, plain, tarn::bench::Better::Lower));
}
BENCHMARK(BM_Still4KStages)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kSceneW = 1280, kSceneH = 720, kSceneFrames = 48;

// The benchmark scene in a store whose models are stand-in boxes (no model
// files ship with the program), its camera panning a little every frame.
struct BenchStage {
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    storetest::FakeEntityKit kit;
    storetest::FakeModelSource models;
    storetest::FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, [] { return 0.5; }}};
    std::unique_ptr<gpu::Device> device;
    NativeObject camera;

    BenchStage() {
        auto d = gpu::Device::create();
        if (!d) return;
        device = std::move(*d);
        const auto snapshot = benchSnapshot({"/bench/models", "/bench/textures", "/tmp", "bench"}, false, "", 4);
        store.load(snapshot);
        clock.runPending();
        for (const auto& o : snapshot.objects)
            if (o.id == "cam-a") camera = o;
    }

    NativeExportFrame pose(int i) {
        NativeObject c = camera;
        c.transform.yaw += 0.25f * static_cast<float>(i);
        store.upsert({c});
        clock.runPending();
        NativeExportFrame f;
        f.index = i;
        f.cameraId = "cam-a";
        f.timeSec = i / 24.0;
        f.durationSec = 1 / 24.0;
        f.fit = {0, 0, double(kSceneW), double(kSceneH)};
        return f;
    }
};

NativeExportConfig benchSceneConfig() {
    NativeExportConfig c = benchConfig();
    c.width = kSceneW;
    c.height = kSceneH;
    c.fps = 24;
    c.keyInterval = 24;
    c.bitrate = 6'000'000;
    c.totalFrames = kSceneFrames;
    return c;
}

// Frames rendered before, played back to the encoder.
class KeptSource final : public ExportFrameSource {
public:
    explicit KeptSource(const std::vector<std::vector<std::uint8_t>>& frames) : frames_(frames) {}
    ExportResult<std::optional<ExportPicture>> render(const NativeExportFrame& frame, const ExportRect&) override {
        const auto& px = frames_[static_cast<std::size_t>(frame.index)];
        return std::optional<ExportPicture>(ExportPicture{px.data(), kSceneW, kSceneH, kSceneW * 4});
    }

private:
    const std::vector<std::vector<std::uint8_t>>& frames_;
};

// Runs the main queue until `done`, as the app's event loop would: posted
// work at once, timers as real time reaches them, a short sleep while the GPU,
// a worker or the encoder has the frame.
template <class Done>
void pumpUntil(VirtualClock& clock, Done done) {
    const auto start = Clock::now();
    double moved = 0;
    while (!done()) {
        clock.runPending();
        if (done()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double real = std::chrono::duration<double>(Clock::now() - start).count();
        clock.advance(real - moved);
        moved = real;
    }
}

// Seconds for the export of every frame through `frame` and `source`, the way
// the app's export session sends them (the next frame once the last one is
// answered); 0 on failure.
template <class MakeFrame>
double benchSceneExportSeconds(VirtualClock& clock, ExportFrameSource& source, MakeFrame frame) {
    const auto start = Clock::now();
    auto session = AnimaticExportSession::start(benchSceneConfig());
    if (!session) return 0;
    for (int i = 0; i < kSceneFrames; ++i) {
        std::optional<bool> written;
        (*session)->writeFrameAsync(frame(i), source,
                                    [&](ExportResult<NativeExportFrameResult> r) { written = r.has_value(); });
        pumpUntil(clock, [&] { return written.has_value(); });
        if (!*written) return 0;
    }
    std::optional<ExportResult<NativeExportFinishResult>> done;
    (*session)->finishAsync([&](ExportResult<NativeExportFinishResult> r) { done = std::move(r); });
    pumpUntil(clock, [&] { return done.has_value(); });
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!*done) return 0;
    fs::remove((*done)->uri.substr(7));
    return s;
}

void BM_BenchSceneExportWithRendering(benchmark::State& state) {
    BenchStage stage;
    if (!stage.device) {
        state.SkipWithError("no GPU device");
        return;
    }
    const ExportRect fit{0, 0, kSceneW, kSceneH};
    StoreFrameSource source(stage.store, stage.device.get(), "fast");
    // Warm: the first frames compile the renderer's and the look's shaders.
    for (int i = 0; i < 2; ++i)
        if (!source.render(stage.pose(0), fit)) {
            state.SkipWithError("the scene does not render");
            return;
        }
    double renderS = 0, encodeS = 0, wholeS = 0;
    std::vector<std::vector<std::uint8_t>> kept(kSceneFrames);
    for (auto _ : state) {
        // The renderer alone, on the same asynchronous path, keeping the frames for the encoder alone.
        const auto r0 = Clock::now();
        for (int i = 0; i < kSceneFrames; ++i) {
            std::optional<ExportResult<std::optional<ExportPicture>>> picture;
            source.renderAsync(stage.pose(i), fit,
                               [&](ExportResult<std::optional<ExportPicture>> p) { picture = std::move(p); });
            pumpUntil(stage.clock, [&] { return picture.has_value(); });
            if (!*picture || !**picture) {
                state.SkipWithError("a frame did not render");
                return;
            }
            const auto& p = ***picture;
            auto& out = kept[static_cast<std::size_t>(i)];
            out.resize(static_cast<std::size_t>(kSceneW) * kSceneH * 4);
            for (int y = 0; y < kSceneH; ++y)
                std::copy_n(p.bgra + y * p.stride, kSceneW * 4, out.data() + static_cast<std::size_t>(y) * kSceneW * 4);
        }
        renderS = std::chrono::duration<double>(Clock::now() - r0).count();
        KeptSource replay(kept);
        encodeS = benchSceneExportSeconds(stage.clock, replay, [&](int i) {
            NativeExportFrame f;
            f.index = i;
            f.cameraId = "cam-a";
            f.fit = {0, 0, double(kSceneW), double(kSceneH)};
            return f;
        });
        wholeS = benchSceneExportSeconds(stage.clock, source, [&](int i) { return stage.pose(i); });
        if (encodeS <= 0 || wholeS <= 0) state.SkipWithError("an export failed");
    }
    source.end();
    const double renderFps = kSceneFrames / renderS, encodeFps = kSceneFrames / encodeS,
                 wholeFps = kSceneFrames / wholeS;
    state.counters["render_fps"] = renderFps;
    state.counters["encode_fps"] = encodeFps;
    state.counters["export_fps"] = wholeFps;
    // Seconds of encoding hidden behind rendering: the two alone less the whole.
    state.counters["overlap_s"] = renderS + encodeS - wholeS;
    state.counters["ratio"] = wholeFps / std::min(renderFps, encodeFps);
    state.SetLabel("the whole export / the slower of rendering and encoding alone, frames a second, " +
                   tarn::bench::verdict(wholeFps, std::min(renderFps, encodeFps), tarn::bench::Better::Higher));
    state.counters["load"] = bench::machineLoad();
}
BENCHMARK(BM_BenchSceneExportWithRendering)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

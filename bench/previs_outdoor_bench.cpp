// The fog and haze stage on a 1080p frame, in milliseconds of device time:
// the post chain with fog and an 8-beam haze (half- and full-resolution
// scatter) beside the same chain without them, and each beside a plain copy
// kernel over the same frame (the memory-bandwidth floor), in the same run;
// a precipitation step of 24000 particles; and the sky's image-based light
// from a 4096 × 2048 sky, made from the rig's reduced copy beside the same
// light made from the full image, each until the renderer has filtered it.
#include <benchmark/benchmark.h>

#include <chrono>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "gpu/device.h"
#include "outdoor/fog_kernels.h"
#include "outdoor/precipitation.h"
#include "outdoor/sky_rig.h"
#include "post/bloom_post_effect.h"
#include "post/dof.h"
#include "render/renderer.h"
#include "scene/components.h"
#include "sp_bench_stats.h"
#include "wire/scene_json.h"

namespace {

using namespace tarn;

constexpr int kW = 1920, kH = 1080;

// Moves the sign from bit 31 to bit 15, lowers the exponent by 112 (the float bias of 127 less the
// half's 15) and keeps the top 10 of 23 mantissa bits, so the value is truncated, not rounded. For
// 0.5 the float exponent is 126, which gives 14 << 10 = 0x3800.
std::uint16_t benchHalf(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    x &= 0x7fffffffu;
    std::uint32_t half = (((x >> 23) - 112) << 10) | ((x & 0x7fffffu) >> 13);
    return static_cast<std::uint16_t>(sign | half);
}

// What the fog, haze, chain and precipitation benchmarks share. An empty copy pipeline is the sign
// that set-up failed, and they test it before touching the other members. The device is declared
// first, so it is destroyed after the queue, textures and pipeline made from it.
struct Rig {
    std::unique_ptr<gpu::Device> device;
    gpu::CommandQueueRef queue;
    gpu::TextureRef color, depth, target;
    gpu::ComputePipelineRef copy;
    std::array<float, 16> projection{};
    // Column-major camera-to-world matrix with no rotation; the last column places the camera at
    // (0, 1.7, 6).
    std::array<float, 16> camera{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1.7f, 6, 1};
};

// Built once, on the first call, and kept for the whole process. With no device it returns early
// with the other handles empty, so a caller must check before it dereferences the device, queue or
// textures.
Rig& rig() {
    static Rig r = [] {
        Rig out;
        auto made = gpu::Device::create();
        if (!made) return out;
        out.device = std::move(*made);
        out.queue = out.device->makeCommandQueue();
        auto& dev = *out.device;
        const auto rw = gpu::usageShaderRead | gpu::usageShaderWrite;
        out.color = *dev.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, kW, kH, rw));
        out.target = *dev.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, kW, kH, rw));
        // Filled once from the CPU below and then read by shaders, so it needs no write usage,
        // unlike the two colour textures.
        out.depth = *dev.makeTexture(
            gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r32Float, kW, kH, gpu::usageShaderRead));
        std::vector<std::uint16_t> px;
        // Row 0 is encoded at distance 2 and row 810 at 2 + 80 × 810 / 1080 = 62; rows 811 to 1079
        // hold 0. Both kinds of pixel are needed for the fog to meet sky as well as geometry.
        std::vector<float> depth;
        px.reserve(std::size_t(kW) * kH * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Four halves a pixel, 8 bytes, which is where the kW * 8 row stride of the upload
                // comes from. Red rises with x and blue with y.
                for (float v : {float(x) / kW, 0.5f, float(y) / kH, 1.0f}) px.push_back(benchHalf(v));
                // Rows bottom first: sky in the top quarter, a floor receding below it.
                depth.push_back(y > kH * 3 / 4 ? 0.0f : encodeLogDepth(2.0f + 80.0f * float(y) / kH));
            }
        (void)out.color->replaceRegion(gpu::Region::of2D(0, 0, kW, kH), px.data(), std::size_t(kW) * 8);
        (void)out.depth->replaceRegion(gpu::Region::of2D(0, 0, kW, kH), depth.data(), std::size_t(kW) * 4);
        // Bindings 0 and 2 have to match the setTexture slots in copyMs. The bounds test drops
        // invocations that fall past the edge of the destination, and texelFetch reads the exact
        // texel without filtering, so the kernel costs one read and one write a pixel.
        auto lib = dev.makeLibrary(R"GLSL(#version 450 core
layout(binding = 0) uniform sampler2D source;
layout(binding = 2) writeonly uniform image2D destination;
void copyFrame() {
    ivec2 gid = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(destination);
    if (gid.x >= size.x || gid.y >= size.y) return;
    imageStore(destination, gid, texelFetch(source, gid, 0));
}
)GLSL");
        if (lib) out.copy = *(*lib)->makeComputePipeline("copyFrame");
        // Half of a 55 degree vertical field of view: 55 × pi / 360 is 27.5 degrees in radians,
        // and t is about 0.52.
        const float t = std::tan(55.0f * 3.1415925f / 360.0f);
        // t * kW is evaluated first, in float, so the aspect ratio is not cut to an integer by kW
        // / kH. The result is about 1.08, beside about 1.92 for the vertical term.
        out.projection[0] = 1 / (t * kW / kH);
        out.projection[5] = 1 / t;
        // Clip w becomes the distance in front of the camera. With element 10 left at zero and
        // 0.05 in element 14, depth is 0.05 / distance: 1 at the near plane of 0.05, falling
        // towards 0 at infinity.
        out.projection[11] = -1;
        out.projection[14] = 0.05f;
        return out;
    }();
    return r;
}

// The fog values are the same with and without haze, so the difference between two runs comes from
// the beams and their volume. The result is the same on each call, as nothing here is random.
FogSpec benchSpec(bool withHaze) {
    FogSpec spec;
    spec.extinction = 0.02f;
    spec.baseHeightM = 1;
    spec.heightFalloffM = 15;
    spec.color = {0.7f, 0.72f, 0.75f};
    if (!withHaze) return spec;
    std::string beams;
    const char* cookies[] = {"window", "blinds", "leaves", "", "dots", "", "branches", ""};
    for (int i = 0; i < 8; ++i) {
        // Beams stand 2 apart and evenly about zero: i = 0 gives x = -7 and i = 7 gives x = 7.
        const float x = -7.0f + 2.0f * float(i);
        beams += (i ? "," : "") + std::string(R"({"p":[)") + std::to_string(x) + R"(,5,-6],"d":[0.1,-1,0.05],)" +
                 R"("cosOuter":0.93,"cosInner":0.97,"cd":[400,380,350],"cutoffM":14,"right":[1,0,0],"up":[0,0,-1],)" +
                 R"("cut":[0.3,0.3,0.35,0.35],"soft":0.05,"cookieScale":1.1)" +
                 (*cookies[i] ? std::string(R"(,"cookie":")") + cookies[i] + "\"" : std::string()) + "}";
    }
    // The haze passes through the JSON decoder, so the keys above must stay those NativeHaze
    // reads. If decoding fails, the spec comes back with fog alone.
    auto haze = SceneJSON::decode<NativeHaze>(
        R"({"extinction":0.06,"box":[-12,0,-20,12,7,4],"ambient":[0.01,0.01,0.012],"steps":12,"beams":[)" + beams +
        "]}");
    if (haze) spec.haze = *haze;
    return spec;
}

// Encoders on the buffer must be ended before this call. It blocks until the work is done, because
// the GPU timestamps are final only then; they are in seconds and are returned in milliseconds.
// Waiting here also keeps one measured buffer from overlapping the next.
double deviceMs(gpu::CommandBuffer& cb) {
    cb.commit();
    cb.waitUntilCompleted();
    return (cb.gpuEndTime() - cb.gpuStartTime()) * 1000.0;
}

// Encodes one full-frame copy from the rig's colour texture to its target. The pipeline must
// exist, so callers check rig().copy first. The target is also the output of the chain and the fog
// stage, and its content is not kept from one to another.
double copyMs() {
    auto& r = rig();
    auto cb = r.queue->makeCommandBuffer();
    auto enc = cb->makeComputeEncoder();
    enc->setPipeline(r.copy);
    enc->setTexture(0, r.color);
    enc->setTexture(2, r.target);
    enc->dispatchThreads({kW, kH, 1});
    enc->endEncoding();
    return deviceMs(*cb);
}

// The copy's mean, measured once beside the others in this run.
double copyFloorMs() {
    // The discarded first copy keeps one-time costs out of the mean. The benchmarks ask for this
    // value after their timed loops, so the six copies made on the first request are not counted
    // in an iteration.
    static const double ms = [] {
        (void)copyMs();
        double sum = 0;
        for (int i = 0; i < 5; ++i) sum += copyMs();
        return sum / 5;
    }();
    return ms;
}

// Mean device time of the chain without fog, for the ratios.
double chainFloorMs();

// The effect object is new on each call, while the resources are passed in and outlive it;
// whatever should be reused from frame to frame has to live there. Only device time is returned,
// so constructing the effect and encoding do not count.
double chainMs(const std::shared_ptr<PostEffectResources>& resources) {
    auto& r = rig();
    auto cb = r.queue->makeCommandBuffer();
    BloomPostEffect effect(resources);
    effect.postProcess({*r.device, *cb, r.color, r.depth, r.projection, r.target, 0});
    return deviceMs(*cb);
}

// Camera and fog are set before prepare and before the untimed first run, so both of those see the
// final configuration. Without a fog value no FogPass is attached, which is the baseline chain.
std::shared_ptr<PostEffectResources> chainResources(std::optional<FogSpec> fog) {
    auto resources = std::make_shared<PostEffectResources>();
    resources->setFogCamera(rig().camera);
    if (fog) resources->setFog(std::make_shared<FogPass>(*fog));
    BloomPostEffect(resources).prepare(*rig().device);
    (void)chainMs(resources); // compiles and makes the intermediates
    return resources;
}

// Uses resources of its own, already run once by chainResources, and averages three further
// frames. The static keeps one baseline for both chain benchmarks that compare with it.
double chainFloorMs() {
    static const double ms = [] {
        auto resources = chainResources(std::nullopt);
        double sum = 0;
        for (int i = 0; i < 3; ++i) sum += chainMs(resources);
        return sum / 3;
    }();
    return ms;
}

// Mean device time beside the floor's; the ratio is ours over the floor.
void report(benchmark::State& state, double total, double floor, const char* floorName) {
    // Total is the sum over the loop, so this must run after the loop has ended. A total of 12 ms
    // over 3 iterations is a mean of 4, and beside a floor of 2 the ratio is 2.
    const double mean = total / double(state.iterations());
    state.counters["device_ms"] = mean;
    state.counters[std::string(floorName) + "_ms"] = floor;
    // A floor of zero would make the quotient infinite or undefined, so the ratio is then given as
    // 0.
    state.counters["ratio"] = floor > 0 ? mean / floor : 0;
    state.SetLabel(std::string("device time / ") + floorName + "'s, " +
                   bench::verdict(mean, floor, bench::Better::Lower));
}

// The copy measured against its own mean: a ratio far from 1 shows how much the device timing
// varies within this run.
void BM_CopyKernel1080p(benchmark::State& state) {
    if (!rig().copy) return state.SkipWithError("no GPU device");
    double total = 0;
    for (auto _ : state) total += copyMs();
    report(state, total, copyFloorMs(), "copy");
}
// The iteration count is fixed, so the library does not repeat the frame until it is satisfied
// with the timing. Its own time column is wall time; the figures to compare are the counters from
// report.
BENCHMARK(BM_CopyKernel1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Compared with the copy, not with chainFloorMs, which is the mean of this same chain.
void BM_ChainWithoutFog(benchmark::State& state) {
    if (!rig().copy) return state.SkipWithError("no GPU device");
    auto resources = chainResources(std::nullopt);
    double total = 0;
    for (auto _ : state) total += chainMs(resources);
    report(state, total, copyFloorMs(), "copy");
}
BENCHMARK(BM_ChainWithoutFog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Here the baseline is the chain without fog, so the ratio is the relative cost of adding the
// FogPass.
void BM_ChainWithFog(benchmark::State& state) {
    if (!rig().copy) return state.SkipWithError("no GPU device");
    auto resources = chainResources(benchSpec(false));
    double total = 0;
    for (auto _ : state) total += chainMs(resources);
    report(state, total, chainFloorMs(), "chain_without_fog");
}
BENCHMARK(BM_ChainWithFog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The scatter resolution is not set here: the spec carries only the fog and haze, and the rest is
// left to FogPass. The full-resolution case is measured on the stage alone, further down.
void BM_ChainWithFogAndHazeHalfRes(benchmark::State& state) {
    if (!rig().copy) return state.SkipWithError("no GPU device");
    auto resources = chainResources(benchSpec(true));
    double total = 0;
    for (auto _ : state) total += chainMs(resources);
    report(state, total, chainFloorMs(), "chain_without_fog");
}
BENCHMARK(BM_ChainWithFogAndHazeHalfRes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The fog and haze stage alone, against the copy floor.
void fogStageBench(benchmark::State& state, bool withHaze, bool halfRes) {
    // Calls the fog kernels directly, with no chain around them. Frame size, projection and camera
    // are fixed, so the parameters are computed once ahead of the loop and their cost is not part
    // of the result.
    auto& r = rig();
    if (!r.copy) return state.SkipWithError("no GPU device");
    auto kernels = FogKernels::shared(*r.device);
    if (!kernels) return state.SkipWithError("fog kernels did not compile");
    const auto built = FogGpuParams::forFrame(benchSpec(withHaze), r.projection, kW, kH, kW, kH, r.camera);
    // Passing the scratch selects half-resolution scatter and passing null selects full
    // resolution. It is declared outside the loop so that what the encoder keeps in it lasts from
    // one iteration to the next.
    HazeScratch scratch;
    double total = 0;
    for (auto _ : state) {
        auto cb = r.queue->makeCommandBuffer();
        kernels->encode(*r.device, *cb, r.color, r.depth, r.target, built.params, built.clip,
                        halfRes ? &scratch : nullptr);
        total += deviceMs(*cb);
    }
    report(state, total, copyFloorMs(), "copy");
}

void BM_FogStage(benchmark::State& state) { fogStageBench(state, false, false); }
BENCHMARK(BM_FogStage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_FogHazeStageHalfRes(benchmark::State& state) { fogStageBench(state, true, true); }
BENCHMARK(BM_FogHazeStageHalfRes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
void BM_FogHazeStageFullRes(benchmark::State& state) { fogStageBench(state, true, false); }
BENCHMARK(BM_FogHazeStageFullRes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// 24000 precipitation particles per step (a new time each step), beside the
// copy floor. The target, under 1 ms a step, is wall time: how long the step
// holds the frame, from the dispatch until its work is done. cpu_ms is the
// whole process's CPU a step, llvmpipe's threads together, which exceeds the
// wall time when they share the step; device_ms is the GPU's own time. The
// first step, which compiles the kernel and has llvmpipe translate it, happens
// once a session and runs before the timed steps.
void BM_Precipitation24000(benchmark::State& state) {
    auto& r = rig();
    if (!r.copy) return state.SkipWithError("no GPU device");
    PrecipitationLayer layer(r.device.get());
    NativePrecip p;
    p.kind = "rain";
    p.count = 24000;
    p.velocity = {0.5f, -9, 0};
    p.sizeMm = 1.2f;
    p.streakSec = 0.03f;
    double t = 0, total = 0, wall = 0;
    // The same arguments as the timed steps, at time 0. The result may be empty, in which case
    // there is nothing to wait for.
    if (auto first = layer.update(p, t, {0, 1.7f, 0}, 1, 0.5f, 1, 50)) first->waitUntilCompleted();
    const double cpu0 = bench::processCpuSeconds();
    for (auto _ : state) {
        t += 1.0 / 60;
        // The clock covers encoding, submission and the wait, while the timestamps read afterwards
        // cover only the device's part. The two sums therefore answer different questions and are
        // reported apart.
        const auto start = std::chrono::steady_clock::now();
        auto cb = layer.update(p, t, {0, 1.7f, 0}, 1, 0.5f, 1, 50);
        if (!cb) return state.SkipWithError("nothing dispatched");
        cb->waitUntilCompleted();
        wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        total += (cb->gpuEndTime() - cb->gpuStartTime()) * 1000.0;
    }
    const double steps = double(state.iterations());
    // Read before report, because copyFloorMs may run its copies there for the first time, and
    // their CPU time would otherwise be charged to the particle steps.
    const double cpu = (bench::processCpuSeconds() - cpu0) * 1000.0 / steps;
    report(state, total, copyFloorMs(), "copy");
    state.counters["wall_ms"] = wall / steps;
    state.counters["cpu_ms"] = cpu;
    state.counters["target_wall_ms"] = 1;
    state.counters["load"] = bench::machineLoad();
    // Replaces the label report has just set, so it must come after that call. The verdict on the
    // target uses wall time; CPU time is given as context.
    state.SetLabel(std::string("target < 1 ms a step by wall time: ") + (wall / steps < 1 ? "met" : "missed") +
                   "; by CPU " + (cpu < 1 ? "under" : "over") + " 1 ms (context); ratio = device time / copy's, " +
                   bench::verdict(total / steps, copyFloorMs(), bench::Better::Lower));
}
BENCHMARK(BM_Precipitation24000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

} // namespace

// ---- the sky's image-based light ----

struct IblRig {
    std::unique_ptr<gpu::Device> device;
    std::unique_ptr<render::Renderer> renderer;
    render::RenderTarget target;
    scene::EntityRef root = scene::Entity::make("root");
    scene::EntityRef light = scene::Entity::make("ibl");
    scene::EntityRef camera = scene::Entity::make("camera");
    previs::SkyTextureData sky;
};

IblRig& iblRig() {
    static IblRig r = [] {
        IblRig out;
        auto made = gpu::Device::create();
        if (!made) return out;
        out.device = std::move(*made);
        auto renderer = render::Renderer::create(*out.device);
        if (!renderer) return out;
        out.renderer = std::move(*renderer);
        const auto usage = gpu::usageRenderTarget | gpu::usageShaderRead;
        // A 32 × 32 target keeps the cost of shading pixels small beside that of making and
        // filtering the light.
        out.target.color =
            *out.device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, 32, 32, usage));
        // A ball lit only by the light: drawing it makes the renderer filter the light.
        scene::MeshPart part;
        part.name = "ball";
        for (int i = 0; i <= 8; ++i)
            for (int j = 0; j <= 8; ++j) {
                // A 9 × 9 grid on a unit sphere: e runs from +90 to -90 degrees and a once round,
                // with column 8 repeating column 0 to close the seam. The radius is 1, so a
                // position also serves as its normal.
                const float e = 3.14159265f * (0.5f - float(i) / 8), a = 6.2831853f * float(j) / 8;
                const glm::vec3 p(std::cos(e) * std::sin(a), std::sin(e), std::cos(e) * std::cos(a));
                part.positions.push_back(p);
                part.normals.push_back(p);
            }
        for (std::uint32_t i = 0; i < 8; ++i)
            for (std::uint32_t j = 0; j < 8; ++j) {
                // Each row has 9 vertices, so v + 9 is the vertex one ring down. For i = 1, j = 2,
                // v is 11 and the quad becomes the triangles 11, 20, 12 and 12, 20, 21.
                const std::uint32_t v = i * 9 + j;
                part.indices.insert(part.indices.end(), {v, v + 9, v + 1, v + 1, v + 9, v + 10});
            }
        auto ball = scene::Entity::make("ball");
        ball->set(
            scene::ModelComponent{*scene::MeshResource::generate("ball", {part}), {scene::PhysicallyBasedMaterial{}}});
        // Ties the ball to the light entity, whose component iblMs replaces on each call.
        ball->set(scene::ImageBasedLightReceiverComponent{out.light});
        out.root->addChild(ball);
        out.root->addChild(out.light);
        out.camera->set(scene::PerspectiveCameraComponent{});
        out.camera->look({0, 0, 0}, {0, 0, 4});
        out.root->addChild(out.camera);
        // A 4K sky: a gradient with a sun glow, as the script layer makes them.
        out.sky.w = 4096;
        out.sky.h = 2048;
        out.sky.rgb.resize(std::size_t(4096) * 2048 * 3);
        for (int y = 0; y < 2048; ++y)
            for (int x = 0; x < 4096; ++x) {
                float* p = &out.sky.rgb[(std::size_t(y) * 4096 + std::size_t(x)) * 3];
                const float up = 1 - float(y) / 2048;
                // The glow covers 39 × 39 pixels, x from 1381 to 1419 and y from 681 to 719, far
                // brighter than the gradient, whose highest value is 1.
                const float glow = std::abs(x - 1400) < 20 && std::abs(y - 700) < 20 ? 5000.0f : 0.0f;
                p[0] = 0.3f * up + glow;
                p[1] = 0.5f * up + glow;
                p[2] = 1.0f * up + glow;
            }
        return out;
    }();
    return r;
}

// Wall time until the light is made and the renderer has filtered it.
double iblMs(bool reduced) {
    // The clock starts before the environment is made, so both ways pay for their preparation as
    // well as for the render. A result of -1 means that making the light or rendering failed.
    auto& r = iblRig();
    const auto start = std::chrono::steady_clock::now();
    std::optional<previs::SkyRig::Environment> env;
    if (reduced) {
        env = previs::SkyRig::makeEnvironment(r.sky);
    } else {
        // halfTurn changes the image in place, so it works on a copy and the shared sky stays the
        // same for later rounds. The copy and the turn both count towards the full image's time.
        previs::SkyTextureData full = r.sky;
        previs::SkyRig::halfTurn(full);
        env = previs::SkyRig::hdrImage(full.rgb, full.w, full.h);
    }
    if (!env) return -1;
    // The newly made environment must be on the light before the render call, since drawing the
    // ball is what makes the renderer filter it.
    r.light->set(scene::ImageBasedLightComponent{*env, 0});
    auto cb = r.renderer->render(*r.root, *r.camera, r.target);
    if (!cb) return -1;
    (*cb)->waitUntilCompleted();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Alternating rounds of both, so load on the machine falls on both alike.
void BM_SkyIbl4KReducedVsFullImage(benchmark::State& state) {
    auto& r = iblRig();
    if (!r.renderer) {
        state.SkipWithError("no GPU device");
        return;
    }
    (void)iblMs(true); // compiles the renderer's programs
    double ours = 0, full = 0;
    for (auto _ : state) {
        const double a = iblMs(true);
        const double b = iblMs(false);
        if (a < 0 || b < 0) {
            state.SkipWithError("the light could not be made");
            return;
        }
        ours += a;
        full += b;
        // The library's own time for this benchmark is the reduced way alone, in seconds; the full
        // image's time appears only in the counters.
        state.SetIterationTime(a / 1000);
    }
    const double n = double(state.iterations());
    state.counters["reduced_ms"] = ours / n;
    state.counters["full_image_ms"] = full / n;
    state.counters["ratio"] = full > 0 ? ours / full : 0;
    // Sums can stand in for means in the verdict, as both were gathered over the same number of
    // rounds.
    state.SetLabel("reduced copy / full image, wall time, " + bench::verdict(ours, full, bench::Better::Lower));
}
// UseManualTime makes the library take the value given to SetIterationTime in place of its own
// clock, which would cover both ways together.
BENCHMARK(BM_SkyIbl4KReducedVsFullImage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();

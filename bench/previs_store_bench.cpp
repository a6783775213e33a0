// Previs scene store: a snapshot of 1,000 and 10,000 objects to ready beside
// the bare entity factory building the same entities; a diff of 100 moves
// beside reloading the whole snapshot; an environment re-applied with the
// same HDRI beside one that asks for a new image; and the per-frame update
// (median and p99, without and with 80 overlay items) beside a walk of the
// tree's world matrices. ref_over_ours = reference time / store time. And an
// 8192 × 4096 Radiance HDRI decoded and prepared the store's way beside
// stb_image's loader with the copy it needs: ref_over_ours = reference peak
// memory / ours, each measured in a child process of its own.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "core/scheduler.h"
#include "entities/entity_factory.h"
#include "entities/light_rig.h"
#include "store/factory_entity_kit.h"
#include "store/hdri_image.h"
#include "store/scene_store.h"

namespace {

using namespace tarn;
using namespace tarn::previs;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Drops load callbacks, so objects keep what the kit builds for them at once and loading models
// never enters the timings.
class NoModels final : public ModelSource {
public:
    scene::EntityRef cachedInstance(const std::string&, const std::vector<std::string>&, const void*) override {
        return nullptr;
    }
    void load(const std::string&, const std::vector<std::string>&, const void*, LoadCallback) override {}
    void removeOwner(const void*) override {}
    void scheduleSweep() override {}
};

// Counts the requests without answering them: the benchmark of environments needs to know whether
// an image was asked for, not to have one.
class CountingFiles final : public FileSource {
public:
    void fetch(const std::string&, FetchCallback) override { ++fetches; }
    long fetches = 0;
};

// The same count and seed give the same scene, so the runs being compared work on equal data.
// Objects stand on a square grid 1.5 apart.
NativeSnapshot snapshot(int objects, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    NativeSnapshot s;
    s.env.sun = NativeSun{};
    s.env.sun->lux = 800;
    // The smallest square that holds them all: 32 columns for 1,000 objects and 100 for 10,000.
    // With 32 columns, object 33 is at column 1, row 1.
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(objects))));
    for (int i = 0; i < objects; ++i) {
        NativeObject o;
        o.id = "o" + std::to_string(i);
        const int column = i % side;
        const int row = i / side;
        o.transform.x = static_cast<float>(column) * 1.5f;
        o.transform.z = static_cast<float>(row) * 1.5f;
        o.transform.yaw = u(rng) * 360;
        // One object in 16 is a light and one light in four a point light: 1,000 objects contain
        // 63 lights, 16 of them points.
        if (i % 16 == 0) {
            o.kind = "light";
            o.transform.y = 2.4f;
            NativeLight l;
            l.type = i % 64 == 0 ? "point" : "spot";
            l.aim = NativeVec3{0, -1, 0};
            o.light = l;
        } else {
            o.kind = "prop";
            // The second random draw happens for props alone, so changing which objects are lights
            // also changes the yaws and sizes that follow. The size is uniform on the three axes,
            // from 0.4 to 0.9.
            o.transform.sx = o.transform.sy = o.transform.sz = 0.4f + u(rng) * 0.5f;
        }
        s.objects.push_back(o);
    }
    return s;
}

// Members are built in this order and destroyed in reverse, so the clock, kit and sources the
// store points to outlive it.
struct Bench {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    FactoryEntityKit kit;
    NoModels models;
    CountingFiles files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, [] { return 0.5; }}};
};

// The same entities without the store: content, a node entity, a light.
double bareFactory(const NativeSnapshot& s) {
    // Builds the tree by hand, with no store bookkeeping, as the reference for loading. The return
    // value is computed before the locals are destroyed, so taking the tree down is not timed.
    const auto start = Clock::now();
    auto root = scene::Entity::make("scene");
    EntityFactory::ContentEnv env;
    for (const auto& o : s.objects) {
        auto node = scene::Entity::make("node:" + o.id);
        scene::Transform t;
        t.rotation = o.transform.rotation();
        // Rotation and position go on the node and scale on the content below it. The light source
        // added to the node therefore does not inherit the object's scale.
        t.translation = o.transform.position();
        node->setTransform(t);
        auto content = EntityFactory::makeContent(o, env);
        content->setScale(o.transform.scale());
        node->addChild(content);
        if (o.light) node->addChild(LightRig::makeLightSource(*o.light, 1));
        root->addChild(node);
    }
    benchmark::DoNotOptimize(root);
    return seconds(start);
}

// Keeps the mean of each size beyond one benchmark run, so that the run with 10,000 objects can be
// divided by the earlier one with 1,000.
std::map<int, double>& loadMs() {
    static std::map<int, double> m;
    return m;
}

void BM_SnapshotToReady(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const NativeSnapshot snap = snapshot(n);
    double ours = 0, reference = 0;
    for (auto _ : state) {
        // A new store for each iteration, built before the timer starts, so each load begins from
        // an empty scene.
        Bench b;
        const auto start = Clock::now();
        b.store.load(snap);
        ours += seconds(start);
        benchmark::DoNotOptimize(b.store.ready());
        reference += bareFactory(snap);
    }
    const double it = static_cast<double>(state.iterations());
    loadMs()[n] = ours / it * 1000;
    state.counters["store_ms"] = ours / it * 1000;
    state.counters["factory_ms"] = reference / it * 1000;
    state.counters["ref_over_ours"] = reference / ours;
    state.SetLabel("the bare factory's time / the store's, " +
                   tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
    // The smaller size may be missing when a filter selects a single case, so it is looked up
    // first. Time that grows in step with the number of objects gives about 10.
    if (n == 10000 && loadMs().count(1000)) state.counters["growth_10k_1k"] = loadMs()[10000] / loadMs()[1000];
}
BENCHMARK(BM_SnapshotToReady)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

std::map<int, double>& diffMs() {
    static std::map<int, double> m;
    return m;
}

// The store is loaded once and then takes one diff after another, while snap is kept in step with
// it. Each round thus compares moving 100 objects with reloading the very scene those moves lead
// to.
void BM_DiffOf100Moves(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    NativeSnapshot snap = snapshot(n);
    Bench b;
    b.store.load(snap);
    double ours = 0, reference = 0;
    long rebuilds = 0;
    int round = 0;
    for (auto _ : state) {
        std::vector<NativeObject> moved;
        for (int i = 0; i < 100; ++i) {
            // 97 shares no factor with 1,000 or 10,000, so the 100 picks of a round are distinct
            // and spread out; in round 0 with 1,000 objects, i = 11 picks object 67. The round
            // number shifts the whole set by one.
            NativeObject o = snap.objects[static_cast<std::size_t>((i * 97 + round) % n)];
            o.transform.x += 0.25f;
            moved.push_back(o);
        }
        ++round;
        int generations = 0;
        // Sums the generations before the diff and subtracts those after it, outside the timed
        // part. If three nodes each go up by one, the sum ends at -3 and 3 is added to rebuilds;
        // it stays 0 when the moves leave the generations alone.
        for (const auto& o : moved) generations += b.store.nodes.at(o.id)->generation;
        auto start = Clock::now();
        b.store.upsert(moved);
        ours += seconds(start);
        for (const auto& o : moved) generations -= b.store.nodes.at(o.id)->generation;
        rebuilds += -generations;
        // Without diffs the whole scene would be loaded again.
        applyDiff(snap, NativeDiff{moved, std::nullopt, std::nullopt, std::nullopt});
        // Constructed before its timer starts, so the reload is charged for the load alone, as in
        // the snapshot benchmark.
        Bench ref;
        start = Clock::now();
        ref.store.load(snap);
        reference += seconds(start);
    }
    const double it = static_cast<double>(state.iterations());
    diffMs()[n] = ours / it * 1000;
    state.counters["diff_ms"] = ours / it * 1000;
    state.counters["reload_ms"] = reference / it * 1000;
    state.counters["rebuilds"] = static_cast<double>(rebuilds);
    state.counters["ref_over_ours"] = reference / ours;
    state.SetLabel("a full reload's time / the diff's, " +
                   tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
    // The number of moves is the same at both sizes, so a value near 1 means the cost follows the
    // diff, and one near 10 that it follows the whole scene.
    if (n == 10000 && diffMs().count(1000)) state.counters["growth_10k_1k"] = diffMs()[10000] / diffMs()[1000];
}
BENCHMARK(BM_DiffOf100Moves)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ApplyEnvSameHdri(benchmark::State& state) {
    Bench b;
    b.store.load(snapshot(1000));
    NativeEnv env = b.store.env;
    env.hdriUrl = "https://x.cz/sky.hdr?sig=1";
    // Puts the image's key in place before timing, and runs the pending tasks so that work left by
    // this first change does not fall into the first timed pass. The fetch count is read after
    // that.
    b.store.applyEnv(env);
    b.clock.runPending();
    const long fetchesBefore = b.files.fetches;
    double ours = 0, reference = 0;
    float yaw = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        b.store.applyEnv(env);
        // The pending tasks are run inside the timed span, so work the store has put off to the
        // queue is counted as well, here and for the turned image.
        b.clock.runPending();
        ours += seconds(start);
        // A new yaw is a new image: the load starts again.
        NativeEnv turned = env;
        // The yaw goes up by one each time and never repeats, so the turned environment differs
        // from those before it.
        turned.hdriYawDeg = (yaw += 1);
        start = Clock::now();
        b.store.applyEnv(turned);
        b.clock.runPending();
        reference += seconds(start);
        b.store.applyEnv(env); // back to the first key (not timed)
        b.clock.runPending();
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["same_us"] = ours / it * 1e6;
    state.counters["new_key_us"] = reference / it * 1e6;
    // Over 200 iterations the turned image and the return to the first account for 400 fetches.
    // What is left is what the unchanged environment asked for, and 0 means it asked for nothing.
    state.counters["same_key_fetches"] =
        static_cast<double>(b.files.fetches - fetchesBefore) - 2.0 * it; // reference and reset fetch twice
    state.counters["ref_over_ours"] = reference / ours;
    state.SetLabel("a new image's time / the same one's, " +
                   tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
}
BENCHMARK(BM_ApplyEnvSameHdri)->Unit(benchmark::kMicrosecond)->Iterations(200);

// Depth first, multiplying each local matrix by its parent's world matrix. Adding one element to
// the sink gives the products a use, so the compiler cannot drop them.
void walkWorld(scene::Entity& e, const glm::mat4& parent, float& sink) {
    const glm::mat4 m = parent * e.transform().matrix();
    sink += m[3][0];
    for (const auto& c : e.children()) walkWorld(*c, m, sink);
}

void BM_UpdateFrame(benchmark::State& state) {
    const int overlayItems = static_cast<int>(state.range(0));
    Bench b;
    b.store.load(snapshot(1000));
    std::vector<scene::EntityRef> labelled;
    labelled.reserve(static_cast<std::size_t>(overlayItems));
    // Every seventh object, up to o553 for 80 items, so the 1,000 loaded objects are enough; at()
    // throws if one is missing.
    for (int i = 0; i < overlayItems; ++i) labelled.push_back(b.store.nodes.at("o" + std::to_string(i * 7))->entity);
    float sink = 0;
    // The overlay's per-frame work: each item's anchor projected through the view camera.
    b.store.hooks.updateOverlay = [&] {
        const glm::mat4 view = glm::inverse(b.store.viewCamera->worldMatrix());
        for (const auto& e : labelled) {
            const glm::vec4 p = view * e->worldMatrix() * glm::vec4(0, 0, 0, 1);
            // The camera looks along -z, so -p.z is the distance ahead. The lower limit keeps the
            // division from reaching zero or changing sign for items beside or behind the camera.
            sink += p.x / std::max(-p.z, 0.01f);
        }
    };
    std::vector<double> ours, reference;
    ours.reserve(2000);
    reference.reserve(2000);
    for (auto _ : state) {
        for (int f = 0; f < 2000; ++f) {
            // Advancing the clock is not timed. The walk follows the update in the same frame, so
            // both see the same tree and the same load on the machine.
            b.clock.advance(1.0 / 60);
            auto start = Clock::now();
            b.store.update(1.0 / 60);
            ours.push_back(seconds(start));
            start = Clock::now();
            walkWorld(*b.store.root, glm::mat4(1.0f), sink);
            reference.push_back(seconds(start));
        }
    }
    benchmark::DoNotOptimize(sink);
    // Works on a copy, as each list is used more than once, and takes the sample at the
    // rounded-down rank: index 1979 of 2,000 for p99.
    auto pct = [](std::vector<double> v, double p) {
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
    };
    state.counters["median_us"] = pct(ours, 0.5) * 1e6;
    state.counters["p99_us"] = pct(ours, 0.99) * 1e6;
    state.counters["walk_median_us"] = pct(reference, 0.5) * 1e6;
    state.counters["ref_over_ours"] = pct(reference, 0.5) / pct(ours, 0.5);
    state.SetLabel("the matrix walk's median / the update's, " +
                   tarn::bench::verdict(pct(ours, 0.5), pct(reference, 0.5), tarn::bench::Better::Lower));
}
BENCHMARK(BM_UpdateFrame)->Arg(0)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// Peak resident kilobytes of a child running `work`, less those of an idle child.
long childPeakKb(const std::function<void()>& work) {
    // A forked child starts with the parent's memory and has its own peak, so one measurement
    // cannot raise the next. Subtracting the idle child removes what was merely inherited. Results
    // of the work stay in the child; only its peak comes back.
    auto peak = [](const std::function<void()>& fn) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The empty function stands for the idle child. After the work the child leaves by
            // _exit, which skips static destructors and exit handlers that belong to the parent's
            // benchmark run.
            if (fn) fn();
            ::_exit(0);
        }
        int status = 0;
        // wait4 fills in the usage of this one child; getrusage for children would give the
        // largest of those already waited for.
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        return usage.ru_maxrss;
    };
    return peak(work) - peak(nullptr);
}

// A run-length encoded sky: rows of a few runs each, as Radiance writers make them.
std::filesystem::path writeSky(int w, int h) {
    // The process id in the name keeps two runs at the same time from writing to one file. The
    // caller removes it.
    const auto path =
        std::filesystem::temp_directory_path() / ("tarn-bench-sky-" + std::to_string(::getpid()) + ".hdr");
    std::ofstream out(path, std::ios::binary);
    out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << h << " +X " << w << "\n";
    std::string row;
    for (int y = 0; y < h; ++y) {
        // A run-length encoded scanline opens with two bytes of 2 and the width, high byte first:
        // 8192 is 0x20, 0x00. The four channels then follow one after another, not interleaved by
        // pixel.
        row.assign({char(2), char(2), char(w >> 8), char(w & 0xff)});
        for (int c = 0; c < 4; ++c)
            for (int x = 0; x < w; x += 127) {
                // A run holds at most 127 pixels, since its count is stored as 128 + n in one
                // byte. A width of 8192 takes 64 full runs and one of 64 pixels, so a whole row is
                // 4 + 4 × 65 × 2 = 524 bytes.
                const int n = std::min(127, w - x);
                row += {char(128 + n), char(c == 3 ? 0x81 : 0x40 + (y * 7 + x + c * 31) % 0x3f)};
            }
        out << row;
    }
    return path;
}

void BM_DecodeLargeHdri(benchmark::State& state) {
    const int w = 8192, h = 4096;
    const auto path = writeSky(w, h);
    long ours = 0, reference = 0;
    double oursSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        // The store's way: decoded once, prepared in place.
        auto start = Clock::now();
        // The elapsed time around this call covers the idle child as well as the working one; the
        // same holds for the reference.
        ours = childPeakKb([&] {
            auto decoded = decodeHdri(path.string());
            // The image is moved into the preparation, so no second full-size buffer is made here.
            // If decoding fails there is nothing to prepare.
            auto prepared = decoded.image ? prepareHdri(std::move(*decoded.image), 30) : std::nullopt;
            benchmark::DoNotOptimize(prepared);
        });
        oursSeconds += seconds(start);
        // stb_image's loader, its buffer copied into the image the preparation turns.
        start = Clock::now();
        reference = childPeakKb([&] {
            int x = 0, y = 0, comp = 0;
            // Four channels are requested, so the buffer takes 8192 × 4096 × 16 bytes, or 512 MiB.
            float* data = stbi_loadf(path.c_str(), &x, &y, &comp, 4);
            if (!data) return;
            // Both buffers exist until the free on the next line, so the reference holds at least
            // 1 GiB at that point.
            HdriImage img{x, y, std::vector<float>(data, data + std::size_t(x) * y * 4)};
            stbi_image_free(data);
            auto prepared = prepareHdri(std::move(img), 30);
            benchmark::DoNotOptimize(prepared);
        });
        referenceSeconds += seconds(start);
    }
    std::filesystem::remove(path);
    // Peaks arrive in kilobytes, hence the division by 1024.
    state.counters["oursMB"] = double(ours) / 1024;
    state.counters["referenceMB"] = double(reference) / 1024;
    state.counters["time_ref_over_ours"] = referenceSeconds / oursSeconds;
    // The difference from the idle child can come out as zero or less when the work takes little
    // memory; the lower limit of 1 keeps the ratio finite and positive.
    state.counters["ref_over_ours"] = double(reference) / double(std::max(ours, 1L));
    state.SetLabel("stb_image's peak memory / ours, " +
                   tarn::bench::verdict(double(ours), double(reference), tarn::bench::Better::Lower));
}
BENCHMARK(BM_DecodeLargeHdri)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();

// Previs scene interaction: a pick over 10,000 colliders (the pick's walk
// to the object and its smaller-inside-larger rule) beside the bare ray
// cast through the same tree; and the triangle-exact pick on a model of
// about 400,000 triangles: the gathering of its mesh, then one ray through
// all of it beside a linear scan that only reads the same vertices (the
// memory-bandwidth bound of any test that looks at every triangle).
// ref_over_ours = reference time / our time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "core/scheduler.h"
#include "interact/collider_cast.h"
#include "interact/precise_pick.h"
#include "interact/scene_interaction.h"
#include "scene/components.h"
#include "scene/raycast.h"
#include "store/factory_entity_kit.h"
#include "store/scene_store.h"

namespace {

using namespace tarn;
using namespace tarn::previs;
using Clock = std::chrono::steady_clock;

// Times picking work and a reference on the same input, turn by turn in one loop, so both meet the
// same machine conditions. The collider benchmark fills a Scene whose model source never delivers,
// then sends 64 fixed screen points through the pick, the bare ray cast and the collider cast. The
// other two use the grid from bigModel: one rebuilds its pick mesh every iteration, the other
// builds it once and casts a ray each time. Sums of seconds become milliseconds per operation and
// a ratio after the loop.
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Reports nothing cached and drops every load callback, so no model arrives from here during a run
// and the scene stays as fill left it.
class NoModels final : public ModelSource {
public:
    scene::EntityRef cachedInstance(const std::string&, const std::vector<std::string>&, const void*) override {
        return nullptr;
    }
    void load(const std::string&, const std::vector<std::string>&, const void*, LoadCallback) override {}
    void removeOwner(const void*) override {}
    void scheduleSweep() override {}
};

class NoFiles final : public FileSource {
public:
    void fetch(const std::string&, FetchCallback) override {}
};

// Member order matters: the store receives pointers to the kit, the sources and the clock, and the
// interaction is built on the store. Each is therefore declared after what it uses and destroyed
// before it. Those pointers lead into this object, so it must stay where it was built.
struct Scene {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    FactoryEntityKit kit;
    NoModels models;
    NoFiles files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, [] { return 0.5; }}};
    SceneInteraction interaction{store};
};

// Props on a 100 × 100 grid, 1.5 m apart, seen from above at an angle.
void fill(Scene& s, int objects) {
    NativeSnapshot snap;
    // Rounding up leaves room for counts that are not square: 10,000 objects give a side of 100,
    // while 10 would give 4, with the last row part filled.
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(objects))));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < objects; ++i) {
        NativeObject o;
        o.id = "o" + std::to_string(i);
        o.kind = "prop";
        // The column is the remainder and the row the quotient of i by side. With a side of 100,
        // both axes run from -75 to 73.5, which puts the grid around the orbit target at the
        // origin.
        o.transform.x = static_cast<float>(i % side) * 1.5f - side * 0.75f;
        o.transform.z = static_cast<float>(i / side) * 1.5f - side * 0.75f;
        o.transform.yaw = u(rng) * 360;
        snap.objects.push_back(o);
    }
    s.store.load(snap);
    s.store.viewSize = {1280, 800};
    NativeViewpoint vp;
    vp.mode = "orbit";
    vp.target = NativeVec3{0, 0, 0};
    vp.distance = 60;
    vp.yawDeg = 20;
    vp.pitchDeg = 45;
    s.interaction.setViewpoint(vp);
}

std::vector<ViewPoint> points(int n) {
    std::mt19937 rng(11);
    // These ranges repeat the view size set in fill and must change with it, or points would fall
    // outside the view or leave part of it untried.
    std::uniform_real_distribution<double> x(0, 1280), y(0, 800);
    std::vector<ViewPoint> out;
    for (int i = 0; i < n; ++i) out.emplace_back(x(rng), y(rng));
    return out;
}

void BM_PickOver10kColliders(benchmark::State& state) {
    Scene s;
    fill(s, 10000);
    const auto ps = points(64);
    double ours = 0, reference = 0, cast = 0;
    long picks = 0, hits = 0;
    for (auto _ : state) {
        for (const auto& p : ps) {
            auto t0 = Clock::now();
            const auto hit = s.interaction.pick(p, true);
            ours += seconds(t0);
            hits += hit ? 1 : 0;
            benchmark::DoNotOptimize(hit);
            // The ray is made between the timed spans, so the two casts below are not charged for
            // it, whereas the pick starts from the screen point.
            const Ray r = s.interaction.ray(p);
            t0 = Clock::now();
            auto raw = scene::raycast(*s.store.root, r.origin, r.direction, SceneInteraction::kPickLength);
            reference += seconds(t0);
            benchmark::DoNotOptimize(raw);
            t0 = Clock::now();
            auto culled = castColliders(*s.store.root, r.origin, r.direction, SceneInteraction::kPickLength);
            cast += seconds(t0);
            benchmark::DoNotOptimize(culled);
            ++picks;
        }
    }
    state.counters["pick_ms"] = ours / static_cast<double>(picks) * 1000;
    state.counters["raycast_ms"] = reference / static_cast<double>(picks) * 1000;
    state.counters["cast_ms"] = cast / static_cast<double>(picks) * 1000;
    long entities = 0;
    // Counted after the loop, so the walk over the tree is in none of the timings.
    s.store.root->visit([&entities](scene::Entity&) { ++entities; });
    state.counters["entities"] = static_cast<double>(entities);
    state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(picks);
    // Above 1 means the pick took less time than the bare ray cast. The collider cast is reported
    // in cast_ms but has no part in this ratio.
    state.counters["ref_over_ours"] = reference / ours;
    state.SetLabel("the bare ray cast's time / our pick's, " +
                   tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
}
// Ten iterations of 64 points make 640 picks, the number the averages are divided by.
BENCHMARK(BM_PickOver10kColliders)->Unit(benchmark::kMillisecond)->Iterations(10);

// A bumpy grid of 447 × 447 quads: 399,618 triangles in one part.
scene::EntityRef bigModel() {
    // 447 quads need 448 vertices a side. At 0.01 spacing the grid spans 4.47, so subtracting
    // 2.235 centres it on the origin.
    constexpr int n = 447;
    scene::MeshPart part;
    part.name = "terrain";
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x)
            part.positions.emplace_back(x * 0.01f - 2.235f, 0.05f * std::sin(x * 0.3f) * std::cos(z * 0.2f),
                                        z * 0.01f - 2.235f);
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            // A row holds n + 1 vertices, so c lies one row beyond a. For z = 1 and x = 2, a is
            // 450, b 451 and c 898, giving triangles (450, 898, 451) and (451, 898, 899). Both
            // wind counter-clockwise seen from above, so their normals point up.
            const auto a = static_cast<std::uint32_t>(z * (n + 1) + x);
            const auto b = a + 1;
            const auto c = a + static_cast<std::uint32_t>(n + 1);
            part.indices.insert(part.indices.end(), {a, c, b, b, c, c + 1});
        }
    }
    auto content = scene::Entity::make("content");
    auto model = scene::Entity::make("model");
    model->set(scene::ModelComponent{*scene::MeshResource::generate("terrain", {part}), {}});
    content->addChild(model);
    return content;
}

// Beside the least any gathering does: the indexed vertices copied out flat.
void BM_PreciseMeshBuild400k(benchmark::State& state) {
    const auto content = bigModel();
    // A reference into the model's mesh: content has to stay alive for as long as the copy loop
    // reads it.
    const scene::MeshPart& part = content->children().front()->get<scene::ModelComponent>()->mesh->parts().front();
    std::size_t triangles = 0;
    double ours = 0, reference = 0;
    long builds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto mesh = PrecisePickCache::buildMesh(*content);
        ours += seconds(t0);
        triangles = mesh ? mesh->triangles.size() / 3 : 0;
        benchmark::DoNotOptimize(mesh);
        t0 = Clock::now();
        std::vector<glm::vec3> flat;
        // Reserving first keeps regrowth and its extra copying out of the reference time.
        flat.reserve(part.indices.size());
        for (std::uint32_t k : part.indices) flat.push_back(part.positions[k]);
        reference += seconds(t0);
        benchmark::DoNotOptimize(flat);
        ++builds;
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["build_ms"] = ours / static_cast<double>(builds) * 1000;
    state.counters["copy_ms"] = reference / static_cast<double>(builds) * 1000;
    state.counters["ref_over_ours"] = reference / ours;
    state.SetLabel("the flat copy's time / our build's, " +
                   tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
}
BENCHMARK(BM_PreciseMeshBuild400k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PreciseRay400k(benchmark::State& state) {
    const auto mesh = PrecisePickCache::buildMesh(*bigModel());
    if (!mesh) {
        state.SkipWithError("no mesh");
        // Returning before the loop is required after the skip, and it keeps the null mesh from
        // being used below.
        return;
    }
    double ours = 0, reference = 0;
    long rays = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Starts at height 2 and points straight down at a surface whose heights stay within 0.05
        // of zero. The x and z values land inside a triangle, away from its edges: about 224.8 and
        // 225.6 grid steps from the corner.
        const auto hit = mesh->raycast({0.013f, 2, 0.021f}, {0, -1, 0});
        ours += seconds(t0);
        benchmark::DoNotOptimize(hit);
        // The bound: every vertex read once, nothing computed but a sum.
        t0 = Clock::now();
        float sum = 0;
        for (const auto& v : mesh->triangles) sum += v.x + v.y + v.z;
        reference += seconds(t0);
        // Without this use of the sum, the compiler could drop the whole scan and the reference
        // would time nothing.
        benchmark::DoNotOptimize(sum);
        ++rays;
    }
    state.counters["triangles"] = static_cast<double>(mesh->triangles.size() / 3);
    state.counters["ray_ms"] = ours / static_cast<double>(rays) * 1000;
    state.counters["scan_ms"] = reference / static_cast<double>(rays) * 1000;
    state.counters["ref_over_ours"] = reference / ours;
    state.SetLabel("the linear scan's time / our ray's, " +
                   tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
}
BENCHMARK(BM_PreciseRay400k)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

// The BENCHMARK lines register during static initialization, before the main function that this
// expands to runs them.
BENCHMARK_MAIN();

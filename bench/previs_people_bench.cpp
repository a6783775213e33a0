// Previs scene people inside the per-frame update: the overlay projection
// of 80 items (labels, notes, ghosts, collaborators) and the cut-away of a
// set with 16 walls, while the orbit camera circles the set so positions,
// orders and the cut walls keep changing. Median and p99 of the whole
// update with the people attached, and of the same update without them.
// ref_over_ours = the 1 ms frame budget / the update's median with the people.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench_ratio.h"
#include "core/scheduler.h"
#include "people/scene_people.h"
#include "store/factory_entity_kit.h"
#include "store/scene_store.h"

namespace {

using namespace tarn;
using namespace tarn::previs;
using Clock = std::chrono::steady_clock;

// Finds nothing in the cache and drops the load callback, so no model arrives during the run and
// no file or decoding time enters the frames.
class NoModels final : public ModelSource {
public:
    scene::EntityRef cachedInstance(const std::string&, const std::vector<std::string>&, const void*) override {
        return nullptr;
    }
    void load(const std::string&, const std::vector<std::string>&, const void*, LoadCallback) override {}
    void removeOwner(const void*) override {}
    void scheduleSweep() override {}
};

// Drops the callback too, so a fetch neither completes nor fails.
class NoFiles final : public FileSource {
public:
    void fetch(const std::string&, FetchCallback) override {}
};

NativeObject at(const std::string& id, const std::string& kind, float x, float y, float z) {
    NativeObject o;
    o.id = id;
    o.kind = kind;
    o.transform.x = x;
    o.transform.y = y;
    o.transform.z = z;
    return o;
}

// Four 5 × 4 m rooms in a row (16 walls), 300 props, 20 notes.
NativeSnapshot set() {
    NativeSnapshot s;
    for (int r = 0; r < 4; ++r) {
        const float x0 = static_cast<float>(r) * 5;
        NativeObject floor = at("floor" + std::to_string(r), "floor", 0, 0, 0);
        floor.geom = NativeGeom{};
        // Room r starts at x = 5r, so the four rooms fill x from 0 to 20 and z from 0 to 4. Room 1
        // has its corners at x 5 and 10.
        floor.geom->polygon = std::vector<std::vector<float>>{{x0, 0}, {x0 + 5, 0}, {x0 + 5, 4}, {x0, 4}};
        s.objects.push_back(floor);
        // The walls follow the floor's outline, each starting where the last one ended.
        // Neighbouring rooms each bring their own wall, so x = 5, 10 and 15 hold two.
        const float ends[4][4] = {{x0, 0, x0 + 5, 0}, {x0 + 5, 0, x0 + 5, 4}, {x0 + 5, 4, x0, 4}, {x0, 4, x0, 0}};
        for (int w = 0; w < 4; ++w) {
            NativeObject wall = at("wall" + std::to_string(r * 4 + w), "wall", 0, 0, 0);
            wall.geom = NativeGeom{};
            wall.geom->x1 = ends[w][0], wall.geom->z1 = ends[w][1], wall.geom->x2 = ends[w][2],
            wall.geom->z2 = ends[w][3], wall.geom->h = 2.6f;
            s.objects.push_back(wall);
        }
    }
    // Up to 38 props a row keeps them within the rooms: prop 299 is column 33 of row 7, at x = 17
    // and z = 3.3.
    for (int i = 0; i < 300; ++i)
        s.objects.push_back(at("prop" + std::to_string(i), "prop", 0.5f + static_cast<float>(i % 38) * 0.5f, 0,
                               0.5f + static_cast<float>(i / 38) * 0.4f));
    for (int i = 0; i < 20; ++i) {
        NativeObject n = at("note" + std::to_string(i), "note", 1 + static_cast<float>(i), 0, 2);
        n.note = NativeNote{"Poznámka " + std::to_string(i), std::string("#f2b33d")};
        s.objects.push_back(n);
    }
    return s;
}

// The store holds pointers to the clock, kit and sources, so it is declared last: they exist
// before it and outlive it.
struct Bench {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    FactoryEntityKit kit;
    NoModels models;
    NoFiles files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, [] { return 0.5; }}};
};

// 30 labels, 20 notes, 15 ghosts and 15 collaborators: 80 overlay items.
void populate(ScenePeople& people) {
    // Adds 60 items; the 20 notes are already in the snapshot from set(), which must be loaded
    // first. Labels hang on every ninth prop up to prop261, so the set needs at least 262 props.
    std::vector<NativeLabel> labels;
    for (int i = 0; i < 30; ++i)
        labels.push_back({"prop" + std::to_string(i * 9), "Rekvizita " + std::to_string(i), std::nullopt, std::nullopt,
                          std::string("#4a90d9"), std::nullopt});
    people.setLabels(labels);
    std::vector<NativeGhost> ghosts;
    for (int i = 0; i < 15; ++i) {
        NativeGhost g;
        g.id = "shot" + std::to_string(i);
        g.transform.x = static_cast<float>(i) * 1.3f;
        g.transform.y = 1.5f;
        g.transform.z = 3;
        g.transform.yaw = static_cast<float>(i) * 20;
        g.fovDeg = 40;
        g.aspect = 1.78f;
        g.label = "Záběr " + std::to_string(i);
        ghosts.push_back(g);
    }
    people.setGhosts(ghosts);
    std::vector<NativePeer> peers;
    for (int i = 0; i < 15; ++i) {
        NativePeer p;
        p.id = "peer" + std::to_string(i);
        p.position = {static_cast<float>(i) * 1.2f, 1.7f, 1.5f};
        p.direction = {1, 0, -1};
        p.name = "Kolega " + std::to_string(i);
        p.role = "kamera";
        peers.push_back(p);
    }
    people.setPeers(peers);
}

// Takes the samples by value because it sorts them and callers use theirs again. The rank is
// rounded down: of 2,000 samples the median is index 999 and p99 index 1979. The list must not be
// empty.
double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The whole update of 2,000 frames circling the set; seconds per frame.
std::vector<double> frames(Bench& b) {
    // The target is the middle of the row of rooms. Setting the goal equal to the orbit leaves the
    // camera no distance to catch up, so the spin is what moves it.
    b.store.viewSize = Size{1280, 800};
    b.store.orbit.target = {10, 0.5f, 2};
    b.store.orbit.distance = 16;
    b.store.orbit.pitch = 30;
    b.store.orbitGoal = b.store.orbit;
    // Over 2,000 frames at 1/60 s this makes about 1,333 degrees, some 3.7 turns.
    b.store.benchSpin = 40; // degrees a second
    std::vector<double> out;
    out.reserve(2000);
    for (int f = 0; f < 2000; ++f) {
        // The virtual clock moves on before the timer starts; only the store's update is timed.
        b.clock.advance(1.0 / 60);
        const auto start = Clock::now();
        b.store.update(1.0 / 60);
        out.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return out;
}

void BM_PeopleInUpdate(benchmark::State& state) {
    std::vector<double> with, without;
    std::size_t items = 0, hidden = 0;
    for (auto _ : state) {
        Bench a;
        a.store.load(set());
        {
            // The people refer to the store, so they live in an inner scope and are gone before
            // it. The counts are read in that scope too, after the last frame.
            ScenePeople people(a.store);
            populate(people);
            with = frames(a);
            items = people.overlay().items().size();
            hidden = people.cutaway().walls.size();
        }
        Bench b;
        b.store.load(set());
        without = frames(b);
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["walls"] = static_cast<double>(hidden);
    state.counters["median_us"] = pct(with, 0.5) * 1e6;
    state.counters["p99_us"] = pct(with, 0.99) * 1e6;
    state.counters["bare_median_us"] = pct(without, 0.5) * 1e6;
    // The difference of the two medians, an estimate of what the people add to a typical frame.
    state.counters["people_us"] = (pct(with, 0.5) - pct(without, 0.5)) * 1e6;
    // Both are in seconds: a median of 0.25 ms gives 4, and below 1 the budget is exceeded.
    state.counters["ref_over_ours"] = 1e-3 / pct(with, 0.5);
    state.SetLabel("the 1 ms budget / the update's median, " +
                   tarn::bench::verdict(pct(with, 0.5), 1e-3, tarn::bench::Better::Lower));
}
BENCHMARK(BM_PeopleInUpdate)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

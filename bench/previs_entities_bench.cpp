// Building the entities of a seeded previs scene, beside writing the same
// number of vertices into flat arrays (the floor for any builder); and each
// cookie pattern's raster, beside the naive bound that tests every texel
// against every leaf or branch segment. ref_over_ours = reference time / ours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "entities/cookies.h"
#include "entities/entity_factory.h"
#include "entities/light_rig.h"
#include "scene/components.h"

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

// Makes one bone offset by y from its parent, with a single part running from the bone's origin to
// that same offset at radius r. Quaternions are stored x, y, z, w, so {0, 0, 0, 1} is no rotation;
// figure() replaces q afterwards.
NativeSkeletonBone bone(const char* name, int parent, float y, float r) {
    NativeSkeletonBone b;
    b.name = name;
    b.parent = parent;
    b.t = {0, y, 0};
    b.q = {0, 0, 0, 1};
    b.w = {0, 0, 0, 1};
    b.parts = {NativeBonePart{{0, 0, 0}, {0, y, 0}, r}};
    return b;
}

// Draws one random angle per bone from the caller's generator, so each figure takes a different
// pose and moves the generator on for the next.
NativeSkeleton figure(std::mt19937& rng) {
    static const char* names[] = {"pelvis",     "spine_01",   "spine_02",   "spine_03", "neck_01",    "head",
                                  "clavicle_l", "upperarm_l", "lowerarm_l", "hand_l",   "clavicle_r", "upperarm_r",
                                  "lowerarm_r", "hand_r",     "thigh_l",    "calf_l",   "foot_l",     "ball_l",
                                  "thigh_r",    "calf_r",     "foot_r",     "ball_r"};
    // Indices into names, -1 for the root. Each parent stands before its children: clavicle_r at
    // 10 hangs from 3, spine_03. A bone inserted in the middle shifts every later index, and the
    // loop's 22 must match both arrays.
    static const int parents[] = {-1, 0, 1, 2, 3, 4, 3, 6, 7, 8, 3, 10, 11, 12, 0, 14, 15, 16, 0, 18, 19, 20};
    std::uniform_real_distribution<float> angle(-0.4f, 0.4f);
    NativeSkeleton s;
    s.height = 1.8f;
    s.rootT = {0, 0, 0};
    s.rootQ = {0, 0, 0, 1};
    for (int i = 0; i < 22; ++i) {
        auto b = bone(names[i], parents[i], i == 0 ? 0.95f : -0.2f, 0.05f);
        const float a = angle(rng);
        // A turn of a radians about x, written with half angles so the quaternion has unit length:
        // a = 0.4 gives about (0.199, 0, 0, 0.980).
        b.q = {std::sin(a / 2), 0, 0, std::cos(a / 2)};
        s.bones.push_back(b);
    }
    return s;
}

// 4 rooms (16 walls with 24 openings, floors, ceilings), 300 parametric
// objects, 60 lights (20 with cookies and barn doors) and 20 puppets.
std::vector<NativeObject> seededScene() {
    // A fixed seed gives the same scene on every run of one build, so times can be compared.
    // Openings and figures share this generator: one more draw here changes everything drawn after
    // it.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<NativeObject> objects;
    for (int room = 0; room < 4; ++room) {
        // Rooms are 6 wide and start 8 apart, which leaves a gap of 2 between neighbours.
        const float ox = room * 8.0f;
        const float corners[4][2] = {{ox, 0}, {ox + 6, 0}, {ox + 6, 5}, {ox, 5}};
        for (int w = 0; w < 4; ++w) {
            NativeObject o;
            o.kind = "wall";
            o.geom = NativeGeom{};
            o.geom->x1 = corners[w][0];
            o.geom->z1 = corners[w][1];
            // The modulo closes the outline: wall 3 runs from corner 3 back to corner 0.
            o.geom->x2 = corners[(w + 1) % 4][0];
            o.geom->z2 = corners[(w + 1) % 4][1];
            o.geom->cove = 0.2f;
            std::vector<NativeOpening> openings;
            const int count = w < 2 ? 2 : 1; // 6 per room
            for (int k = 0; k < count; ++k)
                openings.push_back({0.5f + 2.2f * k, 1.0f + u(rng), k == 0 ? 2.1f : 1.2f, k == 0 ? 0.0f : 0.9f,
                                    w == 3 ? std::optional<std::string>("arch") : std::nullopt});
            o.geom->openings = openings;
            objects.push_back(o);
        }
        NativeObject floor;
        floor.kind = "floor";
        floor.geom = NativeGeom{};
        floor.geom->polygon = std::vector<std::vector<float>>{{ox, 0}, {ox + 6, 0}, {ox + 6, 5}, {ox, 5}};
        objects.push_back(floor);
        // Copied after the polygon is set, so the ceiling has the floor's outline.
        NativeObject ceiling = floor;
        ceiling.kind = "ceiling";
        objects.push_back(ceiling);
    }
    const char* kinds[] = {"stand", "cstand",     "tripod",     "frame",     "flag",   "panel",
                           "head",  "cameraBody", "cameraLens", "mannequin", "sphere", "lightHead"};
    // 300 objects give each of the 12 parametric kinds 25 times. As 3 divides 12, a parametric
    // kind is paired with one object kind throughout: "cstand" with "grip", "tripod" with "prop".
    for (int i = 0; i < 300; ++i) {
        NativeObject o;
        o.kind = i % 3 == 0 ? "stand" : (i % 3 == 1 ? "grip" : "prop");
        o.parametric = NativeParametric{};
        o.parametric->kind = kinds[i % 12];
        if (o.parametric->kind == "sphere") o.parametric->segments = 32;
        objects.push_back(o);
    }
    const char* shapes[] = {"bare", "softbox", "reflector", "lantern"};
    for (int i = 0; i < 60; ++i) {
        NativeObject o;
        o.kind = "light";
        o.light = NativeLight{};
        // Twenty lights over seven patterns: the first six patterns are used three times, the last
        // one twice.
        if (i < 20) {
            o.light->cookie = Cookie::rawValue(kAllCookiePatterns[i % 7]);
            o.light->doors = std::vector<float>{10.0f + i % 5, 12, 15, 15, 2};
        }
        o.parametric = NativeParametric{};
        o.parametric->kind = "lightHead";
        NativeLightHead h;
        h.shape = shapes[i % 4];
        h.r = 0.1f;
        h.len = 0.25f;
        h.front = -0.08f;
        h.cobR = 0.05f;
        h.modDepth = 0.3f;
        h.modBackR = 0.1f;
        h.modFrontR = 0.3f;
        // Side counts run from 4 to 8. With four shapes beside five side counts the pairs repeat
        // after 20 lights, so each pair occurs three times in the 60.
        h.modSides = 4 + i % 5;
        h.emitterArea = 0.01f;
        o.parametric->lightHead = h;
        objects.push_back(o);
    }
    for (int i = 0; i < 20; ++i) {
        NativeObject o;
        o.kind = "actor";
        o.skeleton = figure(rng);
        objects.push_back(o);
    }
    return objects;
}

// Sums positions over the mesh parts of the visited entities; one without a model or mesh adds
// nothing. A mesh shared by two entities counts twice.
std::size_t vertexCount(scene::Entity& e) {
    std::size_t n = 0;
    e.visit([&n](scene::Entity& x) {
        if (auto* m = x.get<scene::ModelComponent>(); m && m->mesh)
            for (const auto& p : m->mesh->parts()) n += p.positions.size();
    });
    return n;
}

// Builds each object's entities, counts their vertices and lets them go before the next object, so
// the caller's timing includes the counting walk and the release as well as the building.
std::size_t buildScene(const std::vector<NativeObject>& objects) {
    std::size_t vertices = 0;
    for (const auto& o : objects) {
        auto content = EntityFactory::makeContent(o, {});
        // A light has a source entity besides its content, and both are counted.
        if (o.light) {
            auto source = LightRig::makeLightSource(*o.light, 1);
            vertices += vertexCount(*source);
        }
        vertices += vertexCount(*content);
    }
    return vertices;
}

// The same vertices written once into flat arrays, as little as any builder can do.
void writeFlat(std::size_t n, std::vector<float>& pos, std::vector<float>& nrm, std::vector<float>& uv) {
    // Eight floats a vertex. With an unchanged n these calls do not reallocate, so a repeated call
    // only writes.
    pos.resize(n * 3);
    nrm.resize(n * 3);
    uv.resize(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        const float f = static_cast<float>(i);
        pos[3 * i] = f;
        pos[3 * i + 1] = f * 0.5f;
        pos[3 * i + 2] = -f;
        nrm[3 * i] = 0;
        nrm[3 * i + 1] = 1;
        nrm[3 * i + 2] = 0;
        uv[2 * i] = f;
        uv[2 * i + 1] = 1 - f;
    }
    // A barrier for the compiler: pending writes to reachable memory have to be done here, within
    // the caller's timed span.
    benchmark::ClobberMemory();
}

void BM_SceneContent(benchmark::State& state) {
    const auto objects = seededScene();
    std::size_t vertices = buildScene(objects); // warms the cookie caches once, as a running store has them
    double ours = 0, flat = 0;
    // Sized once: the floor pays neither allocation nor page faults.
    std::vector<float> pos, nrm, uv;
    writeFlat(vertices, pos, nrm, uv);
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The count is taken again from this build, so the flat writer below gets exactly the
        // vertices just made.
        vertices = buildScene(objects);
        auto t1 = Clock::now();
        auto t2 = Clock::now();
        writeFlat(vertices, pos, nrm, uv);
        auto t3 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        flat += std::chrono::duration<double>(t3 - t2).count();
        // Only the build is reported as the iteration's time; the flat writes run in the same
        // iteration but go to their own sum.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = double(state.iterations());
    state.counters["objects"] = double(objects.size());
    state.counters["vertices"] = double(vertices);
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["flat_ms"] = flat / n * 1e3;
    // Both sums cover the same iterations, so their ratio is that of the means: 1 ms flat against
    // 10 ms ours gives 0.1.
    state.counters["ref_over_ours"] = flat / ours;
    state.SetLabel("flat arrays' time / ours, " + tarn::bench::verdict(ours, flat, tarn::bench::Better::Lower));
}
BENCHMARK(BM_SceneContent)->UseManualTime()->Unit(benchmark::kMillisecond);

double sat(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }
// Eases from 0 at e0 to 1 at e1 and stays flat outside; e0 and e1 must differ. smooth(0.85, 1.15,
// 1.0) has t = 0.5 and returns 0.5.
double smooth(double e0, double e1, double v) {
    const double t = sat((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
std::uint8_t byteOf(double v) {
    // The negated test sends NaN to 0 along with negatives, and the cap keeps the cast in range.
    // 0.5 becomes 127.5, which lround takes to 128.
    return !(v >= 0) ? 0 : (v > 1 ? 255 : static_cast<std::uint8_t>(std::lround(255 * v)));
}

// Every texel against every element, each through its box test.
std::vector<std::uint8_t> naive(CookiePattern p, int n) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i) {
        // Texel centres in -1 to 1 with row 0 at the top: for n = 256, y runs from 0.996 down to
        // -0.996, while x rises from left to right.
        const double y = 1 - 2 * (i + 0.5) / n;
        for (int j = 0; j < n; ++j) {
            const double x = 2 * (j + 0.5) / n - 1;
            // Starts fully lit; each element multiplies its share in, so overlaps darken further
            // and the order of elements hardly matters.
            double v = 1;
            // Any pattern other than leaves takes the segment branch, so callers pass only leaves
            // or branches.
            if (p == CookiePattern::leaves) {
                for (const auto& l : Cookie::leaves()) {
                    const double dx = x - l.cx, dy = y - l.cy;
                    if (std::fabs(dx) > l.a + 0.012 || std::fabs(dy) > l.a + 0.012) continue;
                    // The offset is turned and scaled to the leaf's own axes, where the outline
                    // lies at 1: up to 0.85 the factor is 0, at 1 it is 0.5, from 1.15 it is 1.
                    v *= smooth(0.85, 1.15, std::hypot((dx * l.c + dy * l.s) / l.a, (dy * l.c - dx * l.s) / l.b));
                }
            } else {
                for (const auto& s : Cookie::segments()) {
                    // The box reaches as far as the soft edge below. A texel outside it is farther
                    // than e from the segment, where the factor is 1, so skipping it changes
                    // nothing.
                    const double e = s.w + 0.012;
                    if (x < std::min(s.x0, s.x1) - e || x > std::max(s.x0, s.x1) + e || y < std::min(s.y0, s.y1) - e ||
                        y > std::max(s.y0, s.y1) + e)
                        continue;
                    const double ex = s.x1 - s.x0, ey = s.y1 - s.y0;
                    // The nearest point's place along the segment, clamped to its ends, which
                    // rounds them off. Segments need a length above zero, as this divides by its
                    // square.
                    const double t = sat((ex * (x - s.x0) + ey * (y - s.y0)) / (ex * ex + ey * ey));
                    v *= smooth(s.w - 0.012, s.w + 0.012, std::hypot(x - s.x0 - t * ex, y - s.y0 - t * ey));
                }
            }
            out[static_cast<std::size_t>(i) * n + j] = byteOf(v);
        }
    }
    return out;
}

// The least a raster can cost: every texel's coordinates computed and a byte written.
std::vector<std::uint8_t> coordinatesOnly(int n) {
    // The value 0.5 + 0.25xy stays between 0.25 and 0.75 and depends on both coordinates, so each
    // texel's position is really needed.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i) {
        const double y = 1 - 2 * (i + 0.5) / n;
        for (int j = 0; j < n; ++j)
            out[static_cast<std::size_t>(i) * n + j] = byteOf(0.5 + 0.25 * (2 * (j + 0.5) / n - 1) * y);
    }
    return out;
}

void BM_CookieRaster(benchmark::State& state) {
    const auto pattern = kAllCookiePatterns[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(Cookie::rawValue(pattern));
    // Only these two patterns have elements for naive() to test. The others are set against the
    // bare coordinate loop, so their ratio is measured against a floor and not a rival raster.
    const bool elements = pattern == CookiePattern::leaves || pattern == CookiePattern::branches;
    const int n = 256;
    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto r = Cookie::rasterize(pattern, n);
        auto t1 = Clock::now();
        auto ref = elements ? naive(pattern, n) : coordinatesOnly(n);
        auto t2 = Clock::now();
        // Compared byte for byte after t2, outside both timings. Any change to rounding, margins
        // or edge widths on one side must be made on the other too. The floor draws another
        // picture, so it is not compared.
        if (elements && r != ref) state.SkipWithError("the raster differs from the naive one");
        benchmark::DoNotOptimize(r.data());
        benchmark::DoNotOptimize(ref.data());
        ours += std::chrono::duration<double>(t1 - t0).count();
        reference += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double iters = double(state.iterations());
    state.counters["ours_ms"] = ours / iters * 1e3;
    state.counters[elements ? "naive_ms" : "floor_ms"] = reference / iters * 1e3;
    state.counters["ref_over_ours"] = reference / ours;
    state.SetLabel(Cookie::rawValue(pattern) + std::string(elements ? ", the naive raster's" : ", the floor's") +
                   " time / ours, " + tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
}
// The range includes both ends: seven runs, each index picking one entry of kAllCookiePatterns.
BENCHMARK(BM_CookieRaster)->DenseRange(0, 6)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

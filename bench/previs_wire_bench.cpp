// Decoding scenes and writing event payloads, each beside a bare
// nlohmann::json::parse of the same text: the floor of reading through a DOM.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "wire/wire.h"

namespace {

using tarn::Json;

// A 1,000-object scene close to what the JavaScript layer sends: walls,
// lights, cameras and props, the props with model node poses and boxes.
std::string sceneText(int objects) {
    Json env = {{"sun", {{"lux", 100000}, {"azimuthDeg", 180}, {"elevationDeg", 35}}},
                {"post", "bloom"},
                {"skyKey", "sky"},
                {"precip",
                 {{"kind", "rain"},
                  {"count", 8000},
                  {"velocity", {0, -9, 0}},
                  {"sizeMm", 2},
                  {"seed", 7},
                  {"streakSec", 0.01},
                  {"clip", {0, 0, 0, 4, 3, 5}}}}};
    // Json::array() rather than a default value, which would be null: with zero objects the scene
    // still holds an empty list.
    Json list = Json::array();
    for (int i = 0; i < objects; ++i) {
        // Of every ten objects the remainders 0, 1 and 2 give a wall, a light and a camera and the
        // other seven give props: 100 of each and 700 props in 1,000. Object 13 is a prop at x
        // 3.25, z -6.5.
        Json o = {{"id", "obj-" + std::to_string(i)},
                  {"kind", i % 10 == 0   ? "wall"
                           : i % 10 == 1 ? "light"
                           : i % 10 == 2 ? "camera"
                                         : "prop"},
                  {"name", "Objekt " + std::to_string(i)},
                  {"transform",
                   {{"x", i * 0.25},
                    {"y", 0},
                    {"z", -i * 0.5},
                    {"yaw", i % 360},
                    {"pitch", 0},
                    {"roll", 0},
                    {"sx", 1},
                    {"sy", 1},
                    {"sz", 1}}}};
        // These branches test the same remainders as the kind above, so the two must change
        // together or an object would carry another kind's fields.
        if (i % 10 == 0) {
            // The extra braces around the opening make it an array holding one object. With one
            // pair fewer it would be a plain object.
            o["geom"] = {{"x1", 0},
                         {"z1", 0},
                         {"x2", 4},
                         {"z2", 0},
                         {"h", 2.7},
                         {"t", 0.12},
                         {"openings", {{{"offset", 1}, {"w", 0.9}, {"h", 2.1}, {"sill", 0}}}}};
            o["material"] = {{"preset", "plaster"}, {"rgb", {0.7, 0.7, 0.7}}, {"roughness", 0.8}};
        } else if (i % 10 == 1) {
            o["light"] = {
                {"type", "spot"}, {"lumens", 5000}, {"rgb", {1, 0.9, 0.8}}, {"aim", {{"x", 0}, {"y", -1}, {"z", 0}}}};
        } else if (i % 10 == 2) {
            o["camera"] = {{"fovDeg", 35}, {"dof", {{"focalMm", 50}, {"tStop", 2.8}, {"focusM", 3}}}};
        } else {
            // The 700 props share 37 model addresses, so they repeat as in a set built from a
            // small library: objects 3 and 77 both name prop-3.
            o["assetUrl"] = "https://assets.example.org/models/prop-" + std::to_string(i % 37) + ".usdz";
            o["assetFixups"] = {"emissiveAsBase"};
            Json nodes = Json::array();
            // Sixteen poses on each of 700 props make 11,200 small objects, far more than the
            // scene has of anything else. The quaternion has w last: 0.38268343 and 0.92387953 are
            // the sine and cosine of 22.5°, a 45° turn about y.
            for (int n = 0; n < 16; ++n)
                nodes.push_back({{"n", "node_" + std::to_string(n)},
                                 {"t", {n * 0.1, 0.25, -0.125}},
                                 {"q", {0, 0.38268343, 0, 0.92387953}},
                                 {"s", {1, 1, 1}}});
            o["nodes"] = nodes;
            o["col"] = {{{"n", "body"}, {"c", {0, 0.5, 0}}, {"s", {0.5, 1, 0.5}}}};
        }
        list.push_back(o);
    }
    return tarn::json::dumpJson(Json{{"env", env}, {"objects", list}});
}

const std::string& scene() {
    // Built on the first call and kept, so the snapshot benchmarks all read the very same bytes.
    static const std::string text = sceneText(1000);
    return text;
}

// The adjacent raw literals join into one line of JSON with no whitespace between them. The single
// node gives a rotation alone, without the t and s that the scene's nodes carry.
const std::string kDiff = R"({"upsert":[{"id":"obj-7","kind":"prop","transform":{"x":1.25,"y":0,"z":-3.5,"yaw":45,)"
                          R"("pitch":0,"roll":0,"sx":1,"sy":1,"sz":1},"assetUrl":"https://assets.example.org/m.usdz",)"
                          R"("nodes":[{"n":"arm","q":[0,0.38268343,0,0.92387953]}]}]})";

void BM_SnapshotDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto s = tarn::SceneJSON::decode<tarn::NativeSnapshot>(scene());
        // A rejected text would return early and look fast, so a failed decode marks the run as an
        // error instead of leaving a time.
        if (!s) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(s);
    }
    // Bytes per second over the source text, counted the same way in all three snapshot
    // benchmarks, so their rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene().size()));
    // The size of one scene text in units of 1,000,000 bytes, not a rate.
    state.counters["MB"] = double(scene().size()) / 1e6;
}

void BM_SnapshotBareParse(benchmark::State& state) {
    // Each pass also frees the document it parsed, so the floor includes tearing the DOM down.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(scene()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene().size()));
}

// The record building alone, from an already parsed document.
void BM_SnapshotBuildRecords(benchmark::State& state) {
    // Parsed once before the loop, so no text is read in the timed part.
    Json doc = Json::parse(scene());
    for (auto _ : state) {
        auto s = tarn::json::decodeValue<tarn::NativeSnapshot>(doc, {});
        benchmark::DoNotOptimize(s);
    }
    // The loop never touches the text; its size is used here only so that the rate lines up with
    // the decode and the bare parse.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene().size()));
}

void BM_DiffDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto d = tarn::SceneJSON::decode<tarn::NativeDiff>(kDiff);
        benchmark::DoNotOptimize(d);
    }
}

void BM_DiffBareParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kDiff));
}

tarn::NativeTransformEvent transformEvent() {
    tarn::NativeTransformEvent e;
    e.id = "obj-7";
    e.x = 1.25f, e.y = 0, e.z = -3.5f, e.wx = 2.25f, e.wy = 0.1f, e.wz = -3.4f;
    // The same 45° turn about y as in the scene's nodes, w last, which agrees with the yaw set
    // below.
    e.q = {0, 0.38268343f, 0, 0.92387953f};
    e.yaw = 45, e.pitch = 0;
    e.phase = "preview";
    e.action = "move";
    return e;
}

void BM_TransformEventDictionary(benchmark::State& state) {
    // The event is built before the loop, so the time is that of making the JSON value alone,
    // without dumping it to text.
    const auto e = transformEvent();
    for (auto _ : state) benchmark::DoNotOptimize(tarn::SceneJSON::dictionary(e));
}

void BM_TransformEventBareParse(benchmark::State& state) {
    // The text comes from the same event through the same dictionary call, so the floor parses
    // exactly the payload whose building is timed above.
    const std::string text = tarn::json::dumpJson(tarn::SceneJSON::dictionary(transformEvent()));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}

} // namespace

// Each decode is registered next to its floor so the rows stand together in the report; whole
// scenes are shown in milliseconds, single payloads in microseconds.
BENCHMARK(BM_SnapshotDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotBuildRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiffBareParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformEventDictionary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformEventBareParse)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

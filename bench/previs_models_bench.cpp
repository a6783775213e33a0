// Reading a previs character: a 5 MB USDZ (200 000 triangles with normals,
// st and a three-joint skin, a USDC layer and a PNG texture) through our USD
// reader, beside tinygltf reading the same model as GLB, both into the
// scene layer in the same run. ratio = USDZ time / GLB time (≤ 1.5 wanted).
// Refusing a few kilobytes of USD whose references fan out into millions of
// prims, beside reading one whose references fan out into tens of
// thousands (below the caps, read whole) in the same run: ratio = refusal
// time / that read (about 1 or less wanted: a refusal stops at the cap, well
// under 0.2 s, instead of building the expansion).
// Reading files of a few megabytes that hold a great many names (300 000
// sibling prims, refused at the caps; one prim with 60 000 attributes, read),
// beside tinygltf reading the same names as a GLB's nodes or a node's extras
// in the same run: ratio = USD time / GLB time (below 3 wanted: each name
// is found in constant time and counted as it is read; before, the siblings
// took minutes).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <chrono>
#include <cstring>
#include <random>
#include <nlohmann/json.hpp>

#include "assets/model_fixtures.h"
#include "assets/model_reader.h"
#include "bench_ratio.h"
#include "usd/usd_scene.h"
#include "usd/usd_test_support.h"

namespace {

std::string noisePng(int side) {
    QImage image(side, side, QImage::Format_RGB888);
    std::mt19937 random(7);
    for (int y = 0; y < side; ++y) {
        auto* row = image.scanLine(y);
        for (int x = 0; x < side * 3; ++x) row[x] = static_cast<unsigned char>(random() & 0xFF);
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return png.toStdString();
}

struct Models {
    std::string usdz;
    std::vector<std::uint8_t> glb;
    std::size_t triangles = 0;
};

// The GLB holds what the USD reader found in the package: the same vertices, triangles, skin and image.
std::vector<std::uint8_t> glbOf(const tarn::usd::Scene& scene, const std::string& png) {
    using nlohmann::json;
    const auto& mesh = scene.meshes.at(0);
    const auto& skel = scene.skeletons.at(0);
    std::vector<std::uint8_t> bin;
    json views = json::array(), accessors = json::array();
    auto add = [&](const void* data, std::size_t bytes, int componentType, std::size_t count, const char* type) {
        while (bin.size() % 4) bin.push_back(0);
        views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes}});
        bin.insert(bin.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
        if (type)
            accessors.push_back(
                {{"bufferView", views.size() - 1}, {"componentType", componentType}, {"count", count}, {"type", type}});
        return static_cast<int>(accessors.size()) - 1;
    };
    std::vector<glm::vec2> uvs = mesh.uvs;
    for (auto& uv : uvs) uv.y = 1.0f - uv.y; // glTF counts v down the image
    std::vector<std::uint16_t> joints;
    for (const auto& j : mesh.joints) joints.insert(joints.end(), j.begin(), j.end());
    const int pos = add(mesh.positions.data(), mesh.positions.size() * 12, 5126, mesh.positions.size(), "VEC3");
    const int nor = add(mesh.normals.data(), mesh.normals.size() * 12, 5126, mesh.normals.size(), "VEC3");
    const int tex = add(uvs.data(), uvs.size() * 8, 5126, uvs.size(), "VEC2");
    const int jnt = add(joints.data(), joints.size() * 2, 5123, mesh.joints.size(), "VEC4");
    const int wgt = add(mesh.weights.data(), mesh.weights.size() * 16, 5126, mesh.weights.size(), "VEC4");
    const auto& indices = mesh.groups.at(0).indices;
    const int idx = add(indices.data(), indices.size() * 4, 5125, indices.size(), "SCALAR");
    const int ibm = add(skel.inverseBindMatrices.data(), skel.inverseBindMatrices.size() * 64, 5126,
                        skel.inverseBindMatrices.size(), "MAT4");
    add(png.data(), png.size(), 0, 0, nullptr);
    json j;
    j["asset"] = {{"version", "2.0"}};
    json nodes = json::array({{{"name", "Arm"}, {"mesh", 0}, {"skin", 0}}});
    for (std::size_t k = 0; k < skel.joints.size(); ++k) {
        const auto& m = skel.restTransforms[k];
        json node = {{"name", skel.joints[k]}, {"matrix", std::vector<float>(&m[0][0], &m[0][0] + 16)}};
        for (std::size_t c = 0; c < skel.joints.size(); ++c)
            if (skel.parents[c] == static_cast<int>(k)) node["children"].push_back(c + 1);
        nodes.push_back(node);
    }
    j["nodes"] = nodes;
    j["scenes"] = json::array({{{"nodes", {0, 1}}}});
    j["scene"] = 0;
    j["skins"] = json::array({{{"joints", {1, 2, 3}}, {"inverseBindMatrices", ibm}}});
    j["meshes"] = json::array(
        {{{"name", "Arm"},
          {"primitives",
           json::array(
               {{{"attributes",
                  {{"POSITION", pos}, {"NORMAL", nor}, {"TEXCOORD_0", tex}, {"JOINTS_0", jnt}, {"WEIGHTS_0", wgt}}},
                 {"indices", idx},
                 {"material", 0}}})}}});
    j["images"] = json::array({{{"bufferView", views.size() - 1}, {"mimeType", "image/png"}}});
    j["textures"] = json::array({{{"source", 0}}});
    j["materials"] = json::array({{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
    j["accessors"] = accessors;
    j["bufferViews"] = views;
    j["buffers"] = json::array({{{"byteLength", bin.size()}}});
    return tarn::previs::testing::makeGlb(j.dump(), bin);
}

const Models& models() {
    static const Models m = [] {
        Models out;
        auto layer = tarn::usd::testing::makeBigSkinnedLayer(200000);
        // The arm's material, textured from the package.
        auto* arm = layer.root.children[0].child("Arm");
        tarn::usd::Property binding;
        binding.name = "material:binding";
        binding.relationship = true;
        binding.targets = {"/Looks/Skin"};
        arm->properties.add(binding);
        auto looks = tarn::usd::readUsda(R"(#usda 1.0
def Scope "Looks" {
    def Material "Skin" {
        token outputs:surface.connect = </Looks/Skin/S.outputs:surface>
        def Shader "S" {
            uniform token info:id = "UsdPreviewSurface"
            color3f inputs:diffuseColor.connect = </Looks/Skin/T.outputs:rgb>
            token outputs:surface
        }
        def Shader "T" {
            uniform token info:id = "UsdUVTexture"
            asset inputs:file = @skin.png@
            float3 outputs:rgb
        }
    }
}
)");
        layer.root.children.add(looks->root.children[0]);
        const std::string png = noisePng(560);
        out.usdz =
            tarn::usd::testing::makeUsdz({{"character.usdc", tarn::usd::testing::writeUsdc(layer)}, {"skin.png", png}});
        auto scene = tarn::usd::readScene(out.usdz);
        if (!scene) std::abort();
        out.triangles = scene->meshes[0].groups[0].indices.size() / 3;
        out.glb = glbOf(*scene, png);
        return out;
    }();
    return m;
}

void BM_ReadCharacter(benchmark::State& state) {
    const Models& m = models();
    const std::span<const std::uint8_t> usdz(reinterpret_cast<const std::uint8_t*>(m.usdz.data()), m.usdz.size());
    double usdSeconds = 0, glbSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto fromUsd = tarn::previs::readModelBytes(usdz, "usdz");
        const auto t1 = std::chrono::steady_clock::now();
        auto fromGlb = tarn::previs::readModelBytes(m.glb, "glb");
        const auto t2 = std::chrono::steady_clock::now();
        if (!fromUsd || !fromGlb) state.SkipWithError("a model did not read");
        usdSeconds += std::chrono::duration<double>(t1 - t0).count();
        glbSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["usdz_MB"] = static_cast<double>(m.usdz.size()) / (1 << 20);
    state.counters["glb_MB"] = static_cast<double>(m.glb.size()) / (1 << 20);
    state.counters["triangles"] = static_cast<double>(m.triangles);
    state.counters["glb_ms"] = 1000.0 * glbSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = usdSeconds / glbSeconds; // ≤ 1.5 wanted
    state.SetLabel("our USDZ / tinygltf's GLB, time, " +
                   tarn::bench::verdict(usdSeconds, glbSeconds, tarn::bench::Better::Lower));
}
BENCHMARK(BM_ReadCharacter)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_RefuseFanOut(benchmark::State& state) {
    const std::string fan = tarn::usd::testing::fanOutUsda(), within = tarn::usd::testing::fanOutUsda(7, 4);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(fan.data()), fan.size());
    const std::span<const std::uint8_t> withinBytes(reinterpret_cast<const std::uint8_t*>(within.data()),
                                                    within.size());
    double refuseSeconds = 0, withinSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto refused = tarn::previs::readModelBytes(bytes, "usda");
        const auto t1 = std::chrono::steady_clock::now();
        auto read = tarn::previs::readModelBytes(withinBytes, "usda");
        const auto t2 = std::chrono::steady_clock::now();
        if (refused || !read) state.SkipWithError("the fan-out was read, or the one within the caps was not");
        refuseSeconds += std::chrono::duration<double>(t1 - t0).count();
        withinSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["usda_KB"] = static_cast<double>(fan.size()) / 1024;
    state.counters["within_ms"] = 1000.0 * withinSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = refuseSeconds / withinSeconds; // about 1 or less wanted
    state.SetLabel("refusing the fan-out / reading one within the caps, time, " +
                   tarn::bench::verdict(refuseSeconds, withinSeconds, tarn::bench::Better::Lower));
}
BENCHMARK(BM_RefuseFanOut)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The same names as USDA text and as a GLB: sibling nodes, or one node's extras.
struct ManyNames {
    std::string usda;
    std::vector<std::uint8_t> glb;
};
ManyNames manyNames(bool siblings, int count) {
    using nlohmann::json;
    ManyNames out;
    json j = {{"asset", {{"version", "2.0"}}}, {"scene", 0}};
    out.usda = siblings ? "#usda 1.0\n" : "#usda 1.0\ndef \"P\" {\n";
    json nodes = json::array(), roots = json::array(), extras = json::object();
    for (int i = 0; i < count; ++i) {
        const std::string name = (siblings ? "p" : "a") + std::to_string(i);
        if (siblings) {
            out.usda += "def \"" + name + "\" {}\n";
            nodes.push_back({{"name", name}});
            roots.push_back(i);
        } else {
            out.usda += "  float " + name + " = 1\n";
            extras[name] = 1;
        }
    }
    if (!siblings) {
        out.usda += "}\n";
        nodes.push_back({{"name", "P"}, {"extras", extras}});
        roots.push_back(0);
    }
    j["nodes"] = nodes;
    j["scenes"] = json::array({{{"nodes", roots}}});
    out.glb = tarn::previs::testing::makeGlb(j.dump(), {});
    return out;
}

void BM_ManyNames(benchmark::State& state) {
    const bool siblings = state.range(0) == 0;
    const ManyNames m = manyNames(siblings, siblings ? 300000 : 60000);
    const std::span<const std::uint8_t> usda(reinterpret_cast<const std::uint8_t*>(m.usda.data()), m.usda.size());
    double usdSeconds = 0, glbSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto fromUsd = tarn::previs::readModelBytes(usda, "usda");
        const auto t1 = std::chrono::steady_clock::now();
        auto fromGlb = tarn::previs::readModelBytes(m.glb, "glb");
        const auto t2 = std::chrono::steady_clock::now();
        // The siblings pass the caps and are refused; the attributes are a model.
        if (fromUsd.has_value() == siblings) state.SkipWithError("the USD was read or refused against its caps");
        benchmark::DoNotOptimize(fromGlb);
        usdSeconds += std::chrono::duration<double>(t1 - t0).count();
        glbSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["usda_MB"] = static_cast<double>(m.usda.size()) / (1 << 20);
    state.counters["glb_ms"] = 1000.0 * glbSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = usdSeconds / glbSeconds; // below 3 wanted
    state.SetLabel(std::string(siblings ? "300000 sibling prims" : "60000 attributes of one prim") +
                   ", our USD / the GLB, time, " +
                   tarn::bench::verdict(usdSeconds, glbSeconds, tarn::bench::Better::Lower));
}
BENCHMARK(BM_ManyNames)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

#include "assets/model_fixtures.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstring>
#include <nlohmann/json.hpp>

namespace tarn::previs::testing {

namespace {

struct BufferBuilder {
    std::vector<std::uint8_t> bytes;
    nlohmann::json views = nlohmann::json::array();

    int add(const void* data, std::size_t n) {
        while (bytes.size() % 4) bytes.push_back(0);
        const std::size_t offset = bytes.size();
        bytes.resize(offset + n);
        std::memcpy(bytes.data() + offset, data, n);
        views.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", n}});
        return static_cast<int>(views.size()) - 1;
    }
    template <class T>
    int add(const std::vector<T>& v) {
        return add(v.data(), v.size() * sizeof(T));
    }
};

} // namespace

std::vector<std::uint8_t> makeSkinnedGltf(bool binary) {
    BufferBuilder b;
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<std::uint16_t> first = {0, 1, 2};
    const std::vector<std::uint16_t> second = {0, 2, 3};
    const std::vector<std::uint8_t> joints = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const std::vector<float> weights = {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::vector<float> inverseBind(32, 0.0f);
    for (int m = 0; m < 2; ++m)
        for (int i = 0; i < 4; ++i) inverseBind[static_cast<std::size_t>(m * 16 + i * 5)] = 1.0f;
    QImage image(2, 2, QImage::Format_RGBA8888);
    image.fill(QColor(200, 100, 50));
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");

    const int vPos = b.add(positions), vFirst = b.add(first), vSecond = b.add(second), vJoints = b.add(joints),
              vWeights = b.add(weights), vBind = b.add(inverseBind),
              vImage = b.add(png.constData(), static_cast<std::size_t>(png.size()));
    using nlohmann::json;
    json j;
    j["asset"] = {{"version", "2.0"}};
    j["scene"] = 0;
    j["scenes"] = json::array({{{"nodes", {0, 1}}}});
    j["nodes"] = json::array({
        {{"name", "body"}, {"mesh", 0}, {"skin", 0}},
        {{"name", "root_joint"}, {"children", {2}}},
        {{"name", "child_joint"}, {"translation", {0, 1, 0}}},
    });
    j["meshes"] = json::array(
        {{{"name", "body"},
          {"primitives",
           json::array({
               {{"attributes", {{"POSITION", 0}, {"JOINTS_0", 3}, {"WEIGHTS_0", 4}}}, {"indices", 1}, {"material", 0}},
               {{"attributes", {{"POSITION", 0}, {"JOINTS_0", 3}, {"WEIGHTS_0", 4}}}, {"indices", 2}, {"material", 1}},
           })}}});
    j["accessors"] = json::array({
        {{"bufferView", vPos},
         {"componentType", 5126},
         {"count", 4},
         {"type", "VEC3"},
         {"min", {0, 0, 0}},
         {"max", {1, 1, 0}}},
        {{"bufferView", vFirst}, {"componentType", 5123}, {"count", 3}, {"type", "SCALAR"}},
        {{"bufferView", vSecond}, {"componentType", 5123}, {"count", 3}, {"type", "SCALAR"}},
        {{"bufferView", vJoints}, {"componentType", 5121}, {"count", 4}, {"type", "VEC4"}},
        {{"bufferView", vWeights}, {"componentType", 5126}, {"count", 4}, {"type", "VEC4"}},
        {{"bufferView", vBind}, {"componentType", 5126}, {"count", 2}, {"type", "MAT4"}},
    });
    j["skins"] = json::array({{{"joints", {1, 2}}, {"inverseBindMatrices", 5}}});
    j["images"] = json::array({{{"bufferView", vImage}, {"mimeType", "image/png"}}});
    j["textures"] = json::array({{{"source", 0}}});
    j["materials"] = json::array({
        {{"name", "red"},
         {"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}, {"baseColorTexture", {{"index", 0}}}}}},
        {{"name", "glow"}, {"emissiveFactor", {0, 1, 0}}, {"emissiveTexture", {{"index", 0}}}},
    });
    j["bufferViews"] = b.views;
    while (b.bytes.size() % 4) b.bytes.push_back(0);
    if (!binary) {
        const QByteArray base64 =
            QByteArray(reinterpret_cast<const char*>(b.bytes.data()), static_cast<qsizetype>(b.bytes.size()))
                .toBase64();
        j["buffers"] = json::array({{{"byteLength", b.bytes.size()},
                                     {"uri", "data:application/octet-stream;base64," + base64.toStdString()}}});
        const std::string text = j.dump();
        return {text.begin(), text.end()};
    }
    j["buffers"] = json::array({{{"byteLength", b.bytes.size()}}});
    std::string text = j.dump();
    while (text.size() % 4) text.push_back(' ');
    std::vector<std::uint8_t> glb;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) glb.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint32_t total =
        12 + 8 + static_cast<std::uint32_t>(text.size()) + 8 + static_cast<std::uint32_t>(b.bytes.size());
    u32(0x46546C67);
    u32(2);
    u32(total);
    u32(static_cast<std::uint32_t>(text.size()));
    u32(0x4E4F534A);
    glb.insert(glb.end(), text.begin(), text.end());
    u32(static_cast<std::uint32_t>(b.bytes.size()));
    u32(0x004E4942);
    glb.insert(glb.end(), b.bytes.begin(), b.bytes.end());
    return glb;
}

std::string makeObjQuad() {
    return "o quad\n"
           "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
           "f 1 2 3 4\n";
}

} // namespace tarn::previs::testing

#include "assets/model_reader.h"

#include <gtest/gtest.h>

#include "assets/asset_library.h"
#include "assets/model_fixtures.h"
#include "scene/components.h"

namespace tarn::previs {
namespace {

using namespace tarn::scene;

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ModelReaderTest, GltfAndGlbCarryPartsMaterialsTexturesAndASkin) {
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "glb" : "gltf");
        const auto bytes = testing::makeSkinnedGltf(binary);
        // A GLB is known by its bytes whatever the name says (URLs without extension).
        auto model = readModelBytes(bytes, binary ? "usdz" : "gltf");
        ASSERT_TRUE(model) << model.error();
        auto body = (*model)->findEntity("body");
        ASSERT_TRUE(body);
        ASSERT_TRUE((*model)->findEntity("child_joint"));
        const auto* mc = body->get<ModelComponent>();
        ASSERT_TRUE(mc);
        ASSERT_EQ(mc->mesh->parts().size(), 2u);
        EXPECT_EQ(mc->mesh->parts()[1].materialIndex, 1);
        EXPECT_EQ(mc->mesh->parts()[0].jointIndices.size(), 4u);
        ASSERT_EQ(mc->materials.size(), 2u);
        const auto& red = std::get<PhysicallyBasedMaterial>(mc->materials[0]);
        EXPECT_EQ(red.baseColorTint, glm::vec4(1, 0, 0, 1));
        ASSERT_TRUE(red.baseColorTexture);
        EXPECT_EQ(red.baseColorTexture->width(), 2);
        const auto& glow = std::get<PhysicallyBasedMaterial>(mc->materials[1]);
        EXPECT_EQ(glow.emissiveColor, glm::vec3(0, 1, 0));
        EXPECT_TRUE(glow.emissiveTexture);
        const auto* skin = body->get<SkinnedJointsComponent>();
        ASSERT_TRUE(skin);
        EXPECT_EQ(skin->jointNames, (std::vector<std::string>{"root_joint", "child_joint"}));
        EXPECT_EQ(skin->parents, (std::vector<int>{-1, 0}));
        EXPECT_EQ(skin->jointTransforms[1].translation, glm::vec3(0, 1, 0));
        long triangles = 0;
        AssetLibrary::forEachModel(**model, [&](Entity& e) { AssetLibrary::countTriangles(e, triangles); });
        EXPECT_EQ(triangles, 2);
    }
}

TEST(ModelReaderTest, ObjThroughAssimp) {
    auto model = readModelBytes(bytesOf(testing::makeObjQuad()), "OBJ");
    ASSERT_TRUE(model) << model.error();
    long triangles = 0;
    int models = 0;
    AssetLibrary::forEachModel(**model, [&](Entity& e) {
        ++models;
        AssetLibrary::countTriangles(e, triangles);
    });
    EXPECT_EQ(models, 1);
    EXPECT_EQ(triangles, 2);
}

TEST(ModelReaderTest, MalformedFilesAreErrors) {
    const std::string outOfRange =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4,"uri":"data:application/octet-stream;base64,AAAAAA=="}],)"
        R"("bufferViews":[{"buffer":0,"byteLength":4}],"accessors":[{"bufferView":0,"componentType":5126,"count":1000,"type":"VEC3"}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}]})";
    const std::string cycle =
        R"({"asset":{"version":"2.0"},"nodes":[{"children":[1]},{"children":[0]}],"scenes":[{"nodes":[0]}]})";
    const std::string external =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4,"uri":"../../../etc/passwd"}]})";
    struct Case {
        std::string bytes;
        const char* ext;
    } cases[] = {
        {"", "glb"},
        {"glTF\x02\0\0\0garbage", "glb"},
        {"{", "gltf"},
        {outOfRange, "gltf"},
        {cycle, "gltf"},
        {external, "gltf"},
        {"PK\x03\x04zip", "usdz"},
        {"v 1 2\nf 9 9 9\n", "obj"},
        {"solid", "fbx"},
        {"<COLLADA>", "dae"},
        {"abc", "xyz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        const auto r = readModelBytes(bytesOf(c.bytes), c.ext);
        EXPECT_FALSE(r);
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

} // namespace
} // namespace tarn::previs

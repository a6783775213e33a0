#include "assets/model_reader.h"

#include <gtest/gtest.h>

#include "assets/asset_library.h"
#include "assets/model_fixtures.h"
#include "core/app_paths.h"
#include "scene/components.h"
#include "testing/temp_dir.h"

#include <QImage>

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

TEST(ModelReaderTest, ColladaSkinThroughAssimp) {
    const std::string dae = testing::makeSkinnedDae();
    ASSERT_FALSE(dae.empty());
    auto model = readModelBytes(bytesOf(dae), "dae");
    ASSERT_TRUE(model) << model.error();
    Entity* skinned = nullptr;
    AssetLibrary::forEachModel(**model, [&](Entity& e) { skinned = &e; });
    ASSERT_TRUE(skinned);
    const auto* skin = skinned->get<SkinnedJointsComponent>();
    ASSERT_TRUE(skin);
    EXPECT_EQ(skin->jointNames, (std::vector<std::string>{"hip", "knee"}));
    EXPECT_EQ(skin->parents, (std::vector<int>{-1, 0}));
    // Bind pose: each joint's model-space matrix undoes its inverse bind matrix.
    const auto posed = skin->modelSpaceJointMatrices();
    ASSERT_EQ(posed.size(), skin->inverseBindMatrices.size());
    for (std::size_t j = 0; j < posed.size(); ++j) {
        const glm::mat4 identity = posed[j] * skin->inverseBindMatrices[j];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(identity[c][r], c == r ? 1.0f : 0.0f, 1e-4f) << j;
    }
    const auto& part = skinned->get<ModelComponent>()->mesh->parts()[0];
    ASSERT_EQ(part.jointIndices.size(), part.positions.size());
    bool sawBlend = false;
    for (std::size_t v = 0; v < part.positions.size(); ++v) {
        const glm::vec4 w = part.jointWeights[v];
        EXPECT_NEAR(w.x + w.y + w.z + w.w, 1.0f, 1e-5f);
        if (part.positions[v] == glm::vec3(1, 1, 0)) { // 0.6 hip, 0.2 knee → 0.75, 0.25
            sawBlend = true;
            EXPECT_EQ(part.jointIndices[v][0], 0);
            EXPECT_NEAR(w.x, 0.75f, 1e-5f);
            EXPECT_EQ(part.jointIndices[v][1], 1);
            EXPECT_NEAR(w.y, 0.25f, 1e-5f);
        }
    }
    EXPECT_TRUE(sawBlend);
}

TEST(ModelReaderTest, ObjTexturesComeOnlyFromBeneathItsFolder) {
    testutil::TempDir dir;
    const auto folder = dir.path() / "chair";
    std::filesystem::create_directories(folder / "tex");
    const auto png = [](const std::filesystem::path& file, QColor colour) {
        QImage image(2, 2, QImage::Format_RGBA8888);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
    };
    png(folder / "tex" / "wood.png", Qt::red);
    png(dir.path() / "outside.png", Qt::blue);
    std::filesystem::create_symlink(dir.path() / "outside.png", folder / "tex" / "linked.png");
    const std::string mtl = "newmtl wood\nKd 1 1 1\nmap_Kd tex\\wood.png\nnorm ../outside.png\n"
                            "newmtl linked\nKd 1 1 1\nmap_Kd tex/linked.png\n";
    ASSERT_TRUE(writeFileAtomically(folder / "chair.mtl", mtl));
    const std::string obj = "mtllib chair.mtl\n"
                            "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                            "usemtl wood\nf 1/1 2/2 3/3\nusemtl linked\nf 1/1 3/3 4/4\n";
    ASSERT_TRUE(writeFileAtomically(folder / "chair.obj", obj));

    auto model = readModelFile(folder / "chair.obj");
    ASSERT_TRUE(model) << model.error();
    std::vector<PhysicallyBasedMaterial> materials;
    AssetLibrary::forEachModel(**model, [&](Entity& e) {
        for (const auto& m : e.get<ModelComponent>()->materials)
            materials.push_back(std::get<PhysicallyBasedMaterial>(m));
    });
    ASSERT_EQ(materials.size(), 2u);
    const auto& wood = materials[0].baseColorTexture ? materials[0] : materials[1];
    const auto& linked = materials[0].baseColorTexture ? materials[1] : materials[0];
    ASSERT_TRUE(wood.baseColorTexture); // a Windows-style name beneath the folder
    EXPECT_EQ(wood.baseColorTexture->width(), 2);
    EXPECT_EQ(wood.baseColorTexture->semantic(), TextureSemantic::color);
    EXPECT_FALSE(wood.normalTexture);      // "../" leads out of the folder
    EXPECT_FALSE(linked.baseColorTexture); // a symbolic link is not followed

    // The same model as bytes alone reads no side file at all.
    auto bare = readModelBytes(bytesOf(obj), "obj");
    ASSERT_TRUE(bare) << bare.error();
    AssetLibrary::forEachModel(**bare, [&](Entity& e) {
        for (const auto& m : e.get<ModelComponent>()->materials)
            EXPECT_FALSE(std::get<PhysicallyBasedMaterial>(m).baseColorTexture);
    });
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
        {std::string("glTF\x02\0\0\0garbage", 15), "glb"},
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

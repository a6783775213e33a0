/*
 * Checks the shared scene types through small hand-built values. Mesh and texture tests go through
 * the factory functions, which return either a resource or a SceneError, and compare the error
 * kind as well as the failure. Material, skin and texture-coordinate tests compare results with
 * numbers that can be worked out by hand. The feature-level test changes state that outlives it,
 * so it puts back the level it expects at its start.
 */
#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>

#include "scene/components.h"
#include "scene/feature_level.h"
#include "scene/material.h"
#include "scene/mesh_resource.h"
#include "scene/texture_resource.h"

namespace tarn::scene {
namespace {

// The smallest part that generate() accepts. Its optional arrays (normals, uvs, joint weights)
// stay empty, so a case can spoil one thing at a time.
MeshPart triangle() {
    MeshPart p;
    p.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    p.indices = {0, 1, 2};
    return p;
}

TEST(SceneMesh, GenerateChecksItsInput) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(MeshPart&);
        SceneError::Kind kind;
    };
    // The triangle has 3 vertices, so index 3 is the first one out of range, 1 normal is too few
    // and 4 uvs are too many. The cap case leaves the indices 0, 1, 2 valid, so only the vertex
    // count is wrong.
    const Case cases[] = {
        {"index past the vertices", [](MeshPart& p) { p.indices[2] = 3; }, SceneError::Kind::invalidArgument},
        {"partial triangle", [](MeshPart& p) { p.indices.push_back(0); }, SceneError::Kind::invalidArgument},
        {"no indices", [](MeshPart& p) { p.indices.clear(); }, SceneError::Kind::invalidArgument},
        {"normals short",
         [](MeshPart& p) {
             p.normals = {{0, 0, 1}};
         },
         SceneError::Kind::invalidArgument},
        {"uvs long", [](MeshPart& p) { p.uvs.assign(4, glm::vec2(0)); }, SceneError::Kind::invalidArgument},
        {"weights without joints", [](MeshPart& p) { p.jointWeights.assign(3, glm::vec4(1, 0, 0, 0)); },
         SceneError::Kind::invalidArgument},
        {"over the vertex cap", [](MeshPart& p) { p.positions.resize(maxMeshVertices + 1); },
         SceneError::Kind::overLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MeshPart p = triangle();
        c.spoil(p);
        auto mesh = MeshResource::generate("m", {p});
        // Stops the test here if a mesh was made, since error() is only meaningful on a failure.
        ASSERT_FALSE(mesh.has_value());
        EXPECT_EQ(mesh.error().kind, c.kind);
    }
    EXPECT_FALSE(MeshResource::generate("m", {}).has_value());

    auto good = MeshResource::generate("tri", {triangle(), triangle()});
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ((*good)->parts().size(), 2u);
    // Both parts span 0 to 1 in x and y at z = 0, so joining their boxes gives the same box as one
    // part.
    EXPECT_EQ((*good)->bounds().max, glm::vec3(1, 1, 0));
    EXPECT_FALSE((*good)->skinned());
}

TEST(SceneTexture, SizesAreCapped) {
    EXPECT_TRUE(TextureResource::makeRgba8(2, 1, std::vector<std::uint8_t>(8), TextureSemantic::color, false));
    // The buffer has the right length for 8193 x 1, which leaves the width as the only fault.
    auto tooWide =
        TextureResource::makeRgba8(8193, 1, std::vector<std::uint8_t>(8193 * 4), TextureSemantic::color, false);
    ASSERT_FALSE(tooWide.has_value());
    EXPECT_EQ(tooWide.error().kind, SceneError::Kind::overLimit);
    // 2 x 2 texels of 4 bytes need 16 bytes, not 8.
    EXPECT_FALSE(TextureResource::makeRgba8(2, 2, std::vector<std::uint8_t>(8), TextureSemantic::color, false));
    // An empty buffer matches 0 x 2 texels in length, so only the check for a zero side can refuse
    // it.
    EXPECT_FALSE(TextureResource::makeRgba32Float(0, 2, {}, TextureSemantic::hdrColor, false));
    auto hdr = TextureResource::makeRgba32Float(1, 1, {2, 3, 4, 1}, TextureSemantic::hdrColor, true);
    ASSERT_TRUE(hdr.has_value());
    float t[4];
    (*hdr)->texel(0, 0, t);
    // Green comes back as 3, above 1: float texels are neither scaled nor clamped.
    EXPECT_EQ(t[1], 3.0f);
}

TEST(SceneMaterial, DepthValueAndFlags) {
    EXPECT_NEAR(DepthMaterial::value(2.0f), 0.4642f, 1e-3f);
    EXPECT_FLOAT_EQ(DepthMaterial::value(0.01f), 0.05f);
    EXPECT_FLOAT_EQ(DepthMaterial::value(0.0f), 0.05f); // clamped below 1 cm
    Material m = PhysicallyBasedMaterial{};
    EXPECT_TRUE(writesDepth(m));
    setWritesDepth(m, false);
    EXPECT_FALSE(std::get<PhysicallyBasedMaterial>(m).writesDepth);
    UnlitMaterial u;
    u.blending.transparent = true;
    EXPECT_TRUE(isTransparent(u));
    EXPECT_FALSE(isTransparent(DepthMaterial{}));

    TextureCoordinateTransform uv;
    uv.scale = {2, 2};
    uv.rotation = glm::half_pi<float>();
    uv.offset = {0.5f, 0};
    // (1, 0) scaled by 2 is (2, 0), a quarter turn makes it (0, 2), and the offset, applied last,
    // gives (0.5, 2).
    const glm::vec3 moved = uv.matrix() * glm::vec3(1, 0, 1);
    EXPECT_NEAR(moved.x, 0.5f, 1e-6f);
    EXPECT_NEAR(moved.y, 2.0f, 1e-6f);
}

TEST(SceneFeatureLevel, BothBranchesSelectable) {
    // Relies on the level being os27 when the test starts; the last switch below restores that for
    // later tests in the process.
    EXPECT_TRUE(isOS27OrLater());
    setFeatureLevel(FeatureLevel::os26);
    EXPECT_FALSE(isOS27OrLater());
    setFeatureLevel(FeatureLevel::os27);
    EXPECT_TRUE(isOS27OrLater());
}

TEST(SceneSkin, JointMatricesFollowParents) {
    SkinnedJointsComponent skin;
    skin.parents = {-1, 0};
    Transform root, tip;
    root.translation = {0, 1, 0};
    root.rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, 1));
    tip.translation = {1, 0, 0};
    skin.jointTransforms = {root, tip};
    const auto m = skin.modelSpaceJointMatrices();
    ASSERT_EQ(m.size(), 2u);
    // Column 3 holds the translation. The root's quarter turn about z takes the tip's (1, 0, 0) to
    // (0, 1, 0), and the root's own offset raises it to (0, 2, 0).
    const glm::vec3 tipAt(m[1][3]);
    EXPECT_NEAR(tipAt.x, 0.0f, 1e-5f);
    EXPECT_NEAR(tipAt.y, 2.0f, 1e-5f);
}

} // namespace
} // namespace tarn::scene

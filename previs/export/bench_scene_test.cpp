/*
 * Pins the benchmark scene as plain data, without loading any asset. One test compares ids, kinds
 * and positions in order, another checks the aim and light of the eight table rigs, and the last
 * checks where the optional rigs are inserted. Each builds its own snapshot, so they share only
 * the constant configuration. Adding, removing or reordering objects in the scene means updating
 * the indices here.
 */
#include "export/bench_scene.h"

#include <gtest/gtest.h>

#include <map>

namespace tarn::previs {
namespace {

// These directories need not exist, since paths are only turned into text. They are absolute so
// that the expected addresses don't depend on the working directory.
const BenchConfig kBench{"/models", "/textures", "/out", "test"};

TEST(BenchSceneTest, ObjectsInOrderAtTheirPlaces) {
    const NativeSnapshot s = benchSnapshot(kBench, false, "bloom", 4);
    // Stops the test on a wrong count, because the loop and the fixed indices below read objects
    // without a bounds check.
    ASSERT_EQ(s.objects.size(), 32u);
    // Positions are as stored, not resolved through parents: each rig head reads (0, 2, 0) and the
    // camera (0, 1.38, 0), relative to their stands.
    struct Row {
        const char* id;
        const char* kind;
        float x, y, z;
    } rows[] = {
        {"floor", "floor", 0, 0, 0},
        {"wall-n", "wall", 0, 0, 0},
        {"wall-e", "wall", 0, 0, 0},
        {"wall-w", "wall", 0, 0, 0},
        {"sofa", "prop", -0.4f, 0, -1.6f},
        {"table", "prop", -0.4f, 0, -0.5f},
        {"shelf", "prop", 2.6f, 0, -1.2f},
        {"actor-1", "actor", -0.9f, 0, -0.9f},
        {"actor-2", "actor", 0.3f, 0, -1.0f},
        {"cam-tripod", "stand", 0.2f, 0, 1.9f},
        {"cam-a", "camera", 0, 1.38f, 0},
        {"rig-0", "stand", -2.4f, 0, 1.6f},
        {"rig-0-head", "light", 0, 2, 0},
        {"rig-1", "stand", 2.2f, 0, 1.4f},
        {"rig-1-head", "light", 0, 2, 0},
        {"rig-2", "stand", -2.5f, 0, -0.3f},
        {"rig-2-head", "light", 0, 2, 0},
        {"rig-3", "stand", 2.4f, 0, 0.2f},
        {"rig-3-head", "light", 0, 2, 0},
        {"rig-4", "stand", -1.2f, 0, 2.1f},
        {"rig-4-head", "light", 0, 2, 0},
        {"rig-5", "stand", 1.4f, 0, 2.1f},
        {"rig-5-head", "light", 0, 2, 0},
        {"rig-6", "stand", -2.6f, 0, -2.0f},
        {"rig-6-head", "light", 0, 2, 0},
        {"rig-7", "stand", 2.6f, 0, -2.1f},
        {"rig-7-head", "light", 0, 2, 0},
        {"practical-0", "prop", 2.55f, 1.95f, -1.2f},
        {"practical-1", "prop", -2.7f, 0.9f, 1.9f},
        {"frame-1", "grip", -1.7f, 0, 1.0f},
        {"flag-1", "grip", 1.6f, 0, 0.9f},
        {"cstand-1", "stand", 0.9f, 0, 2.1f},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& o = s.objects[i];
        EXPECT_EQ(o.id, rows[i].id);
        EXPECT_EQ(o.kind, rows[i].kind) << o.id;
        EXPECT_FLOAT_EQ(o.transform.x, rows[i].x) << o.id;
        EXPECT_FLOAT_EQ(o.transform.y, rows[i].y) << o.id;
        EXPECT_FLOAT_EQ(o.transform.z, rows[i].z) << o.id;
        EXPECT_FALSE(o.transform.q) << o.id;
    }
    EXPECT_EQ(s.objects[7].assetUrl, s.objects[8].assetUrl); // both actors wear one model
    EXPECT_EQ(*s.objects[7].assetUrl, "file:///models/women1.usdz");
    EXPECT_EQ(s.objects[10].parentId, std::optional<std::string>("cam-tripod"));
    EXPECT_FLOAT_EQ(s.objects[10].camera->aspect.value(), 1.7777778f);
    EXPECT_EQ(*s.env.hdriUrl, "file:///textures/lebombo_1k.exr");
    // The configured "/textures" has no closing slash; the scene adds it.
    EXPECT_EQ(*s.env.textureBase, "file:///textures/");
    EXPECT_EQ(*s.env.post, "bloom");
    EXPECT_EQ(*s.env.maxShadowedLights, 4);
    EXPECT_FLOAT_EQ(*s.env.sun->elevationDeg, 28);
}

TEST(BenchSceneTest, RigsAimBetweenTheActors) {
    const NativeSnapshot s = benchSnapshot(kBench, false, "none", 8);
    // Holds pointers into s.objects, so s must outlive the map and stay unchanged. Look up only
    // ids the scene builds, as operator[] gives a null pointer for others.
    std::map<std::string, const NativeObject*> byId;
    for (const auto& o : s.objects) byId[o.id] = &o;
    // Within 0.1° of the values worked out by hand.
    EXPECT_NEAR(byId["rig-0"]->transform.yaw, -38.93, 0.1);
    EXPECT_NEAR(byId["rig-0-head"]->transform.pitch, -13.5, 0.1);
    // Here the target lies toward +z, with dx = 2.3 and dz = 1.0, so the yaw passes 90°. This
    // checks that atan2 gets both signs right, which rig-0 alone would not show.
    EXPECT_NEAR(byId["rig-6"]->transform.yaw, -113.5, 0.1);
    EXPECT_NEAR(byId["rig-6-head"]->transform.pitch, -17.7, 0.1);
    for (int i = 0; i < 8; ++i) {
        const NativeObject& head = *byId["rig-" + std::to_string(i) + "-head"];
        // Heads hang at 2.0 m and the target is at 1.2 m, so each must tilt down.
        EXPECT_LT(head.transform.pitch, 0);
        // The turn belongs to the stand; a yaw here would be added to it.
        EXPECT_EQ(head.transform.yaw, 0);
        EXPECT_EQ(head.parentId, "rig-" + std::to_string(i));
        ASSERT_TRUE(head.light);
        EXPECT_EQ(head.light->priority, 20.0f - static_cast<float>(i));
        EXPECT_EQ(head.light->offset, (NativeVec3{0, 0, -0.18f}));
    }
}

TEST(BenchSceneTest, ExtraRigsComeBeforeThePracticals) {
    const NativeSnapshot s = benchSnapshot(kBench, true, "none", 8);
    ASSERT_EQ(s.objects.size(), 48u);
    EXPECT_EQ(s.objects[26].id, "rig-7-head");
    // Objects 0 to 26 are the same as without the extra rigs; the 16 new ones take 27 to 42 and
    // push the lamps to 43.
    EXPECT_EQ(s.objects[27].id, "xrig-0");
    EXPECT_EQ(s.objects[42].id, "xrig-7-head");
    EXPECT_EQ(s.objects[43].id, "practical-0");
    // Each rig adds a stand and then a head, so the stand of xrig-i is at 27 + 2i.
    const NativeObject& x2 = s.objects[27 + 4]; // xrig-2 at a = π / 2
    EXPECT_EQ(x2.id, "xrig-2");
    // A tolerance is needed because the cosine of a single-precision quarter turn is tiny but not
    // exactly zero.
    EXPECT_NEAR(x2.transform.x, 0, 1e-5);
    EXPECT_NEAR(x2.transform.z, 1.4f, 1e-5);
    EXPECT_FALSE(x2.assetUrl);
    EXPECT_EQ(x2.parametric->kind, "stand");
    // The last extra rig has i = 7, so its priority is 5 - 7 = -2.
    EXPECT_EQ(s.objects[42].light->priority, -2);
    EXPECT_EQ(s.objects[42].light->lumens, 4000);
}

} // namespace
} // namespace tarn::previs

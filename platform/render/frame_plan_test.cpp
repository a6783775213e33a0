/*
 * Builds small entity trees, turns each into a plan with buildFramePlan and checks the result:
 * which list a draw lands in and in what order, its opacity, light units, image-based light and
 * world matrix. The frustum test stands apart and works on a bare projection matrix. Each test
 * makes its own root and camera, so none depends on another having run. The usual camera stands at
 * z = 5 looking at the origin, so a larger z below 5 means nearer.
 */
#include "render/frame_plan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/render_test_support.h"

namespace tarn::render::detail {
namespace {

using namespace rendertest;

TEST(FramePlan, CullsSortsAndInherits) {
    auto root = scene::Entity::make("root");
    auto cam = camera({0, 0, 5}, {0, 0, 0});
    auto behind = modelEntity("behind", boxMesh({1, 1, 1}), matte({1, 1, 1}));
    behind->setPosition({0, 0, 10}); // behind the camera
    root->addChild(behind);
    auto faded = scene::Entity::make("faded");
    faded->set(scene::OpacityComponent{0.5f});
    root->addChild(faded);
    auto inner = modelEntity("inner", boxMesh({1, 1, 1}), matte({1, 1, 1}));
    inner->set(scene::OpacityComponent{0.5f});
    faded->addChild(inner);
    // The alpha of 0.5 in the material is enough to make this draw transparent; its opacity stays
    // 1, since no opacity component lies on its path.
    auto nearGlass = modelEntity("near", boxMesh({1, 1, 1}), unlit({1, 1, 1, 0.5f}));
    nearGlass->setPosition({0, 0, 2});
    root->addChild(nearGlass);
    auto off = modelEntity("off", boxMesh({1, 1, 1}), matte({1, 1, 1}));
    off->setEnabled(false);
    root->addChild(off);

    const FramePlan plan = buildFramePlan(*root, *cam, 16.0f / 9.0f);
    // One opaque draw out of four models: the disabled one leaves no draw at all, and the faded
    // one has moved to the transparent list although its material is opaque.
    ASSERT_EQ(plan.opaque.size(), 1u);
    EXPECT_FALSE(plan.opaque[0].visible);
    EXPECT_TRUE(plan.opaque[0].castsShadow); // culled for the camera, still a shadow caster
    ASSERT_EQ(plan.transparent.size(), 2u);
    EXPECT_FLOAT_EQ(plan.transparent[0].opacity, 0.25f); // farther first; opacities multiply
    EXPECT_FLOAT_EQ(plan.transparent[1].opacity, 1.0f);
    EXPECT_TRUE(plan.transparent[1].transparent);
}

TEST(FramePlan, OpaqueDrawsNearToFarAroundThoseOutsideTheDepthRules) {
    auto root = scene::Entity::make("root");
    auto cam = camera({0, 0, 5}, {0, 0, 0});
    // Tree order: far, near, overlay (no depth write), farther, nearer.
    const float depths[] = {-4, 2, 0, -8, 3};
    for (int i = 0; i < 5; ++i) {
        auto m = unlit({1, 1, 1, 1});
        // A draw that writes no depth depends on what was drawn before it, so it must keep its
        // place and splits the list into runs sorted on their own.
        if (i == 2) m.writesDepth = false;
        auto e = modelEntity("d" + std::to_string(i), quadMesh(1, 1), m);
        e->setPosition({0, 0, depths[i]});
        root->addChild(e);
    }
    const FramePlan plan = buildFramePlan(*root, *cam, 1.0f);
    ASSERT_EQ(plan.opaque.size(), 5u);
    // From the camera at z = 5 the first run has distances 9 and 3 and swaps to 2, -4. The overlay
    // stays third. The last run has 13 and 2 and swaps to 3, -8. One sort over the whole list
    // would put 3 first.
    const float expected[] = {2, -4, 0, 3, -8};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(plan.opaque[static_cast<std::size_t>(i)].world[3].z, expected[i]) << i;
}

TEST(FramePlan, SortGroupsKeepTheirOrder) {
    auto root = scene::Entity::make("root");
    auto cam = camera({0, 0, 5}, {0, 0, 0});
    for (int i = 0; i < 3; ++i) {
        auto e = modelEntity("g" + std::to_string(i), quadMesh(1, 1), unlit({1, 1, 1, 0.5f}));
        e->setPosition({0, 0, static_cast<float>(i)}); // nearer as i grows
        // Orders 2, 1, 0 for z = 0, 1, 2: the reverse of back to front, so a sort by distance
        // alone would fail the checks below.
        e->set(scene::ModelSortGroupComponent{7, 2 - i});
        root->addChild(e);
    }
    const FramePlan plan = buildFramePlan(*root, *cam, 1.0f);
    ASSERT_EQ(plan.transparent.size(), 3u);
    EXPECT_EQ(plan.transparent[0].sortOrder, 0);
    EXPECT_EQ(plan.transparent[2].sortOrder, 2);
    EXPECT_EQ(plan.transparent[0].world[3].z, 2.0f); // the nearest, by order not distance
}

TEST(FramePlan, LightsInRadiometricUnits) {
    auto root = scene::Entity::make("root");
    auto cam = camera({0, 0, 5}, {0, 0, 0});
    auto sun = scene::Entity::make("sun");
    sun->set(scene::DirectionalLightComponent{});
    // Placed above the origin looking down. The up vector lies along z because y would be parallel
    // to the view.
    sun->look({0, 0, 0}, {0, 1, 0}, {0, 0, -1});
    root->addChild(sun);
    auto lamp = scene::Entity::make("lamp");
    lamp->set(scene::PointLightComponent{});
    root->addChild(lamp);
    auto spot = scene::Entity::make("spot");
    scene::SpotLightComponent s;
    s.innerAngleInDegrees = 80; // wider than the outer angle: clamped to it
    s.outerAngleInDegrees = 60;
    spot->set(s);
    root->addChild(spot);
    const FramePlan plan = buildFramePlan(*root, *cam, 1.0f);
    ASSERT_EQ(plan.lights.size(), 3u);
    // 2145.7078 / 683 is about 3.1416, so a white diffuse surface, which reflects 1/π of it, comes
    // out at 1.0.
    EXPECT_NEAR(plan.lights[0].radiance.x * 3.14159265f, 3.14159265f * 2145.7078f / 683.0f, 1e-3f);
    EXPECT_NEAR(plan.lights[0].direction.y, -1.0f, 1e-6f);
    // Lumens spread over the whole sphere: 26963.76 / 4π is about 2145.7 candela, and dividing by
    // 683 gives about 3.1416 again.
    EXPECT_NEAR(plan.lights[1].radiance.x, 26963.76f / (4 * 3.14159265f) / 683.0f, 1e-3f);
    // The component holds the full cone angle, so 60 degrees becomes a half angle of 30 before the
    // cosine.
    EXPECT_NEAR(plan.lights[2].cosOuter, std::cos(glm::radians(30.0f)), 1e-6f);
    EXPECT_EQ(plan.lights[2].cosInner, plan.lights[2].cosOuter);
}

TEST(FramePlan, ImageBasedLightReachesOnlyItsReceivers) {
    auto root = scene::Entity::make("root");
    auto cam = camera({0, 0, 5}, {0, 0, 0});
    auto env = scene::Entity::make("env");
    env->set(scene::ImageBasedLightComponent{skyEnvironment(8, 4), 1.0f});
    root->addChild(env);
    auto group = scene::Entity::make("group");
    // The receiver sits on the parent, so "a" has to inherit it, while "b" outside the group must
    // keep the index -1.
    group->set(scene::ImageBasedLightReceiverComponent{env});
    root->addChild(group);
    group->addChild(modelEntity("a", boxMesh({1, 1, 1}), matte({1, 1, 1})));
    root->addChild(modelEntity("b", boxMesh({1, 1, 1}), matte({1, 1, 1})));
    const FramePlan plan = buildFramePlan(*root, *cam, 1.0f);
    ASSERT_EQ(plan.ibls.size(), 1u);
    // The component's 1.0 comes out as a factor of 2, which fits an exponent of two: 2^1 = 2.
    EXPECT_FLOAT_EQ(plan.ibls[0].intensity, 2.0f);
    ASSERT_EQ(plan.opaque.size(), 2u);
    EXPECT_EQ(plan.opaque[0].ibl, 0);
    EXPECT_EQ(plan.opaque[1].ibl, -1);
}

TEST(FramePlan, FrustumTest) {
    const glm::mat4 vp = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 10.0f);
    const Frustum f = Frustum::of(vp);
    scene::BoundingBox in, out, far;
    in.add({-0.1f, -0.1f, -2});
    in.add({0.1f, 0.1f, -1});
    // At a depth of 1.1 the view reaches 1.1 · tan 30°, about 0.64, to each side, so a box
    // starting at x = 5 is well outside.
    out.add({5, 0, -1.1f});
    out.add({6, 1, -1});
    far.add({0, 0, -20});
    far.add({1, 1, -11});
    EXPECT_TRUE(f.intersects(in));
    EXPECT_FALSE(f.intersects(out));
    EXPECT_FALSE(f.intersects(far));
    // A box to which no point was added must count as outside, not as a box at the origin.
    EXPECT_FALSE(f.intersects(scene::BoundingBox{}));
}

TEST(FramePlan, BillboardFacesTheCameraFromAnySide) {
    for (const glm::vec3 eye : {glm::vec3(0, 0, 5), glm::vec3(0, 5, 0), glm::vec3(0, -5, 0), glm::vec3(3, 4, 0)}) {
        SCOPED_TRACE(eye.y);
        auto root = scene::Entity::make("root");
        auto sign = modelEntity("sign", quadMesh(1, 1), unlit({1, 1, 1, 1}));
        sign->set(scene::BillboardComponent{});
        root->addChild(sign);
        // Straight above or below: the camera's own up is along z.
        auto cam = camera(eye, {0, 0, 0});
        // With y as up, a view along y has no sideways axis. The exact comparison holds because
        // the eye positions are literals; (3, 4, 0) keeps the ordinary camera.
        if (std::abs(eye.y) == 5) cam->look({0, 0, 0}, eye, {0, 0, -1});
        const FramePlan plan = buildFramePlan(*root, *cam, 1.0f);
        ASSERT_EQ(plan.opaque.size(), 1u);
        const glm::mat4& world = plan.opaque[0].world;
        // A cross product of parallel vectors normalised to NaN would show here, before the checks
        // on direction and length.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) ASSERT_TRUE(std::isfinite(world[c][r]));
        EXPECT_TRUE(plan.opaque[0].visible);
        // Its front (+z) towards the camera, its size kept.
        const glm::vec3 front = glm::vec3(world[2]);
        EXPECT_NEAR(glm::length(front), 1.0f, 1e-4f);
        EXPECT_GT(glm::dot(glm::normalize(front), glm::normalize(eye)), 0.999f);
    }
}

} // namespace
} // namespace tarn::render::detail

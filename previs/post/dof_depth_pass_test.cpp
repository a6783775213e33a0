/*
 * Checks the depth copy against a small live tree, and the material slot with a fake loader and
 * sleeper. The tree tests install a copy, change the live side and look at what sync returns and
 * what reached the copy. The slot test works on the process-wide instance, so it resets it before
 * each stage to keep one stage's result out of the next.
 */
#include "post/dof_depth_pass.h"

#include <gtest/gtest.h>

#include "scene/components.h"
#include "scene/mesh_resource.h"

namespace tarn {
namespace {

using scene::Entity;

scene::Material lit() { return scene::Material{scene::PhysicallyBasedMaterial{}}; }
scene::Material depthMaterial() { return scene::Material{scene::DepthMaterial{}}; }

// root
//  ├─ lamp (point light, collision, model with three materials)
//  ├─ ghost (opacity 0.03) ── ghostChild
//  └─ glass (opacity 0.5, model without materials)
scene::EntityRef liveScene() {
    // The tests address these children by index, so the order of the addChild calls matters: lamp
    // 0, ghost 1, glass 2. The opacities 0.03 and 0.5 lie on either side of the 0.05 limit for
    // hiding.
    auto root = Entity::make("root");
    auto lamp = Entity::make("lamp");
    lamp->set(scene::PointLightComponent{});
    lamp->set(scene::CollisionComponent{});
    lamp->set(scene::ModelComponent{nullptr, {lit(), lit(), lit()}});
    lamp->setPosition({1, 2, 3});
    auto ghost = Entity::make("ghost");
    ghost->set(scene::OpacityComponent{0.03f});
    ghost->addChild(Entity::make("ghostChild"));
    auto glass = Entity::make("glass");
    glass->set(scene::OpacityComponent{0.5f});
    glass->set(scene::ModelComponent{nullptr, {}});
    root->addChild(lamp);
    root->addChild(ghost);
    root->addChild(glass);
    return root;
}

bool isDepth(const scene::Material& m) { return std::holds_alternative<scene::DepthMaterial>(m); }

TEST(DofDepthPass, ComposeMatrixIsTranslationRotationScale) {
    // The scale differs per axis and the rotation axis is skewed, because with a uniform scale,
    // rotation and scale could be swapped without changing the result.
    const glm::vec3 t{1, -2, 3}, s{2, 3, 0.5f};
    const glm::quat r = glm::angleAxis(0.7f, glm::normalize(glm::vec3{1, 2, 3}));
    scene::Transform tr;
    tr.translation = t;
    tr.rotation = r;
    tr.scale = s;
    const glm::mat4 a = composeMatrix(t, r, s), b = tr.matrix();
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[c][k], b[c][k], 1e-6) << c << k;
    // Exact equality holds here since the translation is copied into the last column without
    // arithmetic.
    EXPECT_EQ(a[3], glm::vec4(1, -2, 3, 1));
}

TEST(DofDepthPass, BuildStripsLightsAndHidesTheNearlyTransparent) {
    DofDepthPass pass;
    ASSERT_TRUE(pass.camera->get<scene::PerspectiveCameraComponent>());
    EXPECT_FLOAT_EQ(pass.camera->get<scene::PerspectiveCameraComponent>()->far, 300);
    auto live = liveScene();
    pass.install(*live, depthMaterial());
    ASSERT_TRUE(pass.tree);
    EXPECT_EQ(pass.tree->name(), "dof-depth-tree");
    EXPECT_EQ(pass.tree->parent(), pass.world.get());
    const auto& lamp = *pass.tree->children()[0];
    EXPECT_FALSE(lamp.has<scene::PointLightComponent>());
    EXPECT_FALSE(lamp.has<scene::CollisionComponent>());
    ASSERT_EQ(lamp.get<scene::ModelComponent>()->materials.size(), 3u);
    for (const auto& m : lamp.get<scene::ModelComponent>()->materials) EXPECT_TRUE(isDepth(m));
    const auto& ghost = *pass.tree->children()[1];
    EXPECT_FALSE(ghost.isEnabled());
    EXPECT_EQ(ghost.children().size(), 1u) << "its subtree stays as cloned";
    const auto& glass = *pass.tree->children()[2];
    EXPECT_TRUE(glass.isEnabled());
    EXPECT_FALSE(glass.has<scene::OpacityComponent>()) << "drawn opaque in the copy";
    // The live model has no materials, yet the copy gets one, the minimum buildTree assigns.
    EXPECT_EQ(glass.get<scene::ModelComponent>()->materials.size(), 1u);
    EXPECT_TRUE(live->children()[0]->has<scene::PointLightComponent>()) << "the live tree is untouched";

    // Installing again replaces the old tree.
    const auto old = pass.tree;
    pass.install(*live, depthMaterial());
    EXPECT_EQ(old->parent(), nullptr);
    EXPECT_EQ(pass.world->children().size(), 1u);
}

TEST(DofDepthPass, SyncUpdatesInPlaceOrAsksForARebuild) {
    DofDepthPass pass;
    EXPECT_FALSE(pass.sync(*liveScene())) << "no tree yet";

    // Without the visible-opacity node the trees can stay in step.
    auto live = liveScene();
    // The copy of glass loses its opacity component, so 0.5 against none would make every sync
    // here return false. Removing the last child leaves the other two indices unchanged.
    live->children()[2]->removeFromParent();
    pass.install(*live, depthMaterial());
    EXPECT_TRUE(pass.sync(*live)) << "three materials against three, a hidden node left hidden";

    live->children()[0]->setPosition({4, 5, 6});
    scene::MeshPart part;
    part.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    part.indices = {0, 1, 2};
    auto made = scene::MeshResource::generate("tri", {part});
    ASSERT_TRUE(made);
    const scene::MeshResourceRef mesh = *made;
    // Both models start with a null mesh, so a real one is needed to see sync carry the change
    // over.
    live->children()[0]->get<scene::ModelComponent>()->mesh = mesh;
    live->children()[0]->setEnabled(false);
    ASSERT_TRUE(pass.sync(*live));
    const auto& lampCopy = *pass.tree->children()[0];
    EXPECT_EQ(lampCopy.position(), glm::vec3(4, 5, 6));
    EXPECT_EQ(lampCopy.get<scene::ModelComponent>()->mesh, mesh);
    EXPECT_FALSE(lampCopy.isEnabled());

    live->children()[0]->set(scene::OpacityComponent{0.02f}); // fades out: hidden, no rebuild
    EXPECT_TRUE(pass.sync(*live));
    live->children()[0]->set(scene::OpacityComponent{0.5f}); // visible opacity: rebuild
    EXPECT_FALSE(pass.sync(*live));
    live->children()[0]->remove<scene::OpacityComponent>();
    // A fresh copy matches the live tree again, so the next false can come from the added child
    // alone.
    pass.install(*live, depthMaterial());

    // Ghost is hidden with the same opacity on both sides, so syncNode goes past the opacity check
    // and compares child counts, 2 against 1, even under a disabled node.
    live->children()[1]->addChild(Entity::make("new"));
    EXPECT_FALSE(pass.sync(*live)) << "an added child";
    pass.install(*live, depthMaterial());
    live->children()[0]->remove<scene::ModelComponent>();
    EXPECT_FALSE(pass.sync(*live)) << "a model on one side only";
}

TEST(DofDepthPass, MaterialLoadsOnceAndWaitsInTenthsOfASecond) {
    auto& slot = DepthMaterialSlot::shared();
    slot.resetForTests();
    int loads = 0;
    std::vector<double> sleeps;
    DepthMaterialSlot::Done pending;
    // This loader keeps the callback instead of calling it, which leaves the load pending until
    // the test delivers it. The lambdas refer to locals while the slot outlives the test; the
    // later resets let go of them.
    slot.setLoaderForTests(
        [&](DepthMaterialSlot::Done done) {
            ++loads;
            pending = std::move(done);
        },
        [&](double s) { sleeps.push_back(s); });
    EXPECT_FALSE(slot.ensure());
    // 0.05 s is half a step, cut to 0 and raised to 1. The second startLoad finds loading_ set and
    // does not call the loader again.
    EXPECT_FALSE(slot.waitUntilReady(0.05));
    EXPECT_EQ(sleeps, (std::vector<double>{0.1})) << "a 0.05 s wait sleeps once";
    EXPECT_EQ(loads, 1) << "callers share one load";
    pending(depthMaterial());
    sleeps.clear();
    ASSERT_TRUE(slot.waitUntilReady(8));
    EXPECT_TRUE(sleeps.empty()) << "loaded: answers at once";

    slot.resetForTests();
    // Here done runs inside startLoad, so the failure is recorded before ensure returns and the
    // wait below ends without a sleep.
    slot.setLoaderForTests([](DepthMaterialSlot::Done done) { done(std::nullopt); },
                           [&](double s) { sleeps.push_back(s); });
    EXPECT_FALSE(slot.ensure());
    EXPECT_TRUE(slot.failed());
    EXPECT_FALSE(slot.waitUntilReady(1)) << "a failed load is final";
    EXPECT_TRUE(sleeps.empty());

    slot.resetForTests();
    // The reset cleared the fake loader, so startLoad takes the built-in branch and fills the slot
    // before ensure returns.
    EXPECT_TRUE(slot.ensure()) << "the scene layer's material is there at once";
}

} // namespace
} // namespace tarn

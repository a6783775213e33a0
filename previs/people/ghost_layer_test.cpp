/*
 * Checks the ghost layer first on its own, then picking through a whole Stage. The GhostLayer
 * tests call the static builders and update directly on bare entities. The GhostPick fixture loads
 * a wall, a camera object and four ghosts, and its taps go through the people object, which also
 * reports picks to a callback. A last test covers a stage in the preview role.
 */
#include "people/ghost_layer.h"

#include <cmath>

#include <gtest/gtest.h>

#include "people/people_test_support.h"
#include "people/view_projection.h"
#include "scene/components.h"

namespace tarn::previs {
namespace {

using namespace peopletest;

TEST(GhostLayer, FarRectangleFromLens) {
    // 60° gives 0.7 · 0.57735 = 0.40415 for the half height, times 1.5 = 0.60622 for the half
    // width. The other rows pin the limits: 0.5° is raised to 1°, 179° and NaN become 170° with a
    // half angle of 85°, and aspects 0, −3 and NaN become 0.2.
    struct Case {
        float fov, aspect, halfW, halfH;
    } cases[] = {
        {60, 1.5f, 0.60622f, 0.40415f},
        {0.5f, 1, 0.7f * std::tan(0.5f * 3.1415925f / 180), 0.7f * std::tan(0.5f * 3.1415925f / 180)},
        {179, 1, 0.7f * std::tan(85 * 3.1415925f / 180), 0.7f * std::tan(85 * 3.1415925f / 180)},
        {NAN, 1, 0.7f * std::tan(85 * 3.1415925f / 180), 0.7f * std::tan(85 * 3.1415925f / 180)},
        {60, 0, 0.2f * 0.40415f, 0.40415f},
        {60, -3, 0.2f * 0.40415f, 0.40415f},
        {60, NAN, 0.2f * 0.40415f, 0.40415f},
    };
    for (const auto& c : cases) {
        const glm::vec2 half = GhostLayer::farHalfSize(c.fov, c.aspect);
        EXPECT_NEAR(half.x, c.halfW, 1e-4) << c.fov << " " << c.aspect;
        EXPECT_NEAR(half.y, c.halfH, 1e-4) << c.fov << " " << c.aspect;
    }
}

TEST(GhostLayer, GhostEntityCarriesBodyFrustumAndTwoTriggerBoxes) {
    auto g = GhostLayer::makeGhost(ghost("shot-1", {1, 2, 3}, 60, 1.5f));
    EXPECT_EQ(g->name(), "ghost:shot-1");
    EXPECT_EQ(g->position(), glm::vec3(1, 2, 3));
    ASSERT_TRUE(g->get<PrevisGhostComponent>());
    EXPECT_EQ(g->get<PrevisGhostComponent>()->shotId, "shot-1");
    ASSERT_EQ(g->children().size(), 2u);
    EXPECT_EQ(g->children()[0]->name(), "ghost-body");
    EXPECT_EQ(g->children()[1]->name(), "ghost-frustum");
    for (const auto& c : g->children()) {
        ASSERT_TRUE(c->get<scene::DynamicLightShadowComponent>());
        EXPECT_FALSE(c->get<scene::DynamicLightShadowComponent>()->castsShadow);
    }
    const auto* body = std::get_if<scene::UnlitMaterial>(&g->children()[0]->get<scene::ModelComponent>()->materials[0]);
    ASSERT_TRUE(body);
    EXPECT_FLOAT_EQ(body->blending.opacity, 0.35f);
    EXPECT_EQ(body->faceCulling, scene::FaceCulling::none);
    const auto* col = g->get<scene::CollisionComponent>();
    ASSERT_TRUE(col);
    EXPECT_EQ(col->mode, scene::CollisionComponent::Mode::trigger);
    ASSERT_EQ(col->shapes.size(), 2u);
    EXPECT_EQ(col->shapes[0].boxSize, glm::vec3(0.22f, 0.22f, 0.34f));
    // Box sizes are full extents, twice the half sizes of the lens: 2 · 0.60622 and 2 · 0.40415.
    EXPECT_NEAR(col->shapes[1].boxSize.x, 1.2124f, 1e-3);
    EXPECT_NEAR(col->shapes[1].boxSize.y, 0.8083f, 1e-3);
    EXPECT_FLOAT_EQ(col->shapes[1].boxSize.z, 0.1f);
    EXPECT_FLOAT_EQ(col->shapes[1].offset.translation.z, -0.7f);
    // The frustum part has no shot id of its own, so this answer comes from its parent.
    EXPECT_EQ(GhostLayer::ghostId(*g->children()[1]), "shot-1");
    EXPECT_FALSE(GhostLayer::ghostId(*scene::Entity::make("x")));
}

TEST(GhostLayer, KeepsMovesRebuildsAndRemoves) {
    auto root = scene::Entity::make("ghosts");
    GhostLayer layer(root);
    layer.update({ghost("a", {0, 1, 0}), ghost("b", {2, 1, 0})});
    // Copies of the references keep the old entities alive, so that a replaced one can still be
    // asked for its parent and compared with its successor.
    const auto a = layer.entities().at("a"), b = layer.entities().at("b");
    // Only b gets another lens; a repeats the helper's default and just changes place.
    layer.update({ghost("a", {5, 1, 0}), ghost("b", {2, 1, 0}, 60)});
    EXPECT_EQ(layer.entities().at("a"), a); // moved in place
    EXPECT_EQ(a->position(), glm::vec3(5, 1, 0));
    EXPECT_NE(layer.entities().at("b"), b); // new lens, new entity
    EXPECT_EQ(b->parent(), nullptr);
    auto nanLens = ghost("a", {5, 1, 0}, NAN);
    layer.update({nanLens});
    const auto n = layer.entities().at("a");
    layer.update({nanLens}); // not a number never counts as the same
    EXPECT_NE(layer.entities().at("a"), n);
    // A repeated id leaves one entity, and the tree holds exactly the layer's entities.
    layer.update({ghost("c", {0, 0, 0}), ghost("c", {1, 0, 0}, 70)});
    EXPECT_EQ(layer.entities().size(), 1u);
    // The second "c" has a different lens and replaces the first within one update. Had the first
    // not been detached, root would now have two children.
    EXPECT_EQ(root->children().size(), 1u);
    EXPECT_EQ(root->children()[0], layer.entities().at("c"));
    EXPECT_EQ(layer.entities().at("c")->position(), glm::vec3(1, 0, 0));
    layer.update({});
    EXPECT_TRUE(root->children().empty());
    EXPECT_TRUE(layer.ghosts().empty());
}

class GhostPick : public ::testing::Test {
protected:
    GhostPick() {
        NativeSnapshot snap;
        // A wall across x = 0…4 at z = 0, and a camera body at (10, 1, 0) with a ghost inside it.
        snap.objects = {wall("wall", 0, 0, 4, 0, 3)};
        // Picking does not look at the kind; the tap gets through because a ghost stands inside
        // this object's bounds.
        NativeObject cam = prop("cam", {10, 1, 0});
        cam.kind = "camera";
        snap.objects.push_back(cam);
        s.store.load(snap);
        s.people.setGhosts({ghost("behind-wall", {2, 1, -3}), ghost("in-camera", {10, 1.05f, 0}),
                            ghost("near", {20, 1, 4}), ghost("far", {20, 1, -2})});
    }
    // Aims the view at the target and taps where the target lands, so the ray runs from the eye
    // through the target. The target must project into the view, since the result is dereferenced
    // unchecked.
    std::optional<std::string> tapAt(glm::vec3 eye, glm::vec3 target) {
        s.look(eye, target);
        return s.people.ghostPick(*projectToView(s.store, target));
    }
    Stage s;
};

TEST_F(GhostPick, WallsHideGhostsButTheCameraAGhostStandsInLetsTheTapThrough) {
    std::vector<std::string> reported;
    s.people.onGhostPick = [&](const std::string& id) { reported.push_back(id); };
    // The ray meets the wall at z = 0 before the ghost at z = −3, and no ghost stands inside the
    // wall's bounds.
    EXPECT_EQ(tapAt({2, 1, 5}, {2, 1, -3}), std::nullopt);
    EXPECT_EQ(tapAt({10, 1.05f, 6}, {10, 1.05f, 0}), "in-camera");
    // Two ghosts on one ray: the nearest hit wins.
    EXPECT_EQ(tapAt({20, 1, 9}, {20, 1, -2}), "near");
    // The blocked tap reported nothing; the callback hears of successful picks only.
    EXPECT_EQ(reported, (std::vector<std::string>{"in-camera", "near"}));

    // Switches off an ancestor and not the ghosts' own entity, which shows that the whole chain
    // counts. It is enabled again below so that the view mode alone refuses the last tap.
    s.store.editorRoot->setEnabled(false);
    EXPECT_EQ(tapAt({10, 1.05f, 6}, {10, 1.05f, 0}), std::nullopt);
    s.store.editorRoot->setEnabled(true);
    s.store.setViewMode("camera");
    EXPECT_EQ(tapAt({10, 1.05f, 6}, {10, 1.05f, 0}), std::nullopt);
}

TEST_F(GhostPick, OtherRolesIgnoreGhosts) {
    Stage preview;
    // The role is set before the ghosts arrive. The list is then dropped, not just hidden: both
    // the stored records and the tree stay empty.
    preview.store.sceneRole = SceneRole::preview;
    preview.people.setGhosts({ghost("a", {0, 0, 0})});
    EXPECT_TRUE(preview.people.ghostLayer().ghosts().empty());
    EXPECT_TRUE(preview.people.ghostLayer().root()->children().empty());
}

} // namespace
} // namespace tarn::previs

/*
 * Checks on a small hand-built model that a binding finds its pivots, poses them from rest, gives
 * them colliders and turns shadows off. Each test that binds a rig builds its own Model, so poses
 * and components cannot leak from one to the next. The orientation and bounds helpers are free
 * functions, tested with turns and boxes whose results can be worked out by hand.
 */
#include "store/node_rig.h"

#include <gtest/gtest.h>

#include "core/logger.h"
#include "scene/components.h"
#include "store/store_test_support.h"

namespace tarn::previs {
namespace {

using storetest::makeBox;

glm::quat qX(float deg) { return glm::angleAxis(glm::radians(deg), glm::vec3(1, 0, 0)); }
glm::quat qY(float deg) { return glm::angleAxis(glm::radians(deg), glm::vec3(0, 1, 0)); }

// q and -q are the same turn, so the absolute dot product is held against 1 instead of comparing
// components.
void expectQuat(const glm::quat& a, const glm::quat& b) {
    EXPECT_NEAR(std::fabs(glm::dot(a, b)), 1.0f, 1e-5f) << a.x << " " << a.y << " " << a.z << " " << a.w;
}

// root ─ Base ─ Arm(depth 2) ─ Joint ─ Arm(depth 4)
//                ─ LampPivot ─ Lamp (mesh)
struct Model {
    scene::EntityRef root = scene::Entity::make("root");
    scene::EntityRef base = scene::Entity::make("Base");
    scene::EntityRef arm = scene::Entity::make("Arm");
    scene::EntityRef joint = scene::Entity::make("Joint");
    scene::EntityRef deepArm = scene::Entity::make("Arm");
    scene::EntityRef lampPivot = scene::Entity::make("LampPivot");
    scene::EntityRef lamp = makeBox("Lamp", {1, 1, 1});
    Model() {
        root->addChild(base);
        base->addChild(arm);
        arm->addChild(joint);
        joint->addChild(deepArm);
        base->addChild(lampPivot);
        lampPivot->addChild(lamp);
        arm->setPosition({0, 1, 0});
        arm->setScale({2, 2, 2});
    }
};

TEST(NodeRig, BindsTheShallowestNameAndNoMeshes) {
    Model m;
    NodeRig::Binding rig(m.root);
    ASSERT_TRUE(rig.pivots().count("Arm"));
    EXPECT_EQ(rig.pivots().at("Arm").entity, m.arm);
    EXPECT_TRUE(rig.pivots().count("LampPivot"));
    EXPECT_FALSE(rig.pivots().count("Lamp"));
}

TEST(NodeRig, PosesReplaceOnlyWhatTheyGiveAndDroppedNodesReturnToRest) {
    Model m;
    NodeRig::Binding rig(m.root);
    const scene::Transform rest = m.arm->transform();

    // The four numbers are x, y, z, w: 0.7071068 is both sin 45° and cos 45°, the half angle of a
    // 90° turn about y.
    NativeNodePose onlyQ{"Arm", std::nullopt, Vec4f{0, 0.7071068f, 0, 0.7071068f}, std::nullopt, std::nullopt};
    EXPECT_TRUE(rig.apply({onlyQ}));
    EXPECT_EQ(m.arm->position(), rest.translation);
    EXPECT_EQ(m.arm->scale(), rest.scale);
    expectQuat(m.arm->orientation(), qY(90));

    // Listing the node without any value still counts as a change here, since the turn from the
    // step before has to be undone.
    NativeNodePose none{"Arm", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_TRUE(rig.apply({none}));
    EXPECT_EQ(m.arm->transform(), rest);

    NativeNodePose hide{"Arm", std::nullopt, std::nullopt, std::nullopt, true};
    EXPECT_TRUE(rig.apply({hide}));
    EXPECT_FALSE(m.arm->isEnabled());
    // The same state again changes nothing, hence false; the empty list after it shows the arm and
    // so reports a change.
    EXPECT_FALSE(rig.apply({hide}));
    EXPECT_TRUE(rig.apply({}));
    EXPECT_TRUE(m.arm->isEnabled());
    EXPECT_TRUE(rig.posed().empty());
}

TEST(NodeRig, MissingNodeLoggedOnce) {
    Model m;
    NodeRig::Binding rig(m.root);
    ScopedLogCapture logs;
    NativeNodePose ghost{"Boom", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_FALSE(rig.apply({ghost}));
    EXPECT_FALSE(rig.apply({ghost}));
    EXPECT_EQ(logs.count("Model nemá uzel Boom, póza se přeskočí"), 1u);
}

TEST(NodeRig, ConstrainedOrientation) {
    const glm::quat rest = glm::normalize(glm::quat(0.9f, 0.1f, 0.3f, -0.2f));
    struct Case {
        glm::quat q;
        glm::quat want;
    } cases[] = {
        {glm::quat(1, 0, 0, 0), rest},
        {qY(73), rest},
        {qX(30), qX(-30) * rest},
    };
    // A turn about y leaves the rest as it is, while a 30° tilt about x has no y part and is
    // undone whole by -30°.
    for (const auto& c : cases) expectQuat(NodeRig::constrainedOrientation(c.q, rest), c.want);
    // q ⊗ result keeps only q's turn about y.
    const glm::quat q = qY(40) * qX(25);
    expectQuat(q * NodeRig::constrainedOrientation(q, rest), qY(40) * rest);
}

TEST(NodeRig, CollidersAndTheirBounds) {
    Model m;
    NodeRig::Binding rig(m.root);
    EXPECT_FALSE(rig.applyColliders({{"Nope", {0, 0, 0}, {1, 1, 1}}}));
    EXPECT_TRUE(rig.applyColliders({{"Arm", {0, 0, 0}, {1, 1, 1}}, {"Arm", {0, 1, 0}, {1, 1, 1}}}));
    ASSERT_TRUE(m.arm->has<scene::CollisionComponent>());
    EXPECT_EQ(m.arm->get<scene::CollisionComponent>()->shapes.size(), 2u);
    rig.removeColliders();
    EXPECT_FALSE(m.arm->has<scene::CollisionComponent>());

    auto pivot = scene::Entity::make("p");
    pivot->setPosition({1, 0, 0});
    pivot->set(RigColliderComponent{{{"p", {0, 1, 0}, {2, 2, 2}}}});
    // The box centre lands at (1, 1, 0) and half of size 2 is 1, so the bounds run from (0, 0, -1)
    // to (2, 2, 1).
    auto b = NodeRig::colliderBounds(*pivot);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->min, glm::vec3(0, 0, -1));
    EXPECT_EQ(b->max, glm::vec3(2, 2, 1));
    EXPECT_FALSE(NodeRig::colliderBounds(*m.root));
}

TEST(NodeRig, MeshBoundsSkipDisabledAndShadowsFollowNames) {
    Model m;
    m.lampPivot->setPosition({3, 0, 0});
    auto b = NodeRig::meshBounds(*m.root, *m.root);
    EXPECT_EQ(b.min, glm::vec3(2.5f, -0.5f, -0.5f));
    m.lampPivot->setEnabled(false);
    // The lamp itself stays enabled; hiding its parent is enough to leave no mesh to measure.
    EXPECT_TRUE(NodeRig::meshBounds(*m.root, *m.root).empty);

    NodeRig::Binding rig(m.root);
    // The name is a pivot's, yet the component is expected on the mesh below it; the unknown name
    // is passed over.
    rig.disableShadows({"LampPivot", "Nope"});
    ASSERT_TRUE(m.lamp->has<scene::DynamicLightShadowComponent>());
    EXPECT_FALSE(m.lamp->get<scene::DynamicLightShadowComponent>()->castsShadow);
}

} // namespace
} // namespace tarn::previs

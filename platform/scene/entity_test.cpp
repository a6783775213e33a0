/*
 * Checks the entity tree and the scene queries that walk it: relative transforms, reparenting,
 * look, name search, cloning, visual bounds and raycasts. Each test builds its own small tree with
 * at and, where geometry matters, unitCube, so no state passes between tests. Expected values are
 * worked out by hand from the transforms set just above them. Float results that went through
 * matrices are compared with a tolerance by expectNear, while copied or untouched values are
 * compared exactly.
 */
#include "scene/entity.h"

#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>

#include "scene/components.h"
#include "scene/raycast.h"
#include "scene/visual_bounds.h"

namespace tarn::scene {
namespace {

void expectNear(const glm::vec3& a, const glm::vec3& b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Bits 0, 1 and 2 of i pick the sign of x, y and z, so corner 5 (binary 101) is (0.5, −0.5, 0.5).
// The indices cover just the two z faces. That is enough for the bounds, which generate takes from
// all positions rather than from the triangles.
MeshResourceRef unitCube() {
    MeshPart p;
    for (int i = 0; i < 8; ++i)
        p.positions.push_back({(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f});
    p.indices = {0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7};
    return MeshResource::generate("cube", {p}).value();
}

// The defaults are the identity rotation (w comes first) and unit scale, so at(t) alone is a pure
// translation.
Transform at(glm::vec3 t, glm::quat r = glm::quat(1, 0, 0, 0), glm::vec3 s = glm::vec3(1)) {
    Transform x;
    x.translation = t;
    x.rotation = r;
    x.scale = s;
    return x;
}

// A chain root, a, b with a scale, a rotation and an offset on different levels, so that composing
// them in the wrong order changes the numbers.
TEST(SceneEntity, WorldAndRelativeTransforms) {
    auto root = Entity::make("root");
    auto a = Entity::make("a");
    auto b = Entity::make("b");
    root->addChild(a);
    a->addChild(b);
    const glm::quat quarter = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));
    root->setTransform(at({0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(2)));
    a->setTransform(at({1, 0, 0}, quarter));
    b->setTransform(at({0, 0, -1}));
    // b's (0, 0, −1) turned a quarter about +y is (−1, 0, 0): back onto root's origin.
    expectNear(b->position(nullptr), glm::vec3(0, 0, 0));
    // a's own (1, 0, 0) doubled by root's scale; a's rotation does not move its own origin.
    expectNear(a->position(nullptr), glm::vec3(2, 0, 0));
    expectNear(b->position(a.get()), glm::vec3(0, 0, -1));
    // The reference may be a descendant: b sits at −1 on a's z axis without turning, so a's origin
    // is at +1 seen from b.
    expectNear(a->position(b.get()), glm::vec3(0, 0, 1));
    // World (2, 0, 0) is where a's origin lies, hence the same answer as the line above.
    expectNear(b->convertPosition(glm::vec3(2, 0, 0), nullptr), glm::vec3(0, 0, 1));

    // Setting a world position lands it there whatever the parents do.
    b->setPosition(glm::vec3(3, 4, 5), nullptr);
    expectNear(b->position(nullptr), glm::vec3(3, 4, 5));
    // Only the translation may change: b still inherits root's scale of 2.
    expectNear(Transform::fromMatrix(b->worldMatrix()).scale, glm::vec3(2));
}

// Runs the same move twice, once keeping the world transform and once keeping the local one. The
// parent's scale is uniform, so the compensating local transform has no shear and fits into
// translation, rotation and scale.
TEST(SceneEntity, AddChildKeepingOrNotKeepingWorldTransform) {
    auto root = Entity::make("root");
    auto parent = Entity::make("parent");
    parent->setTransform(at({1, 2, 3}, glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 1, 0))), glm::vec3(0.5f)));
    root->addChild(parent);
    for (bool keep : {true, false}) {
        auto child = Entity::make("child");
        child->setTransform(at({-2, 0, 1}, glm::angleAxis(0.3f, glm::vec3(0, 0, 1))));
        root->addChild(child);
        const glm::mat4 before = child->worldMatrix();
        const Transform localBefore = child->transform();
        ASSERT_TRUE(parent->addChild(child, keep));
        EXPECT_EQ(child->parent(), parent.get());
        // root held parent and child before the move, so one remaining child proves that addChild
        // detached it from its old parent.
        EXPECT_EQ(root->children().size(), 1u); // moved, not copied
        const glm::mat4 after = child->worldMatrix();
        if (keep) {
            // Comparing all four columns covers rotation and scale as well as position, which is
            // column 3.
            for (int c = 0; c < 4; ++c) expectNear(glm::vec3(after[c]), glm::vec3(before[c]));
        } else {
            // Without keep the local transform must be left bit for bit as it was, and the entity
            // lands elsewhere in the world.
            EXPECT_EQ(child->transform(), localBefore);
            EXPECT_GT(glm::length(glm::vec3(after[3]) - glm::vec3(before[3])), 0.1f);
        }
        child->removeFromParent();
        EXPECT_EQ(child->parent(), nullptr);
    }
    // No cycles.
    auto leaf = Entity::make("leaf");
    parent->addChild(leaf);
    EXPECT_FALSE(leaf->addChild(root));
    EXPECT_FALSE(leaf->addChild(parent));
    EXPECT_FALSE(leaf->addChild(leaf));
    EXPECT_FALSE(leaf->addChild(nullptr));
}

TEST(SceneEntity, TransformEqualityIsExact) {
    Transform a = at({1, 2, 3});
    Transform b = a;
    EXPECT_EQ(a, b);
    // The smallest step a float can take above 1, which a comparison with a tolerance would miss.
    b.translation.x = std::nextafter(1.0f, 2.0f);
    EXPECT_NE(a, b);
}

TEST(SceneEntity, LookPointsMinusZAtTheTarget) {
    auto root = Entity::make("root");
    auto cam = Entity::make("cam");
    root->addChild(cam);
    cam->look(glm::vec3(0, 0, 0), glm::vec3(0, 3, 4));
    // Column 2 of the world matrix is the entity's +z axis in the world, so its negative is the
    // viewing direction.
    const glm::vec3 forward = -glm::vec3(cam->worldMatrix()[2]);
    expectNear(forward, glm::normalize(glm::vec3(0, -3, -4)));
    expectNear(cam->position(nullptr), glm::vec3(0, 3, 4));
    EXPECT_NEAR(glm::vec3(cam->worldMatrix()[0]).y, 0.0f, 1e-5f); // no roll: right stays level
    // Here the view direction is parallel to up, which leaves the sideways axis undetermined; so
    // only the forward axis is checked.
    cam->look(glm::vec3(0, -5, 0), glm::vec3(0, 0, 0));           // straight down along −up
    expectNear(-glm::vec3(cam->worldMatrix()[2]), glm::vec3(0, -1, 0));
}

TEST(SceneEntity, EnabledInHierarchyAndFindByName) {
    auto root = Entity::make("root");
    auto a = Entity::make("a");
    auto b = Entity::make("b");
    auto b2 = Entity::make("b");
    root->addChild(a);
    a->addChild(b);
    root->addChild(b2);
    // The b under a wins over b2 although b2 is nearer to root, because a's subtree is searched
    // before the next sibling.
    EXPECT_EQ(root->findEntity("b"), b); // depth first
    EXPECT_EQ(root->findEntity("root"), root);
    EXPECT_EQ(root->findEntity("nothing"), nullptr);
    a->setEnabled(false);
    // Disabling a leaves b's own flag alone; only the hierarchy query sees the ancestor.
    EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(b->isEnabledInHierarchy());
    EXPECT_TRUE(b2->isEnabledInHierarchy());
}

// A type known only to this test, showing that a copyable struct can be a component without being
// registered; its vector would reveal a shallow copy.
struct Tag {
    std::vector<int> values;
};

// Clones a two-level tree, changes the copy in every way below, then checks that the original kept
// its components, transform, name and children.
TEST(SceneEntity, CloneSharesNothingMutable) {
    auto root = Entity::make("root");
    auto child = Entity::make("child");
    root->addChild(child);
    root->set(Tag{{1, 2}});
    ModelComponent model{unitCube(), {UnlitMaterial{}}};
    child->set(model);
    child->set(OpacityComponent{0.5f});

    auto copy = root->clone();
    ASSERT_EQ(copy->children().size(), 1u);
    auto childCopy = copy->children()[0];
    EXPECT_EQ(childCopy->parent(), copy.get());
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_NE(childCopy, child);

    // From here on only the copy is changed: a component's contents, a material, the opacity, the
    // position, the name and the child list.
    copy->get<Tag>()->values.push_back(3);
    std::get<UnlitMaterial>(childCopy->get<ModelComponent>()->materials[0]).color = glm::vec4(0, 1, 0, 1);
    childCopy->get<OpacityComponent>()->opacity = 0.1f;
    childCopy->setPosition({9, 9, 9});
    childCopy->setName("renamed");
    copy->addChild(Entity::make("extra"));

    EXPECT_EQ(root->get<Tag>()->values.size(), 2u);
    EXPECT_EQ(std::get<UnlitMaterial>(child->get<ModelComponent>()->materials[0]).color, glm::vec4(1));
    EXPECT_EQ(child->get<OpacityComponent>()->opacity, 0.5f);
    EXPECT_EQ(child->position(), glm::vec3(0));
    EXPECT_EQ(child->name(), "child");
    EXPECT_EQ(root->children().size(), 1u);
    // The immutable mesh is shared.
    EXPECT_EQ(childCopy->get<ModelComponent>()->mesh, child->get<ModelComponent>()->mesh);

    // Removal is tried in the other direction, from the original, to show that the two component
    // maps are separate too.
    child->remove<OpacityComponent>();
    EXPECT_TRUE(childCopy->has<OpacityComponent>());
}

// a carries a cube scaled to 2 and c a cube turned 45° below the empty entity b, so that the
// bounds need both the transforms and the descent through b.
TEST(SceneEntity, VisualBoundsWithAndWithoutInactive) {
    auto root = Entity::make("root");
    auto a = Entity::make("a");
    auto b = Entity::make("b");
    auto c = Entity::make("c");
    root->addChild(a);
    root->addChild(b);
    b->addChild(c);
    for (auto& e : {a, c}) e->set(ModelComponent{unitCube(), {}});
    a->setTransform(at({0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(2)));
    b->setPosition({10, 0, 0});
    c->setTransform(at({0, 1, 0}, glm::angleAxis(glm::quarter_pi<float>(), glm::vec3(0, 1, 0))));

    auto all = visualBounds(*root, nullptr);
    expectNear(all.min, glm::vec3(-1, -1, -1));
    // Half the diagonal of a unit square: the turned cube reaches √0.5 ≈ 0.707 from its centre
    // along x, so the right edge is at about 10.707. The top, 1 + 0.5, comes from c as well, while
    // z = 1 comes from a.
    const float r = std::sqrt(0.5f);
    expectNear(all.max, glm::vec3(10 + r, 1.5f, 1));

    b->setEnabled(false);
    auto active = visualBounds(*root, nullptr);
    expectNear(active.max, glm::vec3(1, 1, 1));
    auto inactive = visualBounds(*root, nullptr, true);
    expectNear(inactive.max, all.max);
    // c is enabled itself, but its parent b is not, so starting the query at c must still find
    // nothing.
    EXPECT_TRUE(visualBounds(*c, nullptr).empty);

    // Relative to a moved entity.
    root->setPosition({0, 5, 0});
    // In a's own space neither its scale of 2 nor root's shift counts, so the cube keeps its half
    // size of 0.5. In the world the lower y is −1 + 5 = 4.
    auto relA = visualBounds(*a, a.get());
    expectNear(relA.min, glm::vec3(-0.5f));
    auto worldA = visualBounds(*a, nullptr);
    expectNear(worldA.min, glm::vec3(-1, 4, -1));
}

// far is added before near, so the order of the hits must come from sorting by distance and not
// from the tree. off lies beside the ray, and hidden lies in its path but is disabled.
TEST(SceneEntity, RaycastSortsHitsOnRotatedAndScaledBoxes) {
    auto root = Entity::make("root");
    auto near = Entity::make("near");
    auto far = Entity::make("far");
    auto off = Entity::make("off");
    auto hidden = Entity::make("hidden");
    for (auto& e : {far, near, off, hidden}) {
        root->addChild(e);
        e->set(CollisionComponent{{CollisionShape{}}});
    }
    // far: scaled 2×, at z = −10 (faces at z = −9 and −11).
    far->setTransform(at({0, 0, -10}, glm::quat(1, 0, 0, 0), glm::vec3(2)));
    // near: turned 45° about y at z = −4: the ray meets the corner edge at −4 + √0.5.
    near->setTransform(at({0, 0, -4}, glm::angleAxis(glm::quarter_pi<float>(), glm::vec3(0, 1, 0))));
    off->setPosition({5, 0, -2});
    hidden->setPosition({0, 0, -1});
    hidden->setEnabled(false);

    // The direction has length 3, yet the distances expected below are in world units, so raycast
    // has to normalise it.
    auto hits = raycast(*root, glm::vec3(0, 0.1f, 0), glm::vec3(0, 0, -3), 100.0f);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].entity, near);
    EXPECT_NEAR(hits[0].distance, 4.0f - std::sqrt(0.5f), 1e-4f);
    // The ray meets an edge shared by two faces, and both normals have z = √0.5, so the check
    // holds whichever face is reported.
    EXPECT_NEAR(hits[0].normal.z, std::sqrt(0.5f), 1e-4f);
    EXPECT_EQ(hits[1].entity, far);
    EXPECT_NEAR(hits[1].distance, 9.0f, 1e-4f);
    expectNear(hits[1].position, glm::vec3(0, 0.1f, -9));
    expectNear(hits[1].normal, glm::vec3(0, 0, 1));

    // An offset shape and a length that stops short.
    near->get<CollisionComponent>()->shapes[0].offset.translation = glm::vec3(0, 10, 0);
    // near's box now spans y from 9.5 to 10.5, above this ray, and far's front face at distance 9
    // is beyond the length of 8.
    hits = raycast(*root, glm::vec3(0, 0.1f, 0), glm::vec3(0, 0, -1), 8.0f);
    EXPECT_TRUE(hits.empty());
    hits = raycast(*root, glm::vec3(0, 10, 0), glm::vec3(0, 0, -1), 8.0f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].entity, near);

    // Starting inside a box reports where the ray leaves it.
    hits = raycast(*root, glm::vec3(0, 0, -10), glm::vec3(1, 0, 0), 100.0f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].distance, 1.0f, 1e-4f);
    expectNear(hits[0].normal, glm::vec3(1, 0, 0));

    // Degenerate directions find nothing; a box scaled to nothing is not hit.
    EXPECT_TRUE(raycast(*root, glm::vec3(0), glm::vec3(0), 100.0f).empty());
    far->setScale({0, 2, 2});
    hits = raycast(*root, glm::vec3(0, 0, -10), glm::vec3(1, 0, 0), 100.0f);
    EXPECT_TRUE(hits.empty());
}

} // namespace
} // namespace tarn::scene

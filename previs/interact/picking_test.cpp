/*
 * Checks picking from the coarse box pick through the triangle-exact test to the context-menu
 * target and the selection rules. Tests load objects, aim an orbit view at them and ask what lies
 * under a view point, usually the centre or a world position projected by at(). Some replace an
 * object's content with simple boxes, so that its pick box and its triangles disagree. The cache
 * tests count builds and entries to show when a precise mesh is reused, rebuilt or dropped.
 */
#include "interact/interact_test_support.h"
#include "scene/components.h"

namespace tarn::previs {
namespace {

using namespace interacttest;
using storetest::makeBox;

class PickingTest : public InteractTest {
protected:
    // The view is 800 × 600, which makes the default point (400, 300) its centre.
    PickingTest() { store_.viewSize = {800, 600}; }
    // Gives an empty string when nothing is hit, so a miss can stand in the case tables like any
    // id.
    std::string picked(ViewPoint p = {400, 300}, bool skip = true) {
        const auto hit = ix_.pick(p, skip);
        return hit ? hit->id : "";
    }
    // Replaces the node's content models by `parts` and rebuilds its pick box.
    void reshape(const std::string& id, const std::vector<scene::EntityRef>& parts) {
        scene::Entity& content = *node(id).content;
        // Iterates over a copy, because removeFromParent changes the content's child list.
        const auto old = content.children();
        for (const auto& c : old) c->removeFromParent();
        for (const auto& p : parts) content.addChild(p);
        store_.refreshPickCollision(node(id));
    }
    static scene::EntityRef part(const std::string& name, glm::vec3 size, glm::vec3 at) {
        auto e = makeBox(name, size);
        e->setPosition(at);
        return e;
    }
    // A seat from 0.45 to 0.5 m high on four 4 cm legs. The space between the legs lies inside the
    // pick box but holds no triangles, which is what the precise tests aim at.
    void chair(const std::string& id) {
        std::vector<scene::EntityRef> parts{part("seat", {0.5f, 0.05f, 0.5f}, {0, 0.475f, 0})};
        for (float x : {-0.22f, 0.22f})
            for (float z : {-0.22f, 0.22f}) parts.push_back(part("leg", {0.04f, 0.45f, 0.04f}, {x, 0.225f, z}));
        reshape(id, parts);
    }
};

TEST_F(PickingTest, SmallerObjectInsideALargerOneWins) {
    struct Case {
        const char* name;
        std::vector<NativeObject> objects;
        std::string expected;
    };
    // Boxes are w × 1 × w. The 0.3 prop (0.09 m³) is far below half of the room's 16, so it wins
    // inside the room; b (0.81) is not below half of a (1), so the nearer a stays.
    const Case cases[] = {
        {"a prop inside a 4 m room",
         {sized("room", "group", 4, {0, 0, 0}), sized("prop", "prop", 0.3f, {0, 0, 0.5f})},
         "prop"},
        {"the prop in front of the room",
         {sized("room", "group", 4, {0, 0, 0}), sized("prop", "prop", 0.3f, {0, 0, 3})},
         "prop"},
        {"similar volumes: the nearer", {sized("a", "prop", 1, {0, 0, 0}), sized("b", "prop", 0.9f, {0, 0, 0})}, "a"},
        {"nothing within 200 m", {sized("far", "prop", 1, {0, 0, -250})}, ""},
    };
    orbitAt({0, 0, 0}, 10, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.objects);
        EXPECT_EQ(picked(), c.expected);
    }
    load({sized("prop", "prop", 0.3f, {0, 0, 0.5f})});
    const auto hit = ix_.pick({400, 300}, true);
    ASSERT_TRUE(hit);
    // The hit is on the front face of the prop: 0.5 + 0.3 / 2 = 0.65.
    EXPECT_NEAR(hit->position.z, 0.65f, 1e-4);
}

TEST_F(PickingTest, AFlatPanelCountsFiveCentimetresThick) {
    orbitAt({0, 0, 0}, 10, 0, 0);
    // The box is hit first. At 0.6 half its volume is 0.18, less than the panel's 0.2, so the box
    // stays; at 0.7 half is 0.245 and the panel takes over.
    for (const auto& [box, expected] : {std::pair{0.6f, "box"}, {0.7f, "panel"}}) {
        load({sized("box", "prop", box, {0, 0, 0}), sized("panel", "prop", 1, {0, 0, 0})});
        // 2 × 2 × 0 counts as 2 × 2 × 0.05 = 0.2, against half the box's w × 1 × w.
        reshape("panel", {makeBox("panel", {2.0f, 2.0f, 0.0f})});
        EXPECT_EQ(picked(), expected) << box;
    }
}

TEST_F(PickingTest, UnpickableAndDisabledObjects) {
    orbitAt({0, 0, 0}, 10, 0, 0);
    load({sized("front", "prop", 1, {0, 0, 2}), sized("back", "prop", 1, {0, 0, -2})});
    // The front object is nearer, so the pick gives "back" only if the skipped hit is passed over
    // instead of ending the search.
    store_.unpickable = {"front"};
    EXPECT_EQ(picked({400, 300}, true), "back");
    EXPECT_EQ(picked({400, 300}, false), "front");
    store_.unpickable.clear();

    // A collider carrying the id of a node whose own entity is disabled goes to the object above it.
    load({sized("table", "prop", 1, {0, 0, 0}), sized("lamp", "light", 0.2f, {3, 0, 0})});
    // Disables only the lamp; the collider added below hangs in the table's content and stays
    // enabled.
    node("lamp").entity->setEnabled(false);
    auto collider = scene::Entity::make("lamp-collider");
    scene::CollisionComponent c;
    c.shapes.push_back({glm::vec3(0.2f), {}});
    collider->set(c);
    collider->set(storetest::PickId{"lamp"});
    collider->setPosition({0, 0, 0.7f});
    node("table").content->addChild(collider);
    const auto hit = ix_.pick({400, 300}, true);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->id, "table");
    // The id comes from the table but the position from the collider that was hit: 0.7 + 0.1 =
    // 0.8, in front of the table's own face at 0.5.
    EXPECT_NEAR(hit->position.z, 0.8f, 1e-4);
}

TEST_F(PickingTest, PreciseCheckOnAChair) {
    orbitAt({0, 0.2f, 0}, 3, 0, 0);
    load({sized("chair", "prop", 1, {0, 0, 0})});
    chair("chair");
    // At x 0 the ray runs between the front legs and between the back ones as well, below the
    // seat.
    const ViewPoint gap = at({0, 0.2f, 0.24f});
    const ViewPoint leg = at({0.22f, 0.2f, 0.24f});
    EXPECT_EQ(picked(gap), "chair"); // the box says yes
    EXPECT_FALSE(ix_.preciseHit("chair", false, gap));
    EXPECT_TRUE(ix_.preciseHit("chair", false, leg));
    // 5 points beside the leg's outer edge: only the wide test reaches it.
    const ViewPoint beside = at({0.24f, 0.2f, 0.24f}) + ViewPoint(5, 0);
    EXPECT_FALSE(ix_.preciseHit("chair", false, beside));
    EXPECT_TRUE(ix_.preciseHit("chair", true, beside));
    EXPECT_FALSE(ix_.preciseHit("nobody", true, leg));
    // The four checks on the chair share one build, and the unknown id adds none.
    EXPECT_EQ(ix_.preciseCache.builds(), 1);
    // A model arriving in the content rebuilds the mesh; the next checks reuse it.
    node("chair").content->addChild(part("cushion", {0.4f, 0.05f, 0.4f}, {0, 0.52f, 0}));
    ix_.preciseHit("chair", false, gap);
    ix_.preciseHit("chair", false, leg);
    EXPECT_EQ(ix_.preciseCache.builds(), 2);
}

TEST_F(PickingTest, TooLargeModelsKeepTheCoarsePick) {
    orbitAt({0, 0.2f, 0}, 3, 0, 0);
    load({sized("big", "prop", 1, {0, 0, 0})});
    scene::MeshPart many;
    // One triangle repeated is enough, as only the count matters. The loop includes the limit
    // itself, so the mesh is one triangle over.
    many.positions = {{-0.5f, 0, 0}, {-0.4f, 0, 0}, {-0.5f, 0.1f, 0}};
    for (std::size_t i = 0; i <= PreciseMesh::kMaxTriangles; ++i) many.indices.insert(many.indices.end(), {0, 1, 2});
    auto model = scene::Entity::make("model");
    model->set(scene::ModelComponent{*scene::MeshResource::generate("many", {many}), {}});
    node("big").content->addChild(model);
    EXPECT_TRUE(ix_.preciseHit("big", false, {400, 300})); // no precise mesh: accepted
    // A part that picks its parent is tried too.
    load({sized("crane", "grip", 1, {0, 0, 0}), sized("arm", "part", 1, {0, 0, 0}, "crane")});
    node("arm").object.pickParent = true;
    chair("crane");
    // The boom fills the gap between the crane's legs at the tested height, so the crane alone is
    // missed there while its arm is hit.
    reshape("arm", {part("boom", {0.2f, 0.2f, 0.2f}, {0, 0.2f, 0})});
    EXPECT_FALSE(ix_.preciseHit("crane", false, at({0, 0.2f, 0.3f})));
    EXPECT_TRUE(ix_.precisePickAccepts("crane", false, at({0, 0.2f, 0.3f})));
}

TEST_F(PickingTest, PreciseCacheForgetsRemovedNodesAndReloads) {
    orbitAt({0, 0.2f, 0}, 3, 0, 0);
    load({sized("chair", "prop", 1, {0, 0, 0}), sized("stool", "prop", 1, {2, 0, 0})});
    ix_.preciseHit("chair", false, {400, 300});
    ix_.preciseHit("stool", false, {400, 300});
    EXPECT_EQ(ix_.preciseCache.size(), 2u);
    store_.remove({"chair"});
    EXPECT_EQ(ix_.preciseCache.size(), 1u);
    // The same id coming back gets a new content and so a new entry.
    store_.upsert({sized("chair", "prop", 1, {0, 0, 0})});
    ix_.preciseHit("chair", false, {400, 300});
    // One build each for the first chair, the stool and the returned chair.
    EXPECT_EQ(ix_.preciseCache.builds(), 3);
    load({sized("chair", "prop", 1, {0, 0, 0})});
    // A reload empties the cache even though the chair comes back under the same id.
    EXPECT_EQ(ix_.preciseCache.size(), 0u);
}

TEST_F(PickingTest, APreciseHitFollowsTheArmAfterAPose) {
    orbitAt({0, 0.5f, 0}, 4, 0, 0);
    const std::string url = "https://cdn.example.cz/m/crane.glb";
    NativeObject crane = sized("crane", "prop", 1, {0, 0, 0});
    crane.assetUrl = url;
    crane.nodes = LossyList<NativeNodePose>{};
    load({crane});
    auto model = scene::Entity::make("m");
    auto arm = scene::Entity::make("Arm");
    arm->addChild(part("boom", {0.2f, 0.2f, 0.2f}, {0, 0.5f, 0}));
    model->addChild(arm);
    models_.script(url, {LoadResult(model)});
    // Lets the scripted model load finish; without it there is no rig and no arm to pose.
    clock_.runPending();
    ASSERT_TRUE(node("crane").rig);
    // The boom is 0.2 m wide and the pose shifts it by 0.6 m, so neither point can hit it in both
    // positions.
    const ViewPoint rest = at({0, 0.5f, 0}), moved = at({0.6f, 0.5f, 0});
    EXPECT_TRUE(ix_.preciseHit("crane", false, rest));
    EXPECT_FALSE(ix_.preciseHit("crane", false, moved));

    NativeNodeUpdate pose;
    pose.id = "crane";
    pose.nodes.items.push_back(NativeNodePose{"Arm", Vec3f{0.6f, 0, 0}, std::nullopt, std::nullopt, std::nullopt});
    store_.applyNodePoses({pose});
    // A pose changes neither the serial nor the model count in the cache key, so these checks flip
    // only if the old mesh was dropped.
    EXPECT_FALSE(ix_.preciseHit("crane", false, rest));
    EXPECT_TRUE(ix_.preciseHit("crane", false, moved));
}

TEST_F(PickingTest, ContextMenuTarget) {
    orbitAt({0, 0, 0}, 10, 0, 0);
    NativeObject stand = sized("stand", "stand", 0.3f, {0, 0, 3});
    load({stand, sized("lamp", "light", 0.2f, {0, 0, 0}, "stand"), sized("other", "prop", 1, {0, 0, -2})});
    const ViewPoint onLamp = at({0, 0, 3});
    // The lamp sits inside the slightly larger stand, and the smaller object wins the pick.
    EXPECT_EQ(picked(onLamp), "lamp");
    struct Case {
        const char* name;
        std::vector<std::string> selection;
        std::optional<std::string> expected;
    };
    // With the stand selected, the lamp still counts as selected because both share a drag target.
    // The id returned is the one under the pointer, not the selected one.
    const Case cases[] = {
        {"nothing selected", {}, std::nullopt},
        {"an unselected object", {"other"}, std::nullopt},
        {"the object itself", {"lamp"}, "lamp"},
        {"its carrier (same drag target)", {"stand"}, "lamp"},
        {"an id the store does not know yet", {"lamp-doc-only"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_.setSelection(c.selection);
        EXPECT_EQ(ix_.contextMenuTarget(onLamp), c.expected);
    }
    // Over a gizmo handle: the first selected id.
    store_.setSelection({"other", "stand"});
    ix_.setTransformTool("move");
    // The gizmo's centre and size are read just below to find a point on its x handle, so they
    // have to be current.
    ix_.updateGizmo();
    EXPECT_EQ(ix_.contextMenuTarget(at(ix_.gizmo.center + ix_.gizmo.size * glm::vec3(0.6f, 0, 0))), "other");
    // None during a look, a drag, a rotation or in camera view.
    store_.setSelection({"lamp"});
    ix_.beginMouseLook();
    EXPECT_FALSE(ix_.contextMenuTarget(onLamp));
    ix_.endMouseLook();
    store_.rotateDrag = std::make_pair(std::string("lamp"), glm::quat(1, 0, 0, 0));
    EXPECT_FALSE(ix_.contextMenuTarget(onLamp));
    store_.rotateDrag.reset();
    // Getting the lamp again shows that the misses above came from the look and the rotation, not
    // from the point.
    EXPECT_EQ(ix_.contextMenuTarget(onLamp), "lamp");
    store_.setReady(false);
    EXPECT_FALSE(ix_.contextMenuTarget(onLamp));
}

// The drag target of the cup is the table, which differs from the group's, so only the climb
// through the parents can find the selected group.
TEST_F(PickingTest, SelectionReachesUpTheParents) {
    load({sized("group", "group", 1, {0, 0, 0}), sized("table", "prop", 1, {0, 0, 0}, "group"),
          sized("cup", "prop", 0.1f, {0, 0.5f, 0}, "table")});
    store_.setSelection({"group"});
    EXPECT_TRUE(ix_.isInSelection("cup")); // two levels up
    store_.setSelection({});
    EXPECT_FALSE(ix_.isInSelection("cup"));
    EXPECT_EQ(ix_.dragTarget("cup")->id, "table"); // a group's child moves by itself
}

} // namespace
} // namespace tarn::previs

/*
 * Checks the cut-away at two levels. The plain tests feed hand-made squares to the Cutaway
 * functions and to a CutawayPlan filled by hand, with expected values that can be worked out on
 * paper. The CutawayScene tests load a snapshot into a stage, move the eye or change the view
 * mode, run a store update and then look at the opacity, collision and depth-writing state left on
 * the entities. One more test drives DepthWriteSuppressed directly on a single entity, including
 * materials that change while suppressed.
 */
#include "people/cutaway.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "people/depth_write.h"
#include "people/people_test_support.h"
#include "scene/components.h"

namespace tarn::previs {
namespace {

using namespace peopletest;
using Cutaway::Polygon;
using Cutaway::Wall;

// Four by four with its centroid at (2, 2), which is the point buildRooms looks for under a
// ceiling.
const std::vector<glm::vec2> kSquare{{0, 0}, {4, 0}, {4, 4}, {0, 4}};

// One wall per edge of kSquare: w1 lies on z = 0, w2 on x = 4, w3 on z = 4 and w4 on x = 0. The
// hidden-set expectations below depend on this order.
std::vector<Wall> squareWalls(float h) {
    return {{"w1", {0, 0}, {4, 0}, h}, {"w2", {4, 0}, {4, 4}, h}, {"w3", {4, 4}, {0, 4}, h}, {"w4", {0, 4}, {0, 0}, h}};
}

// Each case changes only the floor height or the ceilings, so the expected top shows which rule
// chose it. At floor 3 the 2.5 walls do not reach above the floor, and the default height gives 3
// + 2.7 = 5.7.
TEST(Cutaway, RoomTopsFromCeilingsOrWalls) {
    struct Case {
        const char* what;
        float floorY;
        std::vector<Polygon> ceilings;
        float top;
    } cases[] = {
        {"floor at 0, 2.5 m walls, no ceiling", 0, {}, 2.5f},
        {"floor at 3, same walls", 3, {}, 5.7f},
        {"two ceilings: the lower one above the floor", 0, {{kSquare, 3.0f}, {kSquare, 2.6f}}, 2.6f},
        {"a ceiling at the floor's height is ignored", 0, {{kSquare, 0.0f}}, 2.5f},
        {"a ceiling not over the centroid is ignored", 0, {{{{10, 10}, {11, 10}, {11, 11}}, 2.0f}}, 2.5f},
    };
    for (const auto& c : cases) {
        const auto rooms = Cutaway::buildRooms({{kSquare, c.floorY}}, c.ceilings, squareWalls(2.5f));
        // Asserted rather than expected, because the next checks index rooms[0].
        ASSERT_EQ(rooms.size(), 1u) << c.what;
        EXPECT_FLOAT_EQ(rooms[0].topY, c.top) << c.what;
        EXPECT_FLOAT_EQ(rooms[0].floorY, c.floorY) << c.what;
    }
    // Walls without floors make one box room; a straight wall makes none.
    const auto box = Cutaway::buildRooms({}, {}, squareWalls(3));
    ASSERT_EQ(box.size(), 1u);
    // The outline runs from the minimum corner along x first, which here gives the same points as
    // kSquare.
    EXPECT_EQ(box[0].outline, (std::vector<glm::vec2>{{0, 0}, {4, 0}, {4, 4}, {0, 4}}));
    EXPECT_FLOAT_EQ(box[0].topY, 3);
    // Both ends have z = 0, so the bounding box has no depth.
    EXPECT_TRUE(Cutaway::buildRooms({}, {}, {{"w", {0, 0}, {4, 0}, 2}}).empty());
}

TEST(Cutaway, InsideRoomWithMargin) {
    const std::vector<Cutaway::Room> rooms{{kSquare, 0, 2.5f}};
    struct Case {
        glm::vec3 p;
        bool inside;
    } cases[] = {
        {{2, 1, 2}, true},      {{4.04f, 1, 2}, true},  {{4.06f, 1, 2}, false},      {{2, 2.54f, 2}, true},
        {{2, 2.56f, 2}, false}, {{2, -0.04f, 2}, true}, {{-0.03f, 1, -0.03f}, true}, {{2, NAN, 2}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cutaway::isInsideRoom(c.p, rooms, 0.05f), c.inside) << c.p.x << "," << c.p.y << "," << c.p.z;
}

TEST(Cutaway, WallFacingAndHiddenSet) {
    // A zero-length wall faces along (1, 0)'s left normal, flipped away from the centre.
    auto [mid, n] = Cutaway::facing({1, 1}, {1, 1}, {0, 0});
    EXPECT_EQ(mid, glm::vec2(1, 1));
    EXPECT_EQ(n, glm::vec2(0, 1));
    // The wall runs towards -x, so its left normal is (0, -1). The midpoint (2, 4) lies on the +z
    // side of the centre, which flips the normal to (0, 1).
    std::tie(mid, n) = Cutaway::facing({4, 4}, {0, 4}, {2, 2});
    EXPECT_EQ(n, glm::vec2(0, 1));
    // Equality treats -0 and 0 as the same, so the sign of zero needs its own check.
    EXPECT_FALSE(std::signbit(n.x));

    CutawayPlan plan;
    plan.rooms = Cutaway::buildRooms({{kSquare, 0}}, {}, squareWalls(2.5f));
    // Uses the square's centre, so the normals point out of the room: w1 gets (0, -1) and w2 gets
    // (1, 0).
    for (const auto& w : squareWalls(2.5f)) plan.walls[w.id] = Cutaway::facing(w.a, w.b, {2, 2});
    plan.ceilings["c"] = 2.5f;
    // hiddenFor lists walls before ceilings, while the expected lists are alphabetical with "c"
    // first.
    auto sorted = [&](glm::vec3 eye, const char* mode) {
        auto v = plan.hiddenFor(eye, mode);
        std::sort(v.begin(), v.end());
        return v;
    };
    using L = std::vector<std::string>;
    // For w1 the product is (-3 - 0) * -1 = 3, so it is hidden; for w3 it is (-3 - 4) * 1 = -7, so
    // it stays.
    EXPECT_EQ(sorted({2, 1.6f, -3}, "orbit"), L{"w1"});
    EXPECT_EQ(sorted({-3, 1.6f, 2}, "orbit"), L{"w4"});
    // Top mode takes every wall whatever the side, but the ceiling stays because 1.6 is below
    // 2.45.
    EXPECT_EQ(sorted({2, 1.6f, -3}, "top"), (L{"w1", "w2", "w3", "w4"}));
    EXPECT_EQ(sorted({2, 8, -3}, "orbit"), (L{"c", "w1"}));
    EXPECT_EQ(sorted({2, 2.46f, -3}, "orbit"), (L{"c", "w1"})); // above 2.5 − 0.05
    EXPECT_EQ(sorted({6, 1, 0}, "orbit"), L{"w2"});             // on the line of w1: not hidden
    EXPECT_EQ(sorted({4.04f, 1, 2}, "orbit"), L{});             // within the margin counts as inside
    // Modes other than orbit and top hide nothing, even from an eye outside.
    EXPECT_EQ(sorted({2, 1.6f, -3}, "camera"), L{});
}

// Loads a room with a ceiling at 2.5 and one extra wall marked hidden. GoogleTest builds a new
// fixture for each test, so view modes and edits made in one do not reach the next.
class CutawayScene : public ::testing::Test {
protected:
    CutawayScene() {
        auto objects = room();
        objects.push_back(ceiling("ceil", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 2.5f));
        auto hiddenWall = wall("gone", 0, 0, 4, 0);
        hiddenWall.hidden = true;
        objects.push_back(hiddenWall);
        NativeSnapshot snap;
        snap.objects = objects;
        s.store.load(snap);
    }
    // Being cut takes both signs at once: an opacity of exactly 0.001 and no collision component.
    bool cut(const std::string& id) {
        const auto& c = s.node(id).content;
        const auto* o = c->get<scene::OpacityComponent>();
        return o && o->opacity == 0.001f && !c->has<scene::CollisionComponent>();
    }
    Stage s;
};

// Walks one scene through orbit, top and camera in turn, so each step also checks the change from
// the state before it. The cut is inspected after an update, once the eye or mode has been set.
TEST_F(CutawayScene, OrbitCutsTheNearWallTopCutsAllCameraRestores) {
    s.look({2, 1.6f, -6}, {2, 1, 2});
    s.store.update(1.0 / 60);
    EXPECT_TRUE(cut("w1"));
    EXPECT_FALSE(cut("w3"));
    // The eye at 1.6 is below 2.45, so the ceiling is kept.
    EXPECT_FALSE(cut("ceil"));
    EXPECT_FALSE(cut("gone")); // hidden objects take no part
    EXPECT_EQ(s.store.cutaway.hidden, (std::set<std::string>{"w1"}));
    // Depth writing of the wall's models is off and remembered.
    bool suppressed = false;
    s.node("w1").content->visit([&](scene::Entity& e) {
        if (auto* m = e.get<scene::ModelComponent>()) {
            suppressed = e.has<DepthWriteSuppressed>();
            for (const auto& mat : m->materials) EXPECT_FALSE(scene::writesDepth(mat));
        }
    });
    // Checked outside the visit, so the test fails if w1 has no model at all.
    EXPECT_TRUE(suppressed);

    // The point is within the square in plan, but a height of 9 is far over the top margin of
    // 2.55. It counts as outside, and the ceiling is cut along with the walls.
    s.look({2, 9, 2.1f}, {2, 0, 2});
    s.store.setViewMode("top");
    s.store.update(1.0 / 60);
    for (const char* id : {"w1", "w2", "w3", "w4", "ceil"}) EXPECT_TRUE(cut(id)) << id;

    s.store.setViewMode("camera");
    s.store.update(1.0 / 60);
    for (const char* id : {"w1", "w2", "w3", "w4", "ceil"}) {
        EXPECT_FALSE(s.node(id).content->has<scene::OpacityComponent>()) << id;
        EXPECT_TRUE(s.node(id).content->has<scene::CollisionComponent>()) << id;
    }
    // The marker must be gone and every material must write depth again.
    s.node("w1").content->visit([&](scene::Entity& e) {
        EXPECT_FALSE(e.has<DepthWriteSuppressed>());
        if (auto* m = e.get<scene::ModelComponent>()) {
            for (const auto& mat : m->materials) EXPECT_TRUE(scene::writesDepth(mat));
        }
    });
}

// The outdoor layer asks the store whether the eye is in a room; the plan answers, rebuilt when stale.
TEST_F(CutawayScene, TheStoreAsksThePlanWhetherAPointIsInARoom) {
    ASSERT_TRUE(s.store.hooks.insideRoom);
    EXPECT_TRUE(s.store.hooks.insideRoom({2, 1, 2}));
    EXPECT_TRUE(s.store.hooks.insideRoom({4.04f, 1, 2})); // within 5 cm
    EXPECT_FALSE(s.store.hooks.insideRoom({2, 1.6f, -6}));
    EXPECT_FALSE(s.store.hooks.insideRoom({2, 3, 2})); // above the ceiling
    // No update runs between the load and the question, so the answer itself must already reflect
    // the empty scene.
    s.store.load(NativeSnapshot{});
    EXPECT_FALSE(s.store.hooks.insideRoom({2, 1, 2})) << "the rooms went with their walls";
}

// The hidden set has to be empty straight after the load, before any update. The next update then
// cuts the new w1 without the eye being set again.
TEST_F(CutawayScene, AReloadStartsFromAnEmptyHiddenSet) {
    s.look({2, 1.6f, -6}, {2, 1, 2});
    s.store.update(1.0 / 60);
    NativeSnapshot again;
    again.objects = room();
    s.store.load(again);
    EXPECT_TRUE(s.store.cutaway.hidden.empty());
    s.store.update(1.0 / 60);
    EXPECT_TRUE(cut("w1"));
}

// A part with a parent is hidden together with the body being looked through, while a part without
// one is hidden only when it is itself the capture body.
TEST_F(CutawayScene, PartsFollowTheirParentAndTheLookedThroughBody) {
    NativeObject cam = prop("cam", {1, 1, 1});
    cam.kind = "camera";
    NativeObject part = prop("part", {0, 0, 0});
    part.kind = "part";
    part.parentId = "cam";
    NativeObject loose = prop("loose", {0, 0, 0});
    loose.kind = "part";
    s.store.upsert({cam, part, loose});
    EXPECT_FALSE(s.people.isHiddenInView("part"));
    s.store.cameraModeId = "cam";
    s.store.setViewMode("camera");
    EXPECT_TRUE(s.people.isViewingBody("cam"));
    EXPECT_TRUE(s.people.isHiddenInView("part"));
    EXPECT_FALSE(s.people.isHiddenInView("loose"));
    s.store.captureBodyId = "loose";
    EXPECT_TRUE(s.people.isHiddenInView("loose"));

    // Re-applying view hiding hides the looked-through body and its part, depth writes included, and restores both.
    auto suppressedModels = [&](const std::string& id) {
        int n = 0;
        s.node(id).content->visit([&](scene::Entity& e) { n += e.has<DepthWriteSuppressed>(); });
        return n;
    };
    // The part is a prop's stand-in: give its content one model.
    auto model = scene::Entity::make("model");
    // One default material is enough for the depth-write record to have something to hold.
    model->set(scene::ModelComponent{nullptr, {scene::PhysicallyBasedMaterial{}}});
    s.node("part").content->addChild(model);
    // Only "cam" is named, yet its part must be hidden too.
    s.store.refreshViewHiding("cam");
    EXPECT_TRUE(s.node("cam").content->has<scene::OpacityComponent>());
    EXPECT_TRUE(s.node("part").content->has<scene::OpacityComponent>());
    EXPECT_GT(suppressedModels("cam"), 0);
    EXPECT_GT(suppressedModels("part"), 0);
    s.store.setViewMode("orbit");
    s.store.refreshViewHiding("cam");
    EXPECT_FALSE(s.node("part").content->has<scene::OpacityComponent>());
    EXPECT_EQ(suppressedModels("cam"), 0);
    EXPECT_EQ(suppressedModels("part"), 0);
}

// Follows one entity through repeated suppression, a restore and two kinds of material
// replacement.
TEST(DepthWriteSuppressed, TwiceChangesNothingAndAChangedModelIsLeftAlone) {
    auto e = scene::Entity::make("m");
    scene::PhysicallyBasedMaterial writes;
    scene::UnlitMaterial noDepth;
    noDepth.writesDepth = false;
    e->set(scene::ModelComponent{nullptr, {writes, noDepth, scene::DepthMaterial{}}});
    DepthWriteSuppressed::suppress(*e);
    ASSERT_TRUE(e->has<DepthWriteSuppressed>());
    EXPECT_EQ(e->get<DepthWriteSuppressed>()->wrote, (std::vector<bool>{true, false, false}));
    // A second recording would see flags that are already off and store all false, losing what
    // restore needs.
    DepthWriteSuppressed::suppress(*e);
    EXPECT_EQ(e->get<DepthWriteSuppressed>()->wrote, (std::vector<bool>{true, false, false}));
    DepthWriteSuppressed::restore(*e);
    const auto& mats = e->get<scene::ModelComponent>()->materials;
    EXPECT_TRUE(scene::writesDepth(mats[0]));
    EXPECT_FALSE(scene::writesDepth(mats[1]));

    // Materials replaced while suppressed are recorded again from the new ones.
    DepthWriteSuppressed::suppress(*e);
    // One material against three recorded flags forces a new record.
    e->get<scene::ModelComponent>()->materials = {writes};
    DepthWriteSuppressed::suppress(*e);
    EXPECT_EQ(e->get<DepthWriteSuppressed>()->wrote, (std::vector<bool>{true}));
    // A count that changed while suppressed: the component goes, the materials stay.
    e->get<scene::ModelComponent>()->materials = {writes, writes};
    // Turned off by hand so that a wrongly applied restore would show up as true.
    scene::setWritesDepth(e->get<scene::ModelComponent>()->materials[0], false);
    DepthWriteSuppressed::restore(*e);
    EXPECT_FALSE(e->has<DepthWriteSuppressed>());
    EXPECT_FALSE(scene::writesDepth(e->get<scene::ModelComponent>()->materials[0]));
}

// Without an opacity component there is no cut to undo, so the collision removed by hand must not
// come back.
TEST_F(CutawayScene, RestoringContentWithoutOpacityLeavesItsCollision) {
    SceneNode& n = s.node("w3");
    n.content->remove<scene::CollisionComponent>();
    s.people.applyViewHiding(n);
    EXPECT_FALSE(n.content->has<scene::CollisionComponent>());
}

} // namespace
} // namespace tarn::previs

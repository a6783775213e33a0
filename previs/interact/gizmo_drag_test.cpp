/*
 * Drives the gizmo through its public steps and checks both the node and the recorded events. A
 * test loads objects, selects one, sets a tool and runs updateGizmo to place the handles, then
 * begins, updates and ends a drag at view points projected from world points. Snapping can be
 * switched within a running drag, because updates read the flag afresh and compute from the drag's
 * start. Time moves only when a test advances the virtual clock, which makes the preview throttle
 * exact.
 */
#include <cmath>

#include "interact/interact_test_support.h"

namespace tarn::previs {
namespace {

using namespace interacttest;

class GizmoDragTest : public InteractTest {
protected:
    // A prop at `at`, selected, with the view `distance` metres away looking at it.
    void prop(glm::vec3 at, float pitch = 0, float yaw = 0) {
        NativeObject o = object("p", "prop", at);
        o.transform.yaw = yaw;
        load({o});
        select("p");
        orbitAt(at, 10, 0, pitch);
    }
    // Setting the tool does not place the handles; updateGizmo has to follow before anything can
    // be hit.
    void tool(const std::string& name) {
        ix_.setTransformTool(name);
        ix_.updateGizmo();
    }
    // The offset is in gizmo sizes along the world axes, so (1, 0, 0) lies one gizmo size from the
    // centre at whatever view distance.
    glm::vec3 gizmoPoint(glm::vec3 units) const { return ix_.gizmo.center + ix_.gizmo.size * units; }
    glm::vec3 world(const std::string& id) { return node(id).entity->position(nullptr); }
    void drag(ViewPoint from, ViewPoint to) {
        ASSERT_TRUE(ix_.beginGizmoDrag(from));
        // 0.2 s is longer than the 1/15 s preview interval, so a usable update also sends its
        // preview.
        clock_.advance(0.2);
        ix_.updateGizmoDrag(to);
    }
};

// Walks a table of tool and selection, checking which node the gizmo takes and which handles it
// shows. The handle lists are compared in iteration order, so the order in the table matters.
TEST_F(GizmoDragTest, TargetAndHandlesPerToolAndKind) {
    NativeObject stand = object("stand", "stand", {2, 0, 0});
    NativeObject lamp = object("lamp", "light", {0, 1.8f, 0}, "stand");
    NativeObject wall = object("wall", "wall", {0, 0, -3});
    load({stand, lamp, wall, object("chair", "prop", {-2, 0, 0})});
    struct Case {
        const char* tool;
        const char* selected;
        const char* target; // "" for no gizmo
        std::vector<GizmoHandle> handles;
    };
    const std::vector<GizmoHandle> move{GizmoHandle::moveAxis(0), GizmoHandle::movePlane(0),
                                        GizmoHandle::moveAxis(1), GizmoHandle::movePlane(1),
                                        GizmoHandle::moveAxis(2), GizmoHandle::movePlane(2)};
    const Case cases[] = {
        {"move", "lamp", "stand", move}, // a light on a stand moves the stand
        {"rotate", "lamp", "lamp", {GizmoHandle::rotate(0), GizmoHandle::rotate(1), GizmoHandle::rotate(2)}},
        {"rotate", "chair", "chair", {GizmoHandle::rotate(1)}}, // props turn about the vertical only
        {"scale",
         "chair",
         "chair",
         {GizmoHandle::scaleAxis(0), GizmoHandle::scaleAxis(1), GizmoHandle::scaleAxis(2),
          GizmoHandle::scaleUniform()}},
        {"scale", "lamp", "", {}}, // only props scale
        {"move", "wall", "", {}},  // not movable
        {"select", "chair", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.selected);
        select(c.selected);
        tool(c.tool);
        SceneNode* t = ix_.gizmoTarget();
        EXPECT_EQ(t ? t->id : "", c.target);
        EXPECT_EQ(ix_.gizmo.root->isEnabled(), t != nullptr);
        if (!t) continue;
        std::vector<GizmoHandle> handles;
        for (const auto& [h, e] : ix_.gizmo.handles) handles.push_back(h);
        EXPECT_EQ(handles, c.handles);
    }
    select("chair");
    tool("move");
    // The lock is set while the gizmo is already showing, so the next updateGizmo has to hide it.
    node("chair").object.locked = true;
    ix_.updateGizmo();
    EXPECT_FALSE(ix_.gizmo.root->isEnabled());
}

TEST_F(GizmoDragTest, GizmoKeepsItsSizeOnScreen) {
    prop({0, 0, 0});
    tool("move");
    const ViewPoint c = at(ix_.gizmo.center);
    const ViewPoint tip = at(gizmoPoint({1, 0, 0}));
    EXPECT_NEAR(tip.x - c.x, 92, 0.5);
    // Four times the distance makes the world size four times larger, which must cancel out to the
    // same 92 on screen.
    orbitAt({0, 0, 0}, 40, 0, 0);
    ix_.updateGizmo();
    EXPECT_NEAR(at(gizmoPoint({1, 0, 0})).x - at(ix_.gizmo.center).x, 92, 0.5);
}

TEST_F(GizmoDragTest, AxisMoveSnapsTheDraggedCoordinateOnly) {
    prop({0.05f, 0.37f, 0.13f});
    tool("move");
    const ViewPoint from = at(gizmoPoint({0.6f, 0, 0}));
    drag(from, at(gizmoPoint({0.6f, 0, 0}) + glm::vec3(1.234f, 0, 0)));
    EXPECT_NEAR(world("p").x, 1.3f, 1e-5); // starts 5 cm along x, dragged 1234 mm, snapped to the 10 cm grid
    EXPECT_FLOAT_EQ(world("p").y, 0.37f);
    EXPECT_FLOAT_EQ(world("p").z, 0.13f);
    // The running drag drops its snapping at once. The result is 0.05 + 1.234 = 1.284 rather than
    // something built on the snapped 1.3, because it starts from world0. The gizmo has not been
    // placed again since the grab, so gizmoPoint still gives the same spot.
    store_.snapDisabled = true;
    ix_.updateGizmoDrag(at(gizmoPoint({0.6f, 0, 0}) + glm::vec3(1.234f, 0, 0)));
    EXPECT_NEAR(world("p").x, 0.05f + 1.234f, 1e-3);
    ix_.endGizmoDrag();
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().phase, "commit");
    EXPECT_EQ(events_.back().action, "move");
    EXPECT_NEAR(node("p").object.transform.x, 0.05f + 1.234f, 1e-3); // written back
    EXPECT_FALSE(node("p").localBounds);
}

TEST_F(GizmoDragTest, PlaneMoveKeepsTheNormalCoordinate) {
    // A pitch of 35° looks down on the horizontal square, which would be edge-on from a level
    // view.
    prop({0.02f, 0.5f, 0.03f}, 35);
    tool("move");
    const glm::vec3 grab = gizmoPoint({0.33f, 0, 0.33f}); // on the horizontal square
    ASSERT_EQ(ix_.gizmoHandle(at(grab)), GizmoHandle::movePlane(1));
    drag(at(grab), at(grab + glm::vec3(0.77f, 0, -0.44f)));
    // 0.02 + 0.77 = 0.79 snaps to 0.8, and 0.03 - 0.44 = -0.41 snaps to -0.4. The height is
    // compared exactly because the drag copies it from the start.
    EXPECT_NEAR(world("p").x, 0.8f, 1e-5);
    EXPECT_NEAR(world("p").z, -0.4f, 1e-5);
    EXPECT_EQ(world("p").y, 0.5f);
    store_.snapDisabled = true;
    ix_.updateGizmoDrag(at(grab + glm::vec3(0.77f, 0, -0.44f)));
    EXPECT_NEAR(world("p").x, 0.79f, 1e-3);
    EXPECT_EQ(world("p").y, 0.5f);
}

TEST_F(GizmoDragTest, VerticalRingSnapsTheHeading) {
    prop({0, 0, 0}, 30, 7);
    tool("rotate");
    const float r = 0.82f;
    // The ring point at 0° lies on +z and moves towards +x, the direction of a positive turn about
    // the vertical.
    const auto ring = [&](float deg) {
        const float a = radians(deg);
        return at(gizmoPoint(r * glm::vec3(std::sin(a), 0, std::cos(a))));
    };
    ASSERT_EQ(ix_.gizmoHandle(ring(0)), GizmoHandle::rotate(1));
    ASSERT_TRUE(ix_.beginGizmoDrag(ring(0)));
    EXPECT_FALSE(ix_.gizmoDrag->screenFallback);
    // The start heading of 7° is added before snapping: 17 goes to 15, 27 to 30, -3 to 0 and 40 to
    // 45. The clock stands still here, which does not matter because the orientation is set even
    // when the preview is held back.
    for (const auto& [turn, heading] : {std::pair{10.0f, 15.0f}, {20.0f, 30.0f}, {-10.0f, 0.0f}, {33.0f, 45.0f}}) {
        ix_.updateGizmoDrag(ring(turn));
        EXPECT_NEAR(yawPitchRoll(node("p").entity->orientation()).x, heading, 1e-2) << turn;
    }
    store_.snapDisabled = true;
    ix_.updateGizmoDrag(ring(20));
    EXPECT_NEAR(yawPitchRoll(node("p").entity->orientation()).x, 27, 1e-2);
}

TEST_F(GizmoDragTest, EdgeOnRingTurnsWithHorizontalMotion) {
    // A level view puts the eye in the plane of the vertical ring, so the drag has to use its
    // screen fallback.
    prop({0, 0, 0}, 0, 7);
    tool("rotate");
    const ViewPoint on = at(gizmoPoint({0.82f * 0.5f, 0, 0}));
    ASSERT_TRUE(ix_.beginGizmoDrag(on));
    EXPECT_TRUE(ix_.gizmoDrag->screenFallback);
    store_.snapDisabled = true;
    ix_.updateGizmoDrag(on + ViewPoint(30, 80));
    // 30 across at 0.01 radians each is 0.3 radians, about 17.2°, on top of the initial 7°. The 80
    // of vertical motion must have no effect.
    EXPECT_NEAR(yawPitchRoll(node("p").entity->orientation()).x, 7 + 0.3f * 57.29578f, 1e-2);
}

TEST_F(GizmoDragTest, UniformAndAxisScale) {
    prop({0, 0, 0}, 30);
    orbitAt({0, 0, 0}, 10, 30, 30); // no axis points at the eye
    tool("scale");
    const ViewPoint c = at(ix_.gizmo.center);
    ASSERT_EQ(ix_.gizmoHandle(c), GizmoHandle::scaleUniform());
    drag(c, c + ViewPoint(0, -140));
    // 140 upwards gives a factor of e, 2.718, which snaps to 2.7. Without snapping, the same
    // pointer position gives e itself.
    EXPECT_NEAR(node("p").content->scale().x, 2.7f, 1e-5);
    store_.snapDisabled = true;
    ix_.updateGizmoDrag(c + ViewPoint(0, -140));
    EXPECT_NEAR(node("p").content->scale().y, std::exp(1.0f), 1e-4);
    // 5000 downwards brings the factor practically to zero, so the 0.05 floor takes over in each
    // component.
    ix_.updateGizmoDrag(c + ViewPoint(0, 5000));
    EXPECT_EQ(node("p").content->scale(), glm::vec3(0.05f));
    ix_.endGizmoDrag();
    EXPECT_EQ(events_.back().action, "scale");
    EXPECT_EQ(events_.back().sx, 0.05f);
    EXPECT_EQ(node("p").object.transform.sx, 0.05f);

    store_.snapDisabled = false;
    ix_.updateGizmo();
    const glm::vec3 grab = gizmoPoint({0.5f, 0, 0});
    ASSERT_EQ(ix_.gizmoHandle(at(grab)), GizmoHandle::scaleAxis(0));
    drag(at(grab), at(gizmoPoint({1.0f, 0, 0})));
    EXPECT_NEAR(node("p").content->scale().x, 0.1f, 1e-5); // 2 × 0.05, on the 0.05 grid
    EXPECT_EQ(node("p").content->scale().y, 0.05f);
}

// Previews share one interval whoever sends them, while ending a drag sends its commit regardless
// of that interval.
TEST_F(GizmoDragTest, PreviewsAreThrottledAcrossSendersAndTheCommitAlwaysComes) {
    prop({0, 0, 0});
    tool("move");
    const ViewPoint from = at(gizmoPoint({0.6f, 0, 0}));
    ASSERT_TRUE(ix_.beginGizmoDrag(from));
    for (int i = 1; i <= 20; ++i) {
        clock_.advance(0.01);
        ix_.updateGizmoDrag(from + ViewPoint(i, 0));
    }
    int previews = 0;
    for (const auto& e : events_) previews += e.phase == "preview";
    // The first update reports at once, as the last report is long past. At 0.01 s a step, the
    // next ones to exceed 1/15 s are the 8th and 15th, and a 22nd would be needed for a fourth.
    EXPECT_EQ(previews, 3); // 0.2 s at most 15 a second
    // Another sender's preview holds this one back; a forced one still goes.
    clock_.advance(1);
    ix_.emitTransform(node("p"), "preview", "camera", false);
    // 0.03 s is less than 1/15 s, so the move preview is dropped and the camera event stays the
    // last one.
    clock_.advance(0.03);
    ix_.updateGizmoDrag(from + ViewPoint(40, 0));
    EXPECT_EQ(events_.back().action, "camera");
    ix_.emitTransform(node("p"), "preview", "move", true);
    EXPECT_EQ(events_.back().action, "move");
    events_.clear();
    ix_.endGizmoDrag();
    // The second call finds no drag and must not commit again.
    ix_.endGizmoDrag();
    EXPECT_EQ(phases(), (std::vector<std::string>{"commit:p:move"}));

    // A drag that does not move still commits once.
    events_.clear();
    ASSERT_TRUE(ix_.beginGizmoDrag(from));
    ix_.endGizmoDrag();
    EXPECT_EQ(phases(), (std::vector<std::string>{"commit:p:move"}));
}

TEST_F(GizmoDragTest, DragEndsWhenItsTargetGoes) {
    prop({0, 0, 0});
    tool("move");
    const ViewPoint from = at(gizmoPoint({0.6f, 0, 0}));
    // The selection changes: the frame update ends the drag with its commit.
    ASSERT_TRUE(ix_.beginGizmoDrag(from));
    store_.setSelection({});
    ix_.updateGizmo();
    EXPECT_FALSE(ix_.gizmoDrag);
    EXPECT_EQ(phases(), (std::vector<std::string>{"commit:p:move"}));
    EXPECT_FALSE(ix_.gizmo.root->isEnabled());

    // The object is deleted mid-drag: the drag ends with no event for it.
    select("p");
    // The gizmo was hidden above, so it has to be placed again before a handle can be grabbed.
    ix_.updateGizmo();
    events_.clear();
    ASSERT_TRUE(ix_.beginGizmoDrag(from));
    EXPECT_EQ(store_.gizmoDragNodeId, "p");
    store_.remove({"p"});
    // Checked without another updateGizmo, so the removal itself has to end the drag.
    EXPECT_FALSE(ix_.gizmoDrag);
    EXPECT_FALSE(store_.gizmoDragNodeId);
    EXPECT_FALSE(ix_.gizmo.active);
    // Late input for the vanished drag must pass without an event.
    ix_.updateGizmoDrag(from + ViewPoint(50, 0));
    ix_.dragEnded();
    store_.update(0.016);
    EXPECT_TRUE(events_.empty());
}

// Follows one handle from hover to drag: an ended hover clears the highlight, and beginning a drag
// replaces the highlight with the active state.
TEST_F(GizmoDragTest, HoverHighlightsAndToolChangeClears) {
    prop({0, 0, 0});
    tool("move");
    const ViewPoint on = at(gizmoPoint({0.6f, 0, 0}));
    ix_.hoverGizmo(on, false);
    EXPECT_EQ(ix_.gizmo.highlighted, GizmoHandle::moveAxis(0));
    ix_.hoverGizmo(on, true);
    EXPECT_FALSE(ix_.gizmo.highlighted);
    ix_.hoverGizmo(on, false);
    ASSERT_TRUE(ix_.beginGizmoDrag(on));
    EXPECT_FALSE(ix_.gizmo.highlighted);
    EXPECT_EQ(ix_.gizmo.active, GizmoHandle::moveAxis(0));
    ix_.hoverGizmo({0, 0}, false); // frozen during a drag
    ix_.setTransformTool("rotate");
    EXPECT_FALSE(ix_.gizmoDrag); // the tool change ended it
    EXPECT_EQ(ix_.transformTool, TransformTool::rotate);
    ix_.setTransformTool("nonsense");
    EXPECT_EQ(ix_.transformTool, TransformTool::select);
}

} // namespace
} // namespace tarn::previs

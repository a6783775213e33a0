// Each gesture from a sequence of input records to the reports and store
// changes it must make.
#include <cmath>
#include <functional>

#include "interact/interact_test_support.h"

namespace tarn::previs {
namespace {

using namespace interacttest;
using K = PointerInput::Kind;

PointerInput began(ViewPoint at, bool alt = false, bool shift = false) {
    PointerInput in;
    in.kind = K::dragBegan;
    in.location = at;
    in.alt = alt;
    in.shift = shift;
    return in;
}
// Fills both the pointer's place and the total movement, because moving an object reads the first
// while turning and panning the view read the second.
PointerInput changed(ViewPoint start, ViewPoint by, bool alt = false) {
    PointerInput in;
    in.kind = K::dragChanged;
    in.location = start + by;
    in.translation = by;
    in.alt = alt;
    return in;
}
// Carries no location: the end of a drag works from the state stored at the press.
PointerInput ended() {
    PointerInput in;
    in.kind = K::dragEnded;
    return in;
}
PointerInput of(K kind) {
    PointerInput in;
    in.kind = kind;
    return in;
}
// For wheel and trackpad records, whose deltas are single steps and not totals.
PointerInput delta(K kind, double dx, double dy, bool endedFlag = false, bool alt = false) {
    PointerInput in = of(kind);
    in.delta = {dx, dy};
    in.ended = endedFlag;
    in.alt = alt;
    return in;
}
// The translation is the total since the fingers went down. The closing record has no location, so
// the pan must get by with the depth found at its start.
PointerInput pan2(ViewPoint translation, bool endedFlag = false) {
    PointerInput in = of(K::twoFingerPan);
    in.location = {400, 20}; // over empty space: the pan runs at the orbit distance
    in.hasLocation = !endedFlag;
    in.translation = translation;
    in.ended = endedFlag;
    return in;
}
// The scale is relative to the start of the pinch, so repeating a value means no further movement.
PointerInput pinchTo(double scale, bool endedFlag = false) {
    PointerInput in = of(K::pinch);
    in.scale = scale;
    in.ended = endedFlag;
    return in;
}
// The angle is in radians and counted from the start of the gesture.
PointerInput rotateBy(double theta, bool endedFlag = false) {
    PointerInput in = of(K::rotate);
    in.rotation = theta;
    in.ended = endedFlag;
    return in;
}
// Also builds double taps and hovers, which read the same location.
PointerInput tapAt(ViewPoint at, bool shift = false, bool command = false, K kind = K::tap) {
    PointerInput in = of(kind);
    in.location = at;
    in.shift = shift;
    in.command = command;
    return in;
}

// Runs tables of cases against one store and one interaction object. Since these live through the
// whole table, reset has to undo what a case changes, and a case must remove by itself whatever
// reset does not cover.
class GestureTest : public InteractTest {
protected:
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::function<std::vector<PointerInput>()> inputs; // built after the setup, so points can be projected
        std::function<void()> check;
    };

    // Order matters: the scene is reset, then set up, then the logs are emptied, so that reports
    // caused by the preparation are not counted. The input records are all built before the first
    // one is handled.
    void run(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            reset();
            if (c.setup) c.setup();
            events_.clear();
            moves_.clear();
            picks_.clear();
            clock_.advance(1); // clear of the last case's reports
            for (const auto& in : c.inputs()) {
                // Records lie 0.05 s apart, closer than the 0.25 s report interval, so a second
                // unforced report in a short case is held back. That is what makes the expected
                // report counts exact.
                clock_.advance(0.05);
                ix_.handle(in);
            }
            c.check();
        }
    }

    // A room floor, a movable prop, a light on a stand, a wall; the view 10 m back, level.
    void reset() {
        // Mode, tool, turn in progress and fly speed are put back because cases below leave them
        // changed.
        store_.setMode("edit");
        ix_.setTransformTool("select");
        store_.rotateDrag.reset();
        ix_.flySpeedScale = 1;
        // The lamp's position is relative to its stand: 1 m above (2, 0.5, 0) puts it at height
        // 1.5 in the world.
        NativeObject lamp = sized("lamp", "light", 0.2f, {0, 1, 0}, "stand");
        // Sizes fix the points the cases aim at. The prop is 0.5 m wide at z = 0, so its front
        // face lies at z = 0.25; the wall's front is at z = -2.5.
        load({sized("prop", "prop", 0.5f, {-2, 0.5f, 0}), sized("stand", "stand", 0.3f, {2, 0.5f, 0}), lamp,
              sized("wall", "wall", 1, {0, 0.5f, -3})});
        // The last value is the starting pitch, 20 degrees, on which the look cases build; the yaw
        // starts at 0.
        orbitAt({0, 0.5f, 0}, 10, 0, 20);
        eye_ = store_.orbit.eye();
    }
    // How far the orbit's target went along the view's forward axis.
    float advanced() const { return glm::dot(store_.orbit.target - glm::vec3(0, 0.5f, 0), store_.orbit.forward()); }
    // The height seen at this depth, for a 50 degree field of view, shared among 600 points. At 10
    // m that is 9.33 / 600, about 0.0155 m, so 30 points are about 0.47 m.
    static float metresPerPoint(float depth) { return depth * 2 * std::tan(radians(25)) / 600; }
    glm::vec3 world(const std::string& id) { return node(id).entity->position(nullptr); }
    ViewPoint empty() const { return {400, 20}; } // sky above the scene

    // The eye at the start of a case, to tell a turn on the spot from a swing about a pivot.
    glm::vec3 eye_{0.0f};
    // Set while the inputs are built and read by the check, since the pan itself changes the view.
    float depth_ = 0;
};

TEST_F(GestureTest, OnePointerDrags) {
    // Serves for its yaw of 0 alone; its pitch is not the one reset sets.
    const OrbitState start = OrbitState{{0, 0.5f, 0}, 10, 0, 0};
    run({
        {"look: the view turns in place", nullptr,
         [&] {
             return std::vector{began(empty()), changed(empty(), {100, 100}), ended()};
         },
         [&] {
             // 100 points at 0.2 degrees each: the yaw goes from 0 to -20 and the pitch from 20 to
             // 40.
             EXPECT_FLOAT_EQ(store_.orbit.yaw, -20);
             EXPECT_FLOAT_EQ(store_.orbit.pitch, 40);
             EXPECT_NEAR(glm::length(store_.orbit.eye() - eye_), 0, 1e-4);
             EXPECT_EQ(moves_.size(), 2u); // one throttled, and the end's
             EXPECT_FALSE(store_.drag);
         }},
        {"pivot with option: the eye swings about the point under the pointer", nullptr,
         [&] {
             // Alt on the first record chooses the pivot; on the second it merely sets the
             // snapping switch.
             return std::vector{began(empty(), true), changed(empty(), {100, 0}, true), ended()};
         },
         [&] {
             // A pivot drag turns 0.25 degrees per point, a look 0.2, so -25 also shows which of
             // the two ran.
             EXPECT_FLOAT_EQ(store_.orbit.yaw, -25);
             EXPECT_GT(glm::length(store_.orbit.eye() - eye_), 0.1f);
         }},
        {"pitch never passes 89.5", nullptr,
         [&] {
             return std::vector{began(empty()), changed(empty(), {0, 1000})};
         },
         [&] { EXPECT_EQ(store_.orbit.pitch, 89.5f); }},
        {"a prop follows the pointer on the ground at its own height and gets selected", nullptr,
         [&] {
             // The middle of the prop's front face, projected to the screen.
             const ViewPoint p = at({-2, 0.5f, 0.25f});
             return std::vector{began(p), changed(p, {60, 30}), ended()};
         },
         [&] {
             EXPECT_EQ(store_.selection(), std::vector<std::string>{"prop"});
             // One pick, made at the press; the drag and its end add none.
             EXPECT_EQ(picks_, (std::vector<std::optional<std::string>>{"prop"}));
             EXPECT_FLOAT_EQ(world("prop").y, 0.5f);
             EXPECT_GT(world("prop").x, -2);
             EXPECT_EQ(phases(), (std::vector<std::string>{"preview:prop:move", "commit:prop:move"}));
             EXPECT_EQ(store_.orbit.yaw, start.yaw); // the view stayed
         }},
        {"a light on a stand moves the stand", nullptr,
         [&] {
             // Aims at the lamp's front face, so the object hit is the light while the one that
             // must move is its parent.
             const ViewPoint p = at({2, 1.5f, 0.1f});
             return std::vector{began(p), changed(p, {-40, 0}), ended()};
         },
         [&] {
             EXPECT_EQ(phases(), (std::vector<std::string>{"preview:stand:move", "commit:stand:move"}));
             EXPECT_LT(world("stand").x, 2);
         }},
        {"a wall is not movable: the view turns", nullptr,
         [&] {
             const ViewPoint p = at({0.3f, 0.5f, -2.5f});
             return std::vector{began(p), changed(p, {50, 0}), ended()};
         },
         [&] {
             // No transform event at all: the drag must not begin as a move and then change its
             // mind.
             EXPECT_TRUE(events_.empty());
             EXPECT_FLOAT_EQ(store_.orbit.yaw, -10);
         }},
        {"a locked prop: the view turns", [&] { node("prop").object.locked = true; },
         [&] {
             const ViewPoint p = at({-2, 0.5f, 0.25f});
             return std::vector{began(p), changed(p, {50, 0}), ended()};
         },
         [&] {
             // Same result as for the wall, but reached through the lock test, as a prop is of a
             // movable kind.
             EXPECT_TRUE(events_.empty());
             EXPECT_FLOAT_EQ(store_.orbit.yaw, -10);
         }},
        {"outside edit mode a drag on a prop turns the view", [&] { store_.setMode("view"); },
         [&] {
             const ViewPoint p = at({-2, 0.5f, 0.25f});
             return std::vector{began(p), changed(p, {50, 0}), ended()};
         },
         [&] {
             // Here the mode alone rules out the move, before the object is even picked.
             EXPECT_TRUE(events_.empty());
             EXPECT_FLOAT_EQ(store_.orbit.yaw, -10);
         }},
        {"shift pans at the depth of the object under the pointer", nullptr,
         [&] {
             const ViewPoint p = at({-2, 0.5f, 0.25f});
             const auto hit = ix_.pick(p, false);
             // Worked out the same way as the code under test does it, from the same unfiltered
             // pick, and before the drag shifts the view.
             depth_ = glm::dot(store_.orbit.forward(), hit->position - store_.orbit.eye());
             return std::vector{began(p, false, true), changed(p, {100, 0}), ended()};
         },
         [&] {
             ASSERT_TRUE(events_.empty());
             // The scene follows the pointer at the object's depth: the target moves left.
             EXPECT_NEAR(store_.orbit.target.x, -100 * metresPerPoint(depth_), 1e-3);
         }},
        {"the hand tool pans at the orbit distance over empty space", [&] { ix_.setTransformTool("hand"); },
         [&] {
             // Totals of 60 and 120 must move the view by 120 points. Adding the totals would give
             // 180.
             return std::vector{began(empty()), changed(empty(), {0, 60}), changed(empty(), {0, 120}), ended()};
         },
         [&] {
             // Compared by length because a vertical pan in a view pitched by 20 degrees changes
             // more than one coordinate.
             EXPECT_NEAR(glm::length(store_.orbit.target - glm::vec3(0, 0.5f, 0)), 120 * metresPerPoint(10), 1e-3);
         }},
        {"while an object is being turned a drag does nothing",
         [&] { store_.rotateDrag = std::make_pair(std::string("prop"), glm::quat(1, 0, 0, 0)); },
         [&] {
             return std::vector{began(empty()), changed(empty(), {100, 0}), ended()};
         },
         [&] {
             EXPECT_EQ(store_.orbit.yaw, 0);
             // Also shows that the blocked drag's end sends no camera report.
             EXPECT_TRUE(moves_.empty());
         }},
        {"the gizmo takes a drag that starts on a handle",
         [&] {
             store_.setSelection({"prop"});
             ix_.setTransformTool("move");
             // Placed again after the selection and tool have changed, because the inputs below
             // aim at gizmo.center and gizmo.size.
             ix_.updateGizmo();
         },
         [&] {
             // A point on the +x arm, at 0.6 of the gizmo's size from its centre.
             const ViewPoint p = at(ix_.gizmo.center + ix_.gizmo.size * glm::vec3(0.6f, 0, 0));
             return std::vector{began(p), changed(p, {64, 0}), ended()};
         },
         [&] {
             EXPECT_EQ(phases(), (std::vector<std::string>{"preview:prop:move", "commit:prop:move"}));
             // On a 0.1 m grid ten times the position is a whole number, so no fraction remains.
             EXPECT_NEAR(std::fmod(world("prop").x * 10, 1.0f), 0, 1e-3); // snapped
             EXPECT_FALSE(ix_.gizmoDrag);
         }},
    });
}

TEST_F(GestureTest, CameraViewDragTurnsTheCamera) {
    run({{"camera look",
          [&] {
              // Adds the camera to the scene from reset; the viewpoint below then refers to it by
              // id.
              store_.upsert({sized("cam", "camera", 0.2f, {0, 1.5f, 5})});
              NativeViewpoint vp;
              vp.mode = "camera";
              vp.cameraId = "cam";
              ix_.setViewpoint(vp);
          },
          [&] {
              return std::vector{began(empty()), changed(empty(), {100, 20}), ended()};
          },
          [&] {
              const glm::vec3 ypr = yawPitchRoll(node("cam").entity->orientation());
              // 100 and 20 points at 0.15 degrees each, both subtracted, from a camera that starts
              // with yaw and pitch 0.
              EXPECT_NEAR(ypr.x, -15, 1e-3);
              EXPECT_NEAR(ypr.y, -3, 1e-3);
              EXPECT_EQ(phases(), (std::vector<std::string>{"preview:cam:camera", "commit:cam:camera"}));
          }}});
}

TEST_F(GestureTest, ScrollPanPinchAndRotate) {
    run({
        {"wheel dy 10 moves the target 0.3 m forward", nullptr, [] { return std::vector{delta(K::wheel, 0, 10)}; },
         [&] { EXPECT_NEAR(advanced(), 0.3f, 1e-5); }},
        {"wheel steps are clamped to 1 m", nullptr,
         [] {
             // A delta of 50 would be 1.5 m and is cut to 1, so the steps are 1, -1 and -1.
             // Without the clamp the sum would be -1.5.
             return std::vector{delta(K::wheel, 0, 50), delta(K::wheel, 0, -50), delta(K::wheel, 0, -50)};
         },
         [&] { EXPECT_NEAR(advanced(), -1.0f, 1e-5); }},
        {"wheel during a mouse look changes the fly speed", nullptr,
         [] {
             return std::vector{of(K::lookBegan), delta(K::wheel, 0, 100), delta(K::wheel, 0, 1000), of(K::lookEnded)};
         },
         [&] {
             // The first record counts one step of 1.15; the second would count ten but is held to
             // five, which makes six.
             EXPECT_NEAR(ix_.flySpeedScale, std::pow(1.15, 6), 1e-4);
             EXPECT_EQ(advanced(), 0);
         }},
        {"fly speed stays within 0.1 … 10", nullptr,
         [] {
             // Each record multiplies the speed by about 2.01. Three reach about 8.1 and the
             // fourth would pass 16, so the limit of 10 takes hold.
             return std::vector{of(K::lookBegan),         delta(K::wheel, 0, 1000), delta(K::wheel, 0, 1000),
                                delta(K::wheel, 0, 1000), delta(K::wheel, 0, 1000), of(K::lookEnded)};
         },
         [&] { EXPECT_EQ(ix_.flySpeedScale, 10); }},
        {"trackpad dy 100 dollies 0.4 m and the end reports", nullptr,
         [] {
             return std::vector{delta(K::trackpad, 0, 100), delta(K::trackpad, 0, 0, true)};
         },
         [&] {
             EXPECT_NEAR(advanced(), 0.4f, 1e-5);
             // One report from the dolly and one forced by the closing record, which has no
             // movement of its own.
             EXPECT_EQ(moves_.size(), 2u);
         }},
        {"trackpad with option pans; horizontal alone does nothing", nullptr,
         [] {
             // The same horizontal step twice: the first without alt must be lost, so the view
             // moves by 30 points and not 60.
             return std::vector{delta(K::trackpad, 30, 0), delta(K::trackpad, 30, 0, false, true)};
         },
         [&] {
             EXPECT_NEAR(store_.orbit.target.x, -30 * metresPerPoint(10), 1e-4);
             EXPECT_EQ(advanced(), 0);
         }},
        {"two-finger pan moves the view by the change and reports its end", nullptr,
         [] {
             // The closing record repeats the last total and so adds nothing. Taking totals for
             // steps would give 70 points instead of 30.
             return std::vector{pan2({10, 0}), pan2({30, 0}), pan2({30, 0}, true)};
         },
         [&] {
             EXPECT_NEAR(store_.orbit.target.x, -30 * metresPerPoint(10), 1e-4);
             EXPECT_EQ(moves_.size(), 2u); // the first (the next is within 0.25 s), the forced end
             EXPECT_FALSE(store_.panLast);
             EXPECT_FALSE(store_.panDepth);
         }},
        {"pinch 1.0 to 1.1 dollies 3 ln 1.1", nullptr,
         [] {
             return std::vector{pinchTo(1.0), pinchTo(1.1), pinchTo(1.1, true)};
         },
         [&] {
             // The first record is a ratio of 1 and the last repeats 1.1, so the middle one alone
             // moves the view, by about 0.286 m.
             EXPECT_NEAR(advanced(), 3 * std::log(1.1), 1e-4);
             EXPECT_FALSE(store_.pinchLast);
             EXPECT_EQ(moves_.size(), 2u);
         }},
        {"a pinch scale of 0.01 or less is ignored", nullptr,
         [] {
             // Covers a bad value in the middle of the gesture and one at its end, where a
             // logarithm of 0 would otherwise be taken.
             return std::vector{pinchTo(0.005), pinchTo(0.0, true)};
         },
         [&] { EXPECT_EQ(advanced(), 0); }},
        {"rotation turns a selected movable object the other way about +y", [&] { store_.setSelection({"prop"}); },
         [] {
             return std::vector{rotateBy(0.25), rotateBy(0.5), rotateBy(0.5, true)};
         },
         [&] {
             // The last total counts, with its sign turned round. Adding the three values up would
             // give -1.25.
             EXPECT_NEAR(headingOf(node("prop").entity->orientation()), -0.5f, 1e-4);
             // Two preview calls 0.05 s apart leave a single preview; the commit is not held back.
             EXPECT_EQ(phases(), (std::vector<std::string>{"preview:prop:rotate", "commit:prop:rotate"}));
             EXPECT_FALSE(store_.rotateDrag);
         }},
        {"rotation with nothing selected turns the view", nullptr,
         [] {
             return std::vector{rotateBy(0.5), rotateBy(0.5, true)};
         },
         [&] {
             // The view turns with the sign of the gesture, unlike an object: 0.5 rad is about
             // +28.6 degrees.
             EXPECT_NEAR(store_.orbit.yaw, 0.5f * 180 / kPi, 1e-3);
             EXPECT_NEAR(glm::length(store_.orbit.eye() - eye_), 0, 1e-4);
             EXPECT_FALSE(store_.rotateBase);
         }},
        {"a rotation whose object is deleted simply ends", [&] { store_.setSelection({"prop"}); },
         [&] { return std::vector{rotateBy(0.2)}; },
         [&] {
             // Removed here and not in the inputs, which are built before any record is handled.
             // By now the first record has started the turn.
             store_.remove({"prop"});
             // Drops the preview from the first record, so that an empty list speaks for the
             // closing one alone.
             events_.clear();
             ix_.handle(rotateBy(0.4, true));
             EXPECT_TRUE(events_.empty());
             EXPECT_FALSE(store_.rotateDrag);
         }},
    });
}

TEST_F(GestureTest, TapsAndDoubleTaps) {
    // These two lists outlive the single cases and run does not empty them; that works because one
    // case fills each.
    std::vector<std::vector<float>> frameTaps;
    std::vector<std::string> ghosts;
    ix_.onFrameTap = [&](float u, float v, double w, double h) {
        frameTaps.push_back({u, v, static_cast<float>(w), static_cast<float>(h)});
    };
    ix_.onGhostPick = [&](const std::string& shot) { ghosts.push_back(shot); };
    auto lookThroughCamera = [&] {
        store_.upsert({sized("cam", "camera", 0.2f, {0, 1.5f, 5})});
        NativeViewpoint vp;
        vp.mode = "camera";
        vp.cameraId = "cam";
        ix_.setViewpoint(vp);
    };
    run({
        {"a tap on an object selects it", nullptr,
         [&] {
             return std::vector{tapAt(at({-2, 0.5f, 0.25f}))};
         },
         [&] {
             EXPECT_EQ(store_.selection(), std::vector<std::string>{"prop"});
             EXPECT_EQ(picks_, (std::vector<std::optional<std::string>>{"prop"}));
             EXPECT_EQ(store_.lastPickModifiers, std::make_pair(false, false));
         }},
        {"shift reports the pick and leaves the selection to the document", [&] { store_.setSelection({"stand"}); },
         [&] {
             return std::vector{tapAt(at({-2, 0.5f, 0.25f}), true)};
         },
         [&] {
             EXPECT_EQ(store_.selection(), std::vector<std::string>{"stand"});
             EXPECT_EQ(picks_, (std::vector<std::optional<std::string>>{"prop"}));
             // The pair is shift first, then command.
             EXPECT_EQ(store_.lastPickModifiers, std::make_pair(true, false));
         }},
        {"empty space clears the selection", [&] { store_.setSelection({"stand"}); },
         [&] { return std::vector{tapAt(empty())}; },
         [&] {
             EXPECT_TRUE(store_.selection().empty());
             // A miss is still reported, as a pick without an id.
             EXPECT_EQ(picks_, (std::vector<std::optional<std::string>>{std::nullopt}));
         }},
        {"a tap on a gizmo handle neither picks nor deselects",
         [&] {
             store_.setSelection({"prop"});
             ix_.setTransformTool("move");
             ix_.updateGizmo();
         },
         [&] { return std::vector{tapAt(at(ix_.gizmo.center + ix_.gizmo.size * glm::vec3(0.6f, 0, 0)))}; },
         [&] {
             EXPECT_TRUE(picks_.empty());
             EXPECT_EQ(store_.selection(), std::vector<std::string>{"prop"});
         }},
        {"a ghost under a plain tap is reported instead of a pick",
         [&] { ix_.ghostPick = [](ViewPoint) { return std::optional<std::string>("shot-7"); }; },
         [&] {
             return std::vector{tapAt(empty()), tapAt(empty(), false, true)};
         },
         [&] {
             EXPECT_EQ(ghosts, std::vector<std::string>{"shot-7"});
             EXPECT_EQ(picks_.size(), 1u); // the command tap picks
             // reset does not touch ghostPick; left in place it would swallow the plain taps of
             // later cases.
             ix_.ghostPick = nullptr;
         }},
        {"the hand tool's taps do nothing", [&] { ix_.setTransformTool("hand"); },
         [&] {
             // The double tap goes through frameNode, which tests for the hand tool on its own.
             return std::vector{tapAt(at({-2, 0.5f, 0.25f})), tapAt(at({-2, 0.5f, 0.25f}), false, false, K::doubleTap)};
         },
         [&] {
             EXPECT_TRUE(picks_.empty());
             EXPECT_TRUE(moves_.empty());
         }},
        {"camera view: the frame's centre reports (0.5, 0.5), outside it nothing", lookThroughCamera,
         [&] {
             const Rect f = store_.cameraViewport()->frame;
             // The second tap, near the view's corner, lies outside the frame, so a single report
             // is expected.
             return std::vector{tapAt({f.x + f.width / 2, f.y + f.height / 2}), tapAt({1, 1})};
         },
         [&] {
             ASSERT_EQ(frameTaps.size(), 1u);
             EXPECT_FLOAT_EQ(frameTaps[0][0], 0.5f);
             EXPECT_FLOAT_EQ(frameTaps[0][1], 0.5f);
             EXPECT_TRUE(picks_.empty());
         }},
        {"a double tap frames a 1 m object at 2.2 √3",
         [&] {
             // At height 3 the cube is clear of the other objects.
             store_.upsert({sized("cube", "prop", 1, {0, 3, 0})});
         },
         [&] {
             return std::vector{tapAt(at({0, 3, 0.5f}), false, false, K::doubleTap)};
         },
         [&] {
             // The diagonal of a 1 m cube is √3, which times 2.2 is about 3.81 m, above the 1.5 m
             // floor.
             EXPECT_NEAR(store_.orbit.distance, 2.2f * std::sqrt(3.0f), 1e-4);
             EXPECT_NEAR(glm::length(store_.orbit.target - glm::vec3(0, 3, 0)), 0, 1e-5);
             EXPECT_EQ(moves_.size(), 1u);
         }},
        {"a tiny object is framed at 1.5 m",
         [&] {
             store_.upsert({sized("pin", "prop", 0.05f, {0, 3, 0})});
             scene::Entity& content = *node("pin").content;
             // The box made by the setup helper is replaced by one of exactly 0.05 m. Picking
             // works from its own collision shape, so that has to be refreshed afterwards or the
             // tap would test the old one.
             content.children().front()->removeFromParent();
             content.addChild(storetest::makeBox("pin", glm::vec3(0.05f)));
             store_.refreshPickCollision(node("pin"));
         },
         [&] {
             // Half of 0.05 m is 0.025, the front face. The formula would give about 0.19 m, so
             // the lower limit decides.
             return std::vector{tapAt(at({0, 3, 0.025f}), false, false, K::doubleTap)};
         },
         [&] { EXPECT_NEAR(store_.orbit.distance, 1.5f, 1e-5); }},
    });
}

TEST_F(GestureTest, HoverFollowsThePointer) {
    run({{"hover highlights a handle and the end clears it",
          [&] {
              store_.setSelection({"prop"});
              ix_.setTransformTool("move");
              ix_.updateGizmo();
          },
          [&] {
              PointerInput over =
                  tapAt(at(ix_.gizmo.center + ix_.gizmo.size * glm::vec3(0.6f, 0, 0)), false, false, K::hover);
              // Same place as before, with just the end flag changed: the highlight must go
              // although the pointer is still over the handle.
              PointerInput gone = over;
              gone.ended = true;
              return std::vector{over, gone};
          },
          [&] { EXPECT_FALSE(ix_.gizmo.highlighted); }}});
}

} // namespace
} // namespace tarn::previs

/*
 * Drives the interaction layer through pans, scrolls, pinches, mouse looks and flying, then checks
 * both the resulting pose and what was reported about it. Tests that look through a camera node
 * read the recorded events, where previews run during a gesture and a commit closes it. Tests in
 * the orbit view read the recorded moves instead. Time passes only when a test advances the fake
 * clock, so throttling and coasting give the same result on each run. Several tests clear the
 * recorded lists halfway, so that the next check counts only what came after.
 */
#include <cmath>

#include "interact/interact_test_support.h"

namespace tarn::previs {
namespace {

using namespace interacttest;

class NavigationTest : public InteractTest {
protected:
    void lookThrough(const std::string& id) {
        NativeViewpoint vp;
        vp.mode = "camera";
        vp.cameraId = id;
        ix_.setViewpoint(vp);
    }
    // Advances the clock and the fly step by the same dt, so code reading either one sees the same
    // time pass. With the default dt, 10 frames are one second.
    void frames(int n, double dt = 0.1) {
        for (int i = 0; i < n; ++i) {
            clock_.advance(dt);
            ix_.stepFly(static_cast<float>(dt));
        }
    }
    // A camera of yaw 90 standing on its own, looked through.
    void cameraAtYaw(float yaw, float pitch = 0) {
        NativeObject cam = object("cam", "camera", {1, 1.5f, 2});
        cam.transform.yaw = yaw;
        cam.transform.pitch = pitch;
        load({cam});
        lookThrough("cam");
    }
    // The camera hangs on the stand at the stand's own rig height of 1.5 m, so raising the camera
    // means extending the stand.
    void standWithCamera() {
        NativeObject stand = object("stand", "stand", {0, 0, 0});
        stand.rigHeight = 1.5f;
        NativeObject cam = object("cam", "camera", {0, 1.5f, 0}, "stand");
        load({stand, cam});
        lookThrough("cam");
    }
    // Releases the input and gives the fly 3 s (30 × 0.1 s) to run out; callers rely on the move
    // having ended and committed by then.
    void coastToRest() {
        ix_.setMoveInput({0, 0, 0}, "normal");
        frames(30);
    }
    // Stays empty until onLensZoom fires, which lets a test tell "not reported" from any reported
    // value.
    std::optional<std::pair<std::string, float>> lensZoomed_;
};

TEST_F(NavigationTest, CameraNodeMovesAlongItsHeading) {
    cameraAtYaw(90);
    // At yaw 90 the camera's right points along −z, so 100 points to the right become 0.6 m of −z:
    // from z 2 to 1.4.
    ix_.twoFingerPan(ViewPoint(400, 300), {100, 0}, false);
    EXPECT_NEAR(glm::length(node("cam").entity->position(nullptr) - glm::vec3(1, 1.5f, 2 - 0.6f)), 0, 1e-5);
    // The closing call has no point and repeats the delta, yet z is still 1.4 below: it commits
    // and adds no further movement.
    ix_.twoFingerPan(std::nullopt, {100, 0}, true);
    EXPECT_EQ(phases(), (std::vector<std::string>{"preview:cam:camera", "commit:cam:camera"}));
    EXPECT_NEAR(node("cam").object.transform.z, 1.4f, 1e-5); // the commit wrote it back
    // A locked camera ignores pans.
    node("cam").object.locked = true;
    // Drops the preview and commit from above, so the empty list speaks for the locked pan alone.
    events_.clear();
    ix_.twoFingerPan(ViewPoint(400, 300), {50, 50}, false);
    EXPECT_TRUE(events_.empty());
}

TEST_F(NavigationTest, ScrollLookClampsAndCommitsOnlyAfterMoving) {
    cameraAtYaw(0, 89);
    ix_.trackpadScroll(true, false, 0, 0); // ended without any delta
    EXPECT_TRUE(events_.empty());
    // Starting from pitch 89, this scroll would tilt past the upper limit, so the pitch stops at
    // 89.5.
    ix_.trackpadScroll(false, false, 0, -20);
    EXPECT_NEAR(yawPitchRoll(node("cam").entity->orientation()).y, 89.5f, 1e-3);
    ix_.trackpadScroll(true, false, 0, 0);
    EXPECT_EQ(phases(), (std::vector<std::string>{"preview:cam:camera", "commit:cam:camera"}));
    // The flag is down again after the commit, so a following gesture that moves nothing does not
    // commit on the strength of this one.
    EXPECT_FALSE(store_.scrollLookMoved);
}

TEST_F(NavigationTest, PinchLensZoomReportsOnlyARealZoom) {
    cameraAtYaw(0);
    ix_.onLensZoom = [this](const std::string& id, float z) { lensZoomed_ = std::make_pair(id, z); };
    ix_.pinch(1.3, false);
    EXPECT_TRUE(store_.pinchHeld);
    EXPECT_FLOAT_EQ(store_.lensZoom, 1.3f);
    // Ending at 1.005 is too close to 1 to count as a zoom: the preview falls back to 1 and the
    // callback stays silent.
    ix_.pinch(1.005, true);
    EXPECT_EQ(store_.lensZoom, 1);
    EXPECT_FALSE(lensZoomed_);
    ix_.pinch(2, true);
    ASSERT_TRUE(lensZoomed_);
    EXPECT_EQ(lensZoomed_->first, "cam");
    EXPECT_EQ(lensZoomed_->second, 2);
    // After a reported zoom the preview value is held for 1.5 s from the current clock time.
    EXPECT_DOUBLE_EQ(store_.lensZoomHoldUntil, clock_.now() + 1.5);
    // A NaN scale must not spread into the stored zoom; it ends up at 10.
    ix_.pinch(std::nan(""), false);
    EXPECT_EQ(store_.lensZoom, 10);
    node("cam").object.locked = true;
    // On a locked camera a pinch puts the preview back to 1 instead of leaving the 10 from before.
    ix_.pinch(3, false);
    EXPECT_EQ(store_.lensZoom, 1);
}

TEST_F(NavigationTest, OrbitPansReportAtMostEveryQuarterSecond) {
    orbitAt({0, 0, 0}, 10, 0, 0);
    moves_.clear();
    // Lets a full second pass first, so that the first pan is not held back by the quarter-second
    // limit.
    clock_.advance(1);
    ix_.panView(10, 0, std::nullopt);
    clock_.advance(0.1);
    ix_.panView(10, 0, std::nullopt);
    // The second pan comes 0.1 s after the first and is not reported, but it still moves the
    // target: the check below counts all 20 points.
    EXPECT_EQ(moves_.size(), 1u);
    // 10 points at 10 m depth in a 600-point view of 50°: 2 · 10 · tan 25° / 600 per point, scene follows the pointer.
    EXPECT_NEAR(store_.orbit.target.x, -2 * 10 * 20 * std::tan(radians(25)) / 600, 1e-4);
}

TEST_F(NavigationTest, GroundPointWithinReach) {
    orbitAt({0, 1, 0}, 10, 0, 0);
    EXPECT_FALSE(ix_.groundPoint({400, 300}, 0)); // parallel
    EXPECT_FALSE(ix_.groundPoint({400, 301}, 0)); // about 640 m out
    EXPECT_FALSE(ix_.groundPoint({400, 200}, 0)); // behind: above the horizon
    // The eye is 1 m up at z 10, looking along −z. Ten points below the centre slope down by 10 ·
    // tan 25° / 300 ≈ 0.0155, so the ray meets the floor about 64 m ahead, near z −54.
    const auto near = ix_.groundPoint({400, 310}, 0);
    ASSERT_TRUE(near);
    EXPECT_NEAR(near->x, 0, 1e-4);
    EXPECT_LT(near->y, 10);
}

TEST_F(NavigationTest, OrbitLookTurnsAboutTheEye) {
    orbitAt({0, 1, 0}, 5, 170, 10);
    const glm::vec3 eye = store_.orbit.eye();
    ix_.beginMouseLook();
    ix_.updateMouseLook({-450, 0});
    // 450 points turn the view by 90° (0.2° per point), and 170 + 90 = 260 wraps to −100.
    EXPECT_FLOAT_EQ(store_.orbit.yaw, -100);
    // Looking around keeps the eye in place, so the orbit target has to swing around it.
    EXPECT_NEAR(glm::length(store_.orbit.eye() - eye), 0, 1e-4);
    ix_.updateMouseLook({-450, 1000});
    EXPECT_EQ(store_.orbit.pitch, 89.5f);
    // Removes reports made during the drag, leaving only the one from the end.
    moves_.clear();
    ix_.endMouseLook();
    EXPECT_EQ(moves_.size(), 1u); // the end always reports
    EXPECT_FALSE(ix_.mouseLook);
}

TEST_F(NavigationTest, CameraLookKeepsRollAndCommitsOnlyWhenMoved) {
    NativeObject cam = object("cam", "camera", {0, 1.5f, 0});
    cam.transform.roll = 10;
    load({cam});
    lookThrough("cam");
    // A look that begins and ends without an update must not produce a commit.
    ix_.beginMouseLook();
    ix_.endMouseLook();
    EXPECT_TRUE(events_.empty());
    ix_.beginMouseLook();
    // A camera node turns by 0.15° per point: 100 to the right gives yaw −15, 40 upwards gives
    // pitch 6, and the roll of 10 stays.
    ix_.updateMouseLook({100, -40});
    const glm::vec3 ypr = yawPitchRoll(node("cam").entity->orientation());
    EXPECT_NEAR(ypr.x, -15, 1e-3);
    EXPECT_NEAR(ypr.y, 6, 1e-3);
    EXPECT_NEAR(ypr.z, 10, 1e-3);
    ix_.endMouseLook();
    EXPECT_EQ(phases(), (std::vector<std::string>{"preview:cam:camera", "commit:cam:camera"}));
    // A locked camera records a look that turns nothing.
    node("cam").object.locked = true;
    ix_.beginMouseLook();
    ASSERT_TRUE(ix_.mouseLook);
    EXPECT_FALSE(ix_.mouseLook->cameraId);
}

TEST_F(NavigationTest, OrbitFlyCoastsAndReportsItsEndOnce) {
    orbitAt({0, 0, 0}, 5, 0, 0);
    ix_.setMoveInput({0, 0, 1}, "fast");
    EXPECT_EQ(ix_.fly.speed, 6);
    frames(10);
    EXPECT_LT(store_.orbit.target.z, -2); // forward is −z at yaw 0
    ix_.setMoveInput({0, 0, 0}, "normal");
    int rest = -1;
    // Steps up to 200 frames of 16 ms (3.2 s) to find the first one with a velocity of exactly
    // zero; rest stays −1 if that never happens.
    for (int i = 0; i < 200 && rest < 0; ++i) {
        frames(1, 0.016);
        if (ix_.fly.velocity == glm::vec3(0.0f)) rest = i;
    }
    ASSERT_GE(rest, 0);
    // Cleared after the velocity has reached zero, so the single move counted below is the closing
    // report, and the further resting frames add none.
    moves_.clear();
    frames(10, 0.016);
    EXPECT_EQ(moves_.size(), 1u);
    // Each axis is limited to −1..1 and NaN counts as no input, so (NaN, 5, −3) becomes (0, 1,
    // −1).
    ix_.setMoveInput({std::nanf(""), 5, -3}, "slow");
    EXPECT_EQ(ix_.fly.input, glm::vec3(0, 1, -1));
    EXPECT_EQ(ix_.fly.speed, 0.5f);
}

// Floor movement is committed on the stand and height on the camera, together with the change in
// stand height. When both happen, the stand's commitPart has to come before the camera's commit.
TEST_F(NavigationTest, CameraRigFlyOnAStand) {
    struct Case {
        const char* name;
        glm::vec3 input;
        std::vector<std::string> commits;
        std::optional<float> delta;
    };
    const Case cases[] = {
        {"up until the stand is 2.2 m", {0, 1, 0}, {"commit:cam:camera"}, 0.7f},
        {"only across the floor", {0, 0, 1}, {"commit:stand:camera"}, std::nullopt},
        {"both", {0, 1, 1}, {"commitPart:stand:camera", "commit:cam:camera"}, 0.7f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standWithCamera();
        events_.clear();
        ix_.setMoveInput(c.input, "normal");
        // Four seconds of input are enough to hit the ceiling: the stand goes from 1.5 m to 2.2 m,
        // hence the exact 0.7 in the cases.
        frames(40);
        EXPECT_TRUE(ix_.fly.cameraRig);
        if (c.input.y > 0) {
            EXPECT_NEAR(node("cam").entity->position().y, 1.5f + 0.7f, 1e-5);
        }
        coastToRest();
        EXPECT_FALSE(ix_.fly.cameraRig);
        std::vector<std::string> commits;
        std::optional<float> delta;
        for (const auto& e : events_) {
            // Previews are left out because only the closing events and their order are under
            // test.
            if (e.phase == "preview") continue;
            commits.push_back(e.phase + ":" + e.id + ":" + e.action.value_or(""));
            if (e.id == "cam") delta = e.standHeightDelta;
        }
        EXPECT_EQ(commits, c.commits);
        EXPECT_EQ(delta.has_value(), c.delta.has_value());
        if (delta && c.delta) {
            EXPECT_NEAR(*delta, *c.delta, 1e-4);
        }
    }
}

TEST_F(NavigationTest, CameraRigFlyWithoutAStandStaysBetweenFloorAndHeadHeight) {
    cameraAtYaw(0);
    ix_.setMoveInput({0, -1, 0}, "normal");
    // Four seconds downwards would pass the floor from 1.5 m, so the camera stops at its lower
    // limit of 0.3 m.
    frames(40);
    EXPECT_NEAR(node("cam").entity->position(nullptr).y, 0.3f, 1e-5);
    coastToRest();
    // Has to be an ASSERT, since back() on an empty list is undefined.
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().phase, "commit");
    EXPECT_FALSE(events_.back().standHeightDelta);
    // Leaving edit mode ends a move that is running.
    ix_.setMoveInput({1, 0, 0}, "normal");
    frames(3);
    // Makes sure a move really is running, otherwise the check after the mode change would pass
    // without proving anything.
    ASSERT_TRUE(ix_.fly.cameraRig);
    store_.setMode("view");
    EXPECT_FALSE(ix_.fly.cameraRig);
}

} // namespace
} // namespace tarn::previs

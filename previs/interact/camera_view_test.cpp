/*
 * Checks how the main view switches between orbit, top and camera modes, and what follows the
 * camera being looked through: frame rectangle, lens angle, editor visibility, look, depth of
 * field and body hiding. Most tests load camera nodes, enter a view through setViewpoint and then
 * read the result from the store or its post chain. Time comes from the fixture's clock, so the
 * zoom hold is run out by advancing it. Revision counters are compared with a value taken
 * beforehand, which shows how often something changed and not merely that it did.
 */
#include <algorithm>
#include <cmath>

#include "interact/interact_test_support.h"
#include "scene/components.h"

namespace tarn::previs {
namespace {

using namespace interacttest;

class CameraViewTest : public InteractTest {
protected:
    void lookThrough(const std::string& id) {
        NativeViewpoint vp;
        vp.mode = "camera";
        vp.cameraId = id;
        ix_.setViewpoint(vp);
    }
    // The lens keeps its defaults, which the tests rely on for the 40 degree field of view; only
    // the aspect is set, and it may be left empty.
    NativeObject camera(const std::string& id, glm::vec3 at, std::optional<float> aspect = std::nullopt) {
        NativeObject o = object(id, "camera", at);
        o.camera = NativeCameraSpec{};
        o.camera->aspect = aspect;
        return o;
    }
    // Reads the lens on the view camera itself, which can differ from the store's fovDeg.
    float viewFov() { return store_.viewCamera->get<scene::PerspectiveCameraComponent>()->fieldOfViewInDegrees; }
};

TEST_F(CameraViewTest, OrbitAndTopViewpoints) {
    struct Case {
        const char* mode;
        std::optional<float> pitch;
        float expected;
    };
    // The cases share one orbit and run in order. The last one gives no pitch and follows a pitch
    // of 12, so its 89.5 can only come from top mode.
    const Case cases[] = {{"top", 10.0f, 89.5f},
                          {"orbit", 120.0f, 89.5f},
                          {"orbit", -120.0f, -89.5f},
                          {"orbit", 12.0f, 12.0f},
                          {"top", std::nullopt, 89.5f}};
    for (const auto& c : cases) {
        NativeViewpoint vp;
        vp.mode = c.mode;
        vp.pitchDeg = c.pitch;
        ix_.setViewpoint(vp);
        EXPECT_EQ(store_.orbit.pitch, c.expected) << c.mode;
        EXPECT_EQ(store_.viewMode(), c.mode);
    }
    // Nothing given: the orbit stays, the field of view returns to 50 and the frame goes.
    store_.fovDeg = 30;
    // A viewport and an angle of 30 are planted first, so that their reset by the plain orbit
    // viewpoint can be seen.
    store_.setCameraViewport(CameraViewport{});
    const OrbitState before = store_.orbit;
    NativeViewpoint plain;
    plain.mode = "orbit";
    ix_.setViewpoint(plain);
    EXPECT_EQ(store_.orbit, before);
    EXPECT_EQ(store_.fovDeg, 50);
    EXPECT_EQ(viewFov(), 50);
    EXPECT_FALSE(store_.cameraViewport());
    EXPECT_NEAR(glm::length(store_.viewCamera->position(nullptr) - store_.orbit.eye()), 0, 1e-5);
}

TEST_F(CameraViewTest, CameraViewFrameAndViewpoint) {
    load({camera("cam", {0, 1.5f, 5}, 2.39f)});
    store_.cameraFrameInsets = {40, 0, 100, 0};
    // Gives the orbit recognisable values before the camera view, to be found again in the
    // viewpoint below.
    orbitAt({1, 0, 0}, 6, 20, 15);
    const long revision = store_.renderRevision;
    lookThrough("cam");
    EXPECT_EQ(store_.renderRevision, revision + 1);
    ASSERT_TRUE(store_.cameraViewport());
    const Rect f = store_.cameraViewport()->frame;
    // The view is 800 wide and the frame 776, leaving 12 points at each side if centred. The
    // height follows from the aspect: 776 / 2.39 = 324.686, which fits between the insets.
    EXPECT_NEAR(f.width, 776, 1e-3);
    EXPECT_NEAR(f.height, 324.686, 1e-2);
    EXPECT_EQ(store_.cameraViewport()->render, f);
    EXPECT_FLOAT_EQ(store_.cameraViewport()->vFovDeg, 40);
    EXPECT_NEAR(glm::length(store_.viewCamera->position(nullptr) - glm::vec3(0, 1.5f, 5)), 0, 1e-5);
    EXPECT_FALSE(store_.editorRoot->isEnabled());
    // The viewpoint names the camera but keeps the orbit as it was left.
    const NativeViewpoint vp = ix_.currentViewpoint();
    EXPECT_EQ(vp.mode, "camera");
    EXPECT_EQ(vp.cameraId, "cam");
    EXPECT_EQ(vp.target->vector(), glm::vec3(1, 0, 0));
    EXPECT_EQ(vp.pivot->vector(), glm::vec3(1, 0, 0));
    EXPECT_EQ(*vp.distance, 6);
    EXPECT_EQ(*vp.yawDeg, 20);
    EXPECT_EQ(*vp.pitchDeg, 15);
    // A "camera" viewpoint without a camera only changes the mode.
    orbitAt({0, 0, 0}, 6, 0, 0);
    NativeViewpoint bare;
    bare.mode = "camera";
    ix_.setViewpoint(bare);
    EXPECT_EQ(store_.viewMode(), "camera");
    EXPECT_FALSE(store_.cameraModeId);
    EXPECT_FALSE(ix_.currentViewpoint().cameraId);
}

TEST_F(CameraViewTest, LensZoomHoldAndFieldOfViewLimit) {
    load({camera("cam", {0, 1.5f, 5})});
    lookThrough("cam");
    store_.lensZoom = 2;
    // The hold outlasts the first call but not the advance of 2 s below, which is what lets the
    // zoom fall back to 1.
    store_.lensZoomHoldUntil = clock_.now() + 1.5;
    ix_.applyCameraMode();
    // Zoom works on the tangent of the half angle: 2 * atan(tan(20°) / 2) is about 20.6 degrees,
    // not exactly half of 40.
    EXPECT_NEAR(viewFov(), 20.6, 0.05);
    clock_.advance(2);
    store_.update(0.016); // the per-frame update re-applies the camera view
    EXPECT_EQ(store_.lensZoom, 1);
    EXPECT_FLOAT_EQ(viewFov(), 40);
    node("cam").object.camera->fovDeg = 200;
    ix_.applyCameraMode();
    EXPECT_FLOAT_EQ(viewFov(), 179);
    // A viewport that moves by less than half a point is kept.
    const CameraViewport kept = *store_.cameraViewport();
    store_.viewSize = {800.4, 600};
    ix_.applyCameraMode();
    EXPECT_EQ(*store_.cameraViewport(), kept);
}

TEST_F(CameraViewTest, CameraSpecLiftsByTheLensHeight) {
    NativeObject cam = camera("cam", {1, 0, 2});
    cam.camera->lensHeight = 0.3f;
    cam.camera->fovDeg = 35;
    // A turn about the vertical axis leaves the up axis alone, so the eye rises straight from (1,
    // 0, 2) to (1, 0.3, 2) while the yaw still shows in its rotation.
    cam.transform.yaw = 90;
    load({cam});
    const auto spec = ix_.cameraSpec("cam");
    ASSERT_TRUE(spec);
    EXPECT_NEAR(glm::length(spec->eye.translation - glm::vec3(1, 0.3f, 2)), 0, 1e-5);
    EXPECT_EQ(spec->eye.scale, glm::vec3(1));
    EXPECT_NEAR(yawPitchRoll(spec->eye.rotation).x, 90, 1e-3);
    EXPECT_EQ(spec->fovDeg, 35);
    EXPECT_FALSE(ix_.cameraSpec("nobody"));
}

TEST_F(CameraViewTest, ProjectionAndRaysUseTheRenderRectangle) {
    // Distance 10 with yaw and pitch 0 puts the eye at (0, 0, 10), looking down negative Z at the
    // origin.
    orbitAt({0, 0, 0}, 10, 0, 0);
    const ViewPoint centre = at({0, 0, 0});
    EXPECT_NEAR(centre.x, 400, 1e-3);
    EXPECT_NEAR(centre.y, 300, 1e-3);
    EXPECT_FALSE(ix_.project({0, 0, 10}));     // at the eye
    EXPECT_FALSE(ix_.project({0, 0, 9.995f})); // 0.005 in front
    EXPECT_FALSE(ix_.project({0, 0, 20}));     // behind
    // The middle of the 800 by 600 view, so the ray has to run along the view axis.
    const Ray r = ix_.ray({400, 300});
    EXPECT_NEAR(glm::length(r.direction - glm::vec3(0, 0, -1)), 0, 1e-5);
    // In camera view the frame's rectangle is the picture.
    load({camera("cam", {0, 0, 10}, 1.0f)});
    lookThrough("cam");
    const Rect f = store_.cameraViewport()->render;
    const ViewPoint c2 = at({0, 0, 0});
    EXPECT_NEAR(c2.x, f.x + f.width / 2, 1e-3);
    EXPECT_NEAR(c2.y, f.y + f.height / 2, 1e-3);
}

TEST_F(CameraViewTest, TheCameraLookFollowsTheCameraView) {
    NativePostChain chain;
    chain.falseColor = "arri";
    store_.setPostChain(chain);
    load({camera("a", {0, 1, 5})});
    // The store has the chain, but the post effect gets it only once a camera is looked through.
    EXPECT_FALSE(store_.post->postChain());
    lookThrough("a");
    EXPECT_EQ(store_.post->postChain(), chain);
    EXPECT_TRUE(store_.needsPostEffect());
    NativeViewpoint orbit;
    orbit.mode = "orbit";
    ix_.setViewpoint(orbit);
    EXPECT_FALSE(store_.post->postChain());
    EXPECT_FALSE(store_.needsPostEffect());
}

TEST_F(CameraViewTest, LiveDepthOfFieldFollowsTheCamera) {
    NativeObject a = camera("a", {0, 1, 5});
    a.camera->dof = NativeDof{35, 2.8f, 3, std::nullopt};
    load({a, camera("b", {0, 1, 4})});
    const long rev = store_.envRevision();
    lookThrough("a");
    ASSERT_TRUE(ix_.appliedDofLive);
    EXPECT_EQ(ix_.appliedDofLive->cameraId, "a");
    // The scale comes from the environment's quality, which this test leaves as it was set up.
    EXPECT_FLOAT_EQ(ix_.appliedDofLive->radScale, 0.7f);
    EXPECT_TRUE(store_.dofLiveApplied);
    // The main view's post chain gets the lens it draws with.
    EXPECT_EQ(store_.post->dof(), ix_.appliedDofLive);
    EXPECT_EQ(store_.envRevision(), rev + 1);
    // Nothing changed since the last call, so the revision must stay where it is.
    ix_.refreshDofLive();
    EXPECT_EQ(store_.envRevision(), rev + 1);
    lookThrough("b"); // no dof: switched off once
    EXPECT_FALSE(ix_.appliedDofLive);
    EXPECT_FALSE(store_.post->dof());
    EXPECT_EQ(store_.envRevision(), rev + 2);
    // Outside the main scene role even a camera with depth of field gets no live lens.
    store_.sceneRole = SceneRole::preview;
    lookThrough("a");
    EXPECT_FALSE(ix_.appliedDofLive);
    EXPECT_EQ(SceneInteraction::dofRadScale("mid"), 1.2f);
    EXPECT_EQ(SceneInteraction::dofRadScale("HIGH"), 0.7f);
    EXPECT_EQ(ix_.captureDof("a")->tStop, 2.8f);
    EXPECT_FALSE(ix_.captureDof("b"));
}

} // namespace
} // namespace tarn::previs

namespace tarn::previs {
namespace {

TEST_F(CameraViewTest, ViewHidingFollowsTheLookedThroughCamera) {
    load({camera("a", {0, 1, 5}), camera("b", {0, 1, 4})});
    std::vector<std::string> refreshed;
    // Records the ids in place of the real hiding, so the test sees which nodes are refreshed and
    // not what becomes of them.
    store_.hooks.applyViewHiding = [&](SceneNode& n) { refreshed.push_back(n.id); };
    lookThrough("a");
    EXPECT_EQ(refreshed, std::vector<std::string>{"a"});
    refreshed.clear();
    lookThrough("b");
    // Sorted so that the check does not depend on the order of the refreshes.
    std::sort(refreshed.begin(), refreshed.end());
    EXPECT_EQ(refreshed, (std::vector<std::string>{"a", "b"}));
    refreshed.clear();
    orbitAt({0, 0, 0}, 5, 0, 0);
    // Leaving for the orbit has no new camera, so only the one just left is refreshed.
    EXPECT_EQ(refreshed, std::vector<std::string>{"b"});
    EXPECT_TRUE(store_.editorRoot->isEnabled());
}

} // namespace
} // namespace tarn::previs

/*
 * Checks the orbit geometry against worked positions and its own invariants: which point stays
 * fixed during an orbit, that the axes are perpendicular, and that a diagonal input gains no
 * speed. The last test pins the tolerance edges of the viewport comparison. It is all plain
 * arithmetic, without a device or a scene.
 */
#include "store/orbit_state.h"

#include <gtest/gtest.h>

namespace tarn::previs {
namespace {

TEST(OrbitState, EyeOfTheStartOrbit) {
    const OrbitState o;
    const glm::vec3 eye = o.eye();
    // back() at yaw 35 and pitch 28 is about (0.506, 0.469, 0.723); times 7, plus the target's
    // height of 0.9, gives these.
    EXPECT_NEAR(eye.x, 3.545f, 0.001f);
    EXPECT_NEAR(eye.y, 4.186f, 0.001f);
    EXPECT_NEAR(eye.z, 5.063f, 0.001f);
    const glm::vec3 f = o.forward();
    EXPECT_NEAR(glm::length(f), 1.0f, 1e-6f);
    EXPECT_NEAR(glm::dot(f, glm::normalize(o.target - eye)), 1.0f, 1e-5f);
}

TEST(OrbitState, OrbitWrapsYawAndClampsPitch) {
    struct Case {
        float yaw, pitch, wantYaw, wantPitch;
    } cases[] = {
        {190, 10, -170, 10}, {-180, 10, 180, 10}, {540, 10, 180, 10}, {35, 95, 35, 89.5f}, {35, -95, 35, -89.5f},
    };
    for (const auto& c : cases) {
        OrbitState o;
        // −180 has to come out as 180, because the wrapped range excludes its lower end.
        o.orbit(o.target, c.yaw, c.pitch);
        EXPECT_FLOAT_EQ(o.yaw, c.wantYaw) << c.yaw;
        EXPECT_FLOAT_EQ(o.pitch, c.wantPitch) << c.pitch;
    }
}

TEST(OrbitState, OrbitAroundTargetKeepsTargetAroundEyeKeepsEye) {
    OrbitState a;
    const glm::vec3 target = a.target;
    a.orbit(target, 80, 10);
    EXPECT_NEAR(glm::distance(a.target, target), 0.0f, 1e-4f);

    OrbitState b;
    const glm::vec3 eye = b.eye();
    // With the eye as pivot the offset is zero, so only the target may move.
    b.orbit(eye, -60, -20);
    EXPECT_NEAR(glm::distance(b.eye(), eye), 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(b.distance, 7.0f);
}

TEST(OrbitState, PlaceEyeDollyAndPan) {
    OrbitState o;
    o.placeEye({1, 2, 3});
    EXPECT_NEAR(glm::distance(o.eye(), glm::vec3(1, 2, 3)), 0.0f, 1e-5f);
    const glm::vec3 before = o.eye();
    o.dolly(2);
    EXPECT_NEAR(glm::distance(o.eye(), before + 2.0f * o.forward()), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(o.right(), o.up()), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::dot(o.up(), o.forward()), 0.0f, 1e-6f);
}

TEST(OrbitState, FlyVelocity) {
    OrbitState o;
    o.yaw = 0;
    o.pitch = 0;
    EXPECT_EQ(o.flyVelocity({0, 0, 0}, 2), glm::vec3(0.0f));
    // Forward at pitch 0 is −z; a half input goes at half speed.
    const glm::vec3 v = o.flyVelocity({0, 0, 0.5f}, 2);
    EXPECT_NEAR(v.z, -1.0f, 1e-6f);
    // A diagonal is no faster than a straight input.
    EXPECT_NEAR(glm::length(o.flyVelocity({1, 0, 1}, 2)), 2.0f, 1e-5f);
    // Straight down with forward at pitch −90 would cancel: up + forward·1 at pitch 90 → (0,1,0)+(0,−1,0).
    o.pitch = 90;
    // Assigning pitch directly bypasses the ±89.5 clamp. kPi lies below π, so a residue near 1e-7
    // remains; it is under the 1e-6 cutoff and the result is exactly zero.
    EXPECT_EQ(o.flyVelocity({0, 1, 1}, 2), glm::vec3(0.0f));
}

TEST(CameraViewport, NearlyEqualWithinHalfAPoint) {
    const Rect a{10, 10, 100, 50};
    struct Case {
        double dw;
        bool nearly;
    } cases[] = {{0.4, true}, {0.5, false}, {-0.4, true}};
    // The limit itself counts as different: 100.5 against 100 is exactly 0.5 and fails the strict
    // comparison.
    for (const auto& c : cases) {
        Rect b = a;
        b.width += c.dw;
        EXPECT_EQ(CameraViewport::nearlyEqual(a, b), c.nearly) << c.dw;
    }
    CameraViewport v{a, a, 40};
    CameraViewport w = v;
    w.frame.width += 0.4;
    EXPECT_FALSE(v == w);
    EXPECT_TRUE(CameraViewport::nearlySame(v, w));
    // The width still differs by 0.4, so only the angle can change the answer here.
    w.vFovDeg += 0.02f;
    EXPECT_FALSE(CameraViewport::nearlySame(v, w));
}

} // namespace
} // namespace tarn::previs

#include "store/view_math.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tarn::previs {
namespace {

TEST(CameraFrame, InsetsPadAndAspect) {
    struct Case {
        const char* name;
        Size view;
        ViewInsets insets;
        std::optional<float> aspect;
        Rect frame;
    };
    const Case cases[] = {
        // 776 / 2.39 ≈ 324.7 fits into 436, so the width limits.
        {"wide camera", {800, 600}, {40, 0, 100, 0}, 2.39f, {12, 52 + (436 - 776 / 2.39) / 2, 776, 776 / 2.39}},
        // A tall aspect is limited by the height.
        {"tall camera", {800, 600}, {40, 0, 100, 0}, 0.5f, {400 - 109, 52, 218, 436}},
        // No aspect: the available rectangle itself.
        {"own aspect", {800, 600}, {40, 0, 100, 0}, std::nullopt, {12, 52, 776, 436}},
        // Less than 32 points left vertically: only that axis drops its insets.
        {"tight axis", {800, 200}, {90, 30, 90, 30}, std::nullopt, {42, 12, 716, 176}},
        // Negative insets count as 0, a zero aspect is ignored.
        {"negative insets", {400, 300}, {-50, -5, -5, -5}, 0.0f, {12, 12, 376, 276}},
        // A view smaller than the pads uses the whole (at least 1 point) view.
        {"tiny view", {10, 0}, {}, std::nullopt, {0, 0, 10, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect f = cameraFrame(c.view, c.insets, 12, c.aspect).frame;
        EXPECT_NEAR(f.x, c.frame.x, 0.01);
        EXPECT_NEAR(f.y, c.frame.y, 0.01);
        EXPECT_NEAR(f.width, c.frame.width, 0.01);
        EXPECT_NEAR(f.height, c.frame.height, 0.01);
    }
    const auto wide = cameraFrame({800, 600}, {40, 0, 100, 0}, 12, 2.39f);
    EXPECT_NEAR(wide.frame.height, 324.7, 0.05);
    EXPECT_EQ(wide.available, (Rect{12, 52, 776, 436}));
}

TEST(ZoomedFov, NarrowsByTheZoom) {
    EXPECT_NEAR(zoomedFov(40, 2), 20.6, 0.05);
    EXPECT_NEAR(zoomedFov(40, 1), 40, 1e-4);
    EXPECT_NEAR(zoomedFov(40, 0.1f), 149.27, 0.01);
}

TEST(Projection, PointsInFrontOnlyAndRaysBack) {
    const glm::mat4 camera(1.0f); // at the origin looking down −z
    const Rect r{0, 0, 800, 600};
    EXPECT_FALSE(projectPoint(camera, 50, r, {0, 0, 1}));      // behind
    EXPECT_FALSE(projectPoint(camera, 50, r, {0, 0, -0.01f})); // not more than 0.01 in front
    ASSERT_TRUE(projectPoint(camera, 50, r, {0, 0, -0.0101f}));
    const auto centre = projectPoint(camera, 50, r, {0, 0, -5});
    EXPECT_NEAR(centre->x, 400, 1e-6);
    EXPECT_NEAR(centre->y, 300, 1e-6);
    // The top edge of the view is fov/2 above the axis.
    const auto top = projectPoint(camera, 50, r, {0, 5 * std::tan(radians(25)), -5});
    EXPECT_NEAR(top->y, 0, 1e-3);
    for (const ViewPoint q : {ViewPoint(0, 0), ViewPoint(123, 456), ViewPoint(800, 600)}) {
        const Ray ray = rayThrough(camera, 50, r, q);
        const auto back = projectPoint(camera, 50, r, ray.origin + 7.0f * ray.direction);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->x, q.x, 1e-3);
        EXPECT_NEAR(back->y, q.y, 1e-3);
        EXPECT_NEAR(glm::length(ray.direction), 1, 1e-6);
    }
}

TEST(YawPitchRoll, RoundTripsAndWrapsRoll) {
    const glm::vec3 cases[] = {{0, 0, 0}, {90, 0, 0}, {-135, 30, 10}, {170, -80, -170}, {7, 0, 0}};
    for (const auto& c : cases) {
        const glm::vec3 back = yawPitchRoll(fromYawPitchRoll(c.x, c.y, c.z));
        EXPECT_NEAR(back.x, c.x, 1e-3);
        EXPECT_NEAR(back.y, c.y, 1e-3);
        EXPECT_NEAR(back.z, c.z, 1e-3);
    }
    EXPECT_NEAR(headingOf(fromYawPitchRoll(7, 20, 0)), radians(7), 1e-5);
}

} // namespace
} // namespace tarn::previs

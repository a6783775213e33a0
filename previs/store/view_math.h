#pragma once
// The view camera's arithmetic as plain functions: the camera frame inside
// the view, the lens zoom, projections between the scene and view points,
// and the yaw, pitch and roll every transform report uses.
#include <optional>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "store/orbit_state.h"

namespace tarn::previs {

using ViewPoint = glm::dvec2; // points, origin top left, y down

struct Ray {
    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f, 0.0f, -1.0f}; // unit
};

struct CameraFrameLayout {
    Rect available; // what the insets and the pad leave
    Rect frame;     // the camera picture, centred in `available`
};

// Insets below 0 count as 0; an axis left shorter than 32 points drops its
// insets, one still shorter than 1 point uses the whole view. An aspect of
// none or ≤ 0 takes the available rectangle's own.
CameraFrameLayout cameraFrame(Size view, const ViewInsets& insets, double pad, std::optional<float> aspect);

// The vertical field of view narrowed by a zoom factor.
float zoomedFov(float fovDeg, float zoom);

// Where a world point shows in the rectangle `r` of a camera with the
// given world matrix and vertical field of view; none unless it lies more
// than 0.01 in front of the camera.
std::optional<ViewPoint> projectPoint(const glm::mat4& cameraWorld, float fovDeg, const Rect& r, const glm::vec3& p);
// The same with the camera's view matrix (the inverse of its world matrix)
// already made, for projecting many points.
std::optional<ViewPoint> projectWithView(const glm::mat4& view, float fovDeg, const Rect& r, const glm::vec3& p);
Ray rayThrough(const glm::mat4& cameraWorld, float fovDeg, const Rect& r, ViewPoint q);

// Degrees: yaw about +y, pitch about +x, roll about +z, so that
// q = q(yaw, y) · q(pitch, x) · q(roll, z); roll wrapped into [−180, 180].
glm::vec3 yawPitchRoll(const glm::quat& q);
glm::quat fromYawPitchRoll(float yawDeg, float pitchDeg, float rollDeg);
// The heading of an orientation: atan2(−f.x, −f.z) of its forward axis, radians.
float headingOf(const glm::quat& q);

} // namespace tarn::previs

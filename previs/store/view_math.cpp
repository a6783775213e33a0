/*
 * Lays out the camera picture inside the view and converts between scene points, view points and
 * angles. layoutAxis settles each axis alone, then cameraFrame fits the aspect into the result.
 * projectWithView and rayThrough undo each other for the same camera, field of view and rectangle,
 * so a change to the scaling in one must be made in the other; the same holds for yawPitchRoll and
 * fromYawPitchRoll.
 */
#include "store/view_math.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_inverse.hpp>

namespace tarn::previs {
namespace {

constexpr float kDegrees = 57.295784f;

struct Axis {
    double origin = 0;
    double length = 0;
};

Axis layoutAxis(double size, double nearInset, double farInset, double pad) {
    const double s = size < 1 ? 1 : size;
    double n = std::max(nearInset, 0.0) + pad;
    double f = s - std::max(farInset, 0.0) - pad;
    // A height of 200 with insets of 90 and a pad of 12 would run from 102 to 98, so the insets go
    // and 12 to 188 remains, 176 long.
    if (f - n < 32) {
        n = pad;
        f = s - pad;
    }
    if (f - n < 1) return {0, s};
    return {n, f - n};
}

} // namespace

CameraFrameLayout cameraFrame(Size view, const ViewInsets& insets, double pad, std::optional<float> aspect) {
    const Axis x = layoutAxis(view.width, insets.left, insets.right, pad);
    const Axis y = layoutAxis(view.height, insets.top, insets.bottom, pad);
    double a = x.length / y.length;
    if (aspect && *aspect > 0) a = *aspect;
    double w = x.length;
    double h = x.length / a;
    // Here the height limits: with 776 by 436 available and aspect 0.5, full width would need a
    // height of 1552, so the frame becomes 218 by 436.
    if (x.length / a > y.length) {
        w = y.length * a;
        h = y.length;
    }
    CameraFrameLayout out;
    out.available = {x.origin, y.origin, x.length, y.length};
    out.frame = {x.origin + (x.length - w) / 2, y.origin + (y.length - h) / 2, w, h};
    return out;
}

float zoomedFov(float fovDeg, float zoom) {
    // Zoom divides the tangent of the half angle, not the angle: 40 degrees at zoom 2 gives about
    // 20.6.
    return 2.0f * std::atan(std::tan(fovDeg * kPi / 360.0f) / zoom) * 180.0f / kPi;
}

std::optional<ViewPoint> projectPoint(const glm::mat4& cameraWorld, float fovDeg, const Rect& r, const glm::vec3& p) {
    return projectWithView(glm::inverse(cameraWorld), fovDeg, r, p);
}

std::optional<ViewPoint> projectWithView(const glm::mat4& view, float fovDeg, const Rect& r, const glm::vec3& p) {
    const glm::vec3 c(view * glm::vec4(p, 1.0f));
    // Written as a negation so that a NaN depth is rejected too.
    if (!(c.z < -0.01f)) return std::nullopt;
    const double w = std::max(r.width, 1.0);
    const double h = std::max(r.height, 1.0);
    const double t = std::tan(radians(fovDeg) / 2.0f);
    const double nx = c.x / (-c.z) / (t * w / h);
    const double ny = c.y / (-c.z) / t;
    return ViewPoint(r.x + (1 + nx) * 0.5 * w, r.y + (1 - ny) * 0.5 * h);
}

Ray rayThrough(const glm::mat4& cameraWorld, float fovDeg, const Rect& r, ViewPoint q) {
    const double w = std::max(r.width, 1.0);
    const double h = std::max(r.height, 1.0);
    const double t = std::tan(radians(fovDeg) / 2.0f);
    const double nx = 2 * (q.x - r.x) / w - 1;
    const double ny = 1 - 2 * (q.y - r.y) / h;
    const glm::vec3 d =
        glm::normalize(glm::vec3(static_cast<float>(nx * (w / h) * t), static_cast<float>(ny * t), -1.0f));
    const glm::vec3 world = glm::normalize(glm::vec3(cameraWorld * glm::vec4(d, 0.0f)));
    return {glm::vec3(cameraWorld[3]), world};
}

glm::vec3 yawPitchRoll(const glm::quat& q) {
    const glm::vec3 f = q * glm::vec3(0, 0, -1);
    const float yaw = std::atan2(-f.x, -f.z);
    // Rounding can push f.y just past 1, where asin gives NaN.
    const float pitch = std::asin(std::clamp(f.y, -1.0f, 1.0f));
    const glm::quat base = glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0));
    // Taking yaw and pitch off leaves a turn about z alone. Doubling its half angle can reach 360
    // either way, hence the wrap: 190 becomes -170.
    const glm::quat r = glm::inverse(base) * q;
    float roll = 2.0f * std::atan2(r.z, r.w) * kDegrees;
    if (roll > 180) roll -= 360;
    if (roll < -180) roll += 360;
    return {yaw * kDegrees, pitch * kDegrees, roll};
}

glm::quat fromYawPitchRoll(float yawDeg, float pitchDeg, float rollDeg) {
    constexpr float k = 0.017453292f;
    return glm::angleAxis(yawDeg * k, glm::vec3(0, 1, 0)) * glm::angleAxis(pitchDeg * k, glm::vec3(1, 0, 0)) *
           glm::angleAxis(rollDeg * k, glm::vec3(0, 0, 1));
}

float headingOf(const glm::quat& q) {
    const glm::vec3 f = q * glm::vec3(0, 0, -1);
    return std::atan2(-f.x, -f.z);
}

} // namespace tarn::previs

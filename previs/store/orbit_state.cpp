/*
 * Derives the camera's world axes from yaw and pitch and moves the camera by rewriting the orbit.
 * The eye is not stored: it follows from target, distance and back(), so pan and orbit both end in
 * a new target. The axis methods and orientationOf must describe the same frame, because orbit()
 * uses both.
 */
#include "store/orbit_state.h"

#include <cmath>

#include <glm/geometric.hpp>

namespace tarn::previs {
namespace {

// Takes +x, +y and +z to right(), up() and back(). Pitch is negated because a positive turn about
// +x tips +z downwards.
glm::quat orientationOf(float yaw, float pitch) {
    return glm::angleAxis(radians(yaw), glm::vec3(0, 1, 0)) * glm::angleAxis(-radians(pitch), glm::vec3(1, 0, 0));
}

} // namespace

glm::vec3 OrbitState::back() const {
    const float y = radians(yaw);
    const float p = radians(pitch);
    return {std::sin(y) * std::cos(p), std::sin(p), std::cos(y) * std::cos(p)};
}

glm::vec3 OrbitState::right() const {
    const float y = radians(yaw);
    return {std::cos(y), 0.0f, -std::sin(y)};
}

glm::vec3 OrbitState::up() const {
    const float y = radians(yaw);
    const float p = radians(pitch);
    return {-std::sin(y) * std::sin(p), std::cos(p), -std::cos(y) * std::sin(p)};
}

void OrbitState::pan(float r, float u) { target += right() * r + up() * u; }

float OrbitState::wrapYaw(float v) {
    if (!std::isfinite(v)) return 0.0f;
    float w = std::fmod(v, 360.0f);
    // fmod leaves less than one full turn, so a single correction is enough: 190 becomes −170, 540
    // becomes 180.
    if (w > 180.0f) w -= 360.0f;
    if (w <= -180.0f) w += 360.0f;
    return w;
}

float OrbitState::clampPitch(float v) {
    // fmin and fmax skip a NaN, which would otherwise come out as 89.5.
    if (std::isnan(v)) return 0.0f;
    return std::fmax(-89.5f, std::fmin(89.5f, v));
}

void OrbitState::orbit(const glm::vec3& pivot, float newYaw, float newPitch) {
    const float y = wrapYaw(newYaw);
    const float p = clampPitch(newPitch);
    // Read before yaw and pitch change, since eye() depends on them.
    const glm::vec3 offset = eye() - pivot;
    const glm::quat from = orientationOf(yaw, pitch);
    const glm::quat to = orientationOf(y, p);
    const glm::vec3 newEye = pivot + to * (glm::inverse(from) * offset);
    yaw = y;
    pitch = p;
    target = newEye - distance * back();
}

glm::vec3 OrbitState::flyVelocity(const glm::vec3& input, float speed) const {
    const glm::vec3 dir = right() * input.x + glm::vec3(0, 1, 0) * input.y + forward() * input.z;
    const float len = glm::length(dir);
    // Opposing inputs can cancel, and a near-zero length must not be divided by.
    if (!(len > 0.000001f)) return glm::vec3(0.0f);
    return dir / len * speed * std::fmin(glm::length(input), 1.0f);
}

bool CameraViewport::nearlyEqual(const Rect& a, const Rect& b) {
    return std::fabs(a.x - b.x) < 0.5 && std::fabs(a.y - b.y) < 0.5 && std::fabs(a.width - b.width) < 0.5 &&
           std::fabs(a.height - b.height) < 0.5;
}

bool CameraViewport::nearlySame(const CameraViewport& a, const CameraViewport& b) {
    return nearlyEqual(a.frame, b.frame) && nearlyEqual(a.render, b.render) && std::fabs(a.vFovDeg - b.vFovDeg) < 0.01f;
}

} // namespace tarn::previs

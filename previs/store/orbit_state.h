#pragma once
// The view camera's geometry as plain values: the orbit camera, where the
// camera frame sits in the view while looking through a scene camera, and
// that frame's insets.
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace tarn::previs {

// Degrees to radians with the single-precision step below π, so that
// positions match the ones the JavaScript layer computes.
inline constexpr float kPi = 3.1415925f;
inline float radians(float degrees) { return degrees * kPi / 180.0f; }

struct OrbitState {
    glm::vec3 target{0.0f, 0.9f, 0.0f};
    float distance = 7.0f;
    float yaw = 35.0f;   // degrees about +y
    float pitch = 28.0f; // degrees above the target's plane

    // Unit vector from the target towards the eye.
    glm::vec3 back() const;
    glm::vec3 eye() const { return target + distance * back(); }
    glm::vec3 forward() const { return -back(); }
    glm::vec3 right() const;
    glm::vec3 up() const;

    void dolly(float by) { target += forward() * by; }
    void placeEye(const glm::vec3& at) { target = at - distance * back(); }
    void pan(float right, float up);
    // Turns the eye about `pivot` to the new angles (yaw wrapped into
    // (−180, 180], pitch clamped to ±89.5); the distance stays.
    void orbit(const glm::vec3& pivot, float newYaw, float newPitch);
    // World velocity for an input in camera axes (x right, y world up, z forward).
    glm::vec3 flyVelocity(const glm::vec3& input, float speed) const;

    static float wrapYaw(float yaw);
    static float clampPitch(float pitch);

    friend bool operator==(const OrbitState&, const OrbitState&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct CameraViewport {
    Rect frame;  // the camera frame within the view, in points
    Rect render; // where the camera image is rendered
    float vFovDeg = 0;

    friend bool operator==(const CameraViewport&, const CameraViewport&) = default;
    // Each of x, y, width and height within 0.5 points.
    static bool nearlyEqual(const Rect& a, const Rect& b);
    // Both rectangles nearly equal and the field of view within 0.01 degrees:
    // the placement keeps the current viewport then.
    static bool nearlySame(const CameraViewport& a, const CameraViewport& b);
};

struct ViewInsets {
    double top = 0;
    double right = 0;
    double bottom = 0;
    double left = 0;
    friend bool operator==(const ViewInsets&, const ViewInsets&) = default;
};

} // namespace tarn::previs

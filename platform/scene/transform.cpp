/*
 * Converts between scale, rotation and translation and a 4x4 matrix, in both directions.
 */
#include "scene/transform.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace tarn::scene {

glm::mat4 Transform::matrix() const {
    glm::mat4 m = glm::mat4_cast(rotation);
    // Scaling the rotation's columns equals rotation * scale, so a point is scaled before it is
    // rotated.
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

// Column lengths give the scale and the divided columns the rotation. A mirror is always put on x:
// scale (1, -1, 1) comes back as (-1, 1, 1) with a half turn about z.
Transform Transform::fromMatrix(const glm::mat4& m) {
    Transform t;
    t.translation = glm::vec3(m[3]);
    glm::vec3 axes[3] = {glm::vec3(m[0]), glm::vec3(m[1]), glm::vec3(m[2])};
    for (int i = 0; i < 3; ++i) t.scale[i] = glm::length(axes[i]);
    // A mirrored basis keeps a proper rotation by flipping one axis's scale.
    if (glm::dot(glm::cross(axes[0], axes[1]), axes[2]) < 0.0f) t.scale.x = -t.scale.x;
    glm::mat3 r(1.0f);
    for (int i = 0; i < 3; ++i) {
        if (t.scale[i] != 0.0f) r[i] = axes[i] / t.scale[i];
    }
    // One missing axis follows from the other two; with two or three missing, the rotation falls
    // back to identity.
    if (t.scale.x == 0.0f || t.scale.y == 0.0f || t.scale.z == 0.0f) {
        // Rebuild the missing axis from the others so the rotation stays orthonormal.
        if (t.scale.z == 0.0f && t.scale.x != 0.0f && t.scale.y != 0.0f)
            r[2] = glm::normalize(glm::cross(r[0], r[1]));
        else if (t.scale.y == 0.0f && t.scale.x != 0.0f && t.scale.z != 0.0f)
            r[1] = glm::normalize(glm::cross(r[2], r[0]));
        else if (t.scale.x == 0.0f && t.scale.y != 0.0f && t.scale.z != 0.0f)
            r[0] = glm::normalize(glm::cross(r[1], r[2]));
        else
            r = glm::mat3(1.0f);
    }
    t.rotation = glm::normalize(glm::quat_cast(r));
    return t;
}

} // namespace tarn::scene

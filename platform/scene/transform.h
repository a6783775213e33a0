#pragma once
// An entity's local transform: scale, then rotation, then translation.
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tarn::scene {

struct Transform {
    glm::vec3 scale{1.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f}; // w, x, y, z
    glm::vec3 translation{0.0f};

    glm::mat4 matrix() const;
    // Decomposes an affine matrix without shear; a degenerate scale axis stays 0.
    static Transform fromMatrix(const glm::mat4& m);

    // Exact component-wise equality (no tolerance).
    friend bool operator==(const Transform&, const Transform&) = default;
};

} // namespace tarn::scene

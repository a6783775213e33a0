#pragma once
// An axis-aligned box; empty until a point is added.
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tarn::scene {

struct BoundingBox {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    bool empty = true;

    void add(const glm::vec3& p);
    void add(const BoundingBox& other);
    glm::vec3 center() const { return (min + max) * 0.5f; }
    glm::vec3 extents() const { return max - min; }
    // The box around this box's eight corners moved by m.
    BoundingBox transformed(const glm::mat4& m) const;
};

} // namespace tarn::scene

#pragma once
// The two projections between the scene and the 3-D view's points that the
// overlay and the ghost tap use: a world point to a view point, and a view
// point to a world ray. Both read the view camera and the render rectangle.
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/bounding_box.h"

namespace tarn::previs {

class SceneStore;
class SceneNode;

struct ViewRay {
    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f, 0.0f, -1.0f}; // unit
};

// The view camera and render rectangle of one moment, for projecting many points.
class ViewProjector {
public:
    explicit ViewProjector(const SceneStore& store);
    // None when the point is not at least 0.01 m in front of the camera.
    std::optional<glm::dvec2> operator()(const glm::vec3& world) const;

private:
    glm::mat4 view_;
    double x_, y_, w_, h_, t_;
};

std::optional<glm::dvec2> projectToView(const SceneStore& store, const glm::vec3& world);
ViewRay rayThroughView(const SceneStore& store, const glm::dvec2& point);

// A node's bounds in its entity's space, cached in the node until an edit clears them.
scene::BoundingBox nodeBounds(SceneNode& node);

} // namespace tarn::previs

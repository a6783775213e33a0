#pragma once
// The two projections between the scene and the 3-D view's points that the
// overlay and the ghost tap use, for the store's view camera and render
// rectangle at this moment (the arithmetic is the store's view math).
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "store/view_math.h"

namespace tarn::previs {

class SceneStore;

using ViewRay = Ray;

// The view camera and render rectangle of one moment, for projecting many points.
class ViewProjector {
public:
    explicit ViewProjector(const SceneStore& store);
    // None when the point is not at least 0.01 m in front of the camera.
    std::optional<glm::dvec2> operator()(const glm::vec3& world) const;

private:
    glm::mat4 view_;
    Rect rect_;
    float fovDeg_;
};

std::optional<glm::dvec2> projectToView(const SceneStore& store, const glm::vec3& world);
ViewRay rayThroughView(const SceneStore& store, const glm::dvec2& point);

} // namespace tarn::previs

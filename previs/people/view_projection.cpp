/*
 * Feeds the store's view camera, field of view and render rectangle to the store's view math, in
 * one direction to place scene points in the view and in the other to cast a ray through a view
 * point.
 */
#include "people/view_projection.h"

#include <glm/matrix.hpp>

#include "scene/components.h"
#include "store/scene_store.h"

namespace tarn::previs {
namespace {

// The render rectangle (the camera frame in camera view, else the whole view).
Rect renderRect(const SceneStore& store) {
    if (store.viewMode() == "camera" && store.cameraViewport()) return store.cameraViewport()->render;
    return Rect{0, 0, store.viewSize.width, store.viewSize.height};
}

// A camera without a perspective component uses the store's own angle.
float viewFov(const SceneStore& store) {
    const auto* lens = store.viewCamera->get<scene::PerspectiveCameraComponent>();
    return lens ? lens->fieldOfViewInDegrees : static_cast<float>(store.fovDeg);
}

} // namespace

// The matrix is inverted once here and the camera is not read again, so after it moves a new
// projector is needed.
ViewProjector::ViewProjector(const SceneStore& store)
    : view_(glm::inverse(store.viewCamera->worldMatrix())), rect_(renderRect(store)), fovDeg_(viewFov(store)) {}

std::optional<glm::dvec2> ViewProjector::operator()(const glm::vec3& world) const {
    return projectWithView(view_, fovDeg_, rect_, world);
}

std::optional<glm::dvec2> projectToView(const SceneStore& store, const glm::vec3& world) {
    return ViewProjector(store)(world);
}

ViewRay rayThroughView(const SceneStore& store, const glm::dvec2& point) {
    return rayThrough(store.viewCamera->worldMatrix(), viewFov(store), renderRect(store), point);
}

} // namespace tarn::previs

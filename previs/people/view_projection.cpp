#include "people/view_projection.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "scene/components.h"
#include "scene/visual_bounds.h"
#include "store/scene_store.h"

namespace tarn::previs {
namespace {

constexpr double kPiView = 3.1415925;

struct Frame {
    double x = 0, y = 0, w = 1, h = 1, t = 1;
};

Frame frameOf(const SceneStore& store) {
    Frame f;
    double width = store.viewSize.width, height = store.viewSize.height;
    if (store.viewMode() == "camera" && store.cameraViewport()) {
        const Rect& r = store.cameraViewport()->render;
        f.x = r.x;
        f.y = r.y;
        width = r.width;
        height = r.height;
    }
    f.w = std::max(width, 1.0);
    f.h = std::max(height, 1.0);
    const auto* lens = store.viewCamera->get<scene::PerspectiveCameraComponent>();
    const double fov = lens ? lens->fieldOfViewInDegrees : store.fovDeg;
    f.t = std::tan(fov * kPiView / 180.0 / 2.0);
    return f;
}

} // namespace

ViewProjector::ViewProjector(const SceneStore& store) : view_(glm::inverse(store.viewCamera->worldMatrix())) {
    const Frame f = frameOf(store);
    x_ = f.x, y_ = f.y, w_ = f.w, h_ = f.h, t_ = f.t;
}

std::optional<glm::dvec2> ViewProjector::operator()(const glm::vec3& world) const {
    const glm::vec4 c = view_ * glm::vec4(world, 1.0f);
    if (!(c.z < -0.01f)) return std::nullopt;
    const double nx = static_cast<double>(c.x) / -static_cast<double>(c.z) / (t_ * w_ / h_);
    const double ny = static_cast<double>(c.y) / -static_cast<double>(c.z) / t_;
    return glm::dvec2(x_ + (1 + nx) * 0.5 * w_, y_ + (1 - ny) * 0.5 * h_);
}

std::optional<glm::dvec2> projectToView(const SceneStore& store, const glm::vec3& world) {
    return ViewProjector(store)(world);
}

ViewRay rayThroughView(const SceneStore& store, const glm::dvec2& point) {
    const Frame f = frameOf(store);
    const double nx = 2 * (point.x - f.x) / f.w - 1;
    const double ny = 1 - 2 * (point.y - f.y) / f.h;
    const glm::vec3 d =
        glm::normalize(glm::vec3(static_cast<float>(nx * (f.w / f.h) * f.t), static_cast<float>(ny * f.t), -1.0f));
    ViewRay ray;
    ray.origin = store.viewCamera->position(nullptr);
    ray.direction = glm::normalize(store.viewCamera->orientation(nullptr) * d);
    return ray;
}

scene::BoundingBox nodeBounds(SceneNode& node) {
    if (node.localBounds) return *node.localBounds;
    scene::BoundingBox b;
    if (node.rig && node.content) b = NodeRig::meshBounds(*node.content, *node.entity);
    if (b.empty && node.content) b = scene::visualBounds(*node.content, node.entity.get(), true);
    if (b.empty) {
        b.add({-0.1f, 0.0f, -0.1f});
        b.add({0.1f, 0.3f, 0.1f});
    }
    node.localBounds = b;
    return b;
}

} // namespace tarn::previs

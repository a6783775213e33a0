/*
 * Builds the handles of the transform gizmo, poses them around a target and works out which one
 * lies under a screen point. setTool makes one entity per handle from geometry built at unit size;
 * place then sets the centre, axes and size that scale and turn those entities. screenHit does not
 * test the meshes: it rebuilds simplified shapes from the same centre, axes and size, so the
 * proportions written in geometry and in screenHit have to be changed together. Colours follow the
 * highlighted and active fields, but a handle takes on a change there only when refreshHandle is
 * called for it.
 */
#include "interact/transform_gizmo.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "entities/parametric_mesh.h"
#include "scene/components.h"

namespace tarn::previs {
namespace {

constexpr float kTwoPi = 2.0f * kPi;

// Any index other than 0 and 1 gives z, so a bad axis never fails here.
glm::vec3 unitAxis(int i) {
    if (i == 0) return {1, 0, 0};
    if (i == 1) return {0, 1, 0};
    return {0, 0, 1};
}

// The sRGB decoding curve, with its straight segment near black; 0.92 becomes about 0.83.
float linear(float srgb) { return srgb <= 0.04045f ? srgb / 12.92f : std::pow((srgb + 0.055f) / 1.055f, 2.4f); }

// Takes sRGB channels and returns linear ones; alpha is coverage, not light, and passes through
// unchanged.
glm::vec4 display(float r, float g, float b, float a) { return {linear(r), linear(g), linear(b), a}; }

// The desktop's system colours.
glm::vec4 axisColor(int i, float alpha) {
    if (i == 0) return display(1.0f, 0.231f, 0.188f, alpha);
    if (i == 1) return display(0.204f, 0.780f, 0.349f, alpha);
    return display(0.0f, 0.478f, 1.0f, alpha);
}

// The projection onto the line is clamped to the segment, so points past an end measure to that
// end: from (13, 4) to the segment (0, 0)–(10, 0), t is 1.3, clamped to 1, and the distance is 5.
// A segment of almost no length, such as an axis seen end-on, keeps t at 0 and measures to `a`
// instead of dividing by zero.
double segmentDistance(ViewPoint p, ViewPoint a, ViewPoint b) {
    const ViewPoint ab = b - a;
    const double len2 = glm::dot(ab, ab);
    double t = 0;
    if (len2 > 1e-6) t = std::clamp(glm::dot(p - a, ab) / len2, 0.0, 1.0);
    return glm::length(p - (a + t * ab));
}

// The rotation turning +y onto `to` by the shortest arc.
glm::quat fromUp(const glm::vec3& to) {
    // `to` must be of unit length. The quaternion (1 + cos, cross product) points at half the
    // angle once normalised: for +x it is (1, 0, 0, -1) before scaling, a quarter turn about -z.
    // For -y that sum vanishes and has no direction, so a half turn about x is returned instead.
    const glm::vec3 up(0, 1, 0);
    const float d = glm::dot(up, to);
    if (d < -0.999999f) return glm::angleAxis(kPi, glm::vec3(1, 0, 0));
    const glm::vec3 c = glm::cross(up, to);
    return glm::normalize(glm::quat(1.0f + d, c.x, c.y, c.z));
}

} // namespace

std::optional<TransformTool> transformToolNamed(std::string_view name) {
    if (name == "select") return TransformTool::select;
    if (name == "hand") return TransformTool::hand;
    if (name == "move") return TransformTool::move;
    if (name == "rotate") return TransformTool::rotate;
    if (name == "scale") return TransformTool::scale;
    return std::nullopt;
}

// The side and the base cap have separate vertices because their normals differ along the shared
// rim. A cone of almost no length or without segments adds nothing, which also keeps the division
// by length valid.
void appendCone(MeshAccumulator& m, int segments, const glm::vec3& base, const glm::vec3& tip, float radius) {
    const glm::vec3 axis = tip - base;
    const float length = glm::length(axis);
    if (length <= 1e-5f || segments < 1) return;
    const glm::vec3 w = axis / length;
    // The helper direction must not be nearly parallel to the axis, or the cross product below
    // would have no usable length to normalise.
    const glm::vec3 h = std::fabs(w.y) < 0.95f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    const glm::vec3 u = glm::normalize(glm::cross(h, w));
    const glm::vec3 v = glm::cross(w, u);
    const auto n = static_cast<std::uint32_t>(segments);
    m.reserveMore(4 * (n + 1) + 1, 6 * n);
    const std::uint32_t side = m.base();
    // The loop runs to n inclusive: the first column is repeated at the full turn so that s can
    // end at 1. The tip is repeated in each column because each has its own normal.
    for (std::uint32_t i = 0; i <= n; ++i) {
        const float phi = static_cast<float>(i) / static_cast<float>(n) * kTwoPi;
        const glm::vec3 q = std::cos(phi) * u + std::sin(phi) * v;
        // Perpendicular to the slanted side, whose direction is length * w - radius * q: the two
        // products cancel.
        const glm::vec3 normal = glm::normalize(length * q + radius * w);
        const float s = static_cast<float>(i) / static_cast<float>(n);
        m.addVertex(base + radius * q, normal, {s, 0});
        m.addVertex(tip, normal, {s, 1});
    }
    // One triangle per segment is enough, as neighbouring columns share the same tip position.
    for (std::uint32_t i = 0; i < n; ++i) m.addTriangle(side + 2 * i, side + 2 * (i + 1), side + 2 * i + 1);
    const std::uint32_t centre = m.base();
    m.addVertex(base, -w, {0.5f, 0.5f});
    for (std::uint32_t i = 0; i <= n; ++i) {
        const float phi = static_cast<float>(i) / static_cast<float>(n) * kTwoPi;
        m.addVertex(base + radius * (std::cos(phi) * u + std::sin(phi) * v), -w, {0.5f, 0.5f});
    }
    // The rim is walked backwards so that the cap faces away from the tip, matching its normal -w.
    for (std::uint32_t i = 0; i < n; ++i) m.addTriangle(centre, centre + 1 + i + 1, centre + 1 + i);
}

// The ring lies in the xz plane around +y, which is why place turns rings with fromUp. Both loops
// repeat their first row at the full turn, giving (M + 1) * (K + 1) vertices; with 72 by 8
// segments that is 657.
void appendTorus(MeshAccumulator& m, int segments, int tubeSegments, float radius, float tubeRadius) {
    if (segments < 1 || tubeSegments < 1) return;
    const auto M = static_cast<std::uint32_t>(segments);
    const auto K = static_cast<std::uint32_t>(tubeSegments);
    m.reserveMore((M + 1) * (K + 1), 6 * M * K);
    const std::uint32_t base = m.base();
    for (std::uint32_t i = 0; i <= M; ++i) {
        const float theta = static_cast<float>(i) / static_cast<float>(M) * kTwoPi;
        for (std::uint32_t j = 0; j <= K; ++j) {
            const float phi = static_cast<float>(j) / static_cast<float>(K) * kTwoPi;
            const glm::vec3 n(std::cos(theta) * std::cos(phi), std::sin(phi), std::sin(theta) * std::cos(phi));
            m.addVertex(radius * glm::vec3(std::cos(theta), 0, std::sin(theta)) + tubeRadius * n, n,
                        {static_cast<float>(i) / static_cast<float>(M), static_cast<float>(j) / static_cast<float>(K)});
        }
    }
    // Each step of i skips a whole tube circle of K + 1 vertices.
    auto index = [&](std::uint32_t i, std::uint32_t j) { return base + i * (K + 1) + j; };
    for (std::uint32_t i = 0; i < M; ++i) {
        for (std::uint32_t j = 0; j < K; ++j) {
            const std::uint32_t a = index(i, j);
            const std::uint32_t b = index(i + 1, j);
            m.addTriangle(a, b, a + 1);
            m.addTriangle(a + 1, b, b + 1);
        }
    }
}

// For convex outlines in either winding: the point is inside if it lies on the same side of every
// edge. Edges it is practically on are skipped, so the border counts as inside. An empty list
// returns true, so callers check the corner count first.
bool polygonContains(const std::vector<ViewPoint>& points, ViewPoint p) {
    int sign = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const ViewPoint a = points[k];
        const ViewPoint b = points[(k + 1) % points.size()];
        const ViewPoint e = b - a;
        const ViewPoint d = p - a;
        const double z = d.x * e.y - d.y * e.x;
        if (std::fabs(z) < 1e-6) continue;
        const int s = z > 0 ? 1 : -1;
        if (sign == 0) sign = s;
        if (s != sign) return false;
    }
    return true;
}

// Takes over the given entity, or makes one if there is none. The root starts disabled, and
// screenHit finds nothing until it is enabled.
TransformGizmo::TransformGizmo(scene::EntityRef r) : root(r ? std::move(r) : scene::Entity::make("gizmo")) {
    root->setName("gizmo");
    root->setEnabled(false);
}

glm::vec4 TransformGizmo::color(GizmoHandle handle, bool lit) {
    if (lit) return display(1.0f, 0.8f, 0.0f, 1.0f);
    switch (handle.kind) {
    case GizmoHandle::Kind::movePlane: return axisColor(handle.axis, 0.55f);
    case GizmoHandle::Kind::scaleUniform: {
        const float g = linear(0.92f);
        return {g, g, g, 1.0f};
    }
    default: return axisColor(handle.axis, 1.0f);
    }
}

// Depth is neither read nor written, so scene geometry in front does not hide the handles, and
// sortOrder has to settle how they overlap each other. Without culling, the flat plane squares can
// be seen from behind too. The blending value is capped at 0.95: arrows with alpha 1 get 0.95,
// plane squares keep 0.55.
scene::UnlitMaterial TransformGizmo::handleMaterial(const glm::vec4& color) {
    scene::UnlitMaterial m;
    m.color = color;
    m.blending = {true, std::min(color.a, 0.95f)};
    m.faceCulling = scene::FaceCulling::none;
    m.readsDepth = false;
    m.writesDepth = false;
    return m;
}

int TransformGizmo::sortOrder(GizmoHandle handle) {
    switch (handle.kind) {
    case GizmoHandle::Kind::movePlane: return 1;
    case GizmoHandle::Kind::scaleUniform: return 3;
    default: return 2;
    }
}

// Sizes are fractions of the gizmo's size, with an arrow's tip at 1. Handles are built along their
// own axis, except rings, which come out the same for each axis and are turned in place.
MeshAccumulator TransformGizmo::geometry(GizmoHandle handle) {
    MeshAccumulator m;
    const glm::vec3 e = unitAxis(handle.axis);
    const glm::quat identity(1, 0, 0, 0);
    switch (handle.kind) {
    case GizmoHandle::Kind::moveAxis:
        ParametricMesh::appendCylinder(m, 12, true, 0.16f * e, 0.8f * e, 0.014f);
        appendCone(m, 18, 0.8f * e, 1.0f * e, 0.05f);
        break;
    case GizmoHandle::Kind::movePlane: {
        // The two other axes in cyclic order, so that a × b = e and the square's winding agrees
        // with its normal. For y they are z and x.
        const glm::vec3 a = unitAxis((handle.axis + 1) % 3);
        const glm::vec3 b = unitAxis((handle.axis + 2) % 3);
        const std::uint32_t base = m.base();
        for (const auto& c :
             {0.24f * a + 0.24f * b, 0.42f * a + 0.24f * b, 0.42f * a + 0.42f * b, 0.24f * a + 0.42f * b})
            m.addVertex(c, e, {0, 0});
        m.addTriangle(base, base + 1, base + 2);
        m.addTriangle(base, base + 2, base + 3);
        break;
    }
    case GizmoHandle::Kind::rotate: appendTorus(m, 72, 8, 0.82f, 0.013f); break;
    case GizmoHandle::Kind::scaleAxis:
        ParametricMesh::appendCylinder(m, 12, true, 0.16f * e, 0.9f * e, 0.014f);
        ParametricMesh::appendBox(m, 0.95f * e, glm::vec3(0.09f), identity);
        break;
    case GizmoHandle::Kind::scaleUniform:
        ParametricMesh::appendBox(m, glm::vec3(0.0f), glm::vec3(0.11f), identity);
        break;
    }
    return m;
}

void TransformGizmo::addHandle(GizmoHandle handle) {
    auto mesh = ParametricMesh::makeMesh("gizmo", geometry(handle));
    if (!mesh) return; // that handle is left out; the rest still works
    auto e = scene::Entity::make("gizmo-handle");
    e->set(scene::ModelComponent{*mesh, {handleMaterial(color(handle, false))}});
    e->set(scene::ModelSortGroupComponent{kGizmoSortGroup, sortOrder(handle)});
    e->set(scene::DynamicLightShadowComponent{false});
    root->addChild(e);
    handles.emplace_back(handle, e);
}

void TransformGizmo::setTool(TransformTool t, const std::vector<int>& ringAxes) {
    // An unchanged tool keeps its handles along with their highlight and active state, so repeated
    // calls are cheap. Different ring axes force a rebuild.
    if (t == tool && ringAxes == rotateAxes && !handles.empty()) return;
    tool = t;
    rotateAxes = ringAxes;
    // The root holds the entities as well, so clearing the list alone would leave the old handles
    // in the scene.
    for (auto& [h, e] : handles) e->removeFromParent();
    handles.clear();
    highlighted.reset();
    active.reset();
    switch (t) {
    case TransformTool::move:
        for (int i = 0; i < 3; ++i) {
            addHandle(GizmoHandle::moveAxis(i));
            addHandle(GizmoHandle::movePlane(i));
        }
        break;
    case TransformTool::rotate:
        for (int i : rotateAxes) addHandle(GizmoHandle::rotate(i));
        break;
    case TransformTool::scale:
        for (int i = 0; i < 3; ++i) addHandle(GizmoHandle::scaleAxis(i));
        addHandle(GizmoHandle::scaleUniform());
        break;
    case TransformTool::select:
    case TransformTool::hand: break;
    }
}

// Call it again after setTool has rebuilt the handles, since new rings lie around y until they are
// turned here. The axes must not be zero; outside the rotate tool they must also be perpendicular
// unit vectors in right-handed order, because they become a rotation matrix.
void TransformGizmo::place(const glm::vec3& c, const std::array<glm::vec3, 3>& a, float s) {
    center = c;
    axes = a;
    size = s;
    root->setPosition(c);
    root->setScale(glm::vec3(s));
    // Rings are turned one by one under an unrotated root, so their axes need not be perpendicular
    // to each other.
    if (tool == TransformTool::rotate) {
        root->setOrientation(glm::quat(1, 0, 0, 0));
        for (auto& [h, e] : handles) {
            if (h.kind != GizmoHandle::Kind::rotate) continue;
            const int i = std::clamp(h.axis, 0, 2);
            e->setOrientation(fromUp(glm::normalize(axes[static_cast<std::size_t>(i)])));
        }
        return;
    }
    root->setOrientation(glm::quat_cast(glm::mat3(axes[0], axes[1], axes[2])));
}

// The pointer is borrowed from the handle list; do not keep it across a setTool that rebuilds.
scene::Entity* TransformGizmo::entity(GizmoHandle handle) const {
    for (const auto& [h, e] : handles)
        if (h == handle) return e.get();
    return nullptr;
}

// The colour is worked out from the current fields, so change highlighted or active first, then
// refresh both the old handle and the new one.
void TransformGizmo::refreshHandle(std::optional<GizmoHandle> handle) {
    if (!handle) return;
    scene::Entity* e = entity(*handle);
    if (!e) return;
    auto* model = e->get<scene::ModelComponent>();
    if (!model) return;
    const bool lit = (active && *active == *handle) || (highlighted && *highlighted == *handle);
    model->materials = {handleMaterial(color(*handle, lit))};
}

// Returns the nearest handle within tolerance, measured in the units `project` returns. On equal
// distances the handle added earlier wins.
std::optional<GizmoHandle> TransformGizmo::screenHit(ViewPoint p, double tolerance, const Project& project) const {
    if (!root->isEnabled()) return std::nullopt;
    if (tool != TransformTool::move && tool != TransformTool::rotate && tool != TransformTool::scale)
        return std::nullopt;
    const glm::vec3 c = center;
    const float s = size;
    std::optional<GizmoHandle> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    auto offer = [&](GizmoHandle h, double d) {
        if (d > tolerance) return;
        if (!best || d < bestDistance) {
            best = h;
            bestDistance = d;
        }
    };
    for (const auto& [h, e] : handles) {
        const int i = std::clamp(h.axis, 0, 2);
        switch (h.kind) {
        case GizmoHandle::Kind::movePlane: {
            const glm::vec3 u = axes[static_cast<std::size_t>((i + 1) % 3)];
            const glm::vec3 v = axes[static_cast<std::size_t>((i + 2) % 3)];
            std::vector<ViewPoint> corners;
            for (const auto& w : {c + 0.24f * s * u + 0.24f * s * v, c + 0.42f * s * u + 0.24f * s * v,
                                  c + 0.42f * s * u + 0.42f * s * v, c + 0.24f * s * u + 0.42f * s * v}) {
                if (auto q = project(w)) corners.push_back(*q);
            }
            // A point inside the square counts as distance 0, so it beats an arrow 3 away but not
            // a handle already at 0. If a corner cannot be projected, the square cannot be hit.
            if (corners.size() == 4 && polygonContains(corners, p) && tolerance >= 0) {
                if (!best || bestDistance > 0) {
                    best = h;
                    bestDistance = 0;
                }
            }
            break;
        }
        case GizmoHandle::Kind::rotate: {
            const glm::vec3 n = glm::normalize(axes[static_cast<std::size_t>(i)]);
            const glm::vec3 ref = std::fabs(n.y) < 0.95f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
            const glm::vec3 b1 = glm::normalize(glm::cross(ref, n));
            const glm::vec3 b2 = glm::cross(n, b1);
            const float r = 0.82f * s;
            std::vector<ViewPoint> ring;
            // The circle is tested as 48 chords of 7.5° each. With fewer than two projected points
            // the distance stays infinite and no finite tolerance accepts it.
            for (int k = 0; k <= 48; ++k) {
                const float phi = static_cast<float>(k) / 48.0f * kTwoPi;
                if (auto q = project(c + r * (std::cos(phi) * b1 + std::sin(phi) * b2))) ring.push_back(*q);
            }
            double d = std::numeric_limits<double>::infinity();
            for (std::size_t k = 1; k < ring.size(); ++k) d = std::min(d, segmentDistance(p, ring[k - 1], ring[k]));
            offer(h, d);
            break;
        }
        case GizmoHandle::Kind::scaleUniform: {
            // The first 6 units around the centre are free, giving the cube some width: a point 9
            // away counts as 3, and a tolerance of 10 reaches out to 16.
            if (auto q = project(c)) offer(h, std::max(0.0, glm::length(p - *q) - 6));
            break;
        }
        case GizmoHandle::Kind::moveAxis:
        case GizmoHandle::Kind::scaleAxis: {
            const glm::vec3 a = axes[static_cast<std::size_t>(i)];
            // Starts at 0.16 like the drawn shaft, leaving the centre clear, and runs to the full
            // size so that the arrowhead or end box is included.
            auto q0 = project(c + 0.16f * s * a);
            auto q1 = project(c + s * a);
            if (q0 && q1) offer(h, segmentDistance(p, *q0, *q1));
            break;
        }
        }
    }
    return best;
}

} // namespace tarn::previs

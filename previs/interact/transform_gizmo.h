#pragma once
// The transform gizmo: move arrows and squares, rings, scale handles and a
// centre box under one root entity, drawn over the scene without depth, and
// hit-tested in screen space. It knows nothing of scene objects; the
// editing code decides where it shows and what a drag does.
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "entities/mesh_accumulator.h"
#include "scene/entity.h"
#include "scene/material.h"
#include "store/view_math.h"

namespace tarn::previs {

enum class TransformTool { select, hand, move, rotate, scale };
std::optional<TransformTool> transformToolNamed(std::string_view name);

struct GizmoHandle {
    enum class Kind { moveAxis, movePlane, rotate, scaleAxis, scaleUniform };
    Kind kind = Kind::moveAxis;
    int axis = 0; // 0 for scaleUniform

    static GizmoHandle moveAxis(int i) { return {Kind::moveAxis, i}; }
    static GizmoHandle movePlane(int i) { return {Kind::movePlane, i}; }
    static GizmoHandle rotate(int i) { return {Kind::rotate, i}; }
    static GizmoHandle scaleAxis(int i) { return {Kind::scaleAxis, i}; }
    static GizmoHandle scaleUniform() { return {Kind::scaleUniform, 0}; }
    friend bool operator==(const GizmoHandle&, const GizmoHandle&) = default;
};

// All gizmos draw in this sort group: squares, then arrows and rings, the centre box last.
inline constexpr int kGizmoSortGroup = 0x6121;

// The primitives only the gizmo uses.
void appendCone(MeshAccumulator& m, int segments, const glm::vec3& base, const glm::vec3& tip, float radius);
void appendTorus(MeshAccumulator& m, int segments, int tubeSegments, float radius, float tubeRadius);
// Inside when every edge's cross product that is not ~0 has the same sign.
bool polygonContains(const std::vector<ViewPoint>& points, ViewPoint p);

class TransformGizmo {
public:
    using Project = std::function<std::optional<ViewPoint>(const glm::vec3&)>;

    // Uses `root` (a new entity when null), renamed "gizmo" and disabled.
    explicit TransformGizmo(scene::EntityRef root = nullptr);

    void setTool(TransformTool tool, const std::vector<int>& rotateAxes);
    void place(const glm::vec3& center, const std::array<glm::vec3, 3>& axes, float size);
    void refreshHandle(std::optional<GizmoHandle> handle);
    std::optional<GizmoHandle> screenHit(ViewPoint p, double tolerance, const Project& project) const;

    static glm::vec4 color(GizmoHandle handle, bool lit); // linear RGBA
    static scene::UnlitMaterial handleMaterial(const glm::vec4& color);
    static MeshAccumulator geometry(GizmoHandle handle);
    static int sortOrder(GizmoHandle handle);

    scene::Entity* entity(GizmoHandle handle) const;

    const scene::EntityRef root;
    TransformTool tool = TransformTool::select;
    std::vector<int> rotateAxes{0, 1, 2};
    std::vector<std::pair<GizmoHandle, scene::EntityRef>> handles;
    std::optional<GizmoHandle> highlighted;
    std::optional<GizmoHandle> active;
    glm::vec3 center{0.0f};
    std::array<glm::vec3, 3> axes{glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)};
    float size = 1;

private:
    void addHandle(GizmoHandle handle);
};

} // namespace tarn::previs

#pragma once
// The named nodes of a loaded model bound once, so that pose lists, yoke
// orientations and picking boxes from the JavaScript layer move, hide and
// pick them relative to the pose the model was authored in.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "scene/bounding_box.h"
#include "scene/entity.h"
#include "wire/node_records.h"

namespace tarn::previs {

// Picking boxes a pivot carries, in the pivot's own space.
struct RigColliderComponent {
    std::vector<NativeNodeBox> boxes;
};

namespace NodeRig {

struct Pivot {
    scene::EntityRef entity;
    scene::Transform rest;
};

class Binding {
public:
    // Breadth first from the model root: the shallowest entity of a name
    // wins; entities with a model are never pivots.
    explicit Binding(const scene::EntityRef& model);

    // The whole posed state: nodes left out return to rest and show again.
    // True when any transform or enabled state changed.
    bool apply(const std::vector<NativeNodePose>& poses);
    void setOrientation(const glm::quat& q, const std::string& name);
    // True when at least one box named a bound node.
    bool applyColliders(const std::vector<NativeNodeBox>& boxes);
    void removeColliders();
    void disableShadows(const std::vector<std::string>& names);

    const std::map<std::string, Pivot>& pivots() const { return pivots_; }
    const std::set<std::string>& posed() const { return posed_; }
    const std::set<std::string>& missing() const { return missing_; }

private:
    std::map<std::string, Pivot> pivots_;
    std::set<std::string> posed_;
    std::set<std::string> missing_;
};

void setCastsShadow(bool casts, scene::Entity& entity);
// Keeps the rest rotation turned only about the vertical axis while the
// parents' rotation q tilts: q ⊗ result = qY(q) ⊗ rest.
glm::quat constrainedOrientation(const glm::quat& q, const glm::quat& rest);
// Union of the enabled meshes of a subtree in the space of `reference`.
scene::BoundingBox meshBounds(const scene::Entity& entity, const scene::Entity& reference);
// World-space union of the entity's rig boxes; none without boxes.
std::optional<scene::BoundingBox> colliderBounds(const scene::Entity& entity);

} // namespace NodeRig
} // namespace tarn::previs

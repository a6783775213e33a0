/*
 * Poses, measures and equips the named nodes of a loaded model. A Binding walks the entity tree
 * once and stores each pivot with its rest transform; later calls find pivots by name and skip
 * unknown ones. Posed names are remembered, whether set by a pose list or by an orientation, so
 * the next list can return those it omits to rest. Collider boxes are kept on the entities
 * themselves, where the free function for collider bounds reads them without a Binding.
 */
#include "store/node_rig.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "core/logger.h"
#include "scene/components.h"

namespace tarn::previs::NodeRig {
namespace {

const Logger& rigLog() {
    static const Logger log("cz.tarn.scene3d", "rig");
    return log;
}

// The wire order is x, y, z, w, while this constructor takes w first: {0, 0, 0, 1} becomes the
// identity.
glm::quat fromWire(const Vec4f& q) { return glm::quat(q[3], q[0], q[1], q[2]); }

} // namespace

// Walks breadth first, so of two nodes with the same name the one nearer the root becomes the
// pivot. Mesh entities are passed over but their children are still visited. Build it before
// posing, since the transform found here becomes the rest pose.
Binding::Binding(const scene::EntityRef& model) {
    if (!model) return;
    std::deque<scene::EntityRef> level{model};
    while (!level.empty()) {
        scene::EntityRef e = level.front();
        level.pop_front();
        if (!e->name().empty() && !pivots_.count(e->name()) && !e->has<scene::ModelComponent>())
            pivots_.emplace(e->name(), Pivot{e, e->transform()});
        for (const auto& c : e->children()) level.push_back(c);
    }
}

// The list is the complete pose of the model: after Arm and Hook were posed, a list with just Arm
// sends Hook back to rest. Returns whether an entity really changed.
bool Binding::apply(const std::vector<NativeNodePose>& poses) {
    std::set<std::string> before = posed_;
    bool changed = false;
    for (const auto& pose : poses) {
        auto it = pivots_.find(pose.n);
        if (it == pivots_.end()) {
            // insert reports a name as new just once, so a pose repeated every frame logs its
            // missing node a single time.
            if (missing_.insert(pose.n).second) rigLog().error("Model nemá uzel ", pose.n, ", póza se přeskočí");
            continue;
        }
        before.erase(pose.n);
        // Starts from rest and not from the current transform, so fields left out return to rest
        // and poses do not add up. With a rest translation of (1, 0, 0), t = (0, 2, 0) gives (0,
        // 2, 0).
        scene::Transform t = it->second.rest;
        if (pose.t) t.translation = {(*pose.t)[0], (*pose.t)[1], (*pose.t)[2]};
        if (pose.q) t.rotation = fromWire(*pose.q);
        if (pose.s) t.scale = {(*pose.s)[0], (*pose.s)[1], (*pose.s)[2]};
        scene::Entity& e = *it->second.entity;
        if (!(e.transform() == t)) {
            e.setTransform(t);
            changed = true;
        }
        const bool enabled = !pose.hide.value_or(false);
        if (e.isEnabled() != enabled) {
            e.setEnabled(enabled);
            changed = true;
        }
        posed_.insert(pose.n);
    }
    // What is left in before was posed earlier and is not in this list. Going back to rest
    // includes being shown again.
    for (const auto& name : before) {
        auto it = pivots_.find(name);
        if (it == pivots_.end()) continue;
        scene::Entity& e = *it->second.entity;
        if (!(e.transform() == it->second.rest)) {
            e.setTransform(it->second.rest);
            changed = true;
        }
        if (!e.isEnabled()) {
            e.setEnabled(true);
            changed = true;
        }
        posed_.erase(name);
    }
    return changed;
}

void Binding::setOrientation(const glm::quat& q, const std::string& name) {
    auto it = pivots_.find(name);
    if (it == pivots_.end()) return;
    const glm::quat r = constrainedOrientation(q, it->second.rest.rotation);
    scene::Entity& e = *it->second.entity;
    if (e.orientation() != r) e.setOrientation(r);
    // Joins the posed names, so a later apply without this node undoes the turn.
    posed_.insert(name);
}

// Boxes are grouped by node first, because setting the component once per box would leave just the
// last one. Returns false if no box names a known pivot.
bool Binding::applyColliders(const std::vector<NativeNodeBox>& boxes) {
    std::map<std::string, std::vector<NativeNodeBox>> groups;
    std::vector<std::string> order;
    for (const auto& b : boxes) {
        if (!pivots_.count(b.n)) continue;
        auto [it, inserted] = groups.try_emplace(b.n);
        if (inserted) order.push_back(b.n);
        it->second.push_back(b);
    }
    if (groups.empty()) return false;
    for (const auto& name : order) {
        const auto& group = groups[name];
        scene::CollisionComponent collision;
        collision.mode = scene::CollisionComponent::Mode::trigger;
        for (const auto& b : group) {
            scene::CollisionShape shape;
            shape.boxSize = {b.s[0], b.s[1], b.s[2]};
            shape.offset.translation = {b.c[0], b.c[1], b.c[2]};
            collision.shapes.push_back(shape);
        }
        scene::Entity& e = *pivots_[name].entity;
        e.set(collision);
        // Keeps the source boxes for colliderBounds and marks the node for removeColliders, which
        // leaves collision components without this mark alone.
        e.set(RigColliderComponent{group});
    }
    return true;
}

void Binding::removeColliders() {
    for (auto& [name, pivot] : pivots_) {
        if (!pivot.entity->has<RigColliderComponent>()) continue;
        pivot.entity->remove<scene::CollisionComponent>();
        pivot.entity->remove<RigColliderComponent>();
    }
}

void Binding::disableShadows(const std::vector<std::string>& names) {
    for (const auto& n : names) {
        auto it = pivots_.find(n);
        if (it != pivots_.end()) setCastsShadow(false, *it->second.entity);
    }
}

void setCastsShadow(bool casts, scene::Entity& entity) {
    entity.visit([casts](scene::Entity& e) {
        if (e.has<scene::ModelComponent>()) e.set(scene::DynamicLightShadowComponent{casts});
    });
}

// Splits q into turns about Y, X and Z, drops the one about Y and applies the inverse of the other
// two to rest. A pure turn about Y gives e = 0, hx = 0 and hz = 0, so the result is the normalised
// rest.
glm::quat constrainedOrientation(const glm::quat& q, const glm::quat& rest) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float e = 2.0f * (y * z - w * x);
    float hz = 0.0f;
    // With X at a quarter turn both atan2 arguments approach zero and the Z angle is undefined, so
    // it stays 0.
    if (std::fabs(e) < 0.99999988f) hz = std::atan2(2.0f * (w * z + x * y), 1.0f - 2.0f * (x * x + z * z)) / 2.0f;
    // Rounding can push e slightly past 1, where asin would return NaN.
    const float hx = std::asin(std::clamp(-e, -1.0f, 1.0f)) / 2.0f;
    const glm::quat qX(std::cos(hx), std::sin(hx), 0.0f, 0.0f);
    const glm::quat qZ(std::cos(hz), 0.0f, 0.0f, std::sin(hz));
    const glm::quat h = qX * qZ;
    const float n2 = glm::dot(h, h);
    const glm::quat inv = n2 > 0.0f ? glm::conjugate(h) / n2 : glm::quat(1, 0, 0, 0);
    const glm::quat r = inv * rest;
    const float rn = glm::dot(r, r);
    // The negated comparison also catches NaN; a zero rest ends here too and yields the identity.
    if (!(rn > 0.0f) || !std::isfinite(rn)) return glm::quat(1, 0, 0, 0);
    return r / std::sqrt(rn);
}

namespace {

void addMesh(const scene::Entity& e, const scene::Entity& reference, scene::BoundingBox& out) {
    const auto* model = e.get<scene::ModelComponent>();
    if (!model || !model->mesh) return;
    const scene::BoundingBox b = model->mesh->bounds();
    if (b.empty) return;
    out.add(b.transformed(e.transformMatrix(&reference)));
}

void visitChildren(const scene::Entity& e, const scene::Entity& reference, scene::BoundingBox& out) {
    for (const auto& c : e.children()) {
        // A disabled child is skipped with its whole subtree; the entity passed to meshBounds is
        // measured regardless of its own state.
        if (!c->isEnabled()) continue;
        addMesh(*c, reference, out);
        visitChildren(*c, reference, out);
    }
}

} // namespace

scene::BoundingBox meshBounds(const scene::Entity& entity, const scene::Entity& reference) {
    scene::BoundingBox out;
    addMesh(entity, reference, out);
    visitChildren(entity, reference, out);
    return out;
}

// The result is in world space, unlike meshBounds, which measures relative to its reference.
// Without boxes it is nullopt, not an empty box.
std::optional<scene::BoundingBox> colliderBounds(const scene::Entity& entity) {
    const auto* rig = entity.get<RigColliderComponent>();
    if (!rig || rig->boxes.empty()) return std::nullopt;
    const glm::mat4 world = entity.worldMatrix();
    scene::BoundingBox out;
    for (const auto& b : rig->boxes) {
        scene::BoundingBox box;
        const glm::vec3 c{b.c[0], b.c[1], b.c[2]};
        const glm::vec3 s{b.s[0], b.s[1], b.s[2]};
        // Two opposite corners define the box: centre 1 and size 2 span 0 to 2 on an axis.
        box.add(c - s * 0.5f);
        box.add(c + s * 0.5f);
        out.add(box.transformed(world));
    }
    return out;
}

} // namespace tarn::previs::NodeRig

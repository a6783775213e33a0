// Which object lies under a view point: the coarse pick on collision boxes,
// the triangle-exact check behind it, and the context-menu target.
#include <algorithm>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_inverse.hpp>

#include "interact/collider_cast.h"
#include "interact/scene_interaction.h"
#include "scene/visual_bounds.h"
#include "store/node_rig.h"

namespace tarn::previs {
namespace {

// The best hit so far. Its bounds and volume are kept because later hits are compared against
// them.
struct Candidate {
    std::string id;
    glm::vec3 position{0.0f};
    scene::BoundingBox bounds;
    float volume = 0;
};

// Grows the box by margin on each side before testing; an empty box contains nothing.
bool inside(const scene::BoundingBox& b, const glm::vec3& p, float margin) {
    if (b.empty) return false;
    for (int a = 0; a < 3; ++a)
        if (p[a] < b.min[a] - margin || p[a] > b.max[a] + margin) return false;
    return true;
}

} // namespace

// Climbs to the outermost carrier but stops below a group: a cup on a table inside a group gives
// the table. The limit of 8 steps also ends a parent cycle. Null comes back only when id itself is
// unknown.
SceneNode* SceneInteraction::dragTarget(const std::string& id) {
    SceneNode* current = node(id);
    if (!current) return nullptr;
    for (int step = 0; step < 8; ++step) {
        if (!current->object.parentId) break;
        SceneNode* parent = node(*current->object.parentId);
        if (!parent || parent->object.kind == "group") break;
        current = parent;
    }
    return current;
}

// The first usable hit becomes the best one, and a later hit replaces it only if it is much
// smaller and lies inside it. The result therefore depends on the order in which castColliders
// returns the hits.
std::optional<PickHit> SceneInteraction::pick(ViewPoint p, bool skipUnpickable) {
    const Ray r = ray(p);
    const std::vector<scene::RaycastHit> hits = castColliders(*store_.root, r.origin, r.direction, kPickLength);
    std::optional<Candidate> best;
    for (const auto& hit : hits) {
        scene::Entity* decider = hit.entity.get();
        std::optional<std::string> id;
        // Climbs from the collider to the closest entity whose pick id belongs to an enabled node,
        // so a collider of a disabled node counts for the object above it.
        for (; decider; decider = decider->parent()) {
            id = store_.pickIdOf(*decider);
            if (!id) continue;
            const SceneNode* n = node(*id);
            if (n && n->entity->isEnabled()) break;
        }
        if (!decider) continue;
        if (skipUnpickable && store_.unpickable.count(*id)) continue;
        if (!hit.entity->isEnabledInHierarchy()) continue;
        scene::BoundingBox bounds;
        if (auto rig = NodeRig::colliderBounds(*hit.entity))
            bounds = *rig;
        else
            bounds = scene::visualBounds(*decider, nullptr, true);
        // Each side counts as at least 5 cm, otherwise a flat panel would have no volume and win
        // against anything around it. Only the volume uses this; the bounds stay as measured.
        const glm::vec3 size = glm::max(bounds.extents(), glm::vec3(0.05f));
        const float volume = size.x * size.y * size.z;
        if (!best) {
            best = Candidate{*id, hit.position, bounds, volume};
            continue;
        }
        if (*id == best->id) continue;
        // With a 16 m³ room as best, a 0.09 m³ prop hit inside it takes over, being under 8 m³.
        // Objects of similar size fail the half-volume test, so the earlier hit stays.
        if (!bounds.empty && inside(best->bounds, hit.position, 0.01f) && volume < best->volume * 0.5f)
            best = Candidate{*id, hit.position, bounds, volume};
    }
    if (!best) return std::nullopt;
    return PickHit{best->id, best->position};
}

// Tests the ray against the triangles in the content's own space, where the cached mesh lives.
// Moving the whole object thus needs no new mesh. An unknown node or one without content is a
// miss.
bool SceneInteraction::preciseHit(const std::string& id, bool wide, ViewPoint p) {
    SceneNode* n = node(id);
    if (!n || !n->content) return false;
    const PreciseMesh* mesh = preciseCache.mesh(id, *n->content);
    if (!mesh) return true; // without a precise mesh the coarse pick stands
    const glm::mat4 inv = glm::inverse(n->content->worldMatrix());
    std::vector<ViewPoint> points{p};
    // The wide test also tries four points 8 view points away, which makes thin parts easier to
    // hit.
    if (wide) {
        points.push_back({p.x - 8, p.y});
        points.push_back({p.x + 8, p.y});
        points.push_back({p.x, p.y - 8});
        points.push_back({p.x, p.y + 8});
    }
    for (const ViewPoint& q : points) {
        const Ray r = ray(q);
        const glm::vec3 o(inv * glm::vec4(r.origin, 1.0f));
        // w = 0 keeps the translation out of the direction.
        const glm::vec3 d(inv * glm::vec4(r.direction, 0.0f));
        if (mesh->raycast(o, d)) return true;
    }
    return false;
}

// If the object itself is missed, its direct children marked pickParent may accept on its behalf;
// grandchildren are not tried.
bool SceneInteraction::precisePickAccepts(const std::string& id, bool wide, ViewPoint p) {
    if (preciseHit(id, wide, p)) return true;
    std::vector<std::string> parts;
    for (const auto& [cid, child] : store_.nodes)
        if (child->object.parentId == id && child->object.pickParent.value_or(false)) parts.push_back(cid);
    for (const auto& cid : parts)
        if (preciseHit(cid, wide, p)) return true;
    return false;
}

std::optional<std::string> SceneInteraction::contextMenuTarget(ViewPoint p) {
    if (!store_.ready() || gizmoDrag || mouseLook || store_.rotateDrag || fly.cameraRig ||
        store_.viewMode() == "camera")
        return std::nullopt;
    // A gizmo handle takes precedence over whatever object lies behind it.
    if (gizmoHandle(p) && !store_.selection().empty()) return store_.selection().front();
    const auto hit = pick(p, true);
    if (!hit) return std::nullopt;
    if (!isInSelection(hit->id)) return std::nullopt;
    return hit->id;
}

// True if the id itself is selected, if it shares a drag target with a selected id, or if an
// ancestor is selected. The last step also climbs through groups, where dragTarget stops.
bool SceneInteraction::isInSelection(const std::string& id) {
    std::set<std::string> s(store_.menuSelection.begin(), store_.menuSelection.end());
    s.insert(store_.selection().begin(), store_.selection().end());
    if (s.empty()) return false;
    if (s.count(id)) return true;
    auto targetOf = [this](const std::string& x) {
        const SceneNode* t = dragTarget(x);
        // An id without a node stands for itself, so it can match only the same id.
        return t ? t->id : x;
    };
    const std::string r = targetOf(id);
    for (const auto& x : s)
        if (targetOf(x) == r) return true;
    const SceneNode* current = node(id);
    // Bounded to 16 levels, so a parent cycle cannot loop forever.
    for (int examined = 0; current && examined < 16; ++examined) {
        if (!current->object.parentId) return false;
        if (s.count(*current->object.parentId)) return true;
        current = node(*current->object.parentId);
    }
    return false;
}

} // namespace tarn::previs

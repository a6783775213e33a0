/*
 * Builds an entity tree for each ghost record, keeps those trees in step with the newest list, and
 * answers which ghost a tap hits. update compares the incoming list with entities_ and ghosts_,
 * then either moves a kept entity or swaps it for a fresh one from makeGhost. makeGhost puts the
 * shot id on the top entity alone, and ghostId climbs to it from a part below. ghostPick changes
 * nothing in the layer; it tests against the records stored by the last update.
 */
#include "people/ghost_layer.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "entities/entity_factory.h"
#include "entities/parametric_mesh.h"
#include "people/view_projection.h"
#include "scene/components.h"
#include "scene/raycast.h"
#include "scene/visual_bounds.h"
#include "store/scene_store.h"

namespace tarn::previs {
namespace {

constexpr float kPiGhost = 3.1415925f;
// Has to match the 0.7 in farHalfSize: the rectangle's size is computed for that distance, so
// moving this plane alone would draw a wrong field of view.
constexpr float kFarZ = -0.7f;

// A value that is not a number never counts as the same.
bool sameValue(float a, float b) { return a == b; }

scene::Transform ghostTransform(const NativeGhost& g) {
    scene::Transform t;
    t.rotation = g.transform.rotation();
    t.translation = g.transform.position();
    return t;
}

scene::UnlitMaterial ghostMaterial(float grey, float opacity, scene::FaceCulling culling) {
    scene::UnlitMaterial m;
    m.color = glm::vec4(grey, grey, grey, 1.0f);
    m.blending = scene::Blending{true, opacity};
    m.faceCulling = culling;
    return m;
}

void addPart(const MeshAccumulator& m, const std::string& name, const scene::UnlitMaterial& material,
             scene::Entity& parent) {
    EntityFactory::addUnlitMeshPart(m, name, material, parent);
    // Nothing is set when the mesh added no part; the comparison keeps the component off the
    // parent itself if the name search returns it.
    if (auto part = parent.findEntity(name); part && part.get() != &parent)
        part->set(scene::DynamicLightShadowComponent{false});
}

} // namespace

GhostLayer::GhostLayer(scene::EntityRef root) : root_(std::move(root)) {}

const scene::UnlitMaterial& GhostLayer::bodyMaterial() {
    static const scene::UnlitMaterial m = ghostMaterial(0.85f, 0.35f, scene::FaceCulling::none);
    return m;
}

const scene::UnlitMaterial& GhostLayer::frustumMaterial() {
    static const scene::UnlitMaterial m = ghostMaterial(0.92f, 0.55f, scene::FaceCulling::back);
    return m;
}

glm::vec2 GhostLayer::farHalfSize(float fovDeg, float aspect) {
    // NaN is tested first because std::clamp and std::max would hand it through: comparisons with
    // NaN are false. The 170 limit keeps the half angle at 85°, short of where the tangent runs
    // off to infinity. For 60° and aspect 1.5, h = 0.7 · tan 30° ≈ 0.404 and the half width is
    // about 0.606.
    const float f = std::isnan(fovDeg) ? 170.0f : std::clamp(fovDeg, 1.0f, 170.0f);
    const float a = std::isnan(aspect) ? 0.2f : std::max(aspect, 0.2f);
    const float h = 0.7f * std::tan(f * kPiGhost / 180.0f / 2.0f);
    return {h * a, h};
}

scene::EntityRef GhostLayer::makeGhost(const NativeGhost& g) {
    auto top = scene::Entity::make("ghost:" + g.id);
    top->setTransform(ghostTransform(g));
    top->set(PrevisGhostComponent{g.id});

    MeshAccumulator body;
    ParametricMesh::appendBox(body, {0, 0, 0.11f}, {0.12f, 0.13f, 0.20f}, glm::quat(1, 0, 0, 0));
    ParametricMesh::appendCylinder(body, 16, true, {0, 0, 0.01f}, {0, 0, -0.07f}, 0.035f);
    addPart(body, "ghost-body", bodyMaterial(), *top);

    const glm::vec2 half = farHalfSize(g.fovDeg, g.aspect);
    const float w = half.x, h = half.y;
    const glm::vec3 o(0.0f), c1(-w, h, kFarZ), c2(w, h, kFarZ), c3(w, -h, kFarZ), c4(-w, -h, kFarZ);
    // Tip of a roof-shaped mark over the top edge, a quarter of h above it, so the camera's up
    // side can be told even when it is rolled.
    const glm::vec3 mark(0.0f, 1.25f * h, kFarZ);
    const std::pair<glm::vec3, glm::vec3> lines[] = {
        {o, c1},
        {o, c2},
        {o, c3},
        {o, c4},
        {c1, c2},
        {c2, c3},
        {c3, c4},
        {c4, c1},
        {{-0.25f * w, h, kFarZ}, mark},
        {mark, {0.25f * w, h, kFarZ}},
    };
    MeshAccumulator frustum;
    for (const auto& [a, b] : lines) ParametricMesh::appendCylinder(frustum, 6, false, a, b, 0.004f);
    addPart(frustum, "ghost-frustum", frustumMaterial(), *top);

    // Two separate boxes take the tap: one from z −0.11 to 0.23 around the body and lens, one slab
    // from −0.75 to −0.65 at the far rectangle. The space between them is left open, so a ray
    // crossing only the frustum's middle does not hit this ghost.
    scene::CollisionShape around;
    around.boxSize = {0.22f, 0.22f, 0.34f};
    around.offset.translation = {0, 0, 0.06f};
    scene::CollisionShape far;
    far.boxSize = {2 * w, 2 * h, 0.1f};
    far.offset.translation = {0, 0, kFarZ};
    top->set(scene::CollisionComponent{{around, far}, scene::CollisionComponent::Mode::trigger});
    return top;
}

void GhostLayer::update(const std::vector<NativeGhost>& next) {
    std::set<std::string> ids;
    for (const auto& g : next) ids.insert(g.id);
    for (auto it = entities_.begin(); it != entities_.end();) {
        if (ids.count(it->first)) {
            ++it;
            continue;
        }
        // Detach before erasing: dropping the map entry alone would leave the ghost in the tree
        // under root_.
        it->second->removeFromParent();
        it = entities_.erase(it);
    }
    // These pointers reach into ghosts_, which must therefore stay untouched until the loop is
    // done; that is why it is assigned last.
    std::map<std::string, const NativeGhost*> previous;
    for (const auto& g : ghosts_) previous[g.id] = &g;
    for (const auto& g : next) {
        auto have = entities_.find(g.id);
        auto before = previous.find(g.id);
        // The frustum mesh and the far trigger box are built from the lens, so an entity can be
        // kept only when both lens values are equal. A NaN lens compares unequal and is rebuilt at
        // each update.
        if (have != entities_.end() && before != previous.end() && sameValue(before->second->fovDeg, g.fovDeg) &&
            sameValue(before->second->aspect, g.aspect)) {
            have->second->setTransform(ghostTransform(g));
            continue;
        }
        if (have != entities_.end()) have->second->removeFromParent();
        auto entity = makeGhost(g);
        root_->addChild(entity);
        entities_[g.id] = entity;
        // A repeated id is judged against the record just applied.
        previous[g.id] = &g;
    }
    ghosts_ = next;
}

std::optional<std::string> GhostLayer::ghostId(const scene::Entity& entity) {
    for (const scene::Entity* e = &entity; e; e = e->parent())
        if (const auto* c = e->get<PrevisGhostComponent>()) return c->shotId;
    return std::nullopt;
}

std::optional<std::string> ghostPick(SceneStore& store, const GhostLayer& layer, const glm::dvec2& point) {
    if (layer.ghosts().empty() || !layer.root()->isEnabledInHierarchy() || store.viewMode() == "camera")
        return std::nullopt;
    const ViewRay ray = rayThroughView(store, point);
    const auto hits = scene::raycast(*store.root, ray.origin, ray.direction, 200.0f);
    // The first ghost met wins, so the result depends on the hits running from near to far.
    for (const auto& hit : hits) {
        if (auto id = GhostLayer::ghostId(*hit.entity)) return id;
        // Climbs to the nearest ancestor whose id the store knows and whose node is enabled. A hit
        // without one blocks nothing.
        for (const scene::Entity* e = hit.entity.get(); e; e = e->parent()) {
            const auto* pid = e->get<PrevisIdComponent>();
            if (!pid) continue;
            auto node = store.nodes.find(pid->id);
            if (node == store.nodes.end() || !node->second->entity->isEnabledInHierarchy()) continue;
            const scene::BoundingBox b = scene::visualBounds(*e, nullptr, true);
            // The position of each ghost counts, not only of those on the ray. Empty bounds
            // contain no ghost, so such an object blocks the tap.
            bool ghostInside = false;
            for (const auto& g : layer.ghosts()) {
                const glm::vec3 p = g.transform.position();
                ghostInside = ghostInside || (!b.empty && glm::all(glm::greaterThanEqual(p, b.min)) &&
                                              glm::all(glm::lessThanEqual(p, b.max)));
            }
            if (!ghostInside) return std::nullopt;
            // Ends the climb only; the search goes on with the next hit behind this object.
            break;
        }
    }
    return std::nullopt;
}

} // namespace tarn::previs

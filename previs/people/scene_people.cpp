/*
 * Joins ghosts, peers, the marker overlay and the cut-away to one scene store through its frame
 * hooks. The setters store new data and mark the overlay dirty; the next updateOverlay rebuilds
 * the items, projects an anchor for each and hands the placements to the overlay model.
 * updateCutaway works out which ids are hidden and touches just the nodes whose state flipped,
 * while applyViewHiding does the same work for one node. The dirty flags and the hidden set live
 * in the store, which must outlive this object because the destructor writes to its hooks.
 */
#include "people/scene_people.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "core/utf.h"
#include "people/depth_write.h"
#include "people/view_projection.h"
#include "scene/components.h"
#include "store/scene_store.h"

namespace tarn::previs {
namespace {

// Works on single UTF-16 units, which is enough because no white space character needs a surrogate
// pair. The zero-width space U+200B is not in the list, so a note holding just that counts as
// text.
bool isBlank(char16_t u) {
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

// Nothing but white space and line breaks.
bool blankText(const std::string& text) {
    const std::u16string units = utf8ToUtf16(text);
    // True for an empty text as well, since all_of holds on an empty range.
    return std::all_of(units.begin(), units.end(), isBlank);
}

// Reuses a child of that name, so a ScenePeople made later on the same store does not add a second
// one.
scene::EntityRef editorChild(SceneStore& store, const char* name) {
    for (const auto& c : store.editorRoot->children())
        if (c->name() == name) return c;
    auto e = scene::Entity::make(name);
    store.editorRoot->addChild(e);
    return e;
}

// Full size up to distance k, then shrinking as k / dist down to the floor. With k 5 and floor
// 0.7, a distance of 4 gives 1, 6.25 gives 0.8 and 10 gives 0.7 instead of 0.5. The first test
// also keeps a zero distance out of the division.
float markerScale(float dist, float k, float floor) {
    if (dist <= 0.01f || k / dist >= 1) return 1;
    return std::max(k / dist, floor);
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

} // namespace

ScenePeople::ScenePeople(SceneStore& store)
    : store_(store), ghosts_(editorChild(store, "ghosts")), peers_(editorChild(store, "peers")) {
    // Most hooks capture `this`, so the object must stay at its address until the destructor
    // clears them.
    FrameHooks& h = store_.hooks;
    h.stepPeers = [this](float dt) { peers_.step(dt); };
    h.updateOverlay = [this] { updateOverlay(); };
    h.updateCutaway = [this](const std::optional<std::string>& viewMode) { updateCutaway(viewMode); };
    h.insideRoom = [this](const glm::vec3& p) { return isInsideRoom(p); };
    h.isHiddenInView = [this](const SceneNode& node) { return isHiddenInView(node.id); };
    h.applyViewHiding = [this](SceneNode& node) { applyViewHiding(node); };
    h.suppressDepthWrites = [](bool suppressed, scene::Entity& content) {
        DepthWriteSuppressed::set(suppressed, content);
    };
}

// A hook left behind would call into a destroyed object. The body runs before the members are
// destroyed, so the layers still exist while the hooks are cleared.
ScenePeople::~ScenePeople() {
    FrameHooks& h = store_.hooks;
    h.stepPeers = nullptr;
    h.updateOverlay = nullptr;
    h.updateCutaway = nullptr;
    h.insideRoom = nullptr;
    h.isHiddenInView = nullptr;
    h.applyViewHiding = nullptr;
    h.suppressDepthWrites = nullptr;
}

// ---- from the scene view ----

void ScenePeople::setGhosts(const std::vector<NativeGhost>& ghosts) {
    if (store_.sceneRole != SceneRole::main) return;
    ghosts_.update(ghosts);
    store_.overlayDirty = true;
}

void ScenePeople::setPeers(const std::vector<NativePeer>& peers) {
    if (store_.sceneRole != SceneRole::main) return;
    // Peers without a finite pose are left out before anything is compared or passed on.
    std::vector<NativePeer> kept;
    kept.reserve(peers.size());
    for (const auto& p : peers)
        if (hasFinitePose(p)) kept.push_back(p);
    // Must come before update, while peers_ still holds the earlier list.
    const bool differ = overlayFieldsDiffer(kept, peers_.peers());
    peers_.update(kept);
    if (differ) store_.overlayDirty = true;
}

void ScenePeople::setLabels(std::optional<std::vector<NativeLabel>> labels) {
    // No role check here, unlike for ghosts and peers: labels are taken in every store.
    store_.labels = std::move(labels);
    store_.overlayDirty = true;
}

std::optional<std::string> ScenePeople::ghostPick(const glm::dvec2& point) {
    // The qualifier is needed because this method hides the free function of the same name.
    auto id = previs::ghostPick(store_, ghosts_, point);
    if (id && onGhostPick) onGhostPick(*id);
    return id;
}

// ---- overlay ----

void ScenePeople::rebuildOverlayItems() {
    store_.overlayDirty = false;
    std::vector<SceneOverlayItem> items;
    for (const auto& [id, node] : store_.nodes) {
        const NativeObject& o = node->object;
        if (o.kind != "note" || !o.note || blankText(o.note->text)) continue;
        items.push_back({"note:" + id, id, SceneOverlayNote{o.note->text, o.note->color}});
    }
    // A label whose node does not exist is skipped, and it can appear later only through another
    // rebuild, so overlayDirty must be set again once the node is there.
    if (store_.labels)
        for (const auto& label : *store_.labels)
            if (store_.nodes.count(label.id)) items.push_back({"label:" + label.id, label.id, label});
    for (const auto& g : ghosts_.ghosts()) {
        if (!g.label || g.label->empty()) continue;
        NativeLabel chip;
        // The prefixed id also serves as objectId, from which updateOverlay tells the layer and
        // cuts the prefix off again.
        chip.id = "ghost:" + g.id;
        chip.title = *g.label;
        items.push_back({chip.id, chip.id, chip});
    }
    for (const auto& p : peers_.peers()) {
        NativeLabel chip;
        chip.id = "peer:" + p.id;
        chip.title = p.name;
        chip.subtitle = p.role;
        chip.avatarUrl = p.avatarUrl;
        items.push_back({chip.id, chip.id, chip});
    }
    // Gives setItems a fixed sequence; otherwise the same items in another order would count as a
    // change.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    overlay_.setItems(std::move(items));
}

void ScenePeople::updateOverlay() {
    if (store_.overlayDirty) rebuildOverlayItems();
    const bool visible = store_.ready() && store_.viewMode() != "camera";
    overlay_.setVisible(visible);
    // While hidden, the states keep their last positions; they are brought up to date in the first
    // visible frame.
    if (!visible || overlay_.items().empty()) return;
    const glm::vec3 eye = store_.viewCamera->position(nullptr);
    const double w = store_.viewSize.width, h = store_.viewSize.height;
    const double bottom = store_.overlayBottomInset.value_or(store_.cameraFrameInsets.bottom);
    // A negative inset counts as 0. On an 800 × 600 view with an inset of 80, anchors are kept
    // with x between -120 and 920 and y from above -60 down to 520.
    const double limitY = h - std::max(bottom, 0.0);
    const ViewProjector project(store_);
    // An item skipped by a `continue` below gets no entry, and applyPlacements then clears its
    // position.
    placements_.clear();
    for (const auto& item : overlay_.items()) {
        glm::vec3 anchor;
        float k = 5, floor = 0.7f;
        // Only peers and ghosts carry a prefix here; for notes and labels this is the bare node
        // id, while item.id has the prefix.
        const std::string& oid = item.objectId;
        if (startsWith(oid, "peer:")) {
            auto it = peers_.nodes().find(oid.substr(5));
            if (it == peers_.nodes().end() || !it->second.entity->isEnabledInHierarchy()) continue;
            anchor = it->second.entity->position() + glm::vec3(0, 0.27f, 0);
            k = 6, floor = 0.75f;
        } else if (startsWith(oid, "ghost:")) {
            auto it = ghosts_.entities().find(oid.substr(6));
            if (it == ghosts_.entities().end() || !it->second->isEnabledInHierarchy()) continue;
            // This offset is in the ghost's own space and turns with it, whereas the peer's is
            // added straight up.
            anchor = glm::vec3(it->second->worldMatrix() * glm::vec4(0, 0.14f, 0.1f, 1));
        } else {
            auto it = store_.nodes.find(oid);
            if (it == store_.nodes.end() || !it->second->entity->isEnabledInHierarchy()) continue;
            SceneNode& node = *it->second;
            if (std::holds_alternative<SceneOverlayNote>(item.content)) {
                anchor = node.entity->position(nullptr);
                // A note near the ground is lifted: a height of 0 becomes 1.6 and 0.4 becomes 2.0,
                // but 0.5 stays.
                if (anchor.y < 0.5f) anchor.y += 1.6f;
            } else {
                const scene::BoundingBox b = nodeBounds(node);
                const glm::vec3 c = b.center();
                // The top centre of the bounds goes through the world matrix first; the gap of
                // 0.06 is added afterwards, so the node's rotation and scale do not change it.
                anchor =
                    glm::vec3(node.entity->worldMatrix() * glm::vec4(c.x, b.max.y, c.z, 1)) + glm::vec3(0, 0.06f, 0);
            }
        }
        const auto q = project(anchor);
        if (!q || !(q->x > -120 && q->x < w + 120 && q->y > -60 && q->y < h + 160 && q->y <= limitY)) continue;
        const float dist = glm::distance(eye, anchor);
        placements_[item.id] = SceneOverlayPlacement{*q, markerScale(dist, k, floor), dist};
    }
    overlay_.applyPlacements(placements_);
}

// ---- cut-away and view hiding ----

void ScenePeople::refreshCutawayPlan() {
    CutawayCache& cache = store_.cutaway;
    // The plan is rebuilt lazily, so code that changes walls or floors has to set this flag for
    // the change to count.
    if (!cache.dirty) return;
    cutaway_.rebuild(store_.nodes);
    cache.dirty = false;
}

bool ScenePeople::isInsideRoom(const glm::vec3& p) {
    refreshCutawayPlan();
    return Cutaway::isInsideRoom(p, cutaway_.rooms, 0.05f);
}

void ScenePeople::updateCutaway(const std::optional<std::string>& viewMode) {
    CutawayCache& cache = store_.cutaway;
    refreshCutawayPlan();
    const std::string& mode = viewMode ? *viewMode : store_.viewMode();
    const std::vector<std::string> list = cutaway_.hiddenFor(store_.viewCamera->position(nullptr), mode);
    std::set<std::string> next(list.begin(), list.end());
    if (next == cache.hidden) return;
    std::vector<std::string> changed;
    // Needs both sets sorted, which std::set ensures. Going from {w1, w2} to {w2, w3} yields w1
    // and w3, and w2 is left alone.
    std::set_symmetric_difference(next.begin(), next.end(), cache.hidden.begin(), cache.hidden.end(),
                                  std::back_inserter(changed));
    // Must precede the loop: hideOrRestore asks isHiddenInView, which reads this set.
    cache.hidden = std::move(next);
    for (const auto& id : changed) {
        auto it = store_.nodes.find(id);
        // A node without content is passed over, but its id stays in the hidden set, so
        // applyViewHiding can still hide it later.
        if (it == store_.nodes.end() || !it->second->content) continue;
        hideOrRestore(*it->second);
        store_.applyPovHide(*it->second);
    }
}

void ScenePeople::hideOrRestore(SceneNode& node) {
    scene::Entity& content = *node.content;
    if (isHiddenInView(node.id)) {
        // Almost clear rather than disabled, so this step alone does not fail the
        // isEnabledInHierarchy check that keeps a label on screen.
        content.set(scene::OpacityComponent{0.001f});
        // Without its collision shapes, hidden content no longer takes hits meant for what is
        // behind it.
        content.remove<scene::CollisionComponent>();
        if (node.rig) node.rig->removeColliders();
        DepthWriteSuppressed::set(true, content);
    } else if (content.has<scene::OpacityComponent>()) {
        // The opacity component doubles as the mark of hidden content: without it there is nothing
        // to restore. Opacity set on the content by other code would be removed here too.
        content.remove<scene::OpacityComponent>();
        DepthWriteSuppressed::set(false, content);
        // Brings back the pick collision that hiding removed.
        store_.refreshPickCollision(node);
    }
}

void ScenePeople::applyViewHiding(SceneNode& node) {
    if (!node.content) return;
    hideOrRestore(node);
    store_.applyPovHide(node);
}

bool ScenePeople::isHiddenInView(const std::string& id) const {
    auto it = store_.nodes.find(id);
    // A part with a parent follows that parent alone; its own id is not looked up.
    if (it != store_.nodes.end() && it->second->object.kind == "part" && it->second->object.parentId)
        return isIdHiddenInView(*it->second->object.parentId);
    return isIdHiddenInView(id);
}

bool ScenePeople::isIdHiddenInView(const std::string& id) const {
    // Two independent reasons: cut away by the plan, or being the body the view looks through.
    return store_.cutaway.hidden.count(id) != 0 || isViewingBody(id);
}

bool ScenePeople::isViewingBody(const std::string& id) const { return store_.isLookedThrough(id); }

} // namespace tarn::previs

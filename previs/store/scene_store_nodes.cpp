// Nodes and lights: upsert with parenting, rebuild, light sources, the
// shadow budget, removal, the selection ring, and the rig handling.
#include <algorithm>
#include <cmath>

#include "assets/asset_library.h"
#include "assets/materials.h"
#include "scene/components.h"
#include "scene/feature_level.h"
#include "scene/visual_bounds.h"
#include "store/scene_store.h"
#include "store/store_util.h"

namespace tarn::previs {
namespace {

// A turn about the y axis, built from the half angle: 90 degrees gives w and y of about 0.707. No
// value means no turn.
glm::quat yawRotation(std::optional<float> deg) {
    const float a = radians(deg.value_or(0.0f));
    return glm::quat(std::cos(a / 2), 0.0f, std::sin(a / 2), 0.0f);
}

bool isRoomSurface(const std::string& kind) { return kind == "wall" || kind == "floor" || kind == "ceiling"; }

} // namespace

// Turns the exposure bias, in stops, into a factor for light strength: a bias of 1 doubles it and
// -1 halves it. Without a bias, or on the newer system, lights stay unscaled.
float SceneStore::lightScale() const {
    if (scene::isOS27OrLater() || !env.exposureBias) return 1.0f;
    return std::exp2(*env.exposureBias);
}

// Returns an entity in every case: the scene root stands in for a parent that is not named, not
// known or part of a cycle through this node.
scene::Entity& SceneStore::parentEntityFor(const SceneNode& node) {
    const auto& pid = node.object.parentId;
    if (!pid) return *sceneRoot;
    auto it = nodes.find(*pid);
    if (it == nodes.end()) return *sceneRoot;
    // A chain of parents that comes back to this node would put a cycle
    // into the tree; such a node hangs under the scene instead.
    std::string at = *pid;
    // Walks up from the parent looking for this node. With A under B and B under A, placing A
    // visits B, then A, and stops. The step limit ends the walk when the ancestors loop among
    // themselves without passing through this node.
    for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
        if (at == node.id) {
            log_.error("Objekt ", node.id, " má cyklického rodiče, visí pod scénou");
            return *sceneRoot;
        }
        auto up = nodes.find(at);
        if (up == nodes.end() || !up->second->object.parentId) break;
        at = *up->second->object.parentId;
    }
    return *it->second->entity;
}

void SceneStore::placeNode(SceneNode& node) {
    scene::Entity& parent = parentEntityFor(node);
    // waitingChildren_ holds nodes whose named parent does not exist yet; upsert goes through it
    // whenever new nodes may have brought the parent. A node in a cycle is not listed, since its
    // parent does exist.
    if (node.object.parentId && !nodes.count(*node.object.parentId))
        waitingChildren_.insert(node.id);
    else
        waitingChildren_.erase(node.id);
    if (node.entity->parent() == &parent) return;
    // If the tree refuses the parent, the node goes under the scene so that it is not left without
    // a place.
    if (!parent.addChild(node.entity, false)) sceneRoot->addChild(node.entity, false);
}

// Works in passes: first all nodes are created or updated, then they are parented, then earlier
// orphans are looked at again. A child may therefore stand before its parent in the list.
void SceneStore::upsert(const std::vector<NativeObject>& objects) {
    std::optional<std::string> lookedThrough;
    bool lightChanged = false;
    for (const auto& object : objects) {
        auto it = nodes.find(object.id);
        const bool created = it == nodes.end();
        if (created) it = nodes.emplace(object.id, std::make_unique<SceneNode>(object)).first;
        SceneNode& node = *it->second;
        // For a new node previous equals object, so the change checks below stay quiet; its
        // content is built because node.content is still empty.
        const NativeObject previous = created ? object : node.object;
        node.object = object;

        // Just noted here, as the hiding depends on where the node hangs; the refresh waits until
        // the placing is done.
        if (previous.parentId != object.parentId && isLookedThrough(object.id)) lookedThrough = object.id;
        // A zoom made in the view belongs to the lens it was made on. If the active camera goes
        // from 35 to 50 degrees, or gains or loses its lens, zoom returns to 1, unless a pinch is
        // in progress.
        if (lensZoom != 1 && !pinchHeld && cameraModeId == object.id) {
            const bool had = previous.camera.has_value(), has = object.camera.has_value();
            if (had != has || (had && previous.camera->fovDeg != object.camera->fovDeg)) lensZoom = 1;
        }
        // The cached bounds are measured in the entity's space, where the content's scale counts;
        // a move or turn of the entity leaves them valid.
        if (previous.transform.scale() != object.transform.scale()) node.localBounds.reset();
        // The entity gets rotation and position alone, and the scale goes to the content. Child
        // nodes, the light source and the ring hang on the entity, so they are not stretched with
        // the object.
        scene::Transform t;
        t.rotation = object.transform.rotation();
        t.translation = object.transform.position();
        node.entity->setTransform(t);
        if (node.content) node.content->setScale(object.transform.scale());
        node.entity->setEnabled(!object.hidden.value_or(false));
        if (services_.materials) services_.materials->registerTextureURLs(object.material);

        const std::string key = services_.kit->visualKey(object, node.hasLoadedModel);
        // An unchanged key means the present content still fits, and the object is updated in
        // place. Missing content forces a rebuild whatever the key says.
        if (key != node.visualKey || !node.content) {
            node.visualKey = key;
            rebuildNode(node);
        } else if (node.assetPhase == AssetPhase::retrying(true) && object.assetUrl &&
                   node.assetFailedURL != object.assetUrl) {
            scheduleModelLoad(node, 0);
        }
        // Skipped just when the settings are the same and a source exists, so a light whose source
        // could not be made before gets another try at the next upsert.
        if (!(previous.light == object.light && node.lightSource)) lightChanged |= refreshLightSource(node);
        if (previous.translight != object.translight && hooks.updateTranslight) hooks.updateTranslight(node);
        if (previous.skeleton != object.skeleton && object.skeleton && node.content)
            services_.kit->applyPose(*object.skeleton, *node.content);
        applyNodeRigChanges(node, previous);
    }
    for (const auto& object : objects) {
        auto it = nodes.find(object.id);
        if (it != nodes.end()) placeNode(*it->second);
    }
    // Orphans, and children whose parent arrived after them (in this list or
    // a later upsert), go where they belong.
    for (const auto& object : objects) {
        auto it = nodes.find(object.id);
        if (it != nodes.end() && !it->second->entity->parent()) placeNode(*it->second);
    }
    // A copy, because placeNode and the erase below change the set while the loop runs.
    const std::vector<std::string> waiting(waitingChildren_.begin(), waitingChildren_.end());
    for (const auto& id : waiting) {
        auto it = nodes.find(id);
        if (it == nodes.end()) {
            waitingChildren_.erase(id);
            continue;
        }
        SceneNode& child = *it->second;
        // The parent has turned up. The object's stored transform is written back before the move,
        // replacing whatever the entity held while it hung under the scene.
        if (child.object.parentId && nodes.count(*child.object.parentId)) {
            // Its placement is relative to the parent again.
            scene::Transform t;
            t.rotation = child.object.transform.rotation();
            t.translation = child.object.transform.position();
            child.entity->setTransform(t);
        }
        placeNode(child);
    }
    if (lookedThrough) refreshViewHiding(*lookedThrough);
    // Runs for any lit object in the list, even with unchanged settings: hiding a lamp frees its
    // shadow slot without touching its light.
    const bool anyLight = std::any_of(objects.begin(), objects.end(), [](const NativeObject& o) { return o.light; });
    if (lightChanged || anyLight) applyShadowBudget();
    if (std::any_of(objects.begin(), objects.end(), [](const NativeObject& o) { return isRoomSurface(o.kind); }))
        cutaway.dirty = true;
    trianglesDirty = true;
    overlayDirty = true;
    refreshSelectionRing();
}

void SceneStore::rebuildNode(SceneNode& node) {
    // Marks callbacks started for the earlier content as outdated; they compare the generation
    // they captured with this one.
    ++node.generation;
    node.cancelAssetTask();
    node.assetPhase = AssetPhase::of(AssetPhaseKind::idle);
    const auto url = usableURL(node.object.assetUrl);
    if (url && node.hasLoadedModel && node.content) {
        startModelLoad(node, true);
        return;
    }
    node.localBounds.reset();
    if (node.content) node.content->removeFromParent();
    node.content.reset();
    node.hasLoadedModel = false;
    node.rig.reset();
    node.modelRoot.reset();
    // Materials may arrive after the node was removed or rebuilt, so the callback holds an id and
    // a generation instead of a reference, and gives up unless both still match.
    auto ready = [weak = weak(), id = node.id, generation = node.generation](const scene::PhysicallyBasedMaterial& m) {
        SceneStore* store = weak.get();
        if (!store) return;
        auto it = store->nodes.find(id);
        if (it == store->nodes.end() || it->second->generation != generation || !it->second->content) return;
        SceneNode& n = *it->second;
        AssetLibrary::forEachModel(*n.content, [&](scene::Entity& e) { store->services_.kit->replaceMaterials(e, m); });
        if (store->hooks.applySurfaceWeather) store->hooks.applySurfaceWeather(n, true);
        ++store->renderRevision;
    };
    scene::EntityRef content = services_.kit->makeContent(node.object, env, std::move(ready));
    // An empty entity fills in when nothing could be made. With no content at all, upsert would
    // rebuild the node each time it came by.
    if (!content) content = scene::Entity::make("content");
    installContent(node, content);
    if (url) startModelLoad(node, false);
}

void SceneStore::installContent(SceneNode& node, const scene::EntityRef& content) {
    // Needed here as well as in upsert, which scales the content before it calls rebuildNode and
    // so misses content created there.
    content->setScale(node.object.transform.scale());
    if (node.object.kind == "light") content->set(scene::DynamicLightShadowComponent{false});
    node.entity->addChild(content);
    node.content = content;
    node.localBounds.reset();
    const bool room = hooks.isRoomAsset && hooks.isRoomAsset(node.object.assetUrl);
    AssetLibrary::forEachModel(*content, [&](scene::Entity& e) { attachIblReceiver(e, room); });
    if (node.object.kind == "floor" && hooks.applySurfaceWeather) hooks.applySurfaceWeather(node, false);
    // Comes after node.content is set, because the pick shape is measured from it. The hiding hook
    // follows, so it acts on content that already has its pick shape.
    refreshPickCollision(node);
    if (hooks.applyViewHiding) hooks.applyViewHiding(node);
}

// Returns true when a source was added, updated or removed, which upsert takes as a reason to hand
// out the shadows again.
bool SceneStore::refreshLightSource(SceneNode& node) {
    const auto& light = node.object.light;
    if (!light) {
        if (!node.lightSource) return false;
        node.lightSource->removeFromParent();
        node.lightSource.reset();
        lightIds_.erase(node.id);
        return true;
    }
    const float scale = lightScale();
    float area = 0.02f;
    if (node.object.parametric && node.object.parametric->lightHead)
        area = node.object.parametric->lightHead->emitterArea;
    if (node.content) services_.kit->updateLightFaces(*light, *node.content, area);
    if (node.lightSource) {
        const auto* spot = node.lightSource->get<scene::SpotLightComponent>();
        // The present shadow state is read back and passed on, so an update of a spot light does
        // not undo what applyShadowBudget decided earlier.
        const bool shadowOn = spot && spot->shadow.has_value();
        services_.kit->applyLight(*light, *node.lightSource, shadowOn, scale);
        if (light->offset) node.lightSource->setPosition(light->offset->vector());
        services_.kit->applyAim(*light, *node.lightSource);
        return true;
    }
    scene::EntityRef source = services_.kit->makeLightSource(*light, scale);
    if (!source) return false;
    node.entity->addChild(source);
    node.lightSource = source;
    // applyShadowBudget finds its lights through this set, so an id enters when a source is
    // attached and leaves when the source or the node goes.
    lightIds_.insert(node.id);
    return true;
}

// Hands out a limited number of shadows: the sun first, then the moon, then the lights by
// priority. With a budget of 3 and both sun and moon casting, one light gets the last slot.
void SceneStore::applyShadowBudget() {
    // Without a setting the limit is 8; a negative value counts as 0, which turns off the shadows
    // handled here.
    const long budget = std::max<long>(0, static_cast<long>(env.maxShadowedLights.value_or(8)));
    long count = 0;
    std::vector<SceneNode*> candidates;
    for (const auto& id : lightIds_) {
        auto it = nodes.find(id);
        if (it == nodes.end()) continue;
        SceneNode* node = it->second.get();
        // Point lights take no part: they use no slot, and their shadow state is not touched here.
        if (node->lightSource && node->object.light && node->object.light->type != "point") candidates.push_back(node);
    }
    std::sort(candidates.begin(), candidates.end(), [](const SceneNode* a, const SceneNode* b) {
        const float pa = a->object.light->priority, pb = b->object.light->priority;
        if (pa != pb) return pa > pb;
        // Equal priorities are settled by id, so the same lights win on each run and shadows do
        // not jump between them.
        return a->id < b->id;
    });
    if (sunEntity && env.sun) {
        const bool on = budget > 0 && env.sun->castsShadow.value_or(true);
        NativeLight sunLight;
        sunLight.type = "directional";
        services_.kit->setShadow(on, sunLight, *sunEntity);
        if (on) ++count;
    }
    if (hooks.moonLight) {
        scene::Entity* moon = hooks.moonLight();
        if (moon && moon->isEnabled() && moon->has<scene::DirectionalLightComponent>()) {
            const bool on = count < budget;
            NativeLight moonLight;
            moonLight.type = "directional";
            services_.kit->setShadow(on, moonLight, *moon);
            if (on) ++count;
        }
    }
    for (SceneNode* node : candidates) {
        const NativeLight& light = *node->object.light;
        // A light that wants no shadow or is switched off uses no slot, leaving it to the next in
        // line. Those that miss out are set to off explicitly, which clears a shadow won in an
        // earlier run.
        const bool on = light.castsShadow && count < budget && node->entity->isEnabled();
        services_.kit->setShadow(on, light, *node->lightSource);
        if (on) ++count;
    }
}

void SceneStore::remove(const std::vector<std::string>& ids) {
    const std::set<std::string> gone(ids.begin(), ids.end());
    // Drags refer to nodes by id, so those on a removed node end before the node itself goes.
    if (drag && gone.count(drag->nodeId)) drag.reset();
    if (rotateDrag && gone.count(rotateDrag->first)) rotateDrag.reset();
    if (gizmoDragNodeId && gone.count(*gizmoDragNodeId)) gizmoDragNodeId.reset();
    // The hook gets a pointer to a local set, valid just for the length of the call.
    if (hooks.endInteractions) hooks.endInteractions(&gone);
    for (const auto& id : ids) {
        auto it = nodes.find(id);
        if (it == nodes.end()) continue;
        // The node is taken out of the map but lives to the end of this round, since its entity is
        // still needed to move the children away.
        std::unique_ptr<SceneNode> node = std::move(it->second);
        nodes.erase(it);
        node->cancelAssetTask();
        lightIds_.erase(id);
        waitingChildren_.erase(id);
        // Held as a separate list, because moving a child to the scene changes the entity's own
        // children during the loop.
        const auto children = node->entity->children();
        for (const auto& child : children) {
            // Other nodes hang here under names such as "node:cam1", and the id is what follows
            // the five-character prefix. Content, light source and ring have no such name and go
            // with the entity.
            if (child->name().rfind("node:", 0) != 0) continue;
            sceneRoot->addChild(child, true);
            // If the child is itself further down in ids, its own round takes it out of the
            // waiting set again.
            waitingChildren_.insert(child->name().substr(5)); // back under the parent if it returns
        }
        node->entity->removeFromParent();
    }
    std::vector<std::string> kept;
    for (const auto& id : selection_)
        if (!gone.count(id)) kept.push_back(id);
    setSelectionList(std::move(kept));
    cutaway.dirty = true;
    // The removed lights may have freed slots, which pass to the remaining ones.
    applyShadowBudget();
    trianglesDirty = true;
    overlayDirty = true;
    refreshSelectionRing();
}

// Builds the ring anew each time, for the first selected node alone. With no selection, no content
// or no measurable bounds there is no ring, so selectionEntity may be null.
void SceneStore::refreshSelectionRing() {
    if (selectionEntity) selectionEntity->removeFromParent();
    selectionEntity.reset();
    if (selection_.empty()) return;
    auto it = nodes.find(selection_.front());
    if (it == nodes.end() || !it->second->content) return;
    SceneNode& node = *it->second;
    scene::BoundingBox bounds;
    // Measured relative to the node's entity, which the ring will hang on. A rig's meshes are
    // tried first, and the visual bounds serve when that gives nothing.
    if (node.rig) bounds = NodeRig::meshBounds(*node.content, *node.entity);
    if (bounds.empty) bounds = scene::visualBounds(*node.content, node.entity.get());
    if (bounds.empty) return;
    const glm::vec3 ext = bounds.extents();
    // The wider ground side sets the size, with a lower limit for small objects: sides of 1.0 and
    // 0.5 give 0.6, while 0.2 would give 0.12 and is raised to 0.18.
    const float radius = std::max(0.6f * std::max(ext.x, ext.z), 0.18f);
    scene::EntityRef ring = services_.kit->makeSelectionRing(radius);
    if (!ring) return;
    const glm::vec3 c = bounds.center();
    ring->setPosition({c.x, 0.0f, c.z});
    node.entity->addChild(ring);
    // The ring is created even where it must not be seen and just disabled; startCapture reads
    // this flag and puts it back after a still.
    ring->setEnabled(viewMode_ != "camera" && sceneRole == SceneRole::main);
    selectionEntity = ring;
}

// ---- rigs ----

void SceneStore::attachModelRig(SceneNode& node, const scene::EntityRef& model) {
    const NativeObject& o = node.object;
    node.modelRoot = model;
    // The model's own offset and yaw sit on its root, apart from the entity's transform, so moving
    // the object does not disturb them.
    model->setPosition(o.modelOffset ? o.modelOffset->vector() : glm::vec3(0.0f));
    model->setOrientation(yawRotation(o.modelYaw));
    if (o.face) NodeRig::setCastsShadow(false, *model);
    // A binding is made only for objects that pose, collide, follow a yoke or hide parts by node
    // name. For the rest rig stays null, and the rig functions check for that.
    if (o.nodes || o.col || o.yoke || o.povHide) {
        node.rig = std::make_unique<NodeRig::Binding>(model);
        node.rig->apply(o.nodes ? o.nodes->items : std::vector<NativeNodePose>{});
        if (o.noShadow) node.rig->disableShadows(*o.noShadow);
    } else {
        node.rig.reset();
    }
}

void SceneStore::markGeometryChanged(SceneNode& node) {
    node.localBounds.reset();
    if (hooks.geometryChanged) hooks.geometryChanged(node.id);
    // The pick box follows the new shape. It is left alone for objects with their own colliders,
    // and for hidden nodes, which would otherwise become pickable again.
    if (!node.object.col && !hiddenInView(node)) refreshPickCollision(node);
    overlayDirty = true;
}

void SceneStore::applyRigPoses(const std::vector<NativeNodePose>& poses, SceneNode& node) {
    if (node.rig && node.rig->apply(poses)) markGeometryChanged(node);
}

void SceneStore::applyNodePoses(const std::vector<NativeNodeUpdate>& updates) {
    for (const auto& u : updates) {
        auto it = nodes.find(u.id);
        if (it == nodes.end()) continue;
        SceneNode& node = *it->second;
        // Stored even without a rig, so that the next upsert compares against the pose last sent,
        // and a model attached later starts from it.
        node.object.nodes = u.nodes;
        if (node.rig && node.rig->apply(u.nodes.items)) markGeometryChanged(node);
    }
}

// Expects node.object to hold the new state already and old the one before it, as upsert arranges.
void SceneStore::applyNodeRigChanges(SceneNode& node, const NativeObject& old) {
    const NativeObject& o = node.object;
    if (o.face != old.face && node.content) services_.kit->attachLight(o, *node.content);
    if (o.modelOffset != old.modelOffset || o.modelYaw != old.modelYaw) {
        if (node.modelRoot) {
            node.modelRoot->setPosition(o.modelOffset ? o.modelOffset->vector() : glm::vec3(0.0f));
            node.modelRoot->setOrientation(yawRotation(o.modelYaw));
        }
        markGeometryChanged(node);
    }
    // What follows acts on named parts of the model and needs the binding; attachModelRig applies
    // the current poses itself when it makes one.
    if (!node.rig) return;
    // Poses that were taken away are applied as an empty list, so that the rig hears about the
    // removal too.
    if (o.nodes != old.nodes) applyRigPoses(o.nodes ? o.nodes->items : std::vector<NativeNodePose>{}, node);
    // Both the box and the rig's shapes are cleared first, since the new settings may call for the
    // other kind. A hidden node is skipped here.
    if (o.col != old.col && !hiddenInView(node)) {
        if (node.content) node.content->remove<scene::CollisionComponent>();
        node.rig->removeColliders();
        refreshPickCollision(node);
    }
    if (o.povHide != old.povHide) applyPovHide(node);
}

void SceneStore::syncDraggedPartPose() {
    // A gizmo drag takes precedence over a rotate drag; with neither there is nothing to follow.
    const std::string* id = gizmoDragNodeId ? &*gizmoDragNodeId : rotateDrag ? &rotateDrag->first : nullptr;
    if (!id) return;
    auto it = nodes.find(*id);
    if (it == nodes.end()) return;
    SceneNode& node = *it->second;
    if (!node.object.yoke || !node.rig) return;
    // During a drag the entity turns before any new object state arrives, so the yoke is worked
    // out from the entity's live orientation.
    node.rig->setOrientation(node.entity->orientation(), *node.object.yoke);
}

// Hides the named parts of a node while the view looks through a camera attached directly to it,
// and shows them again afterwards.
void SceneStore::applyPovHide(SceneNode& node) {
    if (!node.object.povHide || !node.rig || hiddenInView(node)) return;
    bool active = false;
    for (const auto& [id, other] : nodes) {
        if (other->object.kind != "camera" || other->object.parentId != node.id) continue;
        if (isLookedThrough(id)) {
            active = true;
            break;
        }
    }
    for (const auto& name : *node.object.povHide) {
        auto p = node.rig->pivots().find(name);
        if (p == node.rig->pivots().end()) continue;
        scene::Entity& e = *p->second.entity;
        // The opacity component itself records whether a part is hidden. A part already in the
        // wanted state is skipped, so the depth hook runs once per change and not on each call.
        if (e.has<scene::OpacityComponent>() == active) continue;
        if (active)
            e.set(scene::OpacityComponent{0.001f});
        else
            e.remove<scene::OpacityComponent>();
        // A nearly transparent arm in front of the lens must not fill the depth buffer.
        if (hooks.suppressDepthWrites) hooks.suppressDepthWrites(active, e);
    }
}

void SceneStore::refreshViewHiding(const std::string& id) {
    auto it = nodes.find(id);
    if (it == nodes.end()) return;
    // The node itself comes first, then the parts attached to it, then the nodes that hide pieces
    // of themselves for a camera.
    if (hooks.applyViewHiding) hooks.applyViewHiding(*it->second);
    for (auto& [pid, part] : nodes) {
        if (part->object.kind != "part" || part->object.parentId != id || !part->content) continue;
        if (hiddenInView(*part)) {
            part->content->set(scene::OpacityComponent{0.001f});
            // A part that can hardly be seen must not catch clicks either, so its box and the
            // rig's colliders go.
            part->content->remove<scene::CollisionComponent>();
            if (part->rig) part->rig->removeColliders();
            if (hooks.suppressDepthWrites) hooks.suppressDepthWrites(true, *part->content);
        } else if (part->content->has<scene::OpacityComponent>()) {
            // Undoes the steps above, for parts that were faded. The pick shape was deleted, not
            // switched off, so it is measured again.
            part->content->remove<scene::OpacityComponent>();
            if (hooks.suppressDepthWrites) hooks.suppressDepthWrites(false, *part->content);
            refreshPickCollision(*part);
        }
        applyPovHide(*part);
    }
    // The pass covers nodes beyond id, because the camera looked through may hang on any of them,
    // and its carrier has to react as well.
    for (auto& [nid, node] : nodes)
        if (node->object.povHide) applyPovHide(*node);
}

void SceneStore::refreshPickCollision(SceneNode& node) {
    if (!node.content) return;
    const NativeObject& o = node.object;
    std::string pickId = node.id;
    if (o.kind == "part") {
        // A part is picked in its parent's name, and only if it asks for that; otherwise it gets
        // no pick shape here.
        if (!o.pickParent.value_or(false) || !o.parentId) return;
        pickId = *o.parentId;
        if (node.content->children().empty()) return;
    }
    // Colliders on the rig replace the box, which is removed so that picks meet the finer shapes.
    // If none could be applied, the box below is used.
    if (node.rig && o.col && node.rig->applyColliders(o.col->items)) {
        node.content->remove<scene::CollisionComponent>();
        services_.kit->setPickId(*node.content, pickId);
        return;
    }
    scene::BoundingBox bounds;
    // Measured in the content's own space, because the box is put on the content; nodeBounds
    // measures against the entity instead.
    if (node.rig) bounds = NodeRig::meshBounds(*node.content, *node.content);
    if (bounds.empty) bounds = scene::visualBounds(*node.content, node.content.get());
    services_.kit->addPickBox(*node.content, pickId, bounds);
}

// Gives the bounds in the entity's space and keeps them until new content, a changed scale or
// changed geometry resets localBounds. Code that alters the shape must reset it too, or old bounds
// are returned.
scene::BoundingBox nodeBounds(SceneNode& node) {
    if (node.localBounds) return *node.localBounds;
    scene::BoundingBox b;
    if (node.rig && node.content) b = NodeRig::meshBounds(*node.content, *node.entity);
    if (b.empty && node.content) b = scene::visualBounds(*node.content, node.entity.get(), true);
    if (b.empty) {
        // A node with nothing to measure gets a small box, 0.2 wide and deep and 0.3 high,
        // standing on its origin, so callers do not receive empty bounds. It is cached like a
        // measured one until installContent clears it.
        b.add({-0.1f, 0.0f, -0.1f});
        b.add({0.1f, 0.3f, 0.1f});
    }
    node.localBounds = b;
    return b;
}

} // namespace tarn::previs

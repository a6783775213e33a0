// View modes, the camera view and the state that follows the looked-through camera.
#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "core/scheduler.h"
#include "interact/scene_interaction.h"
#include "scene/components.h"

namespace tarn::previs {

// The store calls back through its hooks for per-frame work and for nodes being removed or
// changed. The lambdas capture this object and it keeps a reference to the store, so the store
// must outlive it.
SceneInteraction::SceneInteraction(SceneStore& store) : gizmo(store.editorRoot->findEntity("gizmo")), store_(store) {
    // Only a gizmo root without a parent is attached; one that is already in the tree stays where
    // it is.
    if (!gizmo.root->parent()) store_.editorRoot->addChild(gizmo.root);
    FrameHooks& h = store_.hooks;
    h.stepFly = [this](float dt) { stepFly(dt); };
    h.updateGizmo = [this] { updateGizmo(); };
    h.applyCameraMode = [this] { applyCameraMode(); };
    // A null set means that everything ends, with its reports; a set names nodes being removed,
    // whose interactions end silently.
    h.endInteractions = [this](const std::set<std::string>* removed) {
        if (removed)
            forgetNodes(*removed);
        else
            endAll();
    };
    h.sceneCleared = [this] { preciseCache.clear(); };
    h.geometryChanged = [this](const std::string& id) { preciseCache.invalidate(id); };
}

SceneInteraction::~SceneInteraction() {
    // Each hook captured this object, so all six are cleared before it goes; a store updated
    // afterwards would otherwise call into freed memory.
    FrameHooks& h = store_.hooks;
    h.stepFly = nullptr;
    h.updateGizmo = nullptr;
    h.applyCameraMode = nullptr;
    h.endInteractions = nullptr;
    h.sceneCleared = nullptr;
    h.geometryChanged = nullptr;
}

double SceneInteraction::now() const { return mainQueue().now(); }

SceneNode* SceneInteraction::node(const std::string& id) {
    auto it = store_.nodes.find(id);
    return it == store_.nodes.end() ? nullptr : it->second.get();
}

const SceneNode* SceneInteraction::node(const std::string& id) const {
    auto it = store_.nodes.find(id);
    return it == store_.nodes.end() ? nullptr : it->second.get();
}

// Suspend and leaving edit mode end what runs, with its reports.
void SceneInteraction::endAll() {
    endGizmoDrag();
    endMouseLook();
    endCameraRigMove();
}

// Nodes about to go: whatever holds them ends without a report, since the
// object they would describe no longer exists.
void SceneInteraction::forgetNodes(const std::set<std::string>& ids) {
    if (gizmoDrag && ids.count(gizmoDrag->nodeId)) {
        // Copied first, because resetting the drag destroys it. The handle is refreshed only after
        // the active mark is gone, so that it is drawn as idle.
        const GizmoHandle h = gizmoDrag->handle;
        gizmoDrag.reset();
        store_.gizmoDragNodeId.reset();
        gizmo.active.reset();
        gizmo.refreshHandle(h);
    }
    // The mouse look itself goes on; it merely loses the camera it was steering.
    if (mouseLook && mouseLook->cameraId && ids.count(*mouseLook->cameraId)) mouseLook->cameraId.reset();
    // A rig is held by its camera and by its root, so losing either one ends the move. The
    // velocity is zeroed so that no leftover speed carries into the next flight.
    if (fly.cameraRig && (ids.count(fly.cameraRig->cameraId) || ids.count(fly.cameraRig->rootId))) {
        fly.cameraRig.reset();
        fly.velocity = glm::vec3(0.0f);
    }
    preciseCache.invalidate(ids);
}

// ---- viewpoints ----

void SceneInteraction::placeCameraOnOrbit() {
    store_.viewCamera->look(store_.orbit.target, store_.orbit.eye(), {0, 1, 0});
    // The goal is set equal to the orbit, so no earlier goal remains to pull the view away from
    // where it was just placed.
    store_.orbitGoal = store_.orbit;
    setViewCameraFov(store_.fovDeg);
}

void SceneInteraction::setViewCameraFov(float degrees) {
    auto* cam = store_.viewCamera->get<scene::PerspectiveCameraComponent>();
    // A view camera without a lens gets one here, and the pointer is fetched again because the
    // earlier lookup gave null. The 60 degrees are overwritten below unless they are what was
    // asked for.
    if (!cam) {
        store_.viewCamera->set(scene::PerspectiveCameraComponent{0.01f, INFINITY, 60.0f});
        cam = store_.viewCamera->get<scene::PerspectiveCameraComponent>();
    }
    if (cam->fieldOfViewInDegrees == degrees) return;
    cam->fieldOfViewInDegrees = degrees;
}

float SceneInteraction::viewFov() const {
    const auto* cam = store_.viewCamera->get<scene::PerspectiveCameraComponent>();
    return cam ? cam->fieldOfViewInDegrees : store_.fovDeg;
}

void SceneInteraction::setViewpoint(const NativeViewpoint& vp) {
    // Read before the mode changes: afterwards the store no longer tells which camera was looked
    // through, and that camera's body needs its hiding refreshed at the end.
    const std::optional<std::string> previous =
        store_.viewMode() == "camera" ? store_.cameraModeId : std::optional<std::string>();
    store_.setViewMode(vp.mode);
    if (vp.mode == "orbit" || vp.mode == "top") {
        OrbitState& o = store_.orbit;
        // Values that are not given keep the current orbit. Pitch is clamped, so 120 becomes 89.5,
        // and top mode then overrides whatever pitch was asked for.
        if (vp.target) o.target = vp.target->vector();
        if (vp.distance) o.distance = *vp.distance;
        if (vp.yawDeg) o.yaw = *vp.yawDeg;
        if (vp.pitchDeg) o.pitch = OrbitState::clampPitch(*vp.pitchDeg);
        if (vp.mode == "top") o.pitch = 89.5f;
        // Must come before the camera is placed, since placeCameraOnOrbit copies this angle into
        // the lens.
        store_.fovDeg = 50;
        placeCameraOnOrbit();
        store_.cameraModeId.reset();
        store_.setCameraViewport(std::nullopt);
    } else if (vp.mode == "camera" && vp.cameraId) {
        store_.cameraModeId = vp.cameraId;
        // Running drags end before the view jumps to the camera, so none of them goes on with
        // positions taken from the old view. A camera mode without an id skips this branch and
        // leaves cameraModeId as it was.
        store_.drag.reset();
        mouseLook.reset();
        endGizmoDrag();
        applyCameraMode();
    }
    refreshEditorVisibility();
    refreshDofLive();
    ++store_.renderRevision;
    refreshCameraBodies(previous);
}

NativeViewpoint SceneInteraction::currentViewpoint() const {
    NativeViewpoint vp;
    vp.mode = store_.viewMode();
    if (store_.viewMode() == "camera") vp.cameraId = store_.cameraModeId;
    const OrbitState& o = store_.orbit;
    vp.target = NativeVec3{o.target.x, o.target.y, o.target.z};
    vp.pivot = vp.target;
    vp.distance = o.distance;
    vp.yawDeg = o.yaw;
    vp.pitchDeg = o.pitch;
    return vp;
}

// Unforced reports go out only when more than 0.25 s have passed since the last one; those in
// between are dropped, not queued. A forced report also restarts the interval.
void SceneInteraction::reportCameraMove(bool forced) {
    const double t = now();
    if (!forced && !(t - store_.lastCameraEmit > 0.25)) return;
    store_.lastCameraEmit = t;
    if (store_.onCameraMove) store_.onCameraMove(currentViewpoint());
}

void SceneInteraction::applyOrbit(bool forced) {
    placeCameraOnOrbit();
    reportCameraMove(forced);
}

// Runs as a frame hook as well as on a change of viewpoint, so the view follows a camera that
// moves. Without a camera id, or with one that names no node, the view is left untouched.
void SceneInteraction::applyCameraMode() {
    if (!store_.cameraModeId) return;
    SceneNode* n = node(*store_.cameraModeId);
    if (!n) return;
    const NativeCameraSpec lens = n->object.camera.value_or(NativeCameraSpec{});
    float fov = lens.fovDeg;
    // The temporary zoom falls back to 1 only once the pinch is released and its hold time is
    // over. While it lasts, a zoom of 2 narrows a 40 degree lens to about 20.6 degrees.
    if (store_.lensZoom != 1 && !store_.pinchHeld && now() > store_.lensZoomHoldUntil) store_.lensZoom = 1;
    if (store_.lensZoom != 1) fov = zoomedFov(fov, store_.lensZoom);
    const std::optional<CameraSpec> spec = cameraSpec(n->id);
    store_.viewCamera->setTransformMatrix(spec->eye.matrix(), nullptr);
    const CameraFrameLayout layout =
        cameraFrame(store_.viewSize, store_.cameraFrameInsets, store_.cameraFramePad, lens.aspect);
    // A perspective projection breaks down at 180 degrees, where the tangent of the half angle has
    // no finite value, so a lens set to 200 is drawn at 179.
    fov = std::min(fov, 179.0f);
    const CameraViewport next{layout.frame, layout.frame, fov};
    const auto& current = store_.cameraViewport();
    // A viewport that differs only marginally is not stored again: a view growing from 800 to
    // 800.4 points keeps the old one. The lens angle below is applied either way.
    if (!current || !CameraViewport::nearlySame(*current, next)) store_.setCameraViewport(next);
    setViewCameraFov(fov);
    refreshDofLive();
}

std::optional<CameraSpec> SceneInteraction::cameraSpec(const std::string& id) const {
    const SceneNode* n = node(id);
    if (!n) return std::nullopt;
    const NativeCameraSpec lens = n->object.camera.value_or(NativeCameraSpec{});
    const glm::mat4 world = n->entity->worldMatrix();
    CameraSpec spec;
    spec.eye.rotation = n->entity->orientation(nullptr);
    // The eye is lifted along the node's own up axis, so a tilted camera lifts sideways too. The
    // axis is not normalised, so the node's scale also stretches the lens height. The eye's own
    // scale stays at its default.
    spec.eye.translation = glm::vec3(world[3]) + lens.lensHeight * glm::vec3(world[1]);
    spec.fovDeg = lens.fovDeg;
    spec.near = lens.near;
    spec.far = lens.far;
    return spec;
}

// Projection and rays both take this rectangle, which keeps them inverse to each other. In camera
// view it is the framed picture, so points outside the frame still map by the frame's scale.
Rect SceneInteraction::renderRect() const {
    if (store_.viewMode() == "camera" && store_.cameraViewport()) return store_.cameraViewport()->render;
    return {0, 0, store_.viewSize.width, store_.viewSize.height};
}

std::optional<ViewPoint> SceneInteraction::project(const glm::vec3& world) const {
    return projectPoint(store_.viewCamera->worldMatrix(), viewFov(), renderRect(), world);
}

Ray SceneInteraction::ray(ViewPoint through) const {
    return rayThrough(store_.viewCamera->worldMatrix(), viewFov(), renderRect(), through);
}

// ---- state that follows the looked-through camera ----

void SceneInteraction::refreshEditorVisibility() {
    const bool hidden = store_.viewMode() == "camera" || store_.sceneRole != SceneRole::main;
    // The two flags are equal exactly when the root is in the wrong state, so it is written only
    // on a change.
    if (store_.editorRoot->isEnabled() == hidden) store_.editorRoot->setEnabled(!hidden);
    if (store_.selectionEntity) store_.selectionEntity->setEnabled(!hidden);
    // A hidden gizmo must not keep a highlight, or it would show it on its return.
    if (hidden && gizmo.highlighted) {
        const GizmoHandle h = *gizmo.highlighted;
        gizmo.highlighted.reset();
        gizmo.refreshHandle(h);
    }
}

float SceneInteraction::dofRadScale(const std::optional<std::string>& quality) {
    return SceneStore::dofRadScale(quality);
}

void SceneInteraction::refreshDofLive() {
    // The look follows the camera view: a main view shows it only through a camera.
    store_.refreshCameraPost();
    std::optional<DofLive> next;
    if (store_.sceneRole == SceneRole::main && store_.viewMode() == "camera" && store_.cameraModeId) {
        const SceneNode* n = node(*store_.cameraModeId);
        if (n && n->object.camera && n->object.camera->dof)
            next = DofLive{*store_.cameraModeId, *n->object.camera->dof, dofRadScale(store_.env.quality)};
    }
    // Called on every applied camera frame, so an unchanged lens stops here before touching the
    // post chain.
    if (next == appliedDofLive) return;
    const bool switched = next.has_value() != appliedDofLive.has_value();
    appliedDofLive = next;
    store_.dofLiveApplied = next.has_value();
    // The post chain reads the lens from the resources, under their lock.
    store_.post->setDof(next);
    // The environment revision moves only when depth of field goes on or off. Going from one
    // camera with it to another with it just hands over the new lens.
    if (switched) store_.setEnvRevision(store_.envRevision() + 1);
}

void SceneInteraction::refreshCameraBodies(const std::optional<std::string>& previous) {
    // A set, so a camera that is both the previous and the current one is refreshed once.
    std::set<std::string> ids;
    if (store_.viewMode() == "camera" && store_.cameraModeId) ids.insert(*store_.cameraModeId);
    if (previous) ids.insert(*previous);
    for (const auto& id : ids) store_.refreshViewHiding(id);
}

void SceneInteraction::restoreAfterCapture(bool selectionEnabled, bool editorEnabled,
                                           const std::optional<std::string>& cameraId) {
    if (store_.selectionEntity) store_.selectionEntity->setEnabled(selectionEnabled);
    store_.editorRoot->setEnabled(editorEnabled);
    // Cleared before the hiding is refreshed, so that the refresh no longer finds the camera
    // marked as being captured.
    store_.captureBodyId.reset();
    if (cameraId) store_.refreshViewHiding(*cameraId);
}

// Unlike the live state, this checks neither view mode nor scene role, so a capture can ask for a
// camera nobody is looking through.
std::optional<NativeDof> SceneInteraction::captureDof(const std::string& cameraId) const {
    const SceneNode* n = node(cameraId);
    if (!n || !n->object.camera) return std::nullopt;
    return n->object.camera->dof;
}

} // namespace tarn::previs

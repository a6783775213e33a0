// Pointer gestures: each turns one input record into gizmo drags, object
// moves and turns, view navigation, picks and their reports.
#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "interact/scene_interaction.h"
#include "scene/visual_bounds.h"

namespace tarn::previs {
namespace {

// Factor from radians to degrees, for what std::atan2 and std::asin return; the drag and orbit
// angles are kept in degrees.
constexpr float kGestureDegrees = 180.0f / kPi;

} // namespace

void SceneInteraction::handle(const PointerInput& in) {
    using K = PointerInput::Kind;
    switch (in.kind) {
    case K::dragBegan:
        // Taken from each drag record before its handler runs, so pressing or releasing alt in the
        // middle of a drag counts from that record on.
        store_.snapDisabled = in.alt;
        dragBegan(in.location, in.alt, in.shift);
        break;
    case K::dragChanged:
        store_.snapDisabled = in.alt;
        dragChanged(in.location, in.translation);
        break;
    case K::dragEnded:
        store_.snapDisabled = in.alt;
        dragEnded();
        break;
    case K::twoFingerPan:
        // A record without a location passes nullopt, so that no depth is looked up under a point
        // that was never given.
        twoFingerPan(in.hasLocation ? std::optional<ViewPoint>(in.location) : std::nullopt, in.translation, in.ended);
        break;
    case K::wheel: wheelZoom(in.delta); break;
    case K::trackpad: trackpadScroll(in.ended, in.alt, in.delta.x, in.delta.y); break;
    case K::pinch: pinch(in.scale, in.ended); break;
    case K::rotate: twoFingerRotate(in.rotation, in.ended); break;
    case K::tap: tap(in.location, in.shift, in.command); break;
    case K::doubleTap: frameNode(in.location); break;
    case K::lookBegan: beginMouseLook(); break;
    case K::lookChanged: updateMouseLook(in.translation); break;
    case K::lookEnded: endMouseLook(); break;
    case K::hover: hoverGizmo(in.location, in.ended); break;
    }
}

// Measures depth along the view's forward axis, not the straight distance: a hit 3 m ahead and 4 m
// to the side gives 3, not 5. The result is held to 0.3 to 200. A miss gives nullopt, which
// panView also accepts as its depth.
std::optional<float> SceneInteraction::depthUnder(ViewPoint p) {
    const auto hit = pick(p, false);
    if (!hit) return std::nullopt;
    const OrbitState& o = store_.orbit;
    return std::clamp(glm::dot(o.forward(), hit->position - o.eye()), 0.3f, 200.0f);
}

// Chooses what the drag will do; the first match wins: blocked by a running turn or mouse look,
// camera view, pan, gizmo handle, object move, then turning the view. The choice and its start
// values stay in store_.drag until dragEnded, except for a gizmo drag, which gizmoDrag marks.
void SceneInteraction::dragBegan(ViewPoint p, bool alt, bool shift) {
    DragState d;
    if (store_.rotateDrag || mouseLook) {
        // Storing the untouched state replaces any earlier drag, so the records that follow move
        // nothing.
        store_.drag = d;
        return;
    }
    if (store_.viewMode() == "camera") {
        SceneNode* cam = store_.cameraModeId ? node(*store_.cameraModeId) : nullptr;
        if (store_.mode() == "edit" && cam && !locked(*cam)) {
            const glm::vec3 f = cam->entity->orientation() * glm::vec3(0, 0, -1);
            d.kind = DragState::Kind::cameraLook;
            d.nodeId = cam->id;
            // The camera looks along its own -z, so f = (0, 0, -1) gives atan2(0, 1), a yaw of 0.
            // The clamp below keeps a rounded f.y such as 1.0000001 from making asin return NaN.
            d.startYaw = std::atan2(-f.x, -f.z) * kGestureDegrees;
            d.startPitch = std::asin(std::clamp(f.y, -1.0f, 1.0f)) * kGestureDegrees;
        }
        store_.drag = d;
        return;
    }
    if (transformTool == TransformTool::hand || shift) {
        d.kind = DragState::Kind::pan;
        // Measured once at the press, so the pan rate stays the same when other objects pass under
        // the pointer.
        d.depth = depthUnder(p);
        store_.drag = d;
        return;
    }
    // Tried before the object pick, so a handle drawn over an object wins.
    if (beginGizmoDrag(p)) return;
    if (store_.mode() == "edit") {
        if (const auto hit = pick(p, true)) {
            // The picked object and the one that moves can differ: dragging a light on a stand
            // moves the stand. The kind and lock tests look at the moved object, the precise pick
            // and the selection at the one that was hit.
            SceneNode* target = dragTarget(hit->id);
            if (target && isMovableKind(target->object.kind) && !locked(*target) &&
                precisePickAccepts(hit->id, kWidePrecisePick, p)) {
                const glm::vec3 at = target->entity->position(nullptr);
                if (const auto ground = groundPoint(p, at.y)) {
                    d.kind = DragState::Kind::move;
                    d.nodeId = target->id;
                    d.planeY = at.y;
                    // Keeps the object from jumping to the pointer. With the object at x = -2 and
                    // the ground point at -1.8 the offset is -0.2, so a later ground point of -1
                    // puts the object at -1.2.
                    d.grabOffset = glm::vec2(at.x, at.z) - *ground;
                    store_.drag = d;
                    // An object that is already first in the selection moves without a second pick
                    // report.
                    if (!store_.selection().empty() && store_.selection().front() == hit->id) return;
                    store_.setSelection({hit->id});
                    // Set before onPick runs, so a callback that reads the modifiers finds those
                    // of this pick.
                    store_.lastPickModifiers = {false, false};
                    if (store_.onPick) store_.onPick(hit->id);
                    store_.refreshSelectionRing();
                    return;
                }
            }
        }
    }
    // Reached also when the object under the pointer cannot be moved or no ground point was found;
    // the drag then turns the view.
    d.startYaw = store_.orbit.yaw;
    d.startPitch = store_.orbit.pitch;
    if (alt) {
        // The pivot is the surface under the pointer, else the floor at height 0, else the orbit's
        // target. A ground point is two-dimensional: its y holds world z.
        glm::vec3 pivot = store_.orbit.target;
        if (const auto hit = pick(p, false))
            pivot = hit->position;
        else if (const auto ground = groundPoint(p, 0))
            pivot = {ground->x, 0.0f, ground->y};
        d.kind = DragState::Kind::pivot;
        d.pivot = pivot;
    } else {
        d.kind = DragState::Kind::look;
    }
    store_.drag = d;
}

// The translation is the total since the press. Turns are worked out from the start angles, so
// rounding does not build up and a lost record does no harm; the pan has to take differences
// instead.
void SceneInteraction::dragChanged(ViewPoint location, ViewPoint translation) {
    if (gizmoDrag) {
        updateGizmoDrag(location);
        return;
    }
    if (!store_.drag) return;
    DragState& d = *store_.drag;
    const auto tx = static_cast<float>(translation.x);
    const auto ty = static_cast<float>(translation.y);
    OrbitState& o = store_.orbit;
    switch (d.kind) {
    case DragState::Kind::look: {
        // Read before the angles change, because the eye follows from them; placeEye then puts it
        // back, so the view turns on the spot. Dragging 100 points right takes 20 degrees off the
        // yaw.
        const glm::vec3 eye = o.eye();
        o.yaw = OrbitState::wrapYaw(d.startYaw - 0.2f * tx);
        o.pitch = std::clamp(d.startPitch + 0.2f * ty, -89.5f, 89.5f);
        o.placeEye(eye);
        applyOrbit(false);
        break;
    }
    case DragState::Kind::pivot:
        o.orbit(d.pivot, d.startYaw - 0.25f * tx, d.startPitch + 0.25f * ty);
        applyOrbit(false);
        break;
    case DragState::Kind::pan: {
        // During a pan grabOffset holds the previous total, not a grab point. Totals of 60 and
        // then 120 give two steps of 60.
        const double dx = translation.x - d.grabOffset.x;
        const double dy = translation.y - d.grabOffset.y;
        d.grabOffset = {tx, ty};
        panView(dx, dy, d.depth);
        break;
    }
    case DragState::Kind::move: {
        // Looked up again for each record, since the object may have been removed during the drag.
        SceneNode* n = node(d.nodeId);
        if (!n) break;
        const auto ground = groundPoint(location, d.planeY);
        if (!ground) break;
        // The drag changes x and z; the height is the object's present one, even if that has
        // changed since the press.
        const float y = n->entity->position(nullptr).y;
        setNodeWorldPosition(*n, {ground->x + d.grabOffset.x, y, ground->y + d.grabOffset.y});
        emitTransform(*n, "preview", "move", false);
        break;
    }
    case DragState::Kind::cameraLook: {
        SceneNode* n = node(d.nodeId);
        if (!n) break;
        // Roll is read back and passed on, so a tilted camera keeps its tilt while yaw and pitch
        // change.
        const float roll = yawPitchRoll(n->entity->orientation()).z;
        n->entity->setOrientation(
            fromYawPitchRoll(d.startYaw - 0.15f * tx, std::clamp(d.startPitch - 0.15f * ty, -89.5f, 89.5f), roll));
        emitTransform(*n, "preview", "camera", false);
        break;
    }
    case DragState::Kind::none: break;
    }
}

// Ends a gizmo drag first, in the same order as dragChanged. Otherwise the state is copied and
// cleared before anything is reported, so a callback finds no drag in progress.
void SceneInteraction::dragEnded() {
    if (gizmoDrag) {
        endGizmoDrag();
        return;
    }
    if (!store_.drag) return;
    const DragState d = *store_.drag;
    store_.drag.reset();
    switch (d.kind) {
    case DragState::Kind::move:
    case DragState::Kind::cameraLook:
        if (SceneNode* n = node(d.nodeId))
            emitTransformCommit(*n, d.kind == DragState::Kind::move ? "move" : "camera", "commit", std::nullopt);
        break;
    case DragState::Kind::look:
    case DragState::Kind::pan:
    // Passing true forces the report, so the final view goes out even if the last step was held
    // back by the throttle.
    case DragState::Kind::pivot: reportCameraMove(true); break;
    case DragState::Kind::none: break;
    }
}

void SceneInteraction::twoFingerPan(std::optional<ViewPoint> location, ViewPoint translation, bool ended) {
    const bool camera = store_.viewMode() == "camera";
    // A missing panLast marks the first record of a gesture, so this test must come before panLast
    // is stored below. The depth then holds for the whole pan.
    if (!store_.panLast && !camera) store_.panDepth = location ? depthUnder(*location) : std::nullopt;
    const ViewPoint last = store_.panLast ? ViewPoint(store_.panLast->width, store_.panLast->height) : ViewPoint(0.0);
    // Totals of 10, 30 and 30 become steps of 10, 20 and 0.
    const ViewPoint delta = translation - last;
    if (ended)
        store_.panLast.reset();
    else
        store_.panLast = Size{translation.x, translation.y};
    if (camera) {
        panCameraNode(delta.x, delta.y, ended);
        return;
    }
    panView(delta.x, delta.y, store_.panDepth);
    if (ended) {
        store_.panDepth.reset();
        reportCameraMove(true);
    }
}

void SceneInteraction::wheelZoom(ViewPoint delta) {
    if (mouseLook) {
        // A delta of 100 multiplies the speed by 1.15; one record counts for at most five such
        // steps, about a factor of 2 either way.
        const double s = std::clamp(delta.y / 100, -5.0, 5.0);
        flySpeedScale = std::clamp(static_cast<float>(flySpeedScale * std::pow(1.15, s)), 0.1f, 10.0f);
        return;
    }
    if (store_.viewMode() == "camera") return;
    // The clamp comes before the speed factor, so at flySpeedScale 2 a single step can reach 2 m.
    const float amount = std::clamp(0.03f * static_cast<float>(delta.y), -1.0f, 1.0f) * flySpeedScale;
    store_.orbit.dolly(amount);
    applyOrbit(false);
}

void SceneInteraction::trackpadScroll(bool ended, bool alt, double dx, double dy) {
    if (mouseLook) {
        wheelZoom({dx, dy});
        return;
    }
    if (store_.viewMode() == "camera") {
        cameraScroll(dx, dy, ended);
        return;
    }
    if (alt) {
        panView(dx, dy, std::nullopt);
    } else if (dy != 0) {
        const float amount = std::clamp(0.004f * static_cast<float>(dy), -1.0f, 1.0f) * flySpeedScale;
        store_.orbit.dolly(amount);
        applyOrbit(false);
    }
    // Outside the other branches' test of dy, since the closing record may carry no movement and
    // must still report the final view.
    if (ended) reportCameraMove(true);
}

void SceneInteraction::pinch(double scale, bool ended) {
    if (store_.viewMode() == "camera") {
        store_.pinchLast.reset();
        lensZoomGesture(scale, ended);
        return;
    }
    const double previous = store_.pinchLast.value_or(1.0);
    if (ended)
        store_.pinchLast.reset();
    else
        store_.pinchLast = scale;
    // Written as negated comparisons so that NaN is turned away too, before the logarithm and the
    // division.
    if (!(scale > 0.01) || !(previous > 0.01)) return;
    // The scale is a running total. The logarithm of the ratio lets small steps add up to the same
    // distance as one large step, as long as the clamp is not reached.
    const float amount = static_cast<float>(std::clamp(3 * std::log(scale / previous), -1.0, 1.0)) * flySpeedScale;
    store_.orbit.dolly(amount);
    applyOrbit(ended);
}

// theta is the total angle in radians. Once an object has been taken, rotateDrag holds its id and
// starting orientation, and the turn stays with it until the end, whatever is selected meanwhile.
void SceneInteraction::twoFingerRotate(double theta, bool ended) {
    auto turn = [&](SceneNode& n, const glm::quat& start) {
        // Multiplying on the left turns about the parent's y axis, not the object's own; starting
        // from the stored orientation keeps totals from adding up.
        n.entity->setOrientation(glm::angleAxis(static_cast<float>(-theta), glm::vec3(0, 1, 0)) * start);
    };
    if (store_.rotateDrag) {
        SceneNode* n = node(store_.rotateDrag->first);
        if (!n) {
            store_.rotateDrag.reset();
            return;
        }
        turn(*n, store_.rotateDrag->second);
        if (!ended) {
            emitTransform(*n, "preview", "rotate", false);
        } else {
            store_.rotateDrag.reset();
            emitTransformCommit(*n, "rotate", "commit", std::nullopt);
        }
        return;
    }
    // An object or camera already held by a drag is not turned at the same time, nor is the view
    // behind it.
    const bool holding =
        store_.drag && (store_.drag->kind == DragState::Kind::move || store_.drag->kind == DragState::Kind::cameraLook);
    if (store_.viewMode() == "camera" || gizmoDrag || mouseLook || holding) {
        if (ended) store_.rotateBase.reset();
        return;
    }
    // A closing record never starts an object turn, since no record would follow to commit it.
    if (!ended && store_.mode() == "edit" && transformTool != TransformTool::hand && !store_.selection().empty()) {
        SceneNode* t = dragTarget(store_.selection().front());
        if (t && isMovableKind(t->object.kind) && !locked(*t)) {
            store_.rotateDrag = std::make_pair(t->id, t->entity->orientation());
            turn(*t, store_.rotateDrag->second);
            emitTransform(*t, "preview", "rotate", false);
            return;
        }
    }
    OrbitState& o = store_.orbit;
    // The yaw at the start of the gesture. A total of 0.5 rad sets the yaw to this base plus about
    // 28.6 degrees.
    if (!store_.rotateBase) store_.rotateBase = o.yaw;
    const glm::vec3 eye = o.eye();
    o.yaw = OrbitState::wrapYaw(static_cast<float>(theta * 180.0 / kPi) + *store_.rotateBase);
    o.pitch = std::clamp(o.pitch, -89.5f, 89.5f);
    o.placeEye(eye);
    applyOrbit(ended);
    if (ended) store_.rotateBase.reset();
}

void SceneInteraction::tap(ViewPoint p, bool shift, bool command) {
    if (store_.viewMode() == "camera") {
        const auto& vp = store_.cameraViewport();
        // A frame of 1 point or less is skipped, which also protects the divisions. For a frame at
        // x = 100 and 400 wide, a tap at x = 200 gives u = 0.25.
        if (vp && vp->frame.width > 1 && vp->frame.height > 1 && p.x >= vp->frame.x &&
            p.x <= vp->frame.x + vp->frame.width && p.y >= vp->frame.y && p.y <= vp->frame.y + vp->frame.height) {
            const auto u = static_cast<float>((p.x - vp->frame.x) / vp->frame.width);
            const auto v = static_cast<float>((p.y - vp->frame.y) / vp->frame.height);
            if (onFrameTap) onFrameTap(u, v, vp->frame.width, vp->frame.height);
        }
        return;
    }
    if (transformTool == TransformTool::hand) return;
    if (gizmoHandle(p)) return;
    if (!shift && !command && ghostPick) {
        if (const auto shot = ghostPick(p)) {
            if (onGhostPick) onGhostPick(*shot);
            return;
        }
    }
    const auto hit = pick(p, true);
    const std::optional<std::string> id = hit ? std::optional<std::string>(hit->id) : std::nullopt;
    store_.lastPickModifiers = {shift, command};
    // With shift or command held the selection stays as it is and onPick alone passes on the tap.
    // A plain tap on nothing clears the selection and reports nullopt.
    if (!shift && !command) store_.setSelection(id ? std::vector<std::string>{*id} : std::vector<std::string>{});
    if (store_.onPick) store_.onPick(id);
    store_.refreshSelectionRing();
}

void SceneInteraction::frameNode(ViewPoint p) {
    if (store_.viewMode() == "camera" || transformTool == TransformTool::hand) return;
    const auto hit = pick(p, true);
    if (!hit) return;
    SceneNode* n = node(hit->id);
    if (!n || !n->content) return;
    const scene::BoundingBox b = scene::visualBounds(*n->content, nullptr, true);
    if (b.empty) return;
    store_.orbit.target = b.center();
    // A 1 m cube has a diagonal of 1.73 m and is seen from about 3.8 m; the floor of 1.5 m keeps
    // the eye from ending up too close to small things. Yaw and pitch are left alone.
    store_.orbit.distance = std::max(1.5f, 2.2f * glm::length(b.extents()));
    applyOrbit(true);
}

} // namespace tarn::previs

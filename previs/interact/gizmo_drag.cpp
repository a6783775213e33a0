// The gizmo's target, placement, hover and drags, and the transform reports.
#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "interact/scene_interaction.h"
#include "scene/visual_bounds.h"

namespace tarn::previs {
namespace {

const std::set<std::string> kMovableKinds{"light", "stand", "modifier", "grip", "camera", "actor", "prop"};
const std::set<std::string> kRotateYawOnlyKinds{"actor", "prop", "stand"};
const std::set<std::string> kScalableKinds{"prop"};

constexpr float kSnapAngle = 0.2617994f; // 15°

// Rounds to the nearest multiple of step, which must not be zero: snap(1.284, 0.1) rounds 12.84 to
// 13 and gives 1.3.
float snap(float v, float step) { return std::round(v / step) * step; }

// Both scale kinds fall to the default. The exact word matters, because transformEvent and
// emitTransformCommit fill in the scale fields only for "scale".
std::string commitAction(GizmoHandle::Kind kind) {
    switch (kind) {
    case GizmoHandle::Kind::moveAxis:
    case GizmoHandle::Kind::movePlane: return "move";
    case GizmoHandle::Kind::rotate: return "rotate";
    default: return "scale";
    }
}

// The parameter on the line c + t·a nearest to the ray (o, d); none when they are parallel.
std::optional<float> closestOnLine(const Ray& r, const glm::vec3& c, const glm::vec3& a) {
    const glm::vec3& d = r.direction;
    const float e = glm::dot(d, d) * glm::dot(a, a) - glm::dot(d, a) * glm::dot(d, a);
    // For unit vectors e is the squared sine of the angle between ray and line, so this rejects
    // angles under about 0.18°, where the division below would throw the result far along the
    // line.
    if (std::fabs(e) <= 1e-5f) return std::nullopt;
    const glm::vec3 w = c - r.origin;
    // For a ray from (2, 0, 5) along (0, 0, -1) and the x axis through the origin, w is (-2, 0,
    // -5), d·a is 0 and a·w is -2, so t = 2. The ray's own parameter is not checked, so a nearest
    // point behind its origin counts too.
    return (glm::dot(d, a) * glm::dot(d, w) - glm::dot(d, d) * glm::dot(a, w)) / e;
}

// Where the ray meets the plane through c with normal a, strictly between 0 and 1000 m out.
std::optional<glm::vec3> planeHit(const Ray& r, const glm::vec3& c, const glm::vec3& a) {
    const float da = glm::dot(r.direction, a);
    if (std::fabs(da) <= 1e-4f) return std::nullopt;
    const float t = glm::dot(c - r.origin, a) / da;
    // Written as a negated range so that a NaN t is rejected as well.
    if (!(t > 0 && t < 1000)) return std::nullopt;
    return r.origin + t * r.direction;
}

} // namespace

bool isMovableKind(const std::string& kind) { return kMovableKinds.count(kind) != 0; }

// An unknown name selects the select tool. A running drag is ended before the tool changes, so its
// commit goes out first, and the highlight is copied before the reset because refreshHandle still
// needs to know which handle to redraw.
void SceneInteraction::setTransformTool(const std::string& name) {
    const TransformTool tool = transformToolNamed(name).value_or(TransformTool::select);
    if (tool == transformTool) return;
    if (gizmoDrag) endGizmoDrag();
    transformTool = tool;
    if (gizmo.highlighted) {
        const GizmoHandle h = *gizmo.highlighted;
        gizmo.highlighted.reset();
        gizmo.refreshHandle(h);
    }
}

// Decides whether there is a gizmo at all and what it acts on; null means none. Only the first
// selected node counts. Move and scale go up to its dragTarget, so a lamp on a stand moves the
// stand, while rotate stays on the lamp itself. The lock is tested on both nodes, but the kind
// only on the final target.
SceneNode* SceneInteraction::gizmoTarget() {
    if (transformTool != TransformTool::move && transformTool != TransformTool::rotate &&
        transformTool != TransformTool::scale)
        return nullptr;
    if (store_.mode() != "edit" || store_.viewMode() == "camera" || store_.selection().empty()) return nullptr;
    SceneNode* n = node(store_.selection().front());
    if (!n || locked(*n)) return nullptr;
    SceneNode* t = n;
    if (transformTool != TransformTool::rotate) {
        if (SceneNode* r = dragTarget(n->id)) t = r;
    }
    if (locked(*t) || !t->entity->isEnabledInHierarchy()) return nullptr;
    if (!kMovableKinds.count(t->object.kind)) return nullptr;
    if (transformTool == TransformTool::scale && !kScalableKinds.count(t->object.kind)) return nullptr;
    return t;
}

// Must run after a change of tool, selection or view before handles are hit-tested, since
// gizmoHandle relies on the placement and enabled state left here. Losing the target in the middle
// of a drag ends that drag, which commits it.
void SceneInteraction::updateGizmo() {
    SceneNode* t = gizmoTarget();
    if (!t) {
        if (gizmo.root->isEnabled()) gizmo.root->setEnabled(false);
        if (gizmoDrag) endGizmoDrag();
        return;
    }
    gizmo.setTool(transformTool,
                  kRotateYawOnlyKinds.count(t->object.kind) ? std::vector<int>{1} : std::vector<int>{0, 1, 2});
    // The gizmo sits at the middle of the bounds, not at the entity's origin. That is why a drag
    // keeps both center0 and world0.
    const glm::vec3 center(t->entity->worldMatrix() * glm::vec4(nodeBounds(*t).center(), 1.0f));
    const glm::quat o = t->entity->orientation(nullptr);
    std::array<glm::vec3, 3> axes{glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)};
    if (transformTool == TransformTool::rotate) {
        // The first ring axis follows the heading but stays level: at a yaw of 90° it is (0, 0,
        // -1). The second is the world vertical and the third is the object's own z axis. Move
        // keeps the plain world axes, which the coordinate snapping in updateGizmoDrag depends on.
        const float h = radians(yawPitchRoll(o).x);
        axes = {glm::vec3(std::cos(h), 0, -std::sin(h)), glm::vec3(0, 1, 0), o * glm::vec3(0, 0, 1)};
    } else if (transformTool == TransformTool::scale) {
        axes = {o * glm::vec3(1, 0, 0), o * glm::vec3(0, 1, 0), o * glm::vec3(0, 0, 1)};
    }
    const float dist = std::max(glm::length(store_.viewCamera->position(nullptr) - center), 0.1f);
    const float h = static_cast<float>(std::max(store_.viewSize.height, 1.0));
    // The middle part is the world length of one view unit at this distance: with distance 10, a
    // 60° view and height 600 it is 2 · 10 · 0.577 / 600, about 0.019. Scaling by it keeps the
    // gizmo the same size on screen. The floors on dist and h prevent a zero size and a division
    // by zero.
    const float size = 2 * dist * std::tan(radians(viewFov()) / 2) / h * kGizmoScreenSize;
    gizmo.place(center, axes, size);
    if (!gizmo.root->isEnabled()) gizmo.root->setEnabled(true);
}

std::optional<GizmoHandle> SceneInteraction::gizmoHandle(ViewPoint p) {
    if (!gizmoTarget() || !gizmo.root->isEnabled()) return std::nullopt;
    return gizmo.screenHit(p, kHandleTolerance, [this](const glm::vec3& w) { return project(w); });
}

// Does nothing while a drag runs, so the active handle keeps its look. When the highlight changes,
// the new value is stored before both the old and the new handle are refreshed.
void SceneInteraction::hoverGizmo(ViewPoint p, bool ended) {
    if (gizmoDrag) return;
    std::optional<GizmoHandle> next;
    if (store_.viewMode() != "camera" && transformTool != TransformTool::hand && !ended) next = gizmoHandle(p);
    if ((!next && !gizmo.highlighted) || next == gizmo.highlighted) return;
    const std::optional<GizmoHandle> old = gizmo.highlighted;
    gizmo.highlighted = next;
    gizmo.refreshHandle(old);
    gizmo.refreshHandle(next);
}

// Records the start state from which each later update computes its result afresh, so rounding and
// snapping do not build up over a drag. Everything goes into a local until the last check that can
// fail, so a false return leaves no half-started drag.
bool SceneInteraction::beginGizmoDrag(ViewPoint p) {
    SceneNode* t = gizmoTarget();
    if (!t) return false;
    const std::optional<GizmoHandle> h = gizmoHandle(p);
    if (!h) return false;
    const Ray r = ray(p);
    GizmoDrag d;
    d.handle = *h;
    d.nodeId = t->id;
    d.center0 = gizmo.center;
    d.world0 = t->entity->position(nullptr);
    d.orientation0 = t->entity->orientation(nullptr);
    d.scale0 = t->content ? t->content->scale() : glm::vec3(1.0f);
    d.screen0 = p;
    // The clamp keeps the index within the three axes whatever axis number the handle carries.
    const glm::vec3 a = glm::normalize(gizmo.axes[static_cast<std::size_t>(std::clamp(h->axis, 0, 2))]);
    switch (h->kind) {
    case GizmoHandle::Kind::moveAxis:
    case GizmoHandle::Kind::scaleAxis: {
        d.axis = a;
        const auto t0 = closestOnLine(r, d.center0, a);
        if (!t0) return false;
        d.t0 = *t0;
        break;
    }
    case GizmoHandle::Kind::movePlane: {
        d.axis = a;
        const auto hit = planeHit(r, d.center0, a);
        if (!hit) return false;
        d.hit0 = *hit;
        break;
    }
    case GizmoHandle::Kind::rotate: {
        d.axis = a;
        // With a unit ray direction, 0.12 means the ray lies within about 7° of the ring's plane.
        // There a small pointer move would shift the hit a long way, so the turn is taken from
        // horizontal pointer motion instead.
        const auto hit = std::fabs(glm::dot(r.direction, a)) > 0.12f ? planeHit(r, d.center0, a) : std::nullopt;
        if (hit)
            d.hit0 = *hit;
        else
            d.screenFallback = true;
        d.heading0 = headingOf(d.orientation0);
        break;
    }
    case GizmoHandle::Kind::scaleUniform: break;
    }
    gizmoDrag = d;
    store_.gizmoDragNodeId = d.nodeId;
    if (gizmo.highlighted) {
        const GizmoHandle old = *gizmo.highlighted;
        gizmo.highlighted.reset();
        gizmo.refreshHandle(old);
    }
    const std::optional<GizmoHandle> previous = gizmo.active;
    gizmo.active = *h;
    gizmo.refreshHandle(previous);
    gizmo.refreshHandle(*h);
    return true;
}

// Applies the total motion since the drag began to the start values. The node is changed on each
// call that gets a usable hit; only the report is throttled, in emitTransform.
void SceneInteraction::updateGizmoDrag(ViewPoint p) {
    if (!gizmoDrag) return;
    const GizmoDrag& d = *gizmoDrag;
    SceneNode* n = node(d.nodeId);
    if (!n) return;
    const Ray r = ray(p);
    const bool snapping = !store_.snapDisabled;
    const int i = std::clamp(d.handle.axis, 0, 2);
    const glm::vec3& a = d.axis;
    switch (d.handle.kind) {
    case GizmoHandle::Kind::moveAxis: {
        const auto t = closestOnLine(r, d.center0, a);
        if (!t) return;
        // Subtracting t0 keeps the grabbed spot under the pointer instead of pulling the centre to
        // it.
        glm::vec3 pos = d.world0 + a * (*t - d.t0);
        if (snapping) pos[i] = snap(pos[i], 0.1f);
        setNodeWorldPosition(*n, pos);
        emitTransform(*n, "preview", "move", false);
        return;
    }
    case GizmoHandle::Kind::movePlane: {
        const auto hit = planeHit(r, d.center0, a);
        if (!hit) return;
        glm::vec3 pos = d.world0 + (*hit - d.hit0);
        for (int k = 0; k < 3; ++k)
            if (k != i && snapping) pos[k] = snap(pos[k], 0.1f);
        // Copies the start value back, so rounding in the two plane hits cannot make the object
        // drift along the normal.
        pos[i] = d.world0[i];
        setNodeWorldPosition(*n, pos);
        emitTransform(*n, "preview", "move", false);
        return;
    }
    case GizmoHandle::Kind::rotate: {
        float angle = 0;
        if (d.screenFallback) {
            angle = static_cast<float>(p.x - d.screen0.x) * 0.01f;
        } else {
            const auto hit = planeHit(r, d.center0, a);
            if (!hit) return;
            const glm::vec3 r0 = d.hit0 - d.center0;
            const glm::vec3 r1 = *hit - d.center0;
            // Signed angle about a from the grab to the current hit. From (0, 0, 1) to (1, 0, 0)
            // about the vertical, the cross term is 1 and the dot term 0, giving +90°.
            angle = std::atan2(glm::dot(glm::cross(r0, r1), a), glm::dot(r0, r1));
        }
        // The vertical ring snaps the resulting heading, not the turn: from 7°, a turn of 10°
        // makes 17°, which snaps to 15°, so the angle becomes 8°. The other rings snap the turn
        // itself.
        if (snapping && i == 1)
            angle = snap(angle + d.heading0, kSnapAngle) - d.heading0;
        else if (snapping)
            angle = snap(angle, kSnapAngle);
        glm::quat q = glm::angleAxis(angle, a) * d.orientation0;
        const float len = glm::length(q);
        q = len > 0 ? q / len : glm::quat(1, 0, 0, 0);
        // q is a world orientation while the entity stores one relative to its parent, so the
        // parent's world orientation is taken out first.
        n->entity->setOrientation(
            glm::inverse(n->entity->parent() ? n->entity->parent()->orientation(nullptr) : glm::quat(1, 0, 0, 0)) * q);
        emitTransform(*n, "preview", "rotate", false);
        return;
    }
    case GizmoHandle::Kind::scaleAxis: {
        const auto t = closestOnLine(r, d.center0, a);
        if (!t) return;
        // t is measured from the gizmo centre, so dragging from 0.5 to 1.0 along the axis doubles
        // the scale. The floor on t0 avoids dividing by zero for a grab at the centre.
        const float ratio = std::max(*t / std::max(d.t0, 0.001f), 0.05f);
        glm::vec3 s = d.scale0;
        s[i] = std::max(ratio * d.scale0[i], 0.05f);
        if (snapping) s[i] = std::max(snap(s[i], 0.05f), 0.05f);
        if (n->content) n->content->setScale(s);
        emitTransform(*n, "preview", "scale", false);
        return;
    }
    case GizmoHandle::Kind::scaleUniform: {
        // The exponential keeps the factor positive: 140 up gives 2.718, which snaps to 2.7, and
        // 140 down gives about 0.37. Snapping the factor rather than each component keeps the
        // proportions until a component reaches the 0.05 floor.
        float f = std::exp(static_cast<float>(d.screen0.y - p.y) / 140.0f);
        if (snapping) f = std::max(snap(f, 0.05f), 0.05f);
        const glm::vec3 s = glm::max(d.scale0 * f, glm::vec3(0.05f));
        if (n->content) n->content->setScale(s);
        emitTransform(*n, "preview", "scale", false);
        return;
    }
    }
}

// The drag state is copied and cleared before the commit is sent, so a listener that calls back in
// finds no drag, and a second call does nothing. If the node is gone, the state is still cleared
// but no event is sent.
void SceneInteraction::endGizmoDrag() {
    if (!gizmoDrag) return;
    const GizmoDrag d = *gizmoDrag;
    gizmoDrag.reset();
    store_.gizmoDragNodeId.reset();
    const std::optional<GizmoHandle> was = gizmo.active;
    gizmo.active.reset();
    gizmo.refreshHandle(was);
    if (SceneNode* n = node(d.nodeId)) emitTransformCommit(*n, commitAction(d.handle.kind), "commit", std::nullopt);
}

// ---- transform reports ----

NativeTransformEvent SceneInteraction::transformEvent(const SceneNode& n, const std::string& phase,
                                                      const std::string& action) const {
    NativeTransformEvent e;
    e.id = n.id;
    const glm::vec3 local = n.entity->position();
    const glm::vec3 world = n.entity->position(nullptr);
    // The event's q is the world orientation, while its yaw and pitch below come from the
    // orientation relative to the parent.
    const glm::quat q = n.entity->orientation(nullptr);
    const glm::vec3 ypr = yawPitchRoll(n.entity->orientation());
    e.x = local.x;
    e.y = local.y;
    e.z = local.z;
    e.wx = world.x;
    e.wy = world.y;
    e.wz = world.z;
    e.q = {q.x, q.y, q.z, q.w};
    e.yaw = ypr.x;
    e.pitch = ypr.y;
    e.phase = phase;
    e.action = action;
    if (action == "scale" && n.content) {
        const glm::vec3 s = n.content->scale();
        e.sx = s.x;
        e.sy = s.y;
        e.sz = s.z;
    }
    return e;
}

// The time of the last report lives in the store, so all callers share one limit of 15 a second. A
// forced report skips the check but still restarts the interval.
void SceneInteraction::emitTransform(SceneNode& n, const std::string& phase, const std::string& action, bool force) {
    const double t = now();
    if (!force && t - store_.lastPreviewEmit < 1.0 / 15.0) return;
    store_.lastPreviewEmit = t;
    if (store_.onTransform) store_.onTransform(transformEvent(n, phase, action));
}

// Writes the entity's live local transform back into the object record and then reports it, with
// no throttling. Unlike the event's q, the stored tr.q is relative to the parent.
void SceneInteraction::emitTransformCommit(SceneNode& n, const std::string& action, const std::string& phase,
                                           std::optional<float> standHeightDelta) {
    NativeTransform& tr = n.object.transform;
    const glm::vec3 local = n.entity->position();
    const glm::quat q = n.entity->orientation();
    const glm::vec3 ypr = yawPitchRoll(q);
    tr.x = local.x;
    tr.y = local.y;
    tr.z = local.z;
    tr.yaw = ypr.x;
    tr.pitch = ypr.y;
    tr.roll = ypr.z;
    tr.q = std::vector<float>{q.x, q.y, q.z, q.w};
    if (action == "scale" && n.content) {
        const glm::vec3 s = n.content->scale();
        tr.sx = s.x;
        tr.sy = s.y;
        tr.sz = s.z;
    }
    // Dropped before the listener check, so that cached bounds do not outlive a commit even when
    // nobody listens.
    n.localBounds.reset();
    if (!store_.onTransform) return;
    NativeTransformEvent e = transformEvent(n, phase, action);
    e.standHeightDelta = standHeightDelta;
    store_.onTransform(e);
}

} // namespace tarn::previs

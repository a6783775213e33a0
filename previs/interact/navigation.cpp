// Camera navigation: orbit pans, the camera-view steps, mouse look and fly.
#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "interact/scene_interaction.h"

namespace tarn::previs {
namespace {

constexpr float kDegrees = 180.0f / kPi;

// Stops half a degree short of straight up or down, where a forward axis no longer has a heading.
float clampPitch(float p) { return std::clamp(p, -89.5f, 89.5f); }

// The forward axis's yaw and pitch of an orientation, degrees.
std::pair<float, float> headingAndTilt(const glm::quat& q) {
    // Forward is -z, so (0, 0, -1) gives yaw 0 and (-1, 0, 0) gives yaw 90. The clamp keeps
    // rounding just beyond ±1 from turning the arcsine into NaN.
    const glm::vec3 f = q * glm::vec3(0, 0, -1);
    return {std::atan2(-f.x, -f.z) * kDegrees, std::asin(std::clamp(f.y, -1.0f, 1.0f)) * kDegrees};
}

} // namespace

// The null reference entity means world space, so the position is right under whatever parent the
// node has.
void SceneInteraction::setNodeWorldPosition(SceneNode& n, const glm::vec3& world) {
    n.entity->setPosition(world, nullptr);
}

std::optional<glm::vec2> SceneInteraction::groundPoint(ViewPoint p, float planeY) const {
    const Ray r = ray(p);
    // The negated tests here and below also reject NaN. A ray almost parallel to the ground, a
    // plane behind the eye or one 500 or further along the ray gives no point.
    if (!(std::fabs(r.direction.y) > 1e-4f)) return std::nullopt;
    const float t = (planeY - r.origin.y) / r.direction.y;
    if (!(t > 0 && t < 500)) return std::nullopt;
    return glm::vec2(r.origin.x + t * r.direction.x, r.origin.z + t * r.direction.z);
}

void SceneInteraction::panView(double dx, double dy, std::optional<float> depth) {
    const double d = std::max(static_cast<double>(depth.value_or(store_.orbit.distance)), 0.05);
    const double h = std::max(store_.viewSize.height, 1.0);
    // World length per view unit at that depth: depth 10 with a 60° view and height 600 gives
    // about 0.019. The drag is thus matched to what lies at depth, or at the orbit distance when
    // none is given. The two floors keep the factor above zero and finite.
    const double k = d * 2 * std::tan(static_cast<double>(radians(viewFov())) / 2) / h;
    store_.orbit.pan(static_cast<float>(-dx * k), static_cast<float>(dy * k));
    applyOrbit(false);
}

// Slides the camera's drag root level with the floor, 0.006 per unit of motion, turned by the
// camera's local yaw. At yaw 0, dx moves it along x and dy along z; at yaw 90°, a dx of 10 moves
// it -0.06 along z. Either node being locked stops it.
void SceneInteraction::panCameraNode(double dx, double dy, bool ended) {
    if (store_.mode() != "edit" || !store_.cameraModeId) return;
    SceneNode* cam = node(*store_.cameraModeId);
    if (!cam || locked(*cam)) return;
    SceneNode* root = dragTarget(cam->id);
    if (!root || locked(*root)) return;
    const float psi = radians(yawPitchRoll(cam->entity->orientation()).x);
    const glm::vec3 at = root->entity->position(nullptr);
    const float fx = static_cast<float>(dx);
    const float fy = static_cast<float>(dy);
    setNodeWorldPosition(*root, at + glm::vec3(0.006f * (std::cos(psi) * fx + std::sin(psi) * fy), 0.0f,
                                               0.006f * (std::cos(psi) * fy - std::sin(psi) * fx)));
    if (ended)
        emitTransformCommit(*root, "camera", "commit", std::nullopt);
    else
        emitTransform(*root, "preview", "camera", false);
}

// Turns the camera in place by 0.15° a unit, so a dx of 10 takes 1.5° off the yaw, and keeps its
// roll. scrollLookMoved carries over between calls: a closing call with zero motion still commits
// earlier turning, and a gesture that never moved commits nothing.
void SceneInteraction::cameraScroll(double dx, double dy, bool ended) {
    if (store_.mode() != "edit" || !store_.cameraModeId) return;
    SceneNode* cam = node(*store_.cameraModeId);
    if (!cam || locked(*cam)) return;
    if (dx != 0 || dy != 0) {
        const glm::vec3 ypr = yawPitchRoll(cam->entity->orientation());
        const float yaw = ypr.x - 0.15f * static_cast<float>(dx);
        const float pitch = clampPitch(ypr.y - 0.15f * static_cast<float>(dy));
        cam->entity->setOrientation(fromYawPitchRoll(yaw, pitch, ypr.z));
        store_.scrollLookMoved = true;
        emitTransform(*cam, "preview", "camera", false);
    }
    if (ended && store_.scrollLookMoved) {
        store_.scrollLookMoved = false;
        emitTransformCommit(*cam, "camera", "commit", std::nullopt);
    }
}

void SceneInteraction::lensZoomGesture(double scale, bool ended) {
    SceneNode* cam = store_.cameraModeId ? node(*store_.cameraModeId) : nullptr;
    if (store_.mode() != "edit" || !cam || locked(*cam)) {
        store_.lensZoom = 1;
        return;
    }
    store_.pinchHeld = !ended;
    // std::clamp would pass a NaN through, so it is replaced by the upper limit.
    store_.lensZoom = std::isnan(scale) ? 10.0f : static_cast<float>(std::clamp(scale, 0.1, 10.0));
    // The hold starts before the camera view is re-applied: with no pinch
    // held and an old hold time, that would return a released zoom to 1
    // before it could be reported.
    const bool zoomed = std::fabs(store_.lensZoom - 1) > 0.01f;
    if (ended && zoomed) store_.lensZoomHoldUntil = now() + 1.5;
    applyCameraMode();
    if (!ended) return;
    if (zoomed) {
        if (onLensZoom) onLensZoom(cam->id, store_.lensZoom);
    } else {
        // Within 0.01 of 1 counts as no zoom: it is set back to exactly 1 and applied again, with
        // no report.
        store_.lensZoom = 1;
        applyCameraMode();
    }
}

// ---- mouse look ----

void SceneInteraction::beginMouseLook() {
    if (gizmoDrag || store_.rotateDrag) return;
    MouseLookState look;
    if (store_.viewMode() == "camera") {
        // In camera view without an editable camera, the look still starts but has no cameraId.
        // Its updates then do nothing, instead of turning the orbit behind the camera view.
        look.camera = true;
        SceneNode* cam = store_.cameraModeId ? node(*store_.cameraModeId) : nullptr;
        if (store_.mode() == "edit" && cam && !locked(*cam)) {
            look.cameraId = cam->id;
            std::tie(look.yaw0, look.pitch0) = headingAndTilt(cam->entity->orientation());
        }
    } else {
        look.yaw0 = store_.orbit.yaw;
        look.pitch0 = store_.orbit.pitch;
    }
    mouseLook = look;
}

// The translation is the total since the look began and is applied to the starting angles, so
// repeated calls with the same value give the same direction.
void SceneInteraction::updateMouseLook(ViewPoint translation) {
    if (!mouseLook) return;
    const auto tx = static_cast<float>(translation.x);
    const auto ty = static_cast<float>(translation.y);
    if (!mouseLook->camera) {
        OrbitState& o = store_.orbit;
        // The eye is read before the angles change and put back afterwards, so the view turns
        // about the eye instead of swinging round the orbit target. 100 across turns it by 20°.
        const glm::vec3 eye = o.eye();
        o.yaw = OrbitState::wrapYaw(mouseLook->yaw0 - 0.2f * tx);
        o.pitch = clampPitch(mouseLook->pitch0 + 0.2f * ty);
        o.placeEye(eye);
        applyOrbit(false);
        return;
    }
    if (!mouseLook->cameraId) return;
    SceneNode* cam = node(*mouseLook->cameraId);
    if (!cam) return;
    const float roll = yawPitchRoll(cam->entity->orientation()).z;
    cam->entity->setOrientation(
        fromYawPitchRoll(mouseLook->yaw0 - 0.15f * tx, clampPitch(mouseLook->pitch0 - 0.15f * ty), roll));
    mouseLook->moved = true;
    emitTransform(*cam, "preview", "camera", false);
}

void SceneInteraction::endMouseLook() {
    if (!mouseLook) return;
    // Copied and cleared before anything is reported, so a second call does nothing. An orbit look
    // reports the camera move even if it did not turn; a camera look commits only after an update
    // moved it.
    const MouseLookState look = *mouseLook;
    mouseLook.reset();
    if (!look.camera) {
        reportCameraMove(true);
        return;
    }
    if (!look.moved || !look.cameraId) return;
    if (SceneNode* cam = node(*look.cameraId)) emitTransformCommit(*cam, "camera", "commit", std::nullopt);
}

// ---- fly ----

void SceneInteraction::setMoveInput(glm::vec3 input, const std::string& speedName) {
    // Non-finite components become 0 and the rest are limited to ±1. Speed names other than "slow"
    // and "fast" give 2.
    for (int a = 0; a < 3; ++a) fly.input[a] = std::isfinite(input[a]) ? std::clamp(input[a], -1.0f, 1.0f) : 0.0f;
    fly.speed = speedName == "slow" ? 0.5f : speedName == "fast" ? 6.0f : 2.0f;
}

void SceneInteraction::stepFly(float dt) {
    if (store_.viewMode() == "camera") {
        stepCameraRigFly(dt);
        return;
    }
    // Leaving camera view while the rig still moves ends that move here, which commits it before
    // the orbit starts to fly.
    if (fly.cameraRig) endCameraRigMove();
    const bool coasting = fly.input == glm::vec3(0.0f);
    // Once input has stopped and the speed has died away, the final camera move is reported a
    // single time; orbitMoving is cleared first, so idle steps stay silent.
    if (coasting && glm::length(fly.velocity) <= 0.001f) {
        fly.velocity = glm::vec3(0.0f);
        if (fly.orbitMoving) {
            fly.orbitMoving = false;
            reportCameraMove(true);
        }
        return;
    }
    const glm::vec3 wish = store_.orbit.flyVelocity(fly.input, fly.speed * flySpeedScale);
    const float tau = coasting ? 0.09f : 0.12f;
    const float k = std::exp(-dt / tau);
    const glm::vec3 v = fly.velocity;
    // Closes a share of the gap to the wanted velocity that depends on elapsed time, not on the
    // number of steps: at dt = 1/60 and tau = 0.12, k is about 0.87, so 13% of the gap goes.
    // Coasting uses a shorter time and so settles faster.
    glm::vec3 next = v + (wish - v) * (1 - k);
    fly.velocity = next;
    if (coasting && glm::length(next) < 0.004f) {
        fly.velocity = glm::vec3(0.0f);
        next = glm::vec3(0.0f);
    }
    // Averages the velocity before and after the step, which follows the acceleration more closely
    // than either one alone.
    const glm::vec3 step = (v + next) * 0.5f * dt;
    for (int a = 0; a < 3; ++a) {
        // Checked before the target is touched, because a NaN added to it would stay there for
        // good.
        if (!std::isfinite(step[a])) {
            fly.velocity = glm::vec3(0.0f);
            return;
        }
    }
    store_.orbit.target += step;
    fly.orbitMoving = true;
    applyOrbit(false);
}

// Flies the camera of the camera view with its rig: level motion goes to the drag root, vertical
// motion to the camera itself. The first step with input records the starting state in
// fly.cameraRig, and endCameraRigMove compares against it. If editing is no longer possible, a
// running move is ended at once.
void SceneInteraction::stepCameraRigFly(float dt) {
    const bool noInput = fly.input == glm::vec3(0.0f);
    SceneNode* cam = store_.cameraModeId ? node(*store_.cameraModeId) : nullptr;
    if (store_.mode() != "edit" || !cam || locked(*cam)) {
        fly.velocity = glm::vec3(0.0f);
        if (fly.cameraRig) endCameraRigMove();
        return;
    }
    SceneNode* root = dragTarget(cam->id);
    if (!root) root = cam;
    if (locked(*root)) return;
    if (!fly.cameraRig) {
        if (noInput) {
            fly.velocity = glm::vec3(0.0f);
            return;
        }
        CameraRigMove move;
        move.cameraId = cam->id;
        move.rootId = root->id;
        move.startCameraLocalY = cam->entity->position().y;
        if (cam->object.parentId) {
            const SceneNode* parent = node(*cam->object.parentId);
            if (parent && parent->object.kind == "stand") {
                // The height of the stand comes from rigHeight, then from its parametric height,
                // then from 1.5. standHeight0 stays empty when the parent is not a stand, and that
                // selects the other height limit below.
                float h = 1.5f;
                if (parent->object.rigHeight)
                    h = *parent->object.rigHeight;
                else if (parent->object.parametric && parent->object.parametric->height)
                    h = *parent->object.parametric->height;
                move.standHeight0 = h;
            }
        }
        fly.cameraRig = move;
    }
    const glm::vec3 f = cam->entity->orientation(nullptr) * glm::vec3(0, 0, -1);
    glm::vec3 h(f.x, 0, f.z);
    // A camera looking straight up or down has no level heading, so -z is used instead of
    // normalizing a zero vector.
    h = glm::length(h) > 0.001f ? glm::normalize(h) : glm::vec3(0, 0, -1);
    glm::vec2 p(fly.input.x, fly.input.z);
    // Keeps diagonals from being faster: (1, 1) becomes about (0.71, 0.71), while shorter inputs
    // keep their length.
    if (glm::length(p) > 1) p /= glm::length(p);
    const float s = fly.speed * flySpeedScale;
    // With the heading along -z, input.x moves along +x and input.z along -z. Vertical speed is
    // capped at 2 even when the level speed is higher.
    const glm::vec3 wish(s * (h.x * p.y - h.z * p.x), fly.input.y * std::min(s, 2.0f), s * (h.x * p.x + h.z * p.y));
    const float tau = noInput ? 0.09f : 0.12f;
    const glm::vec3 v = fly.velocity;
    fly.velocity = v + (wish - v) * (1 - std::exp(-dt / tau));
    if (noInput && glm::length(fly.velocity) < 0.01f) {
        endCameraRigMove();
        return;
    }
    setNodeWorldPosition(*root,
                         root->entity->position(nullptr) + glm::vec3(fly.velocity.x * dt, 0.0f, fly.velocity.z * dt));
    const bool vertical = std::fabs(fly.velocity.y) > 1e-5f;
    if (vertical) {
        const CameraRigMove& move = *fly.cameraRig;
        if (!move.standHeight0) {
            glm::vec3 w = cam->entity->position(nullptr);
            w.y = std::clamp(w.y + fly.velocity.y * dt, 0.3f, 2.2f);
            setNodeWorldPosition(*cam, w);
        } else {
            glm::vec3 l = cam->entity->position();
            const float h0 = *move.standHeight0;
            // Limits the stand's height plus the camera's change to 0.3 to 2.2. With h0 = 1.5, the
            // local y may go from 1.2 below its start to 0.7 above it.
            l.y = std::clamp(l.y + fly.velocity.y * dt, move.startCameraLocalY + 0.3f - h0,
                             move.startCameraLocalY + 2.2f - h0);
            cam->entity->setPosition(l);
        }
    }
    const double t = now();
    // The throttle is repeated here rather than left to emitTransform, because root and camera
    // report in the same slot and the second report would otherwise be held back.
    if (t - store_.lastPreviewEmit < 1.0 / 15.0) return;
    store_.lastPreviewEmit = t;
    if (!store_.onTransform) return;
    store_.onTransform(transformEvent(*root, "preview", "camera"));
    if (cam != root && vertical) store_.onTransform(transformEvent(*cam, "preview", "camera"));
}

void SceneInteraction::endCameraRigMove() {
    if (!fly.cameraRig) return;
    const CameraRigMove move = *fly.cameraRig;
    fly.cameraRig.reset();
    fly.velocity = glm::vec3(0.0f);
    SceneNode* cam = node(move.cameraId);
    if (!cam) return;
    SceneNode* root = node(move.rootId);
    if (!root) root = cam;
    const float dy = cam->entity->position().y - move.startCameraLocalY;
    // The stored transform still holds the last committed position, so the distance to it shows
    // whether the root moved.
    const float shift = glm::length(root->entity->position() - root->object.transform.position());
    if (root == cam) {
        if (shift > 1e-4f || std::fabs(dy) > 1e-4f) emitTransformCommit(*cam, "camera", "commit", std::nullopt);
        return;
    }
    // When both nodes changed, the root goes first as "commitPart" and the camera's "commit"
    // closes the pair. When only one changed, it sends a single "commit".
    if (std::fabs(dy) > 1e-4f) {
        if (shift > 1e-4f) emitTransformCommit(*root, "camera", "commitPart", std::nullopt);
        // On a stand, the reported change is limited by the same height range as the flight: 1.5
        // with dy = 0.4 gives 1.9, so delta is 0.4. Without a stand height, dy is passed on as it
        // is.
        const float delta =
            move.standHeight0 ? std::clamp(*move.standHeight0 + dy, 0.3f, 2.2f) - *move.standHeight0 : dy;
        emitTransformCommit(*cam, "camera", "commit", delta);
    } else if (shift > 1e-4f) {
        emitTransformCommit(*root, "camera", "commit", std::nullopt);
    }
}

} // namespace tarn::previs

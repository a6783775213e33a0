#pragma once
// Editing and navigation of one scene store: view modes and the camera
// view, mouse look and fly, the transform gizmo and its drags with their
// transform reports, picking (coarse and triangle-exact) and the pointer
// gestures. It fills the store's per-frame hooks and keeps the interaction
// state the store does not hold itself. Main queue only; the store must
// outlive it.
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interact/precise_pick.h"
#include "interact/transform_gizmo.h"
#include "store/scene_store.h"
#include "store/view_math.h"
#include "wire/light_camera.h"
#include "wire/view_records.h"

namespace tarn::previs {

struct MouseLookState {
    bool camera = false;                 // turns the looked-through camera object
    std::optional<std::string> cameraId; // none: the look turns nothing
    float yaw0 = 0;
    float pitch0 = 0;
    bool moved = false;
};

struct CameraRigMove {
    std::string cameraId;
    std::string rootId;
    float startCameraLocalY = 0;
    std::optional<float> standHeight0;
};

struct FlyState {
    glm::vec3 input{0.0f}; // x right, y up, z forward; each −1…1
    float speed = 2;
    glm::vec3 velocity{0.0f};
    bool orbitMoving = false;
    std::optional<CameraRigMove> cameraRig;
};

struct GizmoDrag {
    GizmoHandle handle;
    std::string nodeId;
    glm::vec3 axis{0.0f};
    glm::vec3 center0{0.0f};
    glm::vec3 world0{0.0f};
    glm::quat orientation0{1, 0, 0, 0};
    glm::vec3 scale0{1.0f};
    float t0 = 0;
    glm::vec3 hit0{0.0f};
    ViewPoint screen0{0.0};
    bool screenFallback = false;
    float heading0 = 0;
};

struct CameraSpec {
    scene::Transform eye;
    float fovDeg = 40;
    float near = 0.05f;
    float far = 200;
};

// What the main view's post chain draws its depth of field with.
using DofLive = PostEffectResources::DofLive;

struct PickHit {
    std::string id;
    glm::vec3 position{0.0f};
};

// One pointer event as the scene view hands it over, after its own
// recognisers: what each kind reads is noted beside the field.
struct PointerInput {
    enum class Kind {
        dragBegan,   // location (the pan's start), alt, shift
        dragChanged, // location, translation (total)
        dragEnded,
        twoFingerPan, // location (hasLocation), translation (total), ended
        wheel,        // delta
        trackpad,     // delta, alt, ended
        pinch,        // scale (total), ended
        rotate,       // rotation (radians, total), ended
        tap,          // location, shift, command
        doubleTap,    // location
        lookBegan,
        lookChanged, // translation (total)
        lookEnded,
        hover, // location, ended
    };
    Kind kind = Kind::tap;
    ViewPoint location{0.0};
    bool hasLocation = true;
    ViewPoint translation{0.0};
    ViewPoint delta{0.0};
    double scale = 1;
    double rotation = 0;
    bool alt = false;
    bool shift = false;
    bool command = false;
    bool ended = false;
};

// The object kinds pointer gestures and the gizmo may move.
bool isMovableKind(const std::string& kind);

class SceneInteraction {
public:
    // Desktop values.
    static constexpr double kHandleTolerance = 10;
    static constexpr float kGizmoScreenSize = 92;
    static constexpr bool kWidePrecisePick = false;
    static constexpr float kPickLength = 200;

    explicit SceneInteraction(SceneStore& store);
    ~SceneInteraction();
    SceneInteraction(const SceneInteraction&) = delete;
    SceneInteraction& operator=(const SceneInteraction&) = delete;

    SceneStore& store() { return store_; }

    // ---- view modes and the camera view ----
    void setViewpoint(const NativeViewpoint& vp);
    NativeViewpoint currentViewpoint() const;
    void applyCameraMode();
    std::optional<CameraSpec> cameraSpec(const std::string& id) const;
    std::optional<ViewPoint> project(const glm::vec3& world) const;
    Ray ray(ViewPoint through) const;
    Rect renderRect() const;
    float viewFov() const; // the view camera's, or fovDeg without a lens
    void setViewCameraFov(float degrees);
    void placeCameraOnOrbit();
    void refreshEditorVisibility();
    void refreshDofLive();
    void refreshCameraBodies(const std::optional<std::string>& previous);
    static float dofRadScale(const std::optional<std::string>& quality);
    void restoreAfterCapture(bool selectionEnabled, bool editorEnabled, const std::optional<std::string>& cameraId);
    std::optional<NativeDof> captureDof(const std::string& cameraId) const;
    // Reports the viewpoint unless, when not forced, the last report is 0.25 s old or less.
    void reportCameraMove(bool forced);

    // ---- camera navigation steps ----
    std::optional<glm::vec2> groundPoint(ViewPoint p, float planeY) const;
    void panView(double dx, double dy, std::optional<float> depth);
    void panCameraNode(double dx, double dy, bool ended);
    void cameraScroll(double dx, double dy, bool ended);
    void lensZoomGesture(double scale, bool ended);

    // ---- mouse look and fly ----
    void beginMouseLook();
    void updateMouseLook(ViewPoint translation);
    void endMouseLook();
    void setMoveInput(glm::vec3 input, const std::string& speedName);
    void stepFly(float dt);
    void stepCameraRigFly(float dt);
    void endCameraRigMove();

    // ---- gizmo and transform reports ----
    void setTransformTool(const std::string& name);
    SceneNode* gizmoTarget();
    void updateGizmo();
    std::optional<GizmoHandle> gizmoHandle(ViewPoint p);
    void hoverGizmo(ViewPoint p, bool ended);
    bool beginGizmoDrag(ViewPoint p);
    void updateGizmoDrag(ViewPoint p);
    void endGizmoDrag();
    NativeTransformEvent transformEvent(const SceneNode& node, const std::string& phase,
                                        const std::string& action) const;
    void emitTransform(SceneNode& node, const std::string& phase, const std::string& action, bool force);
    void emitTransformCommit(SceneNode& node, const std::string& action, const std::string& phase,
                             std::optional<float> standHeightDelta);

    // ---- picking ----
    std::optional<PickHit> pick(ViewPoint p, bool skipUnpickable);
    bool preciseHit(const std::string& id, bool wide, ViewPoint p);
    bool precisePickAccepts(const std::string& id, bool wide, ViewPoint p);
    std::optional<std::string> contextMenuTarget(ViewPoint p);
    bool isInSelection(const std::string& id);
    SceneNode* dragTarget(const std::string& id);

    // ---- pointer gestures ----
    void handle(const PointerInput& input);
    void dragBegan(ViewPoint p, bool alt, bool shift);
    void dragChanged(ViewPoint location, ViewPoint translation);
    void dragEnded();
    void twoFingerPan(std::optional<ViewPoint> location, ViewPoint translation, bool ended);
    void wheelZoom(ViewPoint delta);
    void trackpadScroll(bool ended, bool alt, double dx, double dy);
    void pinch(double scale, bool ended);
    void twoFingerRotate(double theta, bool ended);
    void tap(ViewPoint p, bool shift, bool command);
    void frameNode(ViewPoint p);

    // ---- state ----
    TransformTool transformTool = TransformTool::select;
    TransformGizmo gizmo;
    std::optional<GizmoDrag> gizmoDrag;
    std::optional<MouseLookState> mouseLook;
    FlyState fly;
    float flySpeedScale = 1;
    std::optional<DofLive> appliedDofLive;
    PrecisePickCache preciseCache;

    // ---- callbacks and neighbours ----
    std::function<void(float u, float v, double width, double height)> onFrameTap;
    std::function<void(const std::string& shotId)> onGhostPick;
    std::function<void(const std::string& cameraId, float zoom)> onLensZoom;
    // The ghost layer's hit test; none finds nothing.
    std::function<std::optional<std::string>(ViewPoint)> ghostPick;

private:
    double now() const;
    SceneNode* node(const std::string& id);
    const SceneNode* node(const std::string& id) const;
    static bool locked(const SceneNode& n) { return n.object.locked.value_or(false); }
    std::optional<float> depthUnder(ViewPoint p);
    void applyOrbit(bool forced);
    void setNodeWorldPosition(SceneNode& n, const glm::vec3& world);
    void forgetNodes(const std::set<std::string>& ids);
    void endAll();

    SceneStore& store_;
};

} // namespace tarn::previs

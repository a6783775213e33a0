#pragma once
// The state of one 3-D previs scene view: the entity tree and one node per
// scene object, the environment last applied, model and HDRI loads with
// back-off and retry, frame statistics with the adaptive render scale, and
// the editor's mode and selection. Main queue only. Steps that later parts
// of the editor own (fly, gizmo, overlay, camera view, cut-away, outdoor)
// are hooks they fill.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assets/asset_failure.h"
#include "assets/asset_retry_hub.h"
#include "core/logger.h"
#include "core/weak_ptr.h"
#include "gpu/device.h"
#include "post/bloom_post_effect.h"
#include "post/camera_post_state.h"
#include "post/scene_preview_renderer.h"
#include "render/renderer.h"
#include "scene/texture_resource.h"
#include "store/frame_stats.h"
#include "store/hdri_image.h"
#include "store/offscreen_capture.h"
#include "store/orbit_state.h"
#include "store/scene_node.h"
#include "store/store_services.h"
#include "wire/capture_export.h"
#include "wire/scene_snapshot.h"
#include "wire/view_records.h"

namespace tarn::previs {

enum class SceneRole { main, preview, export_ };

struct DragState {
    enum class Kind { move, look, pan, pivot, cameraLook, none };
    std::string nodeId; // empty when the drag moves the camera
    float planeY = 0;
    glm::vec2 grabOffset{0.0f};
    Kind kind = Kind::none;
    float startYaw = 0;
    float startPitch = 0;
    glm::vec3 pivot{0.0f};
    std::optional<float> depth;
};

// The cut-away state the walls code fills; the store only marks it dirty
// and resets it.
struct CutawayCache {
    bool dirty = true;
    std::set<std::string> hidden; // object ids cut away now
};

struct HdriFailure {
    std::string url;
    int attempt = 0;
    bool permanent = false;
    double notBefore = 0;
};

// The properties views observe; observers hear only real changes.
enum class Observed {
    mode,
    selection,
    viewMode,
    envRevision,
    stats,
    renderScale,
    msaa,
    ready,
    showsHud,
    cameraViewport
};

// An environment image ready for the image-based light.
using EnvironmentResource = scene::TextureResourceRef;

// Steps of the per-frame update and queries that later parts of the editor fill.
struct FrameHooks {
    std::function<void(float dt)> stepFly;
    std::function<void(float dt)> stepPeers;
    std::function<void()> updateGizmo;
    std::function<void()> updateOverlay;
    std::function<void()> applyCameraMode;
    // The walls and ceilings cut away for a view mode ("camera" for a capture
    // through a camera node); none: the store's own mode.
    std::function<void(const std::optional<std::string>& viewMode)> updateCutaway;
    // Whether a point lies in one of the cut-away's rooms (within 5 cm).
    std::function<bool(const glm::vec3& point)> insideRoom;
    std::function<void()> stepOutdoor;
    std::function<void()> applyOutdoor;          // environment apply, outdoor settings
    std::function<void(bool force)> refreshRoom; // environment apply, room lighting
    std::function<bool()> fogApplied;            // the outdoor state has a fog
    std::function<scene::Entity*()> moonLight;   // the sky rig's moon light
    // A model from this address asks for the room light.
    std::function<bool(const std::optional<std::string>& assetUrl)> isRoomAsset;
    std::function<void()> updateFogCamera;
    std::function<bool(const SceneNode&)> isHiddenInView;
    std::function<void(SceneNode&)> applyViewHiding;
    // Depth writes of a hidden part's content and its models off (true) or back on.
    std::function<void(bool suppressed, scene::Entity& content)> suppressDepthWrites;
    std::function<void(SceneNode&, bool force)> applySurfaceWeather; // floors
    std::function<void(SceneNode&)> updateTranslight;
    // A still or export frame renders through a camera at `eye`: outdoor time
    // stands still and the outdoor state is stepped for that view; endCapture
    // lets the time run again.
    // An export frame gives its scene time (the outdoor clock stands at it).
    std::function<void(glm::vec3 eye, std::optional<float> fovDeg, std::optional<double> timeSec)> prepareCapture;
    std::function<void()> endCapture;
    std::function<std::optional<EnvironmentResource>()> skyEnvironment;
    std::function<std::optional<std::string>()> skyEnvironmentKey; // the sky picture its light was made from
    // Ends gizmo drags, mouse looks and camera-rig fly moves (on suspend, on
    // leaving edit mode); with ids, only those that touch them.
    std::function<void(const std::set<std::string>* removedIds)> endInteractions;
    // A snapshot load is about to drop every node.
    std::function<void()> sceneCleared;
    // A node's geometry moved within its content (a rig pose, a model offset):
    // what was measured from its triangles is stale.
    std::function<void(const std::string& nodeId)> geometryChanged;
};

class SceneStore final : public AssetRetryListener {
public:
    static constexpr float kNearPlane = 0.05f;
    static constexpr float kFarPlane = 300.0f;
    static constexpr int kMaxModelAttempts = 8;
    static constexpr int kMaxHdriRetryAttempt = 7;

    explicit SceneStore(StoreServices services);
    ~SceneStore() override;
    SceneStore(const SceneStore&) = delete;
    SceneStore& operator=(const SceneStore&) = delete;

    // ---- observed properties ----
    using ObserverId = int;
    ObserverId addObserver(std::function<void(Observed)> fn);
    void removeObserver(ObserverId id);

    const std::string& mode() const { return mode_; }
    const std::vector<std::string>& selection() const { return selection_; }
    const std::string& viewMode() const { return viewMode_; }
    long envRevision() const { return envRevision_; }
    const std::optional<NativeStats>& stats() const { return stats_; }
    double renderScale() const { return renderScale_; }
    bool msaa() const { return msaa_; }
    bool ready() const { return ready_; }
    bool showsHud() const { return showsHud_; }
    const std::optional<CameraViewport>& cameraViewport() const { return cameraViewport_; }

    void setViewMode(const std::string& v);
    void setEnvRevision(long v);
    void setRenderScale(double v);
    void setMsaa(bool v);
    void setReady(bool v);
    void setShowsHud(bool v);
    // Exact comparison; the camera placement keeps nearly equal viewports itself.
    void setCameraViewport(const std::optional<CameraViewport>& v);

    // ---- edit mode and selection ----
    void setMode(const std::string& m);
    void setSelection(const std::vector<std::string>& ids);

    // ---- scene ----
    void load(const NativeSnapshot& snapshot);
    void applyEnv(const NativeEnv& env);
    void upsert(const std::vector<NativeObject>& objects);
    void remove(const std::vector<std::string>& ids);
    void applyNodePoses(const std::vector<NativeNodeUpdate>& updates);
    void releaseAssets();
    void retryAssets(bool force) override;
    void suspendUpdates();
    void resumeUpdates();
    // The per-frame step, with the time since the last frame in seconds.
    void update(double deltaTime);

    // ---- nodes and lights ----
    void rebuildNode(SceneNode& node);
    bool refreshLightSource(SceneNode& node);
    void applyShadowBudget();
    void refreshSelectionRing();
    float lightScale() const;

    // ---- model loads ----
    struct AssetRequest {
        std::string url;
        std::vector<std::string> fixups;
        std::optional<float> height;
    };
    void startModelLoad(SceneNode& node, bool swapIn);
    void scheduleModelLoad(SceneNode& node, double delay);
    std::optional<AssetRequest> assetRequest(const std::string& id, int generation);
    void installModel(const scene::EntityRef& model, const AssetRequest& request, SceneNode& node);
    void handleModelLoadFailure(const AssetError& error, const std::string& url, SceneNode& node);

    // ---- rigs ----
    void attachModelRig(SceneNode& node, const scene::EntityRef& model);
    void applyNodeRigChanges(SceneNode& node, const NativeObject& previous);
    void applyRigPoses(const std::vector<NativeNodePose>& poses, SceneNode& node);
    void syncDraggedPartPose();
    void applyPovHide(SceneNode& node);
    void refreshViewHiding(const std::string& id);
    void refreshPickCollision(SceneNode& node);
    bool isLookedThrough(const std::string& id) const;
    // The object id picking finds on an entity.
    std::optional<std::string> pickIdOf(const scene::Entity& entity) const { return services_.kit->pickId(entity); }

    // ---- HDRI and image-based light ----
    bool hdriRetryDue(const std::optional<std::string>& key, const NativeEnv& env) const;
    void loadHdri(const std::string& url, float yawDeg);
    void applyIbl(const EnvironmentResource& resource);
    void attachIblReceiver(scene::Entity& entity, bool useRoom);
    float iblExponent() const;

    // ---- the camera look ----
    void setPostChain(std::optional<NativePostChain> chain);
    void setLut(const std::string& key, int size, std::optional<std::vector<std::uint16_t>> data);
    void setScopeKey(std::optional<std::string> key);
    // Re-applies the look: after the chain, the camera view or the live depth of field changed.
    void refreshCameraPost();
    std::optional<NativePostChain> cameraPostChainForRole() const { return cameraPost->chainForRole(); }
    // A measured focus distance: passed to onAutoFocus when it moved by 1 % or
    // more and 0.2 s went by since the last report of that camera.
    void reportAutoFocus(const std::string& cameraId, float distanceM);
    const std::optional<AutoFocusReporter::Last>& lastAutoFocus() const { return autoFocus_.last(); }
    // The depth-of-field blur scale of a render quality.
    static float dofRadScale(const std::optional<std::string>& quality);
    // What the camera preview renderer reads of this store; the store must
    // outlive the renderer it feeds (the view owns both).
    PreviewScene previewScene();

    // ---- still capture ----
    // The camera of a camera node: its world rotation, its origin lifted by the
    // lens height along its up axis, its lens (40°, 0.05 m, 200 m without one).
    std::optional<CaptureCamera> cameraSpec(const std::string& cameraId) const;
    // Renders a still offscreen through the camera node (or the view camera),
    // with its depth of field, the fog and the camera look, and writes it into
    // the captures folder. The editor, the camera's body and outdoor time are
    // put back before it returns, also on failure.
    Result<NativeCaptureResult> capture(gpu::Device* device, const NativeCaptureOptions& options,
                                        std::optional<NativePostChain> post);
    // The same without blocking: the GPU work is awaited on its completion,
    // the file encoded and written on a worker, and `done` called on the main
    // thread. Stills asked for while one runs follow it in turn.
    using CaptureDone = std::function<void(Result<NativeCaptureResult>)>;
    void captureAsync(gpu::Device* device, const NativeCaptureOptions& options, std::optional<NativePostChain> post,
                      CaptureDone done);
    // The store's capturer, made for `device` on first use.
    OffscreenCapture& capturer(gpu::Device* device);
    // What a capture through `camera` renders of this store: root, background,
    // the camera node's depth of field (when `dof`), the fog, the tone mapping.
    CaptureRequest captureRequest(const CaptureCamera& camera, const std::optional<std::string>& cameraId, bool dof);
    // Poses the scene for a capture through a camera node: the editor layer
    // off, the node's body hidden, the cut-away and the outdoor state for it.
    void prepareCapture(const CaptureCamera& camera, const std::optional<std::string>& cameraId,
                        std::optional<double> timeSec);
    // Undoes what an export's frames posed: outdoor time runs, the body shows.
    void endExportCapture();
    // A node's model is still loading or waiting to retry.
    bool assetsPending() const;
    // The environment names a sky picture whose image-based light is not the
    // store's light yet (an HDRI address takes precedence over the sky).
    bool skyPending() const;

    // ---- statistics and the post effect ----
    bool needsPostEffect() const;
    // The main view's frame chain (depth of field, lens, bloom, the camera
    // look last) for a frame rendered through viewCamera and post-processed
    // into `target`, for the renderer's post-process hook; empty while no post
    // effect is needed. It holds the resources, not the store, and may run on
    // the render thread.
    std::function<void(const render::PostProcessContext&)> postProcessHook(gpu::Device& device, gpu::TextureRef target);
    int lightCount() const;
    int shadowedLightCount() const;
    void emitStats();
    void adaptStep(int frames, double fps);

    // ---- state (plain fields the view and later parts read and write) ----
    std::set<std::string> unpickable;
    const scene::EntityRef root = scene::Entity::make("previs-root");
    const scene::EntityRef sceneRoot = scene::Entity::make("scene");
    const scene::EntityRef viewCamera = scene::Entity::make("viewCamera");
    const scene::EntityRef iblEntity = scene::Entity::make("ibl");
    const scene::EntityRef roomLight = scene::Entity::make("roomReflections");
    bool roomActive = false;
    scene::EntityRef sunEntity;
    scene::EntityRef selectionEntity;
    std::map<std::string, std::unique_ptr<SceneNode>> nodes;
    CutawayCache cutaway;
    NativeEnv env;
    std::optional<EnvironmentResource> environment;
    float hdriMean = 1.0f;
    std::optional<std::string> hdriLoadedUrl;
    // Created with the store and kept for its whole life; the post effect holds it too.
    const std::shared_ptr<PostEffectResources> post = std::make_shared<PostEffectResources>();
    // What the view asked for its camera look and what of it went to `post`.
    const std::unique_ptr<CameraPostState> cameraPost;
    bool updateSubscription = false;
    long appliedEnvRevision = -1;
    bool appliedCustomPost = false;
    std::optional<std::pair<EnvironmentResource, float>> appliedIbl;
    OrbitState orbit;
    OrbitState orbitGoal;
    float fovDeg = 50.0f;
    Size viewSize{1, 1};
    float benchSpin = 0;
    FrameStats frameStats;
    double lastStatsEmit = 0;
    double lastCameraEmit = 0;
    long cachedTriangles = 0;
    bool trianglesDirty = true;
    std::optional<double> adaptiveBadSince;
    std::optional<double> adaptiveGoodSince;
    std::optional<DragState> drag;
    double lastPreviewEmit = 0;
    std::optional<float> rotateBase;
    std::optional<double> pinchLast;
    std::optional<Size> panLast;
    std::optional<float> panDepth;
    bool scrollLookMoved = false;
    ViewInsets cameraFrameInsets;
    double cameraFramePad = 12;
    std::optional<double> overlayBottomInset;
    std::optional<std::pair<std::string, glm::quat>> rotateDrag;
    std::optional<std::string> gizmoDragNodeId; // the node a running gizmo drag moves
    bool snapDisabled = false;
    const scene::EntityRef editorRoot = scene::Entity::make("editor");
    std::optional<std::vector<NativeLabel>> labels;
    bool overlayDirty = true;
    std::pair<bool, bool> lastPickModifiers{false, false};
    std::vector<std::string> menuSelection;
    std::optional<HdriFailure> hdriFailure;
    SceneRole sceneRole = SceneRole::main;
    long renderRevision = 0;
    float lensZoom = 1;
    double lensZoomHoldUntil = 0;
    bool pinchHeld = false;
    std::optional<std::string> cameraModeId;
    std::optional<std::string> captureBodyId;
    bool dofLiveApplied = false;
    FrameHooks hooks;

    // ---- callbacks to the view ----
    std::function<void()> onReady;
    std::function<void(const std::optional<std::string>&)> onPick;
    std::function<void(const NativeTransformEvent&)> onTransform;
    std::function<void(const NativeViewpoint&)> onCameraMove;
    std::function<void(const NativeStats&)> onStats;
    std::function<void(double)> onQuality;
    std::function<void(const std::string&)> onError;
    std::function<void(const std::string& cameraId, float distanceM)> onAutoFocus;
    // (AssetRetryListener::onAssetExpired carries expired model URLs.)

    WeakPtr<SceneStore> weak() { return weakFactory_.getWeakPtr(this); }

private:
    void notify(Observed what);
    void setSelectionList(std::vector<std::string> ids);
    void runModelTask(const std::string& id, int generation, const std::shared_ptr<AssetTask>& task);
    void installContent(SceneNode& node, const scene::EntityRef& content);
    void markGeometryChanged(SceneNode& node);
    void placeNode(SceneNode& node);
    scene::Entity& parentEntityFor(const SceneNode& node);
    void startHdri(const std::string& url, float yaw);
    void hdriFetched(const std::string& url, float yaw, const std::string& key, FetchResult result);
    void hdriFailed(const std::string& url, const std::string& key, AssetFailure failure, const std::string& why);
    bool hdriWanted(const std::string& key) const { return hdriLoadedUrl && *hdriLoadedUrl == key; }
    double random01();
    double now() const;
    bool hiddenInView(const SceneNode& node) const;
    void removeSun();
    void startCapture(gpu::Device* device, const NativeCaptureOptions& options, std::optional<NativePostChain> post,
                      bool async, CaptureDone done);

    StoreServices services_;
    AutoFocusReporter autoFocus_;
    std::unique_ptr<OffscreenCapture> capturer_;
    bool stillRunning_ = false;
    std::deque<std::function<void()>> stillQueue_;
    // Nodes with a light source, and nodes hanging under the scene until
    // the parent they name arrives: the scene-wide passes of an upsert walk
    // only these.
    std::set<std::string> lightIds_;
    std::set<std::string> waitingChildren_;
    Logger log_{"cz.tarn.scene3d", "store"};
    std::string mode_ = "edit";
    std::vector<std::string> selection_;
    std::string viewMode_ = "orbit";
    long envRevision_ = 0;
    std::optional<NativeStats> stats_;
    double renderScale_ = 1.0;
    bool msaa_ = true;
    bool ready_ = false;
    bool showsHud_ = false;
    std::optional<CameraViewport> cameraViewport_;
    std::map<ObserverId, std::function<void(Observed)>> observers_;
    ObserverId nextObserver_ = 1;
    std::mt19937_64 rng_{std::random_device{}()};
    std::uint64_t preparedDevice_ = 0; // the device the post effect was prepared for
    WeakPtrFactory<SceneStore> weakFactory_{this};
};

// Deletes a store on the main queue, whichever thread lets it go.
struct SceneStoreDeleter {
    void operator()(SceneStore* store) const;
};
using SceneStorePtr = std::unique_ptr<SceneStore, SceneStoreDeleter>;

} // namespace tarn::previs

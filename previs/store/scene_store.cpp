/*
 * Holds the live state of one scene view: the entity tree, the nodes by id, the observed
 * properties and the frame statistics. load() drops the old nodes and applies the environment and
 * then the objects; after that update() runs once per frame, steps the optional hooks in a fixed
 * order and about twice a second emits statistics, which also drive the adaptive render scale.
 * Observed values change through setters that store first and then notify, so observers read the
 * new value. Model loads are tied to the store as owner and have to be cancelled on the nodes and
 * withdrawn from the model source together.
 */
#include "store/scene_store.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "assets/asset_library.h"
#include "core/check.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "scene/components.h"
#include "scene/feature_level.h"
#include "store/store_util.h"

namespace tarn::previs {

namespace {

CameraPostRole cameraPostRoleOf(SceneRole role) {
    switch (role) {
    case SceneRole::preview: return CameraPostRole::preview;
    case SceneRole::export_: return CameraPostRole::export_;
    case SceneRole::main: break;
    }
    return CameraPostRole::main;
}

} // namespace

// The host struct reads post.get() during member initialisation, so post must be declared before
// cameraPost. The callbacks go through `this` and look at services_ and the handlers only when
// called, so handlers may be set after construction.
SceneStore::SceneStore(StoreServices services)
    : cameraPost(std::make_unique<CameraPostState>(CameraPostHost{
          .currentRole = [this] { return cameraPostRoleOf(sceneRole); },
          .post = post.get(),
          .viewMode = [this] { return viewMode_; },
          .bumpRenderRevision = [this] { ++renderRevision; },
          .bumpEnvRevision = [this] { setEnvRevision(envRevision_ + 1); },
          .onError =
              [this](const std::string& message) {
                  if (onError) onError(message);
              },
          .applyToneMapping = [this](bool linear) { return services_.kit->applyToneMapping(*viewCamera, linear); },
          .warmLut = nullptr})),
      services_(std::move(services)) {
    // These three are used without a null test; the hub and the random source are optional and
    // tested before use.
    TARN_DCHECK(services_.kit && services_.models && services_.files);
    autoFocus_.onAutoFocus = [this](const std::string& id, float m) {
        if (onAutoFocus) onAutoFocus(id, m);
    };
    // Scene content and editor helpers hang under separate roots, so a walk of sceneRoot, such as
    // the triangle count, never meets gizmos, ghosts or peers.
    root->addChild(sceneRoot);
    viewCamera->set(scene::PerspectiveCameraComponent{kNearPlane, kFarPlane, fovDeg});
    root->addChild(viewCamera);
    root->addChild(iblEntity);
    root->addChild(roomLight);
    root->addChild(editorRoot);
    editorRoot->addChild(scene::Entity::make("gizmo"));
    editorRoot->addChild(scene::Entity::make("ghosts"));
    editorRoot->addChild(scene::Entity::make("peers"));
    viewCamera->look(orbit.target, orbit.eye(), {0, 1, 0});
    orbitGoal = orbit;
    if (services_.hub) services_.hub->registerListener(weak());
}

SceneStore::~SceneStore() {
    // Cancelling marks each running load, so a result that arrives after the nodes are gone is
    // dropped.
    for (auto& [id, node] : nodes) node->cancelAssetTask();
    services_.models->removeOwner(this);
    services_.models->scheduleSweep();
}

// The last reference may be released on another thread, but the store has to be destroyed on the
// main one, so the deletion is posted there when needed.
void SceneStoreDeleter::operator()(SceneStore* store) const {
    if (mainQueue().isMainThread()) {
        delete store;
        return;
    }
    onMain([store] { delete store; });
}

// ---- observed properties ----

SceneStore::ObserverId SceneStore::addObserver(std::function<void(Observed)> fn) {
    const ObserverId id = nextObserver_++;
    observers_[id] = std::move(fn);
    return id;
}

void SceneStore::removeObserver(ObserverId id) { observers_.erase(id); }

void SceneStore::notify(Observed what) {
    // Iterates over a copy so that an observer may add or remove observers while it runs. One
    // removed during the round is still called in that round, and one added waits for the next.
    auto copy = observers_;
    for (auto& [id, fn] : copy) fn(what);
}

void SceneStore::setViewMode(const std::string& v) {
    if (v == viewMode_) return;
    viewMode_ = v;
    notify(Observed::viewMode);
}

void SceneStore::setEnvRevision(long v) {
    if (v == envRevision_) return;
    envRevision_ = v;
    notify(Observed::envRevision);
}

void SceneStore::setRenderScale(double v) {
    if (v == renderScale_) return; // NaN never compares equal, so it always notifies
    renderScale_ = v;
    notify(Observed::renderScale);
}

void SceneStore::setMsaa(bool v) {
    if (v == msaa_) return;
    msaa_ = v;
    notify(Observed::msaa);
}

void SceneStore::setReady(bool v) {
    if (v == ready_) return;
    ready_ = v;
    notify(Observed::ready);
}

void SceneStore::setShowsHud(bool v) {
    if (v == showsHud_) return;
    showsHud_ = v;
    notify(Observed::showsHud);
}

void SceneStore::setCameraViewport(const std::optional<CameraViewport>& v) {
    if (v == cameraViewport_) return;
    cameraViewport_ = v;
    notify(Observed::cameraViewport);
}

void SceneStore::setSelectionList(std::vector<std::string> ids) {
    // Order matters in this comparison: the same ids in another order count as a change.
    if (ids == selection_) return;
    selection_ = std::move(ids);
    notify(Observed::selection);
}

// ---- edit mode and selection ----

void SceneStore::setMode(const std::string& m) {
    if (m != mode_) {
        mode_ = m;
        notify(Observed::mode);
    }
    // Runs even when the mode is unchanged, so setting the same mode again still ends a drag.
    drag.reset();
    if (m != "edit" && hooks.endInteractions) hooks.endInteractions(nullptr);
}

void SceneStore::setSelection(const std::vector<std::string>& ids) {
    // The menu keeps the ids as given, while the published selection holds just those with a node,
    // in the given order.
    menuSelection = ids;
    std::vector<std::string> present;
    for (const auto& id : ids)
        if (nodes.count(id)) present.push_back(id);
    setSelectionList(std::move(present));
    refreshSelectionRing();
}

// ---- scene load, release, retry ----

void SceneStore::load(const NativeSnapshot& snapshot) {
    // The old scene's requests are withdrawn before its nodes go, so that none of them can deliver
    // into the new scene, which may reuse the same ids.
    services_.models->removeOwner(this);
    services_.models->scheduleSweep();
    if (hooks.sceneCleared) hooks.sceneCleared();
    for (auto& [id, node] : nodes) {
        node->cancelAssetTask();
        node->entity->removeFromParent();
    }
    nodes.clear();
    lightIds_.clear();
    waitingChildren_.clear();
    cutaway = CutawayCache{};
    // Comes after the nodes are cleared, so the selection ring is refreshed against an empty
    // scene.
    setSelectionList({});
    refreshSelectionRing();
    applyEnv(snapshot.env);
    upsert(snapshot.objects);
    trianglesDirty = true;
    overlayDirty = true;
    // Observers learn of readiness once the environment and the objects are applied; onReady
    // follows last, after the revision bump.
    setReady(true);
    ++renderRevision;
    if (onReady) onReady();
}

void SceneStore::releaseAssets() {
    for (auto& [id, node] : nodes) {
        // Nodes without a running load keep their phase. An interrupted one becomes stalled, which
        // retryAssets picks up again even without force.
        if (!node->assetTask) continue;
        node->cancelAssetTask();
        if (node->assetPhase.kind != AssetPhaseKind::loaded) node->assetPhase = AssetPhase::of(AssetPhaseKind::stalled);
    }
    services_.models->removeOwner(this);
    services_.models->scheduleSweep();
}

void SceneStore::retryAssets(bool force) {
    for (auto& [id, node] : nodes) {
        if (!node->object.assetUrl) continue;
        const auto kind = node->assetPhase.kind;
        // Idle, loading and loaded nodes are left alone; a failed one is tried again only when
        // forced.
        const bool due = kind == AssetPhaseKind::retrying || kind == AssetPhaseKind::stalled ||
                         (force && kind == AssetPhaseKind::failed);
        if (!due) continue;
        node->assetAttempt = 0;
        node->assetRetriedCorrupt = false;
        node->assetPhase = AssetPhase::retrying(false);
        // The random delay spreads the restarts so that many nodes do not all begin at once: a
        // draw of 0.4 gives 0.6.
        scheduleModelLoad(*node, random01() * 1.5);
    }
    // A permanent failure needs force. The record is cleared even when the environment no longer
    // has a usable address, and then nothing starts.
    if (hdriFailure && (!hdriFailure->permanent || force)) {
        hdriFailure.reset();
        if (auto url = usableURL(env.hdriUrl)) startHdri(*url, env.hdriYawDeg.value_or(0.0f));
    }
}

void SceneStore::suspendUpdates() {
    updateSubscription = false;
    if (hooks.endInteractions) hooks.endInteractions(nullptr);
}

void SceneStore::resumeUpdates() {
    // The revision bump notifies the envRevision observers. The flag is not set here, so a further
    // call bumps again until something else sets it.
    if (!updateSubscription) setEnvRevision(envRevision_ + 1);
}

// ---- per-frame update ----

void SceneStore::update(double deltaTime) {
    const double t = now();
    // With a post effect the frame times come from the post stage, otherwise from the moment of
    // this call.
    if (needsPostEffect())
        frameStats.record(post->takeFrameTimes());
    else
        frameStats.record(t);
    // Caps the step after a stall, so a 2 s gap moves things by 0.1 s only. Zero, negative and NaN
    // deltas give 0.
    const float dt = deltaTime > 0 ? static_cast<float>(std::min(deltaTime, 0.1)) : 0.0f;
    if (benchSpin != 0 && viewMode_ == "orbit") {
        orbit.yaw = OrbitState::wrapYaw(orbit.yaw + benchSpin * dt);
        // The goal turns along with the orbit, so the two yaws do not drift apart during the spin.
        orbitGoal.yaw = orbit.yaw;
        viewCamera->look(orbit.target, orbit.eye(), {0, 1, 0});
    }
    // Every hook may be empty. Flying and the dragged part's pose come before the gizmo and
    // overlay, which therefore run after this frame's movement.
    if (hooks.stepFly) hooks.stepFly(dt);
    syncDraggedPartPose();
    if (hooks.stepPeers) hooks.stepPeers(dt);
    if (hooks.updateGizmo) hooks.updateGizmo();
    if (hooks.updateOverlay) hooks.updateOverlay();
    if (viewMode_ == "camera" && hooks.applyCameraMode) hooks.applyCameraMode();
    if (hooks.updateCutaway) hooks.updateCutaway(std::nullopt);
    if (hooks.stepOutdoor) hooks.stepOutdoor();
    if (hooks.fogApplied && hooks.fogApplied() && hooks.updateFogCamera) hooks.updateFogCamera();
    if (auto focus = post->takeFreshAutoFocus()) reportAutoFocus(focus->cameraId, focus->distanceM);
    if (t - lastStatsEmit > 0.5) {
        lastStatsEmit = t;
        emitStats();
    }
}

// ---- statistics ----

bool SceneStore::needsPostEffect() const {
    // Any one reason is enough. The "native" mode asks for the effect only where isOS27OrLater()
    // is false.
    const std::string mode = env.post.value_or("none");
    if (mode == "bloom") return true;
    if (mode == "native" && !scene::isOS27OrLater()) return true;
    if (dofLiveApplied) return true;
    if (hooks.fogApplied && hooks.fogApplied()) return true;
    return cameraPost->applied().has_value();
}

std::function<void(const render::PostProcessContext&)> SceneStore::postProcessHook(gpu::Device& device,
                                                                                   gpu::TextureRef target) {
    if (!needsPostEffect() || !target) return {};
    BloomPostEffect effect(post);
    // Preparation is repeated only when the device differs from the last one prepared.
    if (preparedDevice_ != device.registryId()) {
        preparedDevice_ = device.registryId();
        effect.prepare(device);
    }
    // The lens as the renderer reads it, copied here on the main thread.
    scene::PerspectiveCameraComponent lens;
    if (const auto* c = viewCamera->get<scene::PerspectiveCameraComponent>()) lens = *c;
    // Keeps the projection finite for odd lens values: a near of 0.05 with a far of 0.01 gives a
    // far of 0.1.
    const float fov = std::clamp(lens.fieldOfViewInDegrees, 1.0f, 179.0f);
    const float zNear = std::max(lens.near, 1e-4f);
    const float zFar = std::max(lens.far, zNear * 2);
    // The device is held by reference and must outlive the hook; the effect, target, lens values
    // and time are copies, so the hook never touches the store.
    return [effect, &device, target = std::move(target), fov, zNear, zFar,
            t = now()](const render::PostProcessContext& c) mutable {
        if (!c.color) return;
        const float aspect = static_cast<float>(c.color->width()) / static_cast<float>(c.color->height());
        // The depth buffer holds window depth (0 near, 1 far), so the terms are those of a 0…1 projection.
        const glm::mat4 projection = glm::perspectiveRH_ZO(glm::radians(fov), aspect, zNear, zFar);
        PostFrame frame{device, c.commandBuffer, c.color, c.depth, {}, target, t};
        // Flattens by columns: index 14 is column 3, row 2, the depth offset term.
        for (int i = 0; i < 16; ++i) frame.projection[static_cast<std::size_t>(i)] = projection[i / 4][i % 4];
        effect.postProcess(frame);
    };
}

int SceneStore::lightCount() const {
    int n = sunEntity ? 1 : 0;
    for (const auto& [id, node] : nodes)
        if (node->lightSource) ++n;
    return n;
}

int SceneStore::shadowedLightCount() const {
    int n = 0;
    if (sunEntity) {
        const auto* d = sunEntity->get<scene::DirectionalLightComponent>();
        if (d && d->shadow) ++n;
    }
    if (hooks.moonLight) {
        // The moon counts only while its entity is enabled; the sun is counted whenever it exists
        // and casts a shadow.
        if (scene::Entity* moon = hooks.moonLight(); moon && moon->isEnabled()) {
            const auto* d = moon->get<scene::DirectionalLightComponent>();
            if (d && d->shadow) ++n;
        }
    }
    for (const auto& [id, node] : nodes) {
        if (!node->lightSource) continue;
        const auto* s = node->lightSource->get<scene::SpotLightComponent>();
        if (s && s->shadow) ++n;
    }
    return n;
}

void SceneStore::emitStats() {
    const FrameStats::Summary summary = frameStats.summary(2.0);
    // Walking the whole tree is costly, so triangles are recounted only after a change marked them
    // dirty.
    if (trianglesDirty) {
        trianglesDirty = false;
        long count = 0;
        sceneRoot->visit([&count](scene::Entity& e) { AssetLibrary::countTriangles(e, count); });
        cachedTriangles = count;
    }
    NativeStats s;
    s.fps = summary.fps;
    s.low1 = summary.low1;
    s.frameMs = summary.frameMs;
    if (needsPostEffect()) s.gpuMs = post->meanGpuMs();
    s.triangles = cachedTriangles;
    s.entities = static_cast<std::int64_t>(nodes.size());
    s.lights = lightCount();
    s.shadowedLights = shadowedLightCount();
    s.post = env.post.value_or("none");
    s.renderScale = renderScale_;
    s.quality = env.quality.value_or("custom");
    stats_ = s;
    notify(Observed::stats);
    if (onStats) onStats(s);
    // Runs last, so the statistics just sent carry the scale the measured frames were drawn at.
    adaptStep(summary.frames, summary.fps);
}

void SceneStore::adaptStep(int frames, double fps) {
    // Twenty frames or fewer are too few to judge by, and the timers stay as they are.
    if (frames <= 20 || !env.adaptive.value_or(false)) return;
    const double t = now();
    const double target = clampedRenderScale(env.renderScale);
    if (fps < 45) {
        adaptiveGoodSince.reset();
        if (!adaptiveBadSince) adaptiveBadSince = t;
        // Slowness has to last over 2 s. From 0.6 the step would reach 0.45 and is held at 0.5,
        // where this test stops further steps.
        if (t - *adaptiveBadSince > 2.0 && renderScale_ > 0.55) {
            setRenderScale(std::max(renderScale_ - 0.15, 0.5));
            adaptiveBadSince.reset();
            // Old samples were drawn at the previous scale and would distort the next decision.
            frameStats.clear();
            if (onQuality) onQuality(renderScale_);
        }
    } else if (fps > 57 && target > renderScale_) {
        adaptiveBadSince.reset();
        if (!adaptiveGoodSince) adaptiveGoodSince = t;
        // Going up takes over 6 s of good frames against 2 s for going down, which keeps the scale
        // from swinging back and forth.
        if (t - *adaptiveGoodSince > 6.0) {
            // Steps of 0.1 reach the target up to rounding; land on it exactly
            // so that no step of 1e-16 follows.
            double next = std::min(renderScale_ + 0.1, target);
            if (target - next < 1e-9) next = target;
            setRenderScale(next);
            adaptiveGoodSince.reset();
            frameStats.clear();
            if (onQuality) onQuality(renderScale_);
        }
    } else {
        // A middling rate, or a fast one already at the target, breaks both streaks, so the good
        // or bad time has to be unbroken.
        adaptiveBadSince.reset();
        adaptiveGoodSince.reset();
    }
}

// ---- helpers ----

double SceneStore::random01() {
    // An injected source makes retry delays predictable; it is clamped because callers rely on the
    // 0 to 1 range.
    if (services_.random) return std::clamp(services_.random(), 0.0, 1.0);
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
}

// Reads the main queue's clock, so a virtual clock installed there also drives the statistics and
// adaptive timers.
double SceneStore::now() const { return mainQueue().now(); }

bool SceneStore::hiddenInView(const SceneNode& node) const {
    return hooks.isHiddenInView && hooks.isHiddenInView(node);
}

bool SceneStore::isLookedThrough(const std::string& id) const {
    // A capture's body matches in any view mode, while the camera id counts only in camera mode.
    return (viewMode_ == "camera" && cameraModeId == id) || captureBodyId == id;
}

} // namespace tarn::previs

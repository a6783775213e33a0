/*
 * Keeps the sky light, fog, lightning, precipitation and floor weather of one store in step with
 * its environment. The constructor installs lambdas in the store's frame hooks. applyOutdoor
 * follows a changed environment: it restarts the clock, settles the sky light, repaints floors,
 * sets the fog and ends in stepOutdoor, which derives flash, sky and particles from outdoorTime. A
 * capture pins that time through prepareOutdoorForCapture and must be closed with refreshOutdoor,
 * because steps without an eye are held back in between. Finished sky and room pictures come back
 * through sky.onEnvironment and room.onReady.
 */
#include "outdoor/scene_outdoor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assets/asset_library.h"
#include "assets/materials.h"
#include "core/scheduler.h"
#include "outdoor/fog_kernels.h"
#include "outdoor/translight.h"
#include "scene/components.h"
#include "store/scene_store.h"

namespace tarn::previs {

namespace {

bool outdoorAnimationOn(const NativeEnv& env) { return env.animate.value_or(false); }

// The 9e18 bound keeps the value inside what a 64-bit long long holds, since llround has no
// defined result beyond it.
std::string outdoorPercent(float v) {
    const double h = static_cast<double>(v) * 100.0;
    // The layer sends 0...1; anything unreadable counts as 0.
    if (!std::isfinite(h) || std::abs(h) > 9e18) return "0";
    return std::to_string(std::llround(h));
}

scene::ModelComponent* outdoorFloorModel(SceneNode& node, scene::EntityRef& floor) {
    if (!node.content) return nullptr;
    floor = node.content->findEntity("floor");
    return floor ? floor->get<scene::ModelComponent>() : nullptr;
}

} // namespace

namespace Outdoor {

// Whole percents make the key coarse on purpose of comparison: 0.349 and 0.351 both give 35, so
// applySurfaceToFloors leaves the floors alone between them.
std::string surfaceWeatherKey(const NativeSurface& s) {
    return outdoorPercent(s.wetness) + "|" + outdoorPercent(s.puddles) + "|" + outdoorPercent(s.snowCover);
}

float lightningFlashLevel(const std::vector<float>& starts, float flashMs, double t) {
    // The length in single precision, as the record holds it: a flash of 100 ms still counts at 0.1 s.
    const double d = std::max(flashMs / 1000.0f, 0.01f);
    double level = 0;
    // The starts need no order here, and overlapping flashes take the maximum instead of adding
    // up, so the level stays within 0...1. With starts 1.0 and 1.05, a length of 0.2 s and t =
    // 1.1, the ages give exp(-1.5) = 0.22 and exp(-0.75) = 0.47, and 0.47 is returned.
    for (float s : starts) {
        const double a = t - static_cast<double>(s);
        if (a >= 0 && a <= d) level = std::max(level, std::exp(-3.0 * a / d));
    }
    return static_cast<float>(level);
}

float precipitationShare(const std::string& viewMode, bool eyeInsideRoom) {
    if (viewMode == "top") return 0;
    // Over the orbit view the full count would bury the set; from inside a room it is seen as through a camera.
    if (viewMode == "orbit") return eyeInsideRoom ? 1.0f : 0.3f;
    return 1;
}

std::optional<FogSpec> fogSpecFor(const NativeEnv& env, float ambient) {
    std::optional<NativeHaze> haze;
    if (env.haze && FogMath::hazeUsable(*env.haze)) haze = env.haze;
    if (env.fog && env.fog->extinction > 0) {
        const auto& f = *env.fog;
        std::array<float, 3> rgb{};
        // A colour with fewer than three values is filled up with zeros, and extra values are
        // ignored.
        for (std::size_t i = 0; i < 3 && i < f.rgb.size(); ++i) rgb[i] = f.rgb[i];
        // Dividing by the luminance keeps the hue and lets the ambient level set the brightness:
        // grey 0.5 at ambient 2 becomes 0.5 / 0.5 * 2 = 2. The lower limit keeps black fog from
        // dividing by zero, so it stays black.
        const float l = std::max(0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2], 0.0001f);
        FogSpec spec;
        spec.extinction = f.extinction;
        spec.baseHeightM = f.baseHeightM;
        spec.heightFalloffM = f.heightFalloffM;
        for (int i = 0; i < 3; ++i) {
            const float c = rgb[i] / l * ambient;
            spec.linearColor[i] = c;
            const float x = std::max(c, 0.0f);
            // ACES filmic fit: the fog colour as the display shows it.
            spec.color[i] = std::min((2.51f * x + 0.03f) * x / ((2.43f * x + 0.59f) * x + 0.14f), 1.0f);
        }
        spec.interiorClip = f.interiorClip.value_or(std::vector<float>{});
        spec.haze = haze;
        return spec;
    }
    // Reached when there is no fog or its extinction is not above 0; a usable haze alone still
    // yields a spec, so the post chain gets a pass for it.
    if (haze) {
        FogSpec spec;
        spec.heightFalloffM = 200;
        spec.haze = haze;
        return spec;
    }
    return std::nullopt;
}

} // namespace Outdoor

// The lambdas below capture this, so the object has to stay at one address until the destructor
// clears them. picturesSeen_ starts at the current count, so backdrop pictures shown earlier do
// not cause a redraw.
SceneOutdoor::SceneOutdoor(SceneStore& store, Translights* translights, TaskQueue* worker)
    : sky(worker),
      room(store.roomLight, worker),
      store_(store),
      translights_(translights),
      picturesSeen_(Translights::picturesShown()) {
    store_.root->addChild(sky.root);
    sky.onEnvironment = [this](const SkyRig::Environment& e) { skyEnvironmentReady(e); };
    room.onReady = [this] { refreshRoomReflections(true); };
    FrameHooks& h = store_.hooks;
    h.skyEnvironment = [this] { return sky.environment(); };
    h.skyEnvironmentKey = [this] { return sky.environmentKey(); };
    h.moonLight = [this] { return sky.moonLight.get(); };
    h.refreshRoom = [this](bool force) { refreshRoomReflections(force); };
    h.isRoomAsset = [](const std::optional<std::string>& url) { return RoomReflections::isRoomAsset(url); };
    // The shared set is looked up at the call, not in the constructor, so a store that updates no
    // backdrop does not create it here.
    h.updateTranslight = [this](SceneNode& node) {
        (translights_ ? *translights_ : Translights::shared()).update(node.object.translight, node.content);
    };
    h.applyOutdoor = [this] { applyOutdoor(); };
    h.stepOutdoor = [this] { stepOutdoor(); };
    h.fogApplied = [this] { return appliedFog_.has_value(); };
    h.updateFogCamera = [this] {
        // glm matrices are indexed by column first, so the flat array is column-major and the
        // camera position lands in elements 12 to 14.
        const glm::mat4 m = store_.viewCamera->transformMatrix(nullptr);
        std::array<float, 16> a{};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) a[static_cast<std::size_t>(c) * 4 + static_cast<std::size_t>(r)] = m[c][r];
        store_.post->setFogCamera(a);
    };
    h.applySurfaceWeather = [this](SceneNode& node, bool force) { applySurfaceWeather(node, force); };
    h.prepareCapture = [this](glm::vec3 eye, std::optional<float> fovDeg, std::optional<double> timeSec) {
        prepareOutdoorForCapture(eye, fovDeg, timeSec);
    };
    h.endCapture = [this] { refreshOutdoor(); };
}

// The store outlives this object and its hooks would otherwise call into freed memory, so they are
// emptied before the members go. The fog pass and the particle root also hang on the store and are
// taken back.
SceneOutdoor::~SceneOutdoor() {
    FrameHooks& h = store_.hooks;
    h.applyOutdoor = nullptr;
    h.stepOutdoor = nullptr;
    h.fogApplied = nullptr;
    h.updateFogCamera = nullptr;
    h.applySurfaceWeather = nullptr;
    h.updateTranslight = nullptr;
    h.skyEnvironment = nullptr;
    h.skyEnvironmentKey = nullptr;
    h.moonLight = nullptr;
    h.refreshRoom = nullptr;
    h.isRoomAsset = nullptr;
    h.prepareCapture = nullptr;
    h.endCapture = nullptr;
    store_.post->setFog(nullptr);
    if (precip_) precip_->root->removeFromParent();
}

// A frozen capture time wins over the clock. While animating, the time is the environment's own
// plus the seconds since applyOutdoor: base 2 and 0.05 s later gives 2.05. With animation off it
// stands at the base.
double SceneOutdoor::outdoorTime() const {
    if (frozenTime) return *frozenTime;
    if (outdoorAnimationOn(store_.env)) return clockBase_ + (mainQueue().now() - clockAt_);
    return clockBase_;
}

// The sky's measured mean is preferred, but an environment with its own HDRI or without a sky key
// falls back to iblRadiance. With neither, 0 is returned, which makes the fog black.
float SceneOutdoor::outdoorAmbient() const {
    const auto& env = store_.env;
    if (sky.upperMean() > 0 && !env.hdriUrl && env.skyKey) return env.skyScale.value_or(1.0f) * sky.upperMean();
    if (env.iblRadiance) return *env.iblRadiance * 1.086f;
    return 0;
}

std::optional<FogSpec> SceneOutdoor::fogSpec() const { return Outdoor::fogSpecFor(store_.env, outdoorAmbient()); }

bool SceneOutdoor::outdoorIsAnimating() const {
    const auto& env = store_.env;
    if (!outdoorAnimationOn(env)) return false;
    return (env.precip && env.precip->count > 0) || env.lightning.has_value();
}

void SceneOutdoor::applyOutdoor() {
    const auto& env = store_.env;
    // Base and start are set together; changing one alone would make outdoorTime jump.
    clockBase_ = env.timeSec.value_or(0.0f);
    clockAt_ = mainQueue().now();
    lastAnimate_ = outdoorAnimationOn(env);
    // Forgetting the index lets the next storm aim its first flash even when it has the same index
    // as the last one aimed.
    if (!env.lightning) flashIndex_ = -1;
    if (!env.hdriUrl) {
        const auto& skyEnv = sky.environment();
        if (env.skyKey && skyEnv && sky.environmentKey()) {
            if (store_.environment != *skyEnv) {
                store_.environment = *skyEnv;
                store_.appliedIbl.reset();
                store_.applyIbl(*skyEnv);
            }
        } else if (store_.environment && skyEnv && *store_.environment == *skyEnv) {
            // The light is removed only while it is the sky's own; one that came from elsewhere is
            // left in place.
            store_.environment.reset();
            store_.appliedIbl.reset();
            store_.iblEntity->remove<scene::ImageBasedLightComponent>();
        }
    }
    applySurfaceToFloors();
    applyFog();
    stepOutdoor();
}

// The old root leaves the scene before its layer is destroyed. Nothing is stepped here, so the new
// layer gets its particles at the next stepOutdoor.
void SceneOutdoor::setDevice(gpu::Device* device) {
    if (precip_) precip_->root->removeFromParent();
    precip_ = std::make_unique<PrecipitationLayer>(device);
    store_.root->addChild(precip_->root);
}

void SceneOutdoor::stepOutdoor(std::optional<glm::vec3> eye, std::optional<std::string> viewMode,
                               std::optional<float> fovDeg) {
    // A backdrop's picture has come: the view draws it without waiting for a change of its own.
    if (const std::uint64_t shown = Translights::picturesShown(); shown != picturesSeen_) {
        picturesSeen_ = shown;
        ++store_.renderRevision;
    }
    // An explicit eye passes this guard, which is how prepareOutdoorForCapture can step the state
    // although it has already set capturing_.
    if (!eye && capturing_) {
        // Held still for a capture, but a sky picture that arrives meanwhile
        // is installed: an export frame waiting for it must get its light too.
        sky.installSky(store_.env);
        return;
    }
    const glm::vec3 at = eye ? *eye : store_.viewCamera->position(nullptr);
    const auto& env = store_.env;
    const double t = outdoorTime();
    flash_ = 0;
    if (env.lightning && outdoorAnimationOn(env)) {
        const auto& l = *env.lightning;
        flash_ = Outdoor::lightningFlashLevel(l.flashesSec, l.flashMs, t);
        if (flash_ > 0) {
            // The search runs backwards to the latest flash that has begun, which relies on
            // ascending start times. With starts 2.0 and 2.02 at t = 2.05 it stops at index 1. The
            // sky is aimed once per flash, when the index changes, and a flash without an azimuth
            // leaves the previous aim.
            for (std::size_t k = l.flashesSec.size(); k-- > 0;) {
                if (static_cast<double>(l.flashesSec[k]) > t) continue;
                const int i = static_cast<int>(k);
                if (i != flashIndex_ && k < l.azimuthsDeg.size()) {
                    flashIndex_ = i;
                    sky.aimLightning(l.azimuthsDeg[k], l.northDeg);
                }
                break;
            }
        }
    }
    // The sky is updated before the precipitation checks, so it also follows the environment when
    // no device was set or nothing falls.
    sky.update(env, env.skyScale.value_or(1.0f), flash_, at);
    if (!precip_) return;
    if (!env.precip || env.precip->count <= 0) {
        precip_->root->setEnabled(false);
        precip_->liveCount = 0;
        return;
    }
    float fov = store_.fovDeg;
    // The caller's field of view comes first, then the view camera's lens, then the store's value
    // when the camera has no perspective component.
    if (fovDeg) {
        fov = *fovDeg;
    } else if (const auto* lens = store_.viewCamera->get<scene::PerspectiveCameraComponent>()) {
        fov = lens->fieldOfViewInDegrees;
    }
    const std::string mode = viewMode.value_or(store_.viewMode());
    // The rooms belong to the cut-away, which the people layer keeps.
    const bool inside = mode == "orbit" && store_.hooks.insideRoom && store_.hooks.insideRoom(at);
    precip_->update(*env.precip, t, at, Outdoor::precipitationShare(mode, inside), outdoorAmbient(),
                    env.skyScale.value_or(1.0f), fov);
}

void SceneOutdoor::applyFog() {
    auto next = fogSpec();
    if (next == appliedFog_) return;
    // Has to be worked out before appliedFog_ is overwritten. Fog appearing or vanishing bumps the
    // revision; a new colour or density just replaces the pass.
    const bool presenceChanged = next.has_value() != appliedFog_.has_value();
    appliedFog_ = next;
    store_.post->setFog(next ? std::make_shared<FogPass>(*next) : nullptr);
    if (presenceChanged) store_.setEnvRevision(store_.envRevision() + 1);
}

void SceneOutdoor::applySurfaceToFloors() {
    // No surface gives an empty key, which differs from "0|0|0", so dropping the surface still
    // runs the pass that puts the dry material back.
    const std::string key = store_.env.surface ? Outdoor::surfaceWeatherKey(*store_.env.surface) : std::string();
    if (key == surfaceKey_) return;
    surfaceKey_ = key;
    for (auto& [id, node] : store_.nodes)
        if (node->object.kind == "floor") applySurfaceWeather(*node, false);
}

// Weather is computed from the kept dry material, so repeated changes do not pile up. force drops
// that copy and takes the floor's current material as the new dry base, so it belongs after the
// floor got a fresh material; on a weathered floor it would keep the wet look as dry.
void SceneOutdoor::applySurfaceWeather(SceneNode& node, bool force) {
    if (node.object.kind != "floor") return;
    scene::EntityRef floor;
    auto* model = outdoorFloorModel(node, floor);
    if (!model) return;
    if (force) floor->remove<DryMaterialComponent>();
    scene::PhysicallyBasedMaterial dry;
    if (const auto* kept = floor->get<DryMaterialComponent>()) {
        dry = kept->material;
    } else {
        if (model->materials.empty()) return;
        const auto* first = std::get_if<scene::PhysicallyBasedMaterial>(&model->materials.front());
        if (!first) return;
        dry = *first;
        floor->set(DryMaterialComponent{dry});
    }
    const auto& s = store_.env.surface;
    const scene::Material weathered = s ? Materials::weathered(dry, s->wetness, s->puddles, s->snowCover) : dry;
    // A copy of the whole component is changed and set back, so everything but the materials
    // carries over.
    scene::ModelComponent updated = *model;
    for (auto& slot : updated.materials) slot = weathered;
    floor->set(std::move(updated));
}

std::optional<FogSpec> SceneOutdoor::prepareOutdoorForCapture(glm::vec3 eye, std::optional<float> fovDeg,
                                                              std::optional<double> timeSec) {
    // Time and flag are set before the step, which reads both. Clearing drawnKey makes the
    // particles be dispatched again for this eye, and the "camera" mode draws the full count
    // whatever mode the view is in.
    frozenTime = timeSec ? *timeSec : double(store_.env.timeSec.value_or(0.0f));
    capturing_ = true;
    if (precip_) precip_->drawnKey.clear();
    // The particles' dispatch is committed now, before the capture's render:
    // the device runs command buffers in commit order, so the render sees
    // them without the main thread waiting for the GPU.
    stepOutdoor(eye, std::string("camera"), fovDeg);
    return fogSpec();
}

void SceneOutdoor::skyEnvironmentReady(const SkyRig::Environment& resource) {
    const auto& env = store_.env;
    // The picture was prepared asynchronously, so the environment may by now have an HDRI or no
    // sky key; the late result is then not installed.
    if (env.hdriUrl || !env.skyKey) return;
    store_.environment = resource;
    store_.appliedIbl.reset();
    store_.applyIbl(resource);
    store_.setEnvRevision(store_.envRevision() + 1);
    ++store_.renderRevision;
}

void SceneOutdoor::refreshRoomReflections(bool force) {
    // apply comes before the early return because it also updates the light entity, for example
    // when just the exponent changed. A new picture arrives with force, as the room can be active
    // before and after it.
    const bool active = room.apply(store_.env);
    if (!force && active == store_.roomActive) return;
    store_.roomActive = active;
    for (auto& [id, node] : store_.nodes) {
        if (!node->content || !RoomReflections::isRoomAsset(node->object.assetUrl)) continue;
        AssetLibrary::forEachModel(*node->content, [this](scene::Entity& e) { store_.attachIblReceiver(e, true); });
    }
    ++store_.renderRevision;
}

void SceneOutdoor::refreshOutdoor() {
    // Both must be cleared before stepOutdoor, which would otherwise stop at the capture guard.
    // The clock base was not touched, so time continues as if it had run on through the capture.
    frozenTime.reset();
    capturing_ = false;
    if (precip_) precip_->drawnKey.clear();
    stepOutdoor();
}

} // namespace tarn::previs

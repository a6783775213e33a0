#pragma once
// The outdoor state of one scene store: the outdoor clock, lightning flashes,
// the fog the post chain draws (derived from the environment and handed to
// the post effect resources), and the wet or snowy look of floors restored
// exactly from their dry material. Installs itself in the store's frame
// hooks and removes itself again; outlives no store. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "outdoor/fog.h"
#include "outdoor/precipitation.h"
#include "outdoor/room_reflections.h"
#include "outdoor/sky_rig.h"
#include "scene/material.h"
#include "wire/environment.h"

namespace tarn::previs {

class SceneStore;
class SceneNode;
class Translights;

// The material a floor had before any weather, kept on its model entity so
// weather is always applied to the same base.
struct DryMaterialComponent {
    scene::PhysicallyBasedMaterial material;
};

namespace Outdoor {

// wetness|puddles|snowCover, each a hundredfold rounded half away from zero.
std::string surfaceWeatherKey(const NativeSurface& surface);
// The brightest flash under way at t: exp(-3 a / D) for a flash of age a in 0...D.
float lightningFlashLevel(const std::vector<float>& startsSec, float flashMs, double t);
// The fog of an environment at the given ambient level; none without fog or a usable haze.
std::optional<FogSpec> fogSpecFor(const NativeEnv& env, float ambient);
// The share of the particles drawn in a view mode: none from the top, a
// third of them over the orbit view (all of them with the eye inside a room),
// all of them through a camera.
float precipitationShare(const std::string& viewMode, bool eyeInsideRoom = false);

} // namespace Outdoor

class SceneOutdoor {
public:
    // translights: none, the process-wide set (made on first use); worker:
    // where sky and room images are prepared, none for shared pools.
    explicit SceneOutdoor(SceneStore& store, Translights* translights = nullptr, TaskQueue* worker = nullptr);
    ~SceneOutdoor();
    SceneOutdoor(const SceneOutdoor&) = delete;
    SceneOutdoor& operator=(const SceneOutdoor&) = delete;

    // The GPU device the view draws with: the precipitation layer needs it
    // for its kernel and vertex buffer. Without one the scene has no precipitation.
    void setDevice(gpu::Device* device);
    PrecipitationLayer* precipitation() { return precip_.get(); }

    double outdoorTime() const;
    float outdoorAmbient() const;
    std::optional<FogSpec> fogSpec() const;
    bool outdoorIsAnimating() const;

    // After the store's environment was replaced.
    void applyOutdoor();
    // None given: the view camera's position; skipped while a capture holds the state.
    void stepOutdoor(std::optional<glm::vec3> eye = std::nullopt, std::optional<std::string> viewMode = std::nullopt,
                     std::optional<float> fovDeg = std::nullopt);
    void applyFog();
    void applySurfaceToFloors();
    void applySurfaceWeather(SceneNode& node, bool force);
    // Stops the outdoor clock (at timeSec when given, else at the environment's
    // time) and steps the state for a camera at `eye`; refreshOutdoor lets it run.
    std::optional<FogSpec> prepareOutdoorForCapture(glm::vec3 eye, std::optional<float> fovDeg,
                                                    std::optional<double> timeSec = std::nullopt);
    void refreshOutdoor();
    // The sky rig's image-based light is ready.
    void skyEnvironmentReady(const SkyRig::Environment& resource);
    // Re-decides the room light; force re-points the room assets' receivers even when it did not change.
    void refreshRoomReflections(bool force);

    const std::optional<FogSpec>& appliedFog() const { return appliedFog_; }
    const std::string& surfaceKey() const { return surfaceKey_; }
    int flashIndex() const { return flashIndex_; }
    float flash() const { return flash_; } // the lightning level of the last step
    bool capturing() const { return capturing_; }
    std::optional<double> frozenTime;
    SkyRig sky;
    RoomReflections room; // lights through the store's room light entity

private:
    SceneStore& store_;
    Translights* translights_;
    std::uint64_t picturesSeen_ = 0; // backdrop pictures the view has drawn
    double clockBase_ = 0;
    double clockAt_ = 0;
    bool lastAnimate_ = false;
    bool capturing_ = false;
    std::string surfaceKey_;
    std::optional<FogSpec> appliedFog_;
    int flashIndex_ = -1;
    float flash_ = 0;
    std::unique_ptr<PrecipitationLayer> precip_;
};

} // namespace tarn::previs

#pragma once
// The outdoor sky around the viewer: an HDR dome from the sky pictures the
// script layer sends by key, sun and moon disks, the moon and lightning
// lights, and the image-based light made from a reduced copy of the sky
// (one generation running, the latest request waiting). Main thread only;
// the reduction runs on a worker queue and comes back to the main queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/logger.h"
#include "core/task_queue.h"
#include "core/weak_ptr.h"
#include "scene/entity.h"
#include "scene/texture_resource.h"
#include "wire/environment.h"

namespace tarn::previs {

// An equirectangular image: rows from the zenith down, three linear values a pixel.
struct SkyTextureData {
    int w = 0;
    int h = 0;
    std::vector<float> rgb;
};

class SkyRig {
public:
    using Environment = scene::TextureResourceRef;
    static constexpr int kIblColumns = 256;
    static constexpr std::size_t kMaxSkyImages = 2;
    static constexpr std::size_t kMaxMoonTextures = 5;
    // Sides past this are refused before anything is read: the renderer could not hold them.
    static constexpr int kMaxSide = scene::maxTextureSide;

    // worker: where the reduction for the image-based light runs; none: imageWorker().
    explicit SkyRig(TaskQueue* worker = nullptr);
    // The one-thread pool that prepares sky and room images.
    static TaskQueue& imageWorker();
    ~SkyRig();
    SkyRig(const SkyRig&) = delete;
    SkyRig& operator=(const SkyRig&) = delete;

    // data: IEEE binary16 bit patterns, three a pixel.
    void setSkyTexture(const std::string& key, int w, int h, const std::vector<std::uint16_t>& data);
    // data: RGBA bytes, straight alpha.
    void setMoonDisk(const std::string& key, int size, const std::vector<std::uint8_t>& data);
    void update(const NativeEnv& env, float skyScale, float flash, glm::vec3 eye);
    // Installs the picture of the environment's sky key once it has arrived
    // (the first step of update): its image-based light starts to be made.
    void installSky(const NativeEnv& env);
    void aimLightning(float azimuthDeg, float northDeg);

    // ---- the image maths, shared with the room reflections ----
    // binary16 → float: NaN, infinities and negatives 0, the rest capped at `cap`.
    static std::vector<float> decodeHalves(const std::vector<std::uint16_t>& data, std::size_t count, float cap);
    // True when w·h·perPixel values fit in `have` and both sides are within bounds (64-bit arithmetic).
    static bool sizeFits(std::int64_t w, std::int64_t h, std::int64_t perPixel, std::size_t have);
    // RGBA floats, alpha 1, colours capped at 65000; none for a bad size.
    static std::optional<scene::TextureResourceRef> hdrImage(const std::vector<float>& rgb, int w, int h);
    // Block means down to about `limit` columns; rows past the image are not read.
    static SkyTextureData downsample(const SkyTextureData& image, int limit);
    // Each row turned by half its width: the dome's −z column lands where the renderer looks for −z.
    static void halfTurn(SkyTextureData& image);
    struct Means {
        float upper = 0;
        float sphere = 1;
    };
    static Means skyMeans(const SkyTextureData& image);
    // What the image-based light is made of: reduced, turned, as RGBA floats.
    static std::optional<Environment> makeEnvironment(const SkyTextureData& image);

    const scene::EntityRef root;
    const scene::EntityRef dome;
    const scene::EntityRef sunDisk;
    const scene::EntityRef moonDisk;
    const scene::EntityRef moonLight;
    const scene::EntityRef lightningLight;

    std::function<void(const Environment&)> onEnvironment;

    const std::vector<std::string>& textureOrder() const { return textureOrder_; }
    bool hasTexture(const std::string& key) const { return textures_.count(key) != 0; }
    const std::optional<std::string>& installedKey() const { return installedKey_; }
    const scene::TextureResourceRef& domeTexture() const { return domeTexture_; }
    float upperMean() const { return upperMean_; }
    float sphereMean() const { return sphereMean_; }
    const std::optional<Environment>& environment() const { return environment_; }
    const std::optional<std::string>& environmentKey() const { return environmentKey_; }
    const std::optional<std::string>& generating() const { return generating_; }
    const std::optional<std::string>& queuedIbl() const { return queuedIbl_; }
    std::size_t moonTextureCount() const { return moonTextures_.size(); }
    const std::optional<std::string>& moonKey() const { return moonKey_; }
    float domeGain() const { return domeGain_; }
    const std::string& sunKey() const { return sunKey_; }

    // Dome gain changes within 0.1 % keep the material.
    void setDomeGain(float g);

private:
    using SharedImage = std::shared_ptr<const SkyTextureData>;
    void installTexture(const std::string& key, const SharedImage& image);
    void generateEnvironment(const std::string& key, const SharedImage& image);
    void environmentMade(const std::string& key, const SharedImage& image, std::optional<Environment> made);
    void updateSunDisk(const NativeEnv& env);
    void updateMoon(const NativeEnv& env);
    void updateLightning(const NativeEnv& env, float flash);

    Logger log_{"cz.tarn.scene3d", "sky"};
    TaskQueue* worker_;
    std::map<std::string, SharedImage> textures_;
    std::vector<std::string> textureOrder_;
    std::optional<std::string> installedKey_;
    scene::TextureResourceRef domeTexture_;
    float upperMean_ = 0;
    float sphereMean_ = 1;
    std::optional<Environment> environment_;
    std::optional<std::string> environmentKey_;
    std::optional<std::string> generating_;
    std::optional<std::string> queuedIbl_;
    std::map<std::string, scene::TextureResourceRef> moonTextures_;
    std::optional<std::string> moonKey_;
    float domeGain_ = -1;
    std::string sunKey_;
    std::vector<float> moonLightKey_;
    WeakPtrFactory<SkyRig> weakFactory_{this};
};

} // namespace tarn::previs

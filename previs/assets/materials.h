#pragma once
// Surface materials of the previs scene: textured sets (colour, normal,
// roughness images) loaded in the background with retries and back-off,
// and the small shared materials (display colours, unlit emitters, fabrics,
// the selection highlight, wet and snowy floors). Main queue only.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "assets/asset_downloader.h"
#include "assets/asset_retry_hub.h"
#include "assets/queue_guard.h"
#include "core/logger.h"
#include "core/task_handle.h"
#include "core/thread_pool.h"
#include "core/weak_ptr.h"
#include "scene/material.h"
#include "wire/geometry.h"

namespace tarn::previs {

class Materials {
public:
    using OnLoaded = std::function<void(const scene::PhysicallyBasedMaterial&)>;
    // Colour, normal and roughness image URLs.
    struct Urls {
        std::string color;
        std::optional<std::string> normal;
        std::optional<std::string> roughness;
    };
    struct Pending {
        Urls urls;
        float tiling = 1;
        std::optional<float> roughness;
        bool failed = false;
    };
    struct Preset {
        const char* name;
        const char* color;
        const char* normal;
        const char* roughness;
    };
    static const std::array<Preset, 3> kPresets;
    static constexpr int kMaxAttempts = 8;

    static Materials& shared();
    explicit Materials(AssetDownloader& downloader = AssetDownloader::shared(),
                       AssetRetryHub& hub = AssetRetryHub::shared());
    ~Materials();
    Materials(const Materials&) = delete;
    Materials& operator=(const Materials&) = delete;

    // The material to show now; a textured one later through onLoaded.
    scene::PhysicallyBasedMaterial material(const std::optional<NativeMaterial>& m,
                                            const std::optional<std::string>& textureBase, float tiling,
                                            OnLoaded onLoaded);
    void registerTextureURLs(const std::optional<NativeMaterial>& m);
    void retryPending(bool includeFailed);

    static std::string textureSetKey(const std::string& colorURL, float tiling, std::optional<float> roughness);
    static scene::PhysicallyBasedMaterial baseMaterial(const std::optional<NativeMaterial>& m);
    // sRGB-encoded RGBA for display; `fallback` when fewer than three values.
    static glm::vec4 uiColor(const std::optional<std::vector<float>>& linear, glm::vec4 fallback);
    static scene::UnlitMaterial unlit(const std::optional<std::vector<float>>& linear, float brightness);
    static scene::PhysicallyBasedMaterial fabric(const std::string& kind);
    static scene::PhysicallyBasedMaterial highlightMaterial();
    static scene::PhysicallyBasedMaterial weathered(scene::PhysicallyBasedMaterial m, float wetness, float puddles,
                                                    float snow);
    // The roughness map of puddled floors, cached by amount and roughness (at most 9).
    static scene::TextureResourceRef puddleTexture(float puddles, float roughness);

    // Tests: the back-off factor (0.8…1.2 at random otherwise).
    void setJitter(std::function<double()> jitter) { jitter_ = std::move(jitter); }
    bool isLoaded(const std::string& key) const { return loaded_.count(key) != 0; }
    const std::map<std::string, Pending>& pending() const { return pending_; }

private:
    struct Run;
    void runLoad(const Urls& urls, float tiling, std::optional<float> roughness, const std::string& key);
    void attempt(const std::shared_ptr<Run>& run);
    void loadNext(const std::shared_ptr<Run>& run, std::size_t index);
    void failed(const std::shared_ptr<Run>& run, const AssetError& error);
    void finish(const std::shared_ptr<Run>& run, int outcome);
    void registerURL(const std::string& url);
    std::string resolvedURL(const std::string& url) const;

    AssetDownloader& downloader_;
    AssetRetryHub& hub_;
    Logger log_{"cz.tarn.scene3d", "materials"};
    std::map<std::string, std::string> textureURLs_;
    std::map<std::string, scene::PhysicallyBasedMaterial> loaded_;
    std::map<std::string, std::vector<OnLoaded>> inflight_;
    std::map<std::string, Pending> pending_;
    std::map<std::string, TaskHandle> waits_;
    std::mt19937 random_{std::random_device{}()};
    std::function<double()> jitter_;
    ThreadPool decoders_{"previs-textures", 2};
    QueueGuard decodersGuard_{decoders_};
    WeakPtrFactory<Materials> weakFactory_{this};
};

} // namespace tarn::previs

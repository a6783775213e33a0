#pragma once
// What the scene store uses of its neighbours, each behind a narrow
// interface: the entity factory and light rig, the model template library,
// the download cache, the retry hub and the material table. The real ones
// wrap the shared instances; tests hand in doubles.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_downloader.h"
#include "assets/asset_library.h"
#include "core/task_queue.h"
#include "scene/bounding_box.h"
#include "scene/entity.h"
#include "scene/material.h"
#include "wire/environment.h"
#include "wire/scene_object.h"

namespace tarn::previs {

class AssetRetryHub;
class Materials;

// The entity factory and the light rig as the store calls them.
class SceneEntityKit {
public:
    using MaterialReady = std::function<void(const scene::PhysicallyBasedMaterial&)>;
    virtual ~SceneEntityKit() = default;

    // Changes whenever the object's look must be rebuilt.
    virtual std::string visualKey(const NativeObject& object, bool hasLoadedModel) = 0;
    // A new entity "content" for the object's kind.
    virtual scene::EntityRef makeContent(const NativeObject& object, const NativeEnv& env, MaterialReady ready) = 0;
    virtual scene::EntityRef makeSelectionRing(float radius) = 0;
    virtual void attachLightModifier(const NativeObject& object, scene::Entity& content) = 0;
    virtual void attachLight(const NativeObject& object, scene::Entity& content) = 0;
    virtual void replaceMaterials(scene::Entity& model, const scene::PhysicallyBasedMaterial& material) = 0;
    // Gives the content its single picking box, carrying the pick id.
    virtual void addPickBox(scene::Entity& content, const std::string& pickId, const scene::BoundingBox& bounds) = 0;
    // Marks the entity as standing for the object `id` (picking reads it).
    virtual void setPickId(scene::Entity& entity, const std::string& id) = 0;
    // The object id setPickId left on the entity; none without one.
    virtual std::optional<std::string> pickId(const scene::Entity& /*entity*/) const { return std::nullopt; }
    virtual void applyPose(const NativeSkeleton& skeleton, scene::Entity& content) = 0;

    virtual void applyLight(const NativeLight& light, scene::Entity& entity, bool castsShadow, float scale) = 0;
    virtual void aimSun(scene::Entity& sun, const NativeSun& spec, float yawOffsetDeg) = 0;
    virtual scene::EntityRef makeSun(const NativeSun& spec, float yawOffsetDeg, float scale) = 0;
    virtual scene::EntityRef makeLightSource(const NativeLight& light, float scale) = 0;
    virtual void applyAim(const NativeLight& light, scene::Entity& entity) = 0;
    virtual void updateLightFaces(const NativeLight& light, scene::Entity& content, float emitterArea) = 0;
    // Nothing happens when the light is already in that state.
    virtual void setShadow(bool on, const NativeLight& light, scene::Entity& entity) = 0;
    // Answers whether a linear tone mapping was set.
    virtual bool applyToneMapping(scene::Entity& camera, bool linear) = 0;
};

// The model template library.
class ModelSource {
public:
    virtual ~ModelSource() = default;
    virtual scene::EntityRef cachedInstance(const std::string& url, const std::vector<std::string>& fixups,
                                            const void* owner) = 0;
    // `done` runs later on the main queue.
    virtual void load(const std::string& url, const std::vector<std::string>& fixups, const void* owner,
                      LoadCallback done) = 0;
    virtual void removeOwner(const void* owner) = 0;
    virtual void scheduleSweep() = 0;
};

// The download cache, for the HDRI.
class FileSource {
public:
    virtual ~FileSource() = default;
    // `done` runs later on the main queue.
    virtual void fetch(const std::string& url, FetchCallback done) = 0;
};

class LibraryModelSource final : public ModelSource {
public:
    explicit LibraryModelSource(AssetLibrary& library = AssetLibrary::shared()) : library_(library) {}
    scene::EntityRef cachedInstance(const std::string& url, const std::vector<std::string>& fixups,
                                    const void* owner) override {
        return library_.cachedInstance(url, fixups, owner);
    }
    void load(const std::string& url, const std::vector<std::string>& fixups, const void* owner,
              LoadCallback done) override {
        library_.load(url, fixups, owner, std::move(done));
    }
    void removeOwner(const void* owner) override { library_.removeOwner(owner); }
    void scheduleSweep() override { library_.scheduleSweep(); }

private:
    AssetLibrary& library_;
};

// Hands the downloader's answer, which may come on a download thread, to the main queue.
class DownloaderFileSource final : public FileSource {
public:
    explicit DownloaderFileSource(AssetDownloader& downloader = AssetDownloader::shared()) : downloader_(downloader) {}
    void fetch(const std::string& url, FetchCallback done) override;

private:
    AssetDownloader& downloader_;
};

struct StoreServices;
// The shared library, downloader, retry hub and material table, and the entity factory.
StoreServices defaultStoreServices();

struct StoreServices {
    SceneEntityKit* kit = nullptr;
    ModelSource* models = nullptr;
    FileSource* files = nullptr;
    AssetRetryHub* hub = nullptr;     // none: the store takes part in no retry
    Materials* materials = nullptr;   // none: texture URLs are not recorded
    TaskQueue* decodeQueue = nullptr; // none: HDRI decoding runs on a shared pool
    // Uniform in [0, 1]; the system random source when empty.
    std::function<double()> random;
};

} // namespace tarn::previs

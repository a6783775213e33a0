#pragma once
// Downloaded models read once into templates; every user gets a clone.
// Templates nobody lists any more go at a sweep 20 s after the last request
// for one. Everything here runs on the main queue, except the reading of a
// model file, which runs on the library's own readers. Closing the library
// (the program quitting) cancels the reads it started, so it never waits
// for one to finish.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assets/asset_downloader.h"
#include "assets/asset_error.h"
#include "assets/queue_guard.h"
#include "core/logger.h"
#include "core/task_handle.h"
#include "core/thread_pool.h"
#include "core/weak_ptr.h"
#include "scene/entity.h"

namespace tarn::previs {

using LoadResult = Expected<scene::EntityRef, AssetError>;
using LoadCallback = std::function<void(LoadResult)>;

class AssetLibrary {
public:
    static constexpr double kSweepDelay = 20.0;
    static constexpr const char* kEmissiveAsBase = "emissiveAsBase";

    static AssetLibrary& shared();

    explicit AssetLibrary(AssetDownloader& downloader = AssetDownloader::shared());
    ~AssetLibrary();
    AssetLibrary(const AssetLibrary&) = delete;
    AssetLibrary& operator=(const AssetLibrary&) = delete;

    static std::string assetKey(std::string_view url);
    // The asset key, "|", and the fix-ups sorted and joined with ",".
    static std::string templateKey(std::string_view url, std::vector<std::string> fixups);

    // A clone of a loaded template (recording the owner's use), else null.
    scene::EntityRef cachedInstance(const std::string& url, const std::vector<std::string>& fixups, const void* owner);
    // Records the owner's use first; `done` runs on the main queue with a
    // clone of the template, or the error every waiter for the key gets.
    void load(const std::string& url, const std::vector<std::string>& fixups, const void* owner, LoadCallback done);
    // The owner lets go of every template it asked for (then schedule a sweep).
    void removeOwner(const void* owner);
    // Replaces a pending sweep by one 20 s from now.
    void scheduleSweep();

    // A new "asset" entity holding the model; with a height, the model is
    // scaled to it, centred over the origin in x and z and set on y = 0.
    static scene::EntityRef wrapModel(const scene::EntityRef& model, std::optional<float> height);
    // Pre-order over the entity and its descendants (disabled ones too) that have a model.
    static void forEachModel(scene::Entity& entity, const std::function<void(scene::Entity&)>& fn);
    static void countTriangles(const scene::Entity& entity, long& count);
    // Colour authored in the emissive channel shown as lit base colour.
    static void applyEmissiveAsBase(scene::Entity& entity);

    bool hasTemplate(const std::string& key) const { return templates_.count(key) != 0; }
    std::size_t templateCount() const { return templates_.size(); }

private:
    void sweep();
    void finish(const std::string& key, LoadResult result);
    bool anyOwnerWants(const std::string& key) const;

    AssetDownloader& downloader_;
    Logger log_{"cz.tarn.scene3d", "assets"};
    std::map<std::string, scene::EntityRef> templates_;
    std::map<std::string, std::vector<LoadCallback>> inflight_;
    std::unordered_map<const void*, std::set<std::string>> users_;
    TaskHandle sweep_;
    // Set when the library closes: reads still queued or running end at once.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    ThreadPool readers_{"previs-models", 2};
    QueueGuard readersGuard_{readers_};
    WeakPtrFactory<AssetLibrary> weakFactory_{this};
};

} // namespace tarn::previs

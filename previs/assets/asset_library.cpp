/*
 * Takes a model from its URL to the clones handed out: load joins or starts a fetch, a reader
 * thread parses the file, and finish stores the template and answers the waiters. Templates,
 * waiting callbacks and owners' uses are all filed under the text templateKey builds. A recorded
 * use is what keeps a template, since finish checks for one before storing and sweep before
 * dropping. Removing an owner therefore frees no template until the next sweep.
 */
#include "assets/asset_library.h"

#include <algorithm>
#include <chrono>

#include "assets/asset_key.h"
#include "assets/model_reader.h"
#include "core/scheduler.h"
#include "scene/components.h"
#include "scene/visual_bounds.h"

namespace tarn::previs {

using scene::Entity;
using scene::EntityRef;

AssetLibrary& AssetLibrary::shared() {
    static AssetLibrary library;
    return library;
}

AssetLibrary::AssetLibrary(AssetDownloader& downloader) : downloader_(downloader) {}

AssetLibrary::~AssetLibrary() {
    // The flag goes up first, so that reads queued or under way can stop early instead of running
    // their full length while the pool shuts down.
    closing_->store(true);
    readersGuard_.close();
    readers_.shutdown();
}

std::string AssetLibrary::assetKey(std::string_view url) { return previs::assetKey(url); }

std::string AssetLibrary::templateKey(std::string_view url, std::vector<std::string> fixups) {
    // Sorting a private copy makes {"b", "a"} and {"a", "b"} the same key, so the order a caller
    // lists its fix-ups in never causes a second read.
    std::sort(fixups.begin(), fixups.end());
    std::string key = assetKey(url) + "|";
    for (std::size_t i = 0; i < fixups.size(); ++i) {
        if (i) key += ",";
        key += fixups[i];
    }
    return key;
}

EntityRef AssetLibrary::cachedInstance(const std::string& url, const std::vector<std::string>& fixups,
                                       const void* owner) {
    const std::string key = templateKey(url, fixups);
    auto it = templates_.find(key);
    if (it == templates_.end()) return nullptr;
    // Only a hit records the use; after a miss the owner is recorded once it calls load.
    users_[owner].insert(key);
    return it->second->clone(true);
}

void AssetLibrary::load(const std::string& url, const std::vector<std::string>& fixups, const void* owner,
                        LoadCallback done) {
    const std::string key = templateKey(url, fixups);
    // Recorded before the result is known, because finish keeps the template only if some owner
    // still lists the key.
    users_[owner].insert(key);
    if (auto it = templates_.find(key); it != templates_.end()) {
        // With a template at hand the callback runs before load returns, so callers must be ready
        // for that.
        done(it->second->clone(true));
        return;
    }
    // A load already under way for this key takes the callback along. URLs that differ only in
    // their signature meet here, and the first one's URL is the one fetched.
    if (auto it = inflight_.find(key); it != inflight_.end()) {
        it->second.push_back(std::move(done));
        return;
    }
    inflight_[key].push_back(std::move(done));

    const bool emissiveAsBase = std::find(fixups.begin(), fixups.end(), kEmissiveAsBase) != fixups.end();
    // Taken before the fetch, so the logged time covers download, queueing and reading together.
    const auto started = std::chrono::steady_clock::now();
    auto weak = weakFactory_.getWeakPtr();
    // Results may come from a reader thread, so the weak pointer is looked at only after the hop
    // to the main queue. If the library is gone by then, the result is dropped and no callback
    // runs.
    auto deliver = [weak, key](LoadResult r) {
        onMain([weak, key, r = std::move(r)]() mutable {
            if (auto* lib = weak.get()) lib->finish(key, std::move(r));
        });
    };
    // Locals stand in for the members so that the [=] closures below capture no `this`, which may
    // be gone when they run. The downloader is still reached by plain pointer and has to outlive
    // the reads.
    AssetDownloader* downloader = &downloader_;
    auto readers = readersGuard_.poster();
    std::shared_ptr<const std::atomic<bool>> closing = closing_;
    downloader_.fetch(url, [=](FetchResult fetched) {
        if (!fetched) {
            deliver(unexpected(std::move(fetched).error()));
            return;
        }
        readers([=, fetched = std::move(*fetched)] {
            // Nobody waits for a read the closing library cancelled, and its file is as good as before.
            if (closing->load()) return;
            // A local file is read through its descriptor's /proc name: the URL names the format.
            auto model = readModelFile(fetched.file, urlPathExtension(url), closing.get());
            // Asked again after the read, because an error caused by cancelling must not be taken
            // for a damaged file and get it discarded.
            if (closing->load()) return;
            if (!model) {
                // A file that arrived whole would only download the same bytes again: it stays.
                if (!modelFileLooksWhole(fetched.file)) downloader->discardCachedFile(url);
                deliver(unexpected(AssetError::unreadable(fetched.fromCache, model.error())));
                return;
            }
            // Done before the model is delivered, so the stored template already carries the
            // fix-up and its clones need no work of their own.
            if (emissiveAsBase) applyEmissiveAsBase(**model);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            // Keeps the query, and any signature in it, out of the log. With no slash in the path,
            // npos + 1 wraps to 0 and the whole text is logged.
            const std::string path = redactedURL(url);
            Logger("cz.tarn.scene3d", "assets")
                .info("Model ", path.substr(path.find_last_of('/') + 1), " načten za ", static_cast<long>(ms.count()),
                      " ms");
            deliver(std::move(*model));
        });
    });
}

bool AssetLibrary::anyOwnerWants(const std::string& key) const {
    return std::any_of(users_.begin(), users_.end(), [&](const auto& u) { return u.second.count(key) != 0; });
}

void AssetLibrary::finish(const std::string& key, LoadResult result) {
    // If every owner let go during the load, the waiters below still get their clones but no
    // template stays behind.
    if (result && anyOwnerWants(key)) templates_[key] = *result;
    std::vector<LoadCallback> waiters;
    if (auto it = inflight_.find(key); it != inflight_.end()) {
        // The list is taken out and its entry erased before any callback runs. A callback that
        // loads the same key again then starts afresh after a failure, instead of joining a list
        // that nobody will answer.
        waiters = std::move(it->second);
        inflight_.erase(it);
    }
    for (auto& w : waiters) {
        if (result)
            w((*result)->clone(true));
        else
            w(unexpected(result.error()));
    }
}

void AssetLibrary::removeOwner(const void* owner) { users_.erase(owner); }

void AssetLibrary::scheduleSweep() {
    auto weak = weakFactory_.getWeakPtr();
    sweep_ = afterOnMain(kSweepDelay, [weak] {
        if (auto* lib = weak.get()) lib->sweep();
    });
}

void AssetLibrary::sweep() {
    // The union of all owners' keys; a template survives as long as one owner lists it.
    std::set<std::string> wanted;
    for (const auto& [owner, keys] : users_) wanted.insert(keys.begin(), keys.end());
    const std::size_t removed = std::erase_if(templates_, [&](const auto& t) { return !wanted.count(t.first); });
    if (removed) log_.info("Uvolněno šablon modelů: ", static_cast<long>(removed));
}

EntityRef AssetLibrary::wrapModel(const EntityRef& model, std::optional<float> height) {
    auto wrapper = Entity::make("asset");
    wrapper->addChild(model);
    if (!height) return wrapper;
    // Measured in the wrapper's space, so the model's own transform counts. Heights from 0.1 to
    // 0.6 give h = 0.5, and a wanted height of 2 gives s = 4. An empty or almost flat model keeps
    // its scale, which avoids dividing by nearly zero.
    auto bounds = scene::visualBounds(*model, wrapper.get(), true);
    const float h = bounds.max.y - bounds.min.y;
    const float s = (!bounds.empty && h > 0.0001f) ? *height / h : 1.0f;
    model->setScale(model->scale() * s);
    // Scaling has moved the box, so the offset needs fresh bounds: a model at the origin whose
    // base was at 0.1 has it at 0.4 after scaling by 4 and is lowered by 0.4.
    bounds = scene::visualBounds(*model, wrapper.get(), true);
    if (!bounds.empty)
        model->setPosition(model->position() + glm::vec3(-(bounds.min.x + bounds.max.x) / 2, -bounds.min.y,
                                                         -(bounds.min.z + bounds.max.z) / 2));
    return wrapper;
}

void AssetLibrary::forEachModel(Entity& entity, const std::function<void(Entity&)>& fn) {
    if (entity.has<scene::ModelComponent>()) fn(entity);
    for (const auto& c : entity.children()) forEachModel(*c, fn);
}

// Adds to `count` without resetting it and looks at this entity alone, so a total for a tree needs
// a zeroed counter and a call for each entity.
void AssetLibrary::countTriangles(const Entity& entity, long& count) {
    const auto* model = entity.get<scene::ModelComponent>();
    if (!model || !model->mesh) return;
    for (const auto& part : model->mesh->parts()) count += static_cast<long>(part.indices.size() / 3);
}

void AssetLibrary::applyEmissiveAsBase(Entity& entity) {
    entity.visit([](Entity& e) {
        auto* model = e.get<scene::ModelComponent>();
        if (!model) return;
        for (auto& m : model->materials) {
            auto* pbr = std::get_if<scene::PhysicallyBasedMaterial>(&m);
            if (!pbr) continue;
            // An authored base texture wins over the emissive one. When the emissive texture moves
            // over, the tint turns white so that it does not darken the picture. Emission is
            // cleared in either case, or the colour would be added again on top of the lit
            // surface.
            if (!pbr->baseColorTexture && pbr->emissiveTexture) {
                pbr->baseColorTint = glm::vec4(1.0f);
                pbr->baseColorTexture = pbr->emissiveTexture;
            }
            pbr->emissiveColor = glm::vec3(0.0f);
            pbr->emissiveTexture = nullptr;
            pbr->emissiveIntensity = 0.0f;
            pbr->roughness = 0.6f;
        }
    });
}

} // namespace tarn::previs

#pragma once
// Doubles of the store's neighbours for tests: an entity kit that builds
// plain boxes and real light components, a scripted model library and a
// scripted download cache, all answering on the main queue.
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/scene_store.h"

namespace tarn::previs::storetest {

struct PickId {
    std::string id;
};
struct RingRadius {
    float radius = 0;
};

scene::EntityRef makeBox(const std::string& name, glm::vec3 size);

class FakeEntityKit final : public SceneEntityKit {
public:
    std::string visualKey(const NativeObject& o, bool hasLoadedModel) override;
    scene::EntityRef makeContent(const NativeObject& o, const NativeEnv& env, MaterialReady ready) override;
    scene::EntityRef makeSelectionRing(float radius) override;
    void attachLightModifier(const NativeObject&, scene::Entity&) override { ++lightModifiers; }
    void attachLight(const NativeObject&, scene::Entity&) override { ++lightAttachments; }
    void replaceMaterials(scene::Entity& model, const scene::PhysicallyBasedMaterial& m) override;
    void addPickBox(scene::Entity& content, const std::string& pickId, const scene::BoundingBox& bounds) override;
    void setPickId(scene::Entity& entity, const std::string& id) override { entity.set(PickId{id}); }
    std::optional<std::string> pickId(const scene::Entity& entity) const override {
        const auto* c = entity.get<PickId>();
        return c ? std::optional<std::string>(c->id) : std::nullopt;
    }
    void applyPose(const NativeSkeleton&, scene::Entity&) override { ++poses; }
    void applyLight(const NativeLight& light, scene::Entity& entity, bool castsShadow, float scale) override;
    void aimSun(scene::Entity&, const NativeSun&, float) override { ++sunAims; }
    scene::EntityRef makeSun(const NativeSun& spec, float yawOffsetDeg, float scale) override;
    scene::EntityRef makeLightSource(const NativeLight& light, float scale) override;
    void applyAim(const NativeLight&, scene::Entity&) override {}
    void updateLightFaces(const NativeLight&, scene::Entity&, float) override {}
    void setShadow(bool on, const NativeLight& light, scene::Entity& entity) override;
    bool applyToneMapping(scene::Entity& camera, bool linear) override;

    int contentsBuilt = 0;
    int lightModifiers = 0;
    int lightAttachments = 0;
    int poses = 0;
    int sunAims = 0;
    std::vector<MaterialReady> pendingMaterials;
};

// Answers every load after `latency` seconds with the next scripted result
// for the URL's asset key (a 1 m box model when none is left).
class FakeModelSource final : public ModelSource {
public:
    scene::EntityRef cachedInstance(const std::string& url, const std::vector<std::string>& fixups,
                                    const void* owner) override;
    void load(const std::string& url, const std::vector<std::string>& fixups, const void* owner,
              LoadCallback done) override;
    void removeOwner(const void* owner) override { removedOwners.push_back(owner); }
    void scheduleSweep() override { ++sweeps; }

    void script(const std::string& url, std::vector<LoadResult> results);
    void failTimes(const std::string& url, int times, const AssetError& error);

    double latency = 0;
    std::map<std::string, std::deque<LoadResult>> scripted;
    std::set<std::string> cachedTemplates; // template keys answered at once
    std::vector<double> loadTimes;         // main-queue time of each load request
    std::vector<std::string> loadURLs;
    std::vector<const void*> removedOwners;
    int sweeps = 0;
    std::vector<TaskHandle> pending;
};

class FakeFileSource final : public FileSource {
public:
    void fetch(const std::string& url, FetchCallback done) override;
    std::map<std::string, std::deque<FetchResult>> scripted;
    std::vector<std::string> fetched;
    // Answers held back until release() when true.
    bool hold = false;
    void release();

private:
    std::vector<std::pair<std::string, FetchCallback>> held_;
};

NativeObject box(const std::string& id, glm::vec3 at = {0, 0, 0});
NativeObject spot(const std::string& id, float priority = 0);

} // namespace tarn::previs::storetest

namespace tarn::previs::storetest {
// Rooms in a row with floors and four walls each, then props and lights
// scattered inside them, the same for one seed.
NativeSnapshot seededSnapshot(unsigned seed, int rooms, int objects, int lights);
} // namespace tarn::previs::storetest

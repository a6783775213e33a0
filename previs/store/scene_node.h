#pragma once
// The store's record of one scene object: the object as last applied, its
// entity in the tree, and the state of its remote model load.
#include <memory>
#include <optional>
#include <string>

#include "core/task_handle.h"
#include "scene/bounding_box.h"
#include "scene/entity.h"
#include "store/node_rig.h"
#include "wire/scene_object.h"

namespace tarn::previs {

enum class AssetPhaseKind { retrying, idle, loading, loaded, stalled, failed };

struct AssetPhase {
    AssetPhaseKind kind = AssetPhaseKind::idle;
    bool expired = false; // retrying only: the last failure was an expired link

    static AssetPhase retrying(bool expired) { return {AssetPhaseKind::retrying, expired}; }
    static AssetPhase of(AssetPhaseKind k) { return {k, false}; }
    friend bool operator==(const AssetPhase& a, const AssetPhase& b) {
        return a.kind == b.kind && (a.kind != AssetPhaseKind::retrying || a.expired == b.expired);
    }
};

// A running model load or its pending retry. Cancelling it makes whatever
// the load hands back later be dropped.
struct AssetTask {
    bool cancelled = false;
    TaskHandle wait;
    void cancel() {
        cancelled = true;
        wait.cancel();
    }
};

class SceneNode {
public:
    explicit SceneNode(NativeObject object)
        : id(object.id), object(std::move(object)), entity(scene::Entity::make("node:" + id)) {}

    const std::string id;
    NativeObject object;
    const scene::EntityRef entity;
    scene::EntityRef content;
    scene::EntityRef lightSource;
    std::string visualKey;
    int generation = 0;
    std::optional<scene::BoundingBox> localBounds;
    bool hasLoadedModel = false;
    std::unique_ptr<NodeRig::Binding> rig;
    scene::EntityRef modelRoot;
    std::shared_ptr<AssetTask> assetTask;
    AssetPhase assetPhase;
    int assetAttempt = 0;
    bool assetRetriedCorrupt = false;
    bool assetSwapIn = false;
    std::optional<std::string> assetFailedURL;

    void cancelAssetTask() {
        if (assetTask) assetTask->cancel();
        assetTask.reset();
    }
};

// The node's bounds in its entity's space: the rig's meshes, else the
// content's visual bounds, else a small default box; kept in `localBounds`
// until an edit clears it.
scene::BoundingBox nodeBounds(SceneNode& node);

} // namespace tarn::previs

#pragma once
// The people and overlays of one scene store: ghosts of other shots,
// collaborators' avatars, the overlay of labels and notes with its per-frame
// projection, and the cut-away of walls and ceilings with the view hiding
// it shares with the looked-through camera body. Installs itself in the
// store's frame hooks and removes itself again; outlives no store. Main
// thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "people/cutaway.h"
#include "people/ghost_layer.h"
#include "people/peer_layer.h"
#include "people/scene_overlay_model.h"
#include "wire/view_records.h"

namespace tarn::previs {

class SceneStore;
class SceneNode;

class ScenePeople {
public:
    explicit ScenePeople(SceneStore& store);
    ~ScenePeople();
    ScenePeople(const ScenePeople&) = delete;
    ScenePeople& operator=(const ScenePeople&) = delete;

    GhostLayer& ghostLayer() { return ghosts_; }
    PeerLayer& peerLayer() { return peers_; }
    SceneOverlayModel& overlay() { return overlay_; }
    const CutawayPlan& cutaway() const { return cutaway_; }

    // ---- from the scene view ----
    // Stores of a role other than main ignore ghosts and collaborators.
    void setGhosts(const std::vector<NativeGhost>& ghosts);
    void setPeers(const std::vector<NativePeer>& peers);
    void setLabels(std::optional<std::vector<NativeLabel>> labels);
    // Reports the picked shot through onGhostPick as well.
    std::optional<std::string> ghostPick(const glm::dvec2& point);
    std::function<void(const std::string&)> onGhostPick;

    // ---- overlay ----
    void updateOverlay();
    void rebuildOverlayItems();

    // ---- cut-away and view hiding ----
    // None: the store's view mode.
    void updateCutaway(const std::optional<std::string>& viewMode = std::nullopt);
    // Inside one of the plan's rooms, or within 5 cm of one (the plan rebuilt first when stale).
    bool isInsideRoom(const glm::vec3& p);
    void applyViewHiding(SceneNode& node);
    bool isHiddenInView(const std::string& id) const;
    bool isIdHiddenInView(const std::string& id) const;
    bool isViewingBody(const std::string& id) const;

private:
    void refreshCutawayPlan();
    void hideOrRestore(SceneNode& node);

    SceneStore& store_;
    GhostLayer ghosts_;
    PeerLayer peers_;
    SceneOverlayModel overlay_;
    CutawayPlan cutaway_;
    SceneOverlayPlacements placements_;
};

} // namespace tarn::previs

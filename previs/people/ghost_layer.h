#pragma once
// Ghosts of the project's other shots: a translucent camera body with a wire
// frustum at each shot camera, under the store's "ghosts" entity, and the
// tap that finds one. Main thread only.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "scene/entity.h"
#include "scene/material.h"
#include "wire/view_records.h"

namespace tarn::previs {

class SceneStore;

// On a ghost's top entity only.
struct PrevisGhostComponent {
    std::string shotId;
};

class GhostLayer {
public:
    // `root` is the store's "ghosts" entity.
    explicit GhostLayer(scene::EntityRef root);

    const scene::EntityRef& root() const { return root_; }
    const std::vector<NativeGhost>& ghosts() const { return ghosts_; }
    const std::map<std::string, scene::EntityRef>& entities() const { return entities_; }

    // Shows exactly this list: moves kept ghosts, rebuilds those whose lens
    // changed, removes the rest. A repeated id: the last record wins.
    void update(const std::vector<NativeGhost>& ghosts);
    static scene::EntityRef makeGhost(const NativeGhost& ghost);
    // The shot id on the entity or its nearest ancestor that carries one.
    static std::optional<std::string> ghostId(const scene::Entity& entity);

    // Half width and half height of the far rectangle at 0.7 m.
    static glm::vec2 farHalfSize(float fovDeg, float aspect);
    static const scene::UnlitMaterial& bodyMaterial();
    static const scene::UnlitMaterial& frustumMaterial();

private:
    scene::EntityRef root_;
    std::vector<NativeGhost> ghosts_;
    std::map<std::string, scene::EntityRef> entities_;
};

// The shot id of the ghost under the view point, or none: the nearest ghost
// hit wins; a scene object in front hides every ghost behind it unless some
// ghost stands inside that object's bounds (a camera body a shot was taken from).
std::optional<std::string> ghostPick(SceneStore& store, const GhostLayer& layer, const glm::dvec2& point);

} // namespace tarn::previs

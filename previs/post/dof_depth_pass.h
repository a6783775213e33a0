#pragma once
// The depth pass of renders made outside the live view (the camera preview,
// offscreen capture): a depth-only copy of the scene tree whose models all
// wear the scene layer's depth material, with lights, image-based light and
// collision stripped, kept in step with the live tree in place. Main thread only.
#include <functional>
#include <optional>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "scene/entity.h"
#include "scene/material.h"

namespace tarn {

// translation · rotation · scale.
glm::mat4 composeMatrix(const glm::vec3& translation, const glm::quat& rotation, const glm::vec3& scale);

// The shared depth material: loaded at most once per process, a failed load
// is final. The scene layer has it built in, so the default loader finishes at
// once; the loader can be replaced (tests model a slow or failing one).
class DepthMaterialSlot {
public:
    using Done = std::function<void(std::optional<scene::Material>)>;
    using Loader = std::function<void(Done)>;
    using Sleeper = std::function<void(double seconds)>;

    static DepthMaterialSlot& shared();

    // Starts a load when none ran; two callers share one load.
    std::optional<scene::Material> ensure();
    // Starts a load when needed and waits in 0.1 s steps, at least once, for
    // up to the timeout.
    std::optional<scene::Material> waitUntilReady(double timeout);

    bool loaded() const { return material_.has_value(); }
    bool failed() const { return failed_; }
    void setLoaderForTests(Loader loader, Sleeper sleeper);
    void resetForTests();

private:
    void startLoad();

    std::optional<scene::Material> material_;
    bool failed_ = false;
    bool loading_ = false;
    int generation_ = 0;
    Loader loader_;
    Sleeper sleeper_;
};

class DofDepthPass {
public:
    DofDepthPass();

    scene::EntityRef world;  // "dof-depth-world": the inverse of the viewing camera's pose
    scene::EntityRef camera; // "dof-depth-camera": at the identity, near 0.05 m, far 300 m, 40°
    scene::EntityRef tree;   // "dof-depth-tree", a child of world

    // Turns a freshly cloned tree into a depth-only one, in place.
    static void buildTree(scene::Entity& entity, const scene::Material& material);
    // Clones the live root into a new depth tree in place of the old one.
    void install(const scene::Entity& liveRoot, const scene::Material& material);
    // Brings the tree in step with the live tree (transforms, visibility,
    // meshes); false without a tree or when the trees no longer match.
    bool sync(const scene::Entity& liveRoot);
};

} // namespace tarn

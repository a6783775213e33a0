#pragma once
// Collaborators' avatars: a translucent head with two eyes looking where the
// person looks, a ring that faces the viewer, and a gentle bob; each glides
// to its newest position and direction over the following frames. Main
// thread only.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "scene/entity.h"
#include "scene/material.h"
#include "scene/texture_resource.h"
#include "wire/view_records.h"

namespace tarn::previs {

class PeerLayer {
public:
    struct Node {
        scene::EntityRef entity; // "peer:" + id, never rotated
        scene::EntityRef head;   // turned to the view direction
        glm::vec3 pos{0.0f};     // smoothed position
        glm::vec3 dir{0.0f, 0.0f, -1.0f};
        NativePeer target;
        float phase = 0; // 0 … 0.999, fixed per id
    };

    // `root` is the store's "peers" entity.
    explicit PeerLayer(scene::EntityRef root);

    const scene::EntityRef& root() const { return root_; }
    const std::vector<NativePeer>& peers() const { return peers_; }
    const std::map<std::string, Node>& nodes() const { return nodes_; }
    float clock() const { return clock_; }

    void update(const std::vector<NativePeer>& peers);
    void step(double deltaTime);
    Node makeNode(const NativePeer& peer) const;
    void applyPose(Node& node) const;

    static float phase(std::string_view id);
    // 128 × 128 premultiplied RGBA bytes of the halo ring.
    static std::vector<std::uint8_t> ringPixels();
    // None when the ring texture could not be made.
    static const std::optional<scene::UnlitMaterial>& haloMaterial();
    static const scene::UnlitMaterial& headMaterial();
    static const scene::UnlitMaterial& eyeMaterial();

private:
    scene::EntityRef root_;
    std::vector<NativePeer> peers_;
    std::map<std::string, Node> nodes_;
    float clock_ = 0;
};

// The vector divided by its length when that is finite and above 1e-6, else (0, 0, −1).
glm::vec3 normalizedOrForward(const glm::vec3& v);

// Whether a peer's position and direction are all finite numbers.
bool hasFinitePose(const NativePeer& peer);
// Whether two lists differ in what the overlay shows: id, name, role, avatar.
bool overlayFieldsDiffer(const std::vector<NativePeer>& a, const std::vector<NativePeer>& b);

} // namespace tarn::previs

#pragma once
// Triangle-exact picking of a node's content: its triangles gathered once
// into one mesh in the content's space, kept per node until the content
// changes, and a ray test against them.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "scene/entity.h"

namespace tarn::previs {

struct PreciseMesh {
    static constexpr std::size_t kMaxTriangles = 400000;

    std::vector<glm::vec3> triangles; // three vertices each
    glm::vec3 boundsMin{3.4028235e38f};
    glm::vec3 boundsMax{-3.4028235e38f};

    // The nearest hit's distance parameter along `direction` (not normalised).
    std::optional<float> raycast(const glm::vec3& origin, const glm::vec3& direction) const;
};

// Which content version a cache entry belongs to: a serial every content
// entity gets the first time it is asked (serials only grow, so a freed
// entity's successor never inherits its entry), and the number of models
// in it, so a model arriving in the content changes the key.
struct PreciseContentKey {
    std::uint64_t serial = 0;
    std::size_t models = 0;
    friend bool operator==(const PreciseContentKey&, const PreciseContentKey&) = default;
};

class PrecisePickCache {
public:
    struct Entry {
        PreciseContentKey key;
        std::optional<PreciseMesh> mesh; // none: no precise mesh can be made for that content
    };

    // None for skinned content, more than kMaxTriangles triangles, or fewer than 3 vertices.
    static std::optional<PreciseMesh> buildMesh(const scene::Entity& content);
    static PreciseContentKey keyOf(scene::Entity& content);

    const PreciseMesh* mesh(const std::string& nodeId, scene::Entity& content);
    void invalidate(const std::string& nodeId) { entries_.erase(nodeId); }
    void invalidate(const std::set<std::string>& nodeIds);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    int builds() const { return builds_; }

private:
    std::map<std::string, Entry> entries_;
    int builds_ = 0;
};

} // namespace tarn::previs

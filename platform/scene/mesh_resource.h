#pragma once
// Geometry of a model: named parts, each a triangle list over its own
// vertices with the index of the material it is drawn with. Immutable once
// made, so entities and clones share it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/expected.h"
#include "scene/bounding_box.h"
#include "scene/scene_error.h"

namespace tarn::scene {

struct MeshPart {
    std::string name;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;     // empty or one per position
    std::vector<glm::vec2> uvs;         // empty or one per position
    std::vector<std::uint32_t> indices; // three per triangle
    int materialIndex = 0;
    // Skinning: four joints and weights per vertex, or both empty.
    std::vector<std::array<std::uint16_t, 4>> jointIndices;
    std::vector<glm::vec4> jointWeights;
};

class MeshResource {
public:
    // Fails for a part without triangles, arrays of unlike lengths, an index
    // outside the part's vertices, or more vertices than the cap.
    static Expected<std::shared_ptr<const MeshResource>, SceneError> generate(std::string name,
                                                                              std::vector<MeshPart> parts);

    const std::string& name() const { return name_; }
    const std::vector<MeshPart>& parts() const { return parts_; }
    const BoundingBox& bounds() const { return bounds_; }
    bool skinned() const;

private:
    MeshResource() = default;
    std::string name_;
    std::vector<MeshPart> parts_;
    BoundingBox bounds_;
};

using MeshResourceRef = std::shared_ptr<const MeshResource>;

} // namespace tarn::scene

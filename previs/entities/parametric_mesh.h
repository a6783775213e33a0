#pragma once
// The primitives every generated previs shape is built from. Each appends
// one shape to an accumulator with fresh vertices; triangles run
// counter-clockwise seen from the side their normal points to.
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/expected.h"
#include "entities/mesh_accumulator.h"
#include "scene/mesh_resource.h"
#include "scene/scene_error.h"

namespace tarn::ParametricMesh {

// 24 vertices, 36 indices. With tile > 0 each face's texture repeats every tile metres.
void appendBox(MeshAccumulator& m, const glm::vec3& center, const glm::vec3& size, const glm::quat& rotation,
               float tile = 0.0f);
// A double-sided rectangle in the local xy plane: 8 vertices, 12 indices.
void appendPanel(MeshAccumulator& m, const glm::vec3& center, float width, float height, const glm::quat& rotation);
// A flat polygon facing +y at height y from (x, z) points, ear-clipped.
void appendPolygon(MeshAccumulator& m, const std::vector<glm::vec2>& outline, float y, float uvTile);
void appendCylinder(MeshAccumulator& m, int segments, bool capped, const glm::vec3& from, const glm::vec3& to,
                    float radius);
void appendSphere(MeshAccumulator& m, int segments, int rings, const glm::vec3& center, float radius);
// A z-axis shape from radius r0 at z0 to r1 at z1 with N sides.
void appendFrustum(MeshAccumulator& m, int sides, bool capped, bool smooth, float z0, float z1, float r0, float r1,
                   float angle, const glm::vec2& center);
void appendDisc(MeshAccumulator& m, int sides, float z, float radius, float angle, float facing,
                const glm::vec2& center);
void appendRect(MeshAccumulator& m, float z, float width, float height, float facing);

// A one-part mesh from the arrays; fails (rather than crash) on arrays of
// unlike lengths, indices outside the vertices, no triangles, or too many vertices.
Expected<scene::MeshResourceRef, scene::SceneError>
makeMesh(const std::string& name, const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& normals,
         const std::vector<glm::vec2>& uvs, const std::vector<std::uint32_t>& indices);
inline Expected<scene::MeshResourceRef, scene::SceneError> makeMesh(const std::string& name, const MeshAccumulator& m) {
    return makeMesh(name, m.positions, m.normals, m.uvs, m.indices);
}

} // namespace tarn::ParametricMesh

/*
 * Checks mesh parts and turns them into a shared, read-only MeshResource. generate validates every
 * part before it creates the object, so a failure leaves nothing half built. skinned can rely on
 * those checks: a part with joint indices has one entry per vertex and as many weights.
 */
#include "scene/mesh_resource.h"

namespace tarn::scene {

namespace {

SceneError bad(std::string message) { return {SceneError::Kind::invalidArgument, std::move(message)}; }

} // namespace

Expected<MeshResourceRef, SceneError> MeshResource::generate(std::string name, std::vector<MeshPart> parts) {
    if (parts.empty()) return unexpected(bad("mesh without parts"));
    std::size_t total = 0;
    for (const auto& p : parts) {
        const std::size_t n = p.positions.size();
        total += n;
        // The cap also holds for the sum: two parts of 10 million vertices each pass alone but
        // fail together.
        if (n > maxMeshVertices || total > maxMeshVertices)
            return unexpected(SceneError{SceneError::Kind::overLimit, "mesh has more than 2^24 vertices"});
        if (n == 0 || p.indices.empty() || p.indices.size() % 3 != 0)
            return unexpected(bad("mesh part without whole triangles"));
        if ((!p.normals.empty() && p.normals.size() != n) || (!p.uvs.empty() && p.uvs.size() != n) ||
            p.jointIndices.size() != p.jointWeights.size() || (!p.jointIndices.empty() && p.jointIndices.size() != n))
            return unexpected(bad("mesh part arrays of unlike lengths"));
        for (std::uint32_t i : p.indices) {
            if (i >= n) return unexpected(bad("mesh index past the vertices"));
        }
        if (p.materialIndex < 0) return unexpected(bad("negative material index"));
    }
    // The constructor is private, out of make_shared's reach. The pointer stays non-const until
    // the fields are filled.
    std::shared_ptr<MeshResource> mesh(new MeshResource());
    mesh->name_ = std::move(name);
    mesh->parts_ = std::move(parts);
    // Reads mesh->parts_ because parts has been moved from. Vertices that no index uses count
    // towards the bounds too.
    for (const auto& p : mesh->parts_) {
        for (const auto& v : p.positions) mesh->bounds_.add(v);
    }
    return MeshResourceRef(std::move(mesh));
}

bool MeshResource::skinned() const {
    for (const auto& p : parts_) {
        if (!p.jointIndices.empty()) return true;
    }
    return false;
}

} // namespace tarn::scene

/*
 * Builds one triangle list per object from its content and casts rays against it, for picks finer
 * than a collision box. The cache identifies a content by a serial stored on the entity plus its
 * number of models, and builds again when either differs. Vertices are stored relative to the
 * content, so callers have to bring their ray into that space first. Skinned or too large contents
 * get no mesh, and that result is cached too.
 */
#include "interact/precise_pick.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "scene/components.h"

namespace tarn::previs {
namespace {

// Carried by a content entity once the cache has seen it.
// The owner's address only tells a copied component (an entity clone)
// from the original; it is never the key.
struct PreciseSerialComponent {
    std::uint64_t serial = 0;
    const scene::Entity* owner = nullptr;
};

// Starts at 1, so the default 0 of a component is never handed out.
std::uint64_t nextSerial() {
    static std::uint64_t serial = 0; // main queue only
    return ++serial;
}

// Collects the triangles of one content. Once abort is set the walk stops and the partial mesh is
// discarded.
struct Builder {
    const scene::Entity* content = nullptr;
    PreciseMesh mesh;
    bool abort = false;

    void widen(const glm::vec3& p) {
        for (int a = 0; a < 3; ++a) {
            // One NaN coordinate is left out so that it cannot affect the box.
            if (std::isnan(p[a])) continue;
            mesh.boundsMin[a] = std::fmin(mesh.boundsMin[a], p[a]);
            mesh.boundsMax[a] = std::fmax(mesh.boundsMax[a], p[a]);
        }
    }

    void addModel(const scene::Entity& e) {
        const auto* model = e.get<scene::ModelComponent>();
        if (!model || !model->mesh) return;
        // Joints move skinned vertices away from their stored positions, so fixed triangles would
        // not match what is seen.
        if (e.has<scene::SkinnedJointsComponent>() || model->mesh->skinned()) {
            abort = true;
            return;
        }
        const glm::mat4 m = e.transformMatrix(content);
        for (const auto& part : model->mesh->parts()) {
            if (part.indices.empty()) continue;
            // Checked before a part is added, so the list never grows past the limit; exactly
            // kMaxTriangles is still allowed.
            if (mesh.triangles.size() / 3 + part.indices.size() / 3 > PreciseMesh::kMaxTriangles) {
                abort = true;
                return;
            }
            mesh.triangles.reserve(mesh.triangles.size() + part.indices.size());
            for (std::uint32_t k : part.indices) {
                if (k >= part.positions.size()) continue;
                const glm::vec3 p(m * glm::vec4(part.positions[k], 1.0f));
                mesh.triangles.push_back(p);
                widen(p);
            }
        }
    }

    // Depth first in child order; a disabled entity below the content hides its subtree.
    void visit(const scene::Entity& e) {
        if (abort) return;
        // The content itself is walked even when disabled; only entities below it are skipped.
        if (&e != content && !e.isEnabled()) return;
        addModel(e);
        for (const auto& child : e.children()) {
            if (abort) return;
            visit(*child);
        }
    }
};

} // namespace

// Rejects by the bounding box first, then tests each triangle from both sides and keeps the
// nearest. The result is measured in lengths of d, which need not be normalized.
std::optional<float> PreciseMesh::raycast(const glm::vec3& o, const glm::vec3& d) const {
    float low = 0.0f;
    float high = 3.4028235e38f;
    for (int a = 0; a < 3; ++a) {
        // The ray runs parallel to these two box faces, so dividing would be useless: it either
        // starts between them or misses.
        if (std::fabs(d[a]) < 1e-12f) {
            if (o[a] < boundsMin[a] || o[a] > boundsMax[a]) return std::nullopt;
            continue;
        }
        const float t1 = (boundsMin[a] - o[a]) / d[a];
        const float t2 = (boundsMax[a] - o[a]) / d[a];
        // low starts at 0, so a box entirely behind the origin leaves low above high and is
        // rejected.
        low = std::fmax(low, std::fmin(t1, t2));
        high = std::fmin(high, std::fmax(t1, t2));
        if (low > high) return std::nullopt;
    }
    if (triangles.size() < 3) return std::nullopt;
    std::optional<float> best;
    // Ignores an incomplete last triangle: 8 vertices count as 6.
    const std::size_t n = triangles.size() / 3 * 3;
    for (std::size_t i = 0; i < n; i += 3) {
        const glm::vec3& t0 = triangles[i];
        const glm::vec3 e1 = triangles[i + 1] - t0;
        const glm::vec3 e2 = triangles[i + 2] - t0;
        const glm::vec3 p = glm::cross(d, e2);
        const float det = glm::dot(e1, p);
        // The ray is parallel to the triangle, or the triangle has no area.
        if (std::fabs(det) < 1e-12f) continue;
        const float inv = 1.0f / det;
        const glm::vec3 s = o - t0;
        const float u = glm::dot(s, p) * inv;
        if (u < 0.0f || u > 1.0f) continue;
        const glm::vec3 q = glm::cross(s, e1);
        const float v = glm::dot(d, q) * inv;
        if (v < 0.0f || u + v > 1.0f) continue;
        const float t = glm::dot(e2, q) * inv;
        if (t > 1e-5f && (!best || t < *best)) best = t;
    }
    return best;
}

std::optional<PreciseMesh> PrecisePickCache::buildMesh(const scene::Entity& content) {
    Builder b;
    b.content = &content;
    b.visit(content);
    if (b.abort || b.mesh.triangles.size() < 3) return std::nullopt;
    return std::move(b.mesh);
}

PreciseContentKey PrecisePickCache::keyOf(scene::Entity& content) {
    auto* tag = content.get<PreciseSerialComponent>();
    // A cloned entity brings along the serial of its original, but owner still points to that one,
    // so the clone gets a serial of its own.
    if (!tag || tag->owner != &content) {
        content.set(PreciseSerialComponent{nextSerial(), &content});
        tag = content.get<PreciseSerialComponent>();
    }
    std::size_t models = 0;
    // Makes the key change when a model arrives or leaves. A change that keeps the count, such as
    // a pose, needs invalidate.
    content.visit([&models](scene::Entity& e) {
        if (e.has<scene::ModelComponent>()) ++models;
    });
    return {tag->serial, models};
}

// Returns null when no mesh could be built. The pointer leads into the cache entry, so use it
// before the next call that may rebuild or erase that entry.
const PreciseMesh* PrecisePickCache::mesh(const std::string& nodeId, scene::Entity& content) {
    const PreciseContentKey key = keyOf(content);
    auto it = entries_.find(nodeId);
    if (it == entries_.end() || !(it->second.key == key)) {
        ++builds_;
        it = entries_.insert_or_assign(nodeId, Entry{key, buildMesh(content)}).first;
    }
    return it->second.mesh ? &*it->second.mesh : nullptr;
}

// Ids without an entry are ignored.
void PrecisePickCache::invalidate(const std::set<std::string>& nodeIds) {
    for (const auto& id : nodeIds) entries_.erase(id);
}

} // namespace tarn::previs

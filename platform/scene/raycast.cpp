/*
 * Finds where a ray meets the collision boxes of an entity tree. raycast rejects unusable input
 * and normalises the direction, cast walks the tree and moves the ray into each box's space, and
 * hitBox does the intersection there. Hits are then taken back to world space, measured, and
 * finally sorted.
 */
#include "scene/raycast.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_inverse.hpp>

#include "scene/components.h"

namespace tarn::scene {

namespace {

// Ray parameter of a hit and the face it lies on: axis 0 with sign −1 is the −x face.
struct Slab {
    float t = 0.0f;
    int axis = 0;
    float sign = 1.0f;
};

// Ray (o, d) in box space against the box of half size h at the origin.
std::optional<Slab> hitBox(const glm::vec3& o, const glm::vec3& d, const glm::vec3& h) {
    float tNear = -std::numeric_limits<float>::infinity();
    float tFar = std::numeric_limits<float>::infinity();
    int nearAxis = 0, farAxis = 0;
    float nearSign = 1.0f, farSign = 1.0f;
    for (int a = 0; a < 3; ++a) {
        // The ray runs parallel to these two faces, so dividing by d is useless; it can only hit
        // if it starts between them.
        if (std::abs(d[a]) < 1e-12f) {
            if (o[a] < -h[a] || o[a] > h[a]) return std::nullopt;
            continue;
        }
        float t0 = (-h[a] - o[a]) / d[a];
        float t1 = (h[a] - o[a]) / d[a];
        float s0 = -1.0f, s1 = 1.0f; // the face each t lies on
        // A ray going towards negative values meets the + face first: o = 2, d = −1, h = 0.5 gives
        // 2.5 and 1.5, which are swapped.
        if (t0 > t1) {
            std::swap(t0, t1);
            std::swap(s0, s1);
        }
        if (t0 > tNear) {
            tNear = t0;
            nearAxis = a;
            nearSign = s0;
        }
        if (t1 < tFar) {
            tFar = t1;
            farAxis = a;
            farSign = s1;
        }
        if (tNear > tFar) return std::nullopt;
    }
    // The whole box lies behind the origin.
    if (tFar < 0.0f) return std::nullopt;
    if (tNear >= 0.0f) return Slab{tNear, nearAxis, nearSign};
    return Slab{tFar, farAxis, farSign};
}

void cast(Entity& e, const glm::vec3& origin, const glm::vec3& dir, float length, std::vector<RaycastHit>& hits) {
    // Returning here skips the whole subtree, so descendants need no look at their ancestors.
    if (!e.isEnabled()) return;
    if (const auto* collision = e.get<CollisionComponent>()) {
        const glm::mat4 world = e.worldMatrix();
        for (const auto& shape : collision->shapes) {
            const glm::mat4 boxToWorld = world * shape.offset.matrix();
            // A box flattened by a zero scale has no inside to hit.
            if (!(std::abs(glm::determinant(boxToWorld)) > 1e-12f)) continue;
            const glm::mat4 worldToBox = glm::inverse(boxToWorld);
            const glm::vec3 o(worldToBox * glm::vec4(origin, 1.0f));
            // Not normalised again: that keeps slab->t equal to the distance along the world ray,
            // even in a scaled box.
            const glm::vec3 d(worldToBox * glm::vec4(dir, 0.0f));
            const auto slab = hitBox(o, d, glm::abs(shape.boxSize) * 0.5f);
            if (!slab) continue;
            const glm::vec3 local = o + d * slab->t;
            const glm::vec3 position(boxToWorld * glm::vec4(local, 1.0f));
            const float distance = glm::length(position - origin);
            if (!std::isfinite(distance) || distance > length) continue;
            glm::vec3 n(0.0f);
            n[slab->axis] = slab->sign;
            // The inverse transpose keeps the normal perpendicular to its face under non-uniform
            // scale.
            const glm::vec3 normal = glm::normalize(glm::mat3(glm::inverseTranspose(boxToWorld)) * n);
            hits.push_back({e.shared_from_this(), position, normal, distance});
        }
    }
    for (const auto& c : e.children()) cast(*c, origin, dir, length, hits);
}

} // namespace

std::vector<RaycastHit> raycast(Entity& root, const glm::vec3& origin, const glm::vec3& direction, float length) {
    std::vector<RaycastHit> hits;
    const float n = glm::length(direction);
    // Written as negated comparisons so that NaN is rejected as well.
    if (!(n > 0.0f) || !std::isfinite(n) || !(length >= 0.0f)) return hits;
    // cast tests flags only from root downwards, so root's ancestors are checked here.
    if (!root.isEnabledInHierarchy()) return hits;
    cast(root, origin, direction / n, length, hits);
    // Stable, so hits at equal distance stay in tree order, parents first.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
    return hits;
}

} // namespace tarn::scene

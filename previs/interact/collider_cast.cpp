/*
 * Finds where a ray meets the collision boxes of an entity tree, nearest first. castColliders
 * checks the input and normalises the direction, then a Caster walks down the tree, multiplying
 * each local matrix onto its parent's. A box that passes the cheap sphere test has its matrix
 * inverted, and hitBox intersects the ray in the box's own space. Hits are turned back to world
 * space, where distance and length are measured, and are sorted at the end.
 */
#include "interact/collider_cast.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_inverse.hpp>

#include "scene/components.h"

namespace tarn::previs {
namespace {

// One crossing of a box face: the ray parameter, the axis the face is square to and the side it
// lies on, from which the normal is built.
struct Slab {
    float t = 0.0f;
    int axis = 0;
    float sign = 1.0f;
};

// Ray (o, d) in box space against the box of half size h at the origin:
// where it enters, or where it leaves when it starts inside.
std::optional<Slab> hitBox(const glm::vec3& o, const glm::vec3& d, const glm::vec3& h) {
    float tNear = -std::numeric_limits<float>::infinity();
    float tFar = std::numeric_limits<float>::infinity();
    Slab nearSlab, farSlab;
    for (int a = 0; a < 3; ++a) {
        // A ray parallel to this pair of faces never crosses them: it either misses altogether or
        // the axis sets no limit. This also avoids dividing by zero.
        if (std::abs(d[a]) < 1e-12f) {
            if (o[a] < -h[a] || o[a] > h[a]) return std::nullopt;
            continue;
        }
        float t0 = (-h[a] - o[a]) / d[a];
        float t1 = (h[a] - o[a]) / d[a];
        float s0 = -1.0f, s1 = 1.0f;
        // Puts the nearer face first, along with its sign. For o.z = 3, d.z = -1 and h.z = 1, t0 =
        // 4 and t1 = 2 are swapped, so the ray enters at 2 through the +Z face.
        if (t0 > t1) {
            std::swap(t0, t1);
            std::swap(s0, s1);
        }
        if (t0 > tNear) {
            tNear = t0;
            nearSlab = {t0, a, s0};
        }
        if (t1 < tFar) {
            tFar = t1;
            farSlab = {t1, a, s1};
        }
        if (tNear > tFar) return std::nullopt;
    }
    if (tFar < 0.0f) return std::nullopt;
    // A negative entry with an exit still ahead means the ray starts inside, so the face it leaves
    // by is the hit.
    return tNear >= 0.0f ? nearSlab : farSlab;
}

struct Caster {
    glm::vec3 origin;
    glm::vec3 dir; // unit
    float length;
    std::vector<scene::RaycastHit> hits;

    // False when the ray within `length` cannot reach the sphere round the box.
    bool mayHit(const glm::mat4& boxToWorld, const glm::vec3& half) const {
        const glm::vec3 c(boxToWorld[3]);
        const float scale = std::max({glm::length(glm::vec3(boxToWorld[0])), glm::length(glm::vec3(boxToWorld[1])),
                                      glm::length(glm::vec3(boxToWorld[2]))});
        // The half diagonal times the longest axis, enlarged a little so that rounding does not
        // drop a box the ray just grazes.
        const float r = glm::length(half) * scale * 1.001f + 1e-4f;
        const glm::vec3 w = c - origin;
        const float along = glm::dot(w, dir);
        if (along + r < 0.0f || along - r > length) return false;
        const float across = glm::dot(w, w) - along * along;
        // Written as a negation so that a NaN lets the box through to the exact test.
        return !(across > r * r);
    }

    void visit(scene::Entity& e, const glm::mat4& parentWorld) {
        // A disabled entity hides its whole subtree, not just its own shapes.
        if (!e.isEnabled()) return;
        const auto* collision = e.get<scene::CollisionComponent>();
        if (!collision && e.children().empty()) return; // most leaves are models: no matrix needed
        const glm::mat4 world = parentWorld * e.transform().matrix();
        if (collision) {
            for (const auto& shape : collision->shapes) {
                const glm::mat4 boxToWorld = world * shape.offset.matrix();
                const glm::vec3 half = glm::abs(shape.boxSize) * 0.5f;
                if (!mayHit(boxToWorld, half)) continue;
                // A matrix squashed flat has no inverse; the negated comparison rejects NaN as
                // well. A box with one side of size 0 still passes, as its size is not part of the
                // matrix.
                if (!(std::abs(glm::determinant(boxToWorld)) > 1e-12f)) continue;
                const glm::mat4 worldToBox = glm::inverse(boxToWorld);
                const glm::vec3 o(worldToBox * glm::vec4(origin, 1.0f));
                // With w = 0 the translation drops out. The direction is not normalised again, so
                // t means the same in box space as in world space.
                const glm::vec3 d(worldToBox * glm::vec4(dir, 0.0f));
                const auto slab = hitBox(o, d, half);
                if (!slab) continue;
                const glm::vec3 position(boxToWorld * glm::vec4(o + d * slab->t, 1.0f));
                const float distance = glm::length(position - origin);
                if (!std::isfinite(distance) || distance > length) continue;
                glm::vec3 n(0.0f);
                n[slab->axis] = slab->sign;
                // The inverse transpose keeps the normal square to the face under uneven scaling.
                const glm::vec3 normal = glm::normalize(glm::mat3(glm::inverseTranspose(boxToWorld)) * n);
                hits.push_back({e.shared_from_this(), position, normal, distance});
            }
        }
        for (const auto& c : e.children()) visit(*c, world);
    }
};

} // namespace

std::vector<scene::RaycastHit> castColliders(scene::Entity& root, const glm::vec3& origin, const glm::vec3& direction,
                                             float length) {
    const float n = glm::length(direction);
    // The negated comparisons turn away NaN too, and a zero direction is refused before it is
    // divided by.
    if (!(n > 0.0f) || !std::isfinite(n) || !(length >= 0.0f)) return {};
    // The walk checks only the root and what is below it, so disabled ancestors must be caught
    // here.
    if (!root.isEnabledInHierarchy()) return {};
    Caster caster{origin, direction / n, length, {}};
    caster.visit(root, root.parent() ? root.parent()->worldMatrix() : glm::mat4(1.0f));
    // Stable, so hits at equal distance stay in tree order.
    std::stable_sort(caster.hits.begin(), caster.hits.end(),
                     [](const scene::RaycastHit& a, const scene::RaycastHit& b) { return a.distance < b.distance; });
    // A member is not moved implicitly on return; without this the hits would be copied.
    return std::move(caster.hits);
}

} // namespace tarn::previs

/*
 * Grows an axis-aligned box from points or other boxes and rebuilds it under a transform. The
 * empty flag decides whether min and max mean anything: until the first point they are just zeros,
 * which must not be merged in.
 */
#include "scene/bounding_box.h"

#include <glm/common.hpp>

namespace tarn::scene {

void BoundingBox::add(const glm::vec3& p) {
    // The first point replaces the zero corners. Merging instead would pull the origin into the
    // box: adding (5, 5, 5) would leave min at 0.
    if (empty) {
        min = max = p;
        empty = false;
        return;
    }
    min = glm::min(min, p);
    max = glm::max(max, p);
}

void BoundingBox::add(const BoundingBox& other) {
    // An empty box adds nothing; its zero corners would otherwise count as a point at the origin.
    if (other.empty) return;
    // Two opposite corners are enough to bound an axis-aligned box.
    add(other.min);
    add(other.max);
}

BoundingBox BoundingBox::transformed(const glm::mat4& m) const {
    BoundingBox out;
    // An empty box stays empty rather than becoming a point at m's translation.
    if (empty) return out;
    for (int i = 0; i < 8; ++i) {
        // The bits of i pick max or min per axis: i = 5 gives (max.x, min.y, max.z). All eight are
        // needed, since a rotation can make any corner the extreme one. The result encloses the
        // moved box but may be looser than its contents.
        const glm::vec3 corner((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
        out.add(glm::vec3(m * glm::vec4(corner, 1.0f)));
    }
    return out;
}

} // namespace tarn::scene

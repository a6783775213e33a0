/*
 * Builds the texture-coordinate matrix and answers questions about a material by testing which
 * kind the variant holds. DepthMaterial has no blending or depth-write field, so it falls through
 * to the fixed answers.
 */
#include "scene/material.h"

namespace tarn::scene {

glm::mat3 TextureCoordinateTransform::matrix() const {
    // With scale (2, 1) and a rotation of 90°, u maps to (0, 2) and v to (−1, 0).
    const float c = std::cos(rotation), s = std::sin(rotation);
    // Columns: the image of u, of v, and the offset.
    return glm::mat3(glm::vec3(c * scale.x, s * scale.x, 0.0f), glm::vec3(-s * scale.y, c * scale.y, 0.0f),
                     glm::vec3(offset, 1.0f));
}

bool isTransparent(const Material& m) {
    if (const auto* p = std::get_if<PhysicallyBasedMaterial>(&m)) return p->blending.transparent;
    if (const auto* u = std::get_if<UnlitMaterial>(&m)) return u->blending.transparent;
    return false;
}

bool writesDepth(const Material& m) {
    if (const auto* p = std::get_if<PhysicallyBasedMaterial>(&m)) return p->writesDepth;
    if (const auto* u = std::get_if<UnlitMaterial>(&m)) return u->writesDepth;
    return true;
}

// Does nothing to a DepthMaterial, for which writesDepth stays true.
void setWritesDepth(Material& m, bool on) {
    if (auto* p = std::get_if<PhysicallyBasedMaterial>(&m)) p->writesDepth = on;
    if (auto* u = std::get_if<UnlitMaterial>(&m)) u->writesDepth = on;
}

} // namespace tarn::scene

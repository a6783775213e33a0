#pragma once
// The pick's ray cast through the collision boxes of an entity tree: the
// same hits as scene::raycast, found with each matrix built once on the way
// down and a bounding-sphere test before a box is inverted, so a scene of
// thousands of objects answers within a frame's slice.
#include <vector>

#include "scene/raycast.h"

namespace tarn::previs {

std::vector<scene::RaycastHit> castColliders(scene::Entity& root, const glm::vec3& origin, const glm::vec3& direction,
                                             float length);

} // namespace tarn::previs

#pragma once
// Rays against the collision boxes of an entity tree.
#include <vector>

#include <glm/vec3.hpp>

#include "scene/entity.h"

namespace tarn::scene {

struct RaycastHit {
    EntityRef entity;
    glm::vec3 position{0.0f}; // world
    glm::vec3 normal{0.0f};   // world, unit: the outward normal of the face hit
    float distance = 0.0f;    // metres from the origin
};

// Every hit within `length` metres of `origin` along `direction` (any length
// but 0) on enabled entities under and including root, nearest first; one hit
// per box (where the ray enters it, or leaves it when it starts inside).
std::vector<RaycastHit> raycast(Entity& root, const glm::vec3& origin, const glm::vec3& direction, float length);

} // namespace tarn::scene

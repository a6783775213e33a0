#pragma once
// The box around the models of an entity and its descendants.
#include "scene/bounding_box.h"
#include "scene/entity.h"

namespace tarn::scene {

// In the space of `reference` (the world when null). Disabled entities and
// their subtrees count only with includingInactive.
BoundingBox visualBounds(const Entity& entity, const Entity* reference, bool includingInactive = false);

} // namespace tarn::scene

/*
 * Walks an entity's subtree, carrying the matrix down from parent to child, and joins the
 * transformed mesh boxes into one.
 */
#include "scene/visual_bounds.h"

#include <glm/gtc/matrix_inverse.hpp>

#include "scene/components.h"

namespace tarn::scene {

namespace {

void collect(const Entity& e, const glm::mat4& toReference, bool includingInactive, BoundingBox& out) {
    if (!includingInactive && !e.isEnabled()) return;
    const glm::mat4 m = toReference * e.transform().matrix();
    if (const auto* model = e.get<ModelComponent>(); model && model->mesh)
        out.add(model->mesh->bounds().transformed(m));
    for (const auto& c : e.children()) collect(*c, m, includingInactive, out);
}

} // namespace

BoundingBox visualBounds(const Entity& entity, const Entity* reference, bool includingInactive) {
    BoundingBox out;
    // collect() looks only at flags from this entity downwards, so disabled ancestors must be
    // caught here.
    if (!includingInactive && !entity.isEnabledInHierarchy()) return out;
    const glm::mat4 parentWorld = entity.parent() ? entity.parent()->worldMatrix() : glm::mat4(1.0f);
    // Stops at the parent's space because collect() multiplies in the entity's own transform.
    const glm::mat4 toReference = reference ? glm::inverse(reference->worldMatrix()) * parentWorld : parentWorld;
    collect(entity, toReference, includingInactive, out);
    return out;
}

} // namespace tarn::scene

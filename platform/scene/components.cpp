/*
 * Chains the local joint poses of a skeleton into model-space matrices in a single pass, which
 * works because a parent's result is finished before its children need it.
 */
#include "scene/components.h"

namespace tarn::scene {

std::vector<glm::mat4> SkinnedJointsComponent::modelSpaceJointMatrices() const {
    std::vector<glm::mat4> out(jointTransforms.size(), glm::mat4(1.0f));
    for (std::size_t i = 0; i < jointTransforms.size(); ++i) {
        // A joint beyond the end of parents counts as a root, so a short or empty list is
        // accepted.
        const int p = i < parents.size() ? parents[i] : -1;
        const glm::mat4 local = jointTransforms[i].matrix();
        // Only an earlier joint serves as parent, because out[p] is still the identity for a later
        // one; a joint naming itself or a later one is treated as a root. With parents {−1, 0, 1},
        // joint 2 becomes local0 · local1 · local2.
        out[i] = (p >= 0 && static_cast<std::size_t>(p) < i) ? out[static_cast<std::size_t>(p)] * local : local;
    }
    return out;
}

} // namespace tarn::scene

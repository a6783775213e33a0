#pragma once
// Actors: a capsule puppet built from the pose skeleton, and the pose
// retargeted onto a downloaded character's skinned joints. Main thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "scene/entity.h"
#include "scene/transform.h"
#include "wire/skeleton.h"

namespace tarn {

namespace PuppetMath {

// The 22 canonical bone names, in order.
const std::vector<std::string>& canonicalBones();
std::optional<std::string> canonicalBoneName(std::string_view jointName);

struct RestJoint {
    std::optional<std::string> canon;
    int parent = -1;
    glm::vec3 position{0.0f};       // rest position in the actor's frame
    glm::quat rotation{1, 0, 0, 0}; // rest rotation in the actor's frame
    glm::quat localRotation{1, 0, 0, 0};
};

struct Retarget {
    std::vector<RestJoint> joints;
    std::vector<std::optional<glm::quat>> correction;
    int pelvis = -1;

    static Retarget make(std::vector<RestJoint> joints, const std::map<std::string, glm::vec3>& restPositions);
};

struct JointPose {
    glm::quat localRotation{1, 0, 0, 0};
    glm::vec3 translation{0.0f};
    bool rotationOnly = true;
};
std::vector<JointPose> pose(const Retarget& rig, const std::map<std::string, glm::quat>& targets,
                            const glm::vec3& rootT, const glm::quat& rootQ);

} // namespace PuppetMath

namespace Puppet {

// Stored on a skinned model once rigged.
struct PuppetRigComponent {
    PuppetMath::Retarget retarget;
    std::vector<int> jointIndex;
    std::vector<scene::Transform> rest;
    glm::mat4 toActor{1.0f};
};

// Bounds on counts from the wire that size what a puppet allocates.
inline constexpr std::size_t kMaxBones = 512;
inline constexpr std::size_t kMaxPartsPerBone = 32;

scene::EntityRef makePuppet(const NativeSkeleton& skeleton);
void applyPose(const NativeSkeleton* skeleton, scene::Entity* entity);
std::optional<PuppetRigComponent> buildRig(scene::Entity& model, const scene::Entity& actor,
                                           const std::vector<NativeSkeletonBone>& bones);
// Four values of non-zero length, normalised; anything else the identity.
glm::quat quaternion(const std::vector<float>& values);

} // namespace Puppet
} // namespace tarn

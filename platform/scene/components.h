#pragma once
// The built-in components an entity can carry. Components are plain
// copyable values keyed by their type; later layers add their own types.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "scene/material.h"
#include "scene/mesh_resource.h"
#include "scene/transform.h"

namespace tarn::scene {

class Entity;

struct ModelComponent {
    MeshResourceRef mesh;
    std::vector<Material> materials; // a part uses materials[part.materialIndex], clamped to the last
};

struct CollisionShape {
    glm::vec3 boxSize{1.0f}; // full size of the box
    Transform offset;        // the box's placement in the entity's space
};

struct CollisionComponent {
    enum class Mode : std::uint8_t { standard, trigger };
    std::vector<CollisionShape> shapes;
    Mode mode = Mode::standard;
};

// Multiplies the opacity of the entity's models and of its descendants'.
struct OpacityComponent {
    float opacity = 1.0f;
};

// Whether the entity's models cast shadows from lights that have them.
struct DynamicLightShadowComponent {
    bool castsShadow = true;
};

struct LightShadow {
    float depthBias = 1.0f; // in shadow-map texels
    float zNear = 0.05f;    // spot lights: the shadow camera's near plane
};

// A texture projected through a spot light's cone (cookies, barn-door masks):
// the square image spans the full outer cone, row 0 towards the light's +y.
struct SpotLightProjectiveTexture {
    TextureResourceRef texture;
};

// Lights shine along the entity's −z axis; colours are linear RGB.
struct PointLightComponent {
    glm::vec3 color{1.0f};
    float intensity = 26963.76f; // lumens
    float attenuationRadius = 10.0f;
    float attenuationFalloffExponent = 2.0f;
};

struct SpotLightComponent {
    glm::vec3 color{1.0f};
    float intensity = 6740.94f;        // lumens
    float innerAngleInDegrees = 30.0f; // full cone angles
    float outerAngleInDegrees = 60.0f;
    float attenuationRadius = 10.0f;
    float attenuationFalloffExponent = 2.0f;
    std::optional<LightShadow> shadow;
    std::optional<SpotLightProjectiveTexture> projectiveTexture;
};

struct DirectionalLightComponent {
    glm::vec3 color{1.0f};
    float intensity = 2145.7078f; // lux
    std::optional<LightShadow> shadow;
    float shadowMaximumDistance = 20.0f; // the shadow covers this far from the camera
};

// An environment light from an equirectangular image (linear floats).
struct ImageBasedLightComponent {
    TextureResourceRef source;
    float intensityExponent = 0.0f; // the light is scaled by 2^exponent
};

// Lets the entity and its descendants be lit by the named image-based light.
struct ImageBasedLightReceiverComponent {
    std::weak_ptr<Entity> imageBasedLight;
};

// The camera's tone mapping: filmic or none, after an exposure in stops.
struct ToneMappingComponent {
    bool filmic = true;
    float exposure = 0.0f;
};

struct PerspectiveCameraComponent {
    float near = 0.01f;
    float far = 1000.0f;
    float fieldOfViewInDegrees = 60.0f; // vertical
};

// Turns the entity to face the camera about its position.
struct BillboardComponent {};

// Transparent models of one group draw in ascending order, before distance sorting.
struct ModelSortGroupComponent {
    int group = 0;
    int order = 0;
};

// The joints of a skinned model: names, parents (−1 for a root), inverse
// bind matrices, and the current local pose of each joint.
struct SkinnedJointsComponent {
    std::vector<std::string> jointNames;
    std::vector<int> parents;
    std::vector<glm::mat4> inverseBindMatrices;
    std::vector<Transform> jointTransforms;
    // Each joint's matrix in model space, from the local poses (parents come first).
    std::vector<glm::mat4> modelSpaceJointMatrices() const;
};

} // namespace tarn::scene

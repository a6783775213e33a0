#pragma once
// Internal: what one frame draws, gathered from the entity tree on the
// caller's thread (no GL), then handed to the GPU thread as a value.
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "gpu/buffer.h"
#include "scene/bounding_box.h"
#include "scene/components.h"
#include "scene/entity.h"

namespace tarn::render::detail {

enum class LightType : int { point = 0, spot = 1, directional = 2 };

struct DrawItem {
    scene::MeshResourceRef mesh; // with part, or
    int part = 0;
    gpu::BufferRef computeVertices; // a compute-filled triangle list
    std::size_t computeVertexCount = 0;
    scene::Material material;
    glm::mat4 world{1.0f};
    float opacity = 1.0f; // from opacity components up the tree
    bool transparent = false;
    bool castsShadow = true;
    bool visible = true;           // inside the camera frustum
    std::vector<glm::mat4> joints; // skinning palette, empty when not skinned
    int ibl = -1;                  // index into FramePlan::ibls
    scene::BoundingBox worldBounds;
    float sortDistance = 0.0f; // back-to-front key of its sort group or itself
    bool grouped = false;
    int sortGroup = 0;
    int sortOrder = 0;
};

// One of a sun's shadow cascades: a slice of the view up to `far` (metres
// along the view axis). Every cascade shares the first's light view and depth
// range, so its map coordinates are the first's scaled and moved:
// ndc.xy · scale + offset.
struct ShadowCascade {
    glm::mat4 viewProjection{1.0f};
    float far = 0.0f;
    float scale = 1.0f;
    glm::vec2 offset{0.0f};
};
inline constexpr int kShadowCascades = 4;

struct LightItem {
    LightType type = LightType::point;
    glm::vec3 position{0.0f};
    glm::vec3 direction{0, 0, -1}; // the way the light travels
    glm::vec3 up{0, 1, 0};
    glm::vec3 radiance{1.0f}; // colour × intensity in radiometric units
    float range = 10.0f;
    float falloffExponent = 2.0f;
    float cosInner = 1.0f;
    float cosOuter = 0.0f;
    bool shadow = false;
    float shadowBias = 1.0f;
    scene::TextureResourceRef cookie;
    glm::mat4 viewProjection{1.0f};      // shadow and cookie projection (a sun's: its first cascade's)
    std::vector<ShadowCascade> cascades; // a shadowed sun's, near to far
};

struct IblItem {
    scene::TextureResourceRef source;
    float intensity = 1.0f;
};

struct FramePlan {
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    glm::vec3 cameraPosition{0.0f};
    glm::vec3 cameraForward{0, 0, -1}; // the view axis in world space
    glm::vec3 cameraUp{0, 1, 0};
    float fieldOfView = 1.0f; // vertical, radians
    float aspect = 1.0f;
    float zNear = 0.01f, zFar = 1000.0f;
    bool filmic = true;
    float exposure = 0.0f;
    std::vector<DrawItem> opaque;
    std::vector<DrawItem> transparent; // back to front
    std::vector<LightItem> lights;
    std::vector<IblItem> ibls;
};

// Lumens and lux become watts: 683 lm per W, so the default sun (2145.7 lux)
// lights a white diffuse surface to 1.0.
inline constexpr float kLumensPerWatt = 683.0f;

// Walks the enabled entities under root. aspect is width / height; a sun's
// cascades are snapped to texels of a shadow map of `shadowMapSize`.
FramePlan buildFramePlan(scene::Entity& root, const scene::Entity& camera, float aspect, int shadowMapSize = 1024);

// The six planes (ax + by + cz + d ≥ 0 inside) of a view-projection matrix.
struct Frustum {
    glm::vec4 planes[6];
    static Frustum of(const glm::mat4& viewProjection);
    bool intersects(const scene::BoundingBox& box) const;
};

} // namespace tarn::render::detail

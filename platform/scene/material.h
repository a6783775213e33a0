#pragma once
// Materials a model is drawn with: physically based (metal/roughness),
// unlit, and the built-in depth material.
#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "scene/texture_resource.h"

namespace tarn::scene {

enum class FaceCulling : std::uint8_t { none, back, front };

// Opaque, or transparent with an opacity multiplied into the colour's alpha.
struct Blending {
    bool transparent = false;
    float opacity = 1.0f;
    friend bool operator==(const Blending&, const Blending&) = default;
};

// Texture-coordinate transform: scale, then rotation (radians), then offset.
struct TextureCoordinateTransform {
    glm::vec2 scale{1.0f};
    float rotation = 0.0f;
    glm::vec2 offset{0.0f};
    glm::mat3 matrix() const;
    friend bool operator==(const TextureCoordinateTransform&, const TextureCoordinateTransform&) = default;
};

struct PhysicallyBasedMaterial {
    glm::vec4 baseColorTint{1.0f}; // linear RGBA
    TextureResourceRef baseColorTexture;
    float roughness = 0.5f;
    TextureResourceRef roughnessTexture; // read from the green channel
    float metallic = 0.0f;
    TextureResourceRef metallicTexture; // read from the blue channel
    TextureResourceRef normalTexture;
    glm::vec3 emissiveColor{0.0f}; // linear RGB
    float emissiveIntensity = 1.0f;
    TextureResourceRef emissiveTexture;
    Blending blending;
    FaceCulling faceCulling = FaceCulling::back;
    bool readsDepth = true;
    bool writesDepth = true;
    TextureCoordinateTransform textureCoordinateTransform;
    // Cut-out: fragments whose alpha is below it are not drawn and cast no shadow.
    std::optional<float> opacityThreshold;
};

struct UnlitMaterial {
    glm::vec4 color{1.0f}; // linear RGBA
    TextureResourceRef texture;
    Blending blending;
    FaceCulling faceCulling = FaceCulling::back;
    bool readsDepth = true;
    bool writesDepth = true;
};

// Draws each fragment's depth d along the camera's view axis (−z in camera
// space, metres) as the grey value 0.05 + 0.078173 · ln(max(d, 0.01) / 0.01).
struct DepthMaterial {
    FaceCulling faceCulling = FaceCulling::back;
    static float value(float distance) { return 0.05f + 0.078173f * std::log(std::fmax(distance, 0.01f) / 0.01f); }
};

using Material = std::variant<PhysicallyBasedMaterial, UnlitMaterial, DepthMaterial>;

// Per-material flags every kind shares, for code that handles any material.
bool isTransparent(const Material& m);
bool writesDepth(const Material& m);
void setWritesDepth(Material& m, bool on);

} // namespace tarn::scene

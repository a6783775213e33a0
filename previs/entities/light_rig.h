#pragma once
// Light components from the wire's light and sun records, emitter discs,
// glowing light faces, aiming, shadows, tone mapping and the cached
// projective textures (cookies and barn doors) of spot lights. Main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "entities/cookies.h"
#include "scene/entity.h"
#include "scene/texture_resource.h"
#include "wire/environment.h"
#include "wire/light_camera.h"

namespace tarn::LightRig {

// 1 on the newer feature level, where the camera's tone mapping applies the
// exposure; 2^bias below it.
float intensityScale(std::optional<float> exposureBias);

void applyLight(const NativeLight& light, scene::Entity& entity, bool castsShadow, float scale);
scene::EntityRef makeLightSource(const NativeLight& light, float scale);
void applyAim(const NativeLight& light, scene::Entity& entity);
void setShadow(bool on, const NativeLight& light, scene::Entity& entity);
void updateLightFaces(const std::optional<NativeLight>& light, scene::Entity* entity, float emitterArea);
float faceBrightness(const std::optional<NativeLight>& light, float emitterArea);
scene::EntityRef makeSun(const NativeSun& sun, float yawOffsetDeg, float scale);
void aimSun(scene::Entity& sun, std::optional<float> azimuthDeg, std::optional<float> elevationDeg,
            const std::optional<std::vector<float>>& direction, float yawOffsetDeg);

// The camera curve's six numbers (exposure, toe strength and length,
// shoulder strength, length and angle).
struct ToneCurve {
    float exposure, toeStrength, toeLength, shoulderStrength, shoulderLength, shoulderAngle;
};
inline constexpr ToneCurve kNormalCurve{1.476f, 0.537f, 0.191f, 5.178f, 0.981f, 0.609f};
inline constexpr ToneCurve kLinearCurve{-5.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f};
// True when the linear curve is now in force.
bool applyToneMapping(scene::Entity& camera, bool linearToneMapping);

enum class ColorSpace : std::uint8_t { sRGB, extendedLinearSRGB };
struct CGColor {
    glm::vec4 components; // in `space`
    ColorSpace space = ColorSpace::sRGB;
};
// A display colour (sRGB-encoded RGBA); in the linear mode in extended linear
// sRGB divided by 32, matching the linear curve's exposure of −5.
CGColor cgColor(glm::vec4 displayColor, bool linearToneMapping);

std::string cookieKey(const std::optional<BarnDoors>& doors, std::optional<CookiePattern> pattern, float halfAngleDeg);
// Cached by key, at most 48 (first in, first out).
scene::TextureResourceRef cookieTexture(const std::optional<BarnDoors>& doors, std::optional<CookiePattern> pattern,
                                        float halfAngleDeg);
const std::vector<std::uint8_t>& cookieRaster(CookiePattern pattern);
bool isCookieTextureCached(const std::string& key);
// Every model named "lightFace" and every model below one, parents first.
std::vector<scene::Entity*> lightFaceModels(scene::Entity& entity);

} // namespace tarn::LightRig

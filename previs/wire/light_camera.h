#pragma once
// Light and camera settings of a scene object, the light-head shape of a
// generated light, and the small 3-component record they share.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/json_fields.h"

namespace tarn {

struct NativeVec3 {
    float x = 0;
    float y = 0;
    float z = 0;

    glm::vec3 vector() const { return {x, y, z}; }

    static json::JsonResult<NativeVec3> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeVec3&) const = default;
};

// Every key falls back to its default when missing or null.
struct NativeLight {
    std::string type = "spot";
    float lumens = 10000;
    float lux = 0;
    float innerDeg = 20;
    float outerDeg = 40;
    std::vector<float> rgb{1, 1, 1};
    bool castsShadow = true;
    float radius = 12;
    float emitterSize = 0.15f;
    std::optional<float> faceCd;
    float priority = 0;
    std::optional<NativeVec3> offset;
    std::optional<std::vector<float>> doors;
    std::optional<std::string> cookie;
    std::optional<NativeVec3> aim;

    static json::JsonResult<NativeLight> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeLight&) const = default;
};

struct NativeLightHead {
    std::string shape;
    float r = 0;
    float len = 0;
    float canZ = 0;
    float front = 0;
    float cobR = 0;
    float modDepth = 0;
    float modBackR = 0;
    float modFrontR = 0;
    std::int64_t modSides = 0;
    float faceW = 0;
    float faceH = 0;
    float emitterArea = 0;
    std::optional<bool> body;
    std::optional<float> modZ;
    std::optional<std::vector<float>> modStretch;
    std::optional<bool> reversed;

    static json::JsonResult<NativeLightHead> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeLightHead&) const = default;
};

struct NativeDof {
    float focalMm = 0;
    float tStop = 0;
    float focusM = 0;
    std::optional<std::vector<float>> af;

    // The autofocus point from the first two values of "af", each clamped to
    // 0...1; none without two finite values.
    std::optional<glm::vec2> afPoint() const;

    static json::JsonResult<NativeDof> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeDof&) const = default;
};

// Every key falls back to its default when missing or null.
struct NativeCameraSpec {
    float fovDeg = 40;
    std::optional<float> aspect;
    float near = 0.05f;
    float far = 200;
    float lensHeight = 0;
    std::optional<NativeDof> dof;

    static json::JsonResult<NativeCameraSpec> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeCameraSpec&) const = default;
};

} // namespace tarn

#pragma once
// One object of a previs scene with its placement, backdrop and note.
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/json_fields.h"
#include "wire/geometry.h"
#include "wire/light_camera.h"
#include "wire/lossy_list.h"
#include "wire/node_records.h"
#include "wire/skeleton.h"

namespace tarn {

// Placement in the parent's space; angles in degrees. Every key is optional
// and falls back to the default (position 0, angles 0, scale 1, no q).
struct NativeTransform {
    float x = 0;
    float y = 0;
    float z = 0;
    float yaw = 0;
    float pitch = 0;
    float roll = 0;
    float sx = 1;
    float sy = 1;
    float sz = 1;
    // Kept and written back as sent; only four values make a quaternion.
    std::optional<std::vector<float>> q;

    NativeTransform() = default;
    NativeTransform(float x, float y, float z, float yaw, float pitch, float roll)
        : x(x), y(y), z(z), yaw(yaw), pitch(pitch), roll(roll) {}

    // q (x, y, z, w) normalised when it has four values, else yaw ⊗ pitch ⊗ roll.
    glm::quat rotation() const;
    glm::vec3 position() const { return {x, y, z}; }
    glm::vec3 scale() const { return {sx, sy, sz}; }

    static json::JsonResult<NativeTransform> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeTransform&) const = default;
};

struct NativeTranslight {
    std::optional<std::string> url;
    float width = 0;
    float height = 0;
    float gain = 0;

    static json::JsonResult<NativeTranslight> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeTranslight&) const = default;
};

struct NativeNote {
    std::string text;
    std::optional<std::string> color; // hexadecimal, see parseHexColor

    static json::JsonResult<NativeNote> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeNote&) const = default;
};

struct NativeObject {
    std::string id;
    std::string kind;
    std::optional<std::string> parentId;
    std::optional<std::string> name;
    NativeTransform transform;
    std::optional<std::string> assetUrl;
    std::optional<std::vector<std::string>> assetFixups;
    std::optional<float> assetHeight;
    std::optional<NativeLight> light;
    std::optional<NativeCameraSpec> camera;
    std::optional<NativeGeom> geom;
    std::optional<NativeMaterial> material;
    std::optional<NativeParametric> parametric;
    std::optional<bool> hidden;
    std::optional<bool> locked;
    std::optional<NativeNote> note;
    std::optional<float> rigHeight;
    std::optional<NativeTranslight> translight;
    std::optional<NativeSkeleton> skeleton;
    std::optional<LossyList<NativeNodePose>> nodes;
    std::optional<LossyList<NativeNodeBox>> col;
    std::optional<std::string> yoke;
    std::optional<std::vector<std::string>> povHide;
    std::optional<std::vector<std::string>> noShadow;
    std::optional<NativeVec3> modelOffset;
    std::optional<NativeFace> face;
    std::optional<float> modelYaw;
    std::optional<bool> pickParent;

    static json::JsonResult<NativeObject> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeObject&) const = default;
};

} // namespace tarn

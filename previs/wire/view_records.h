/*
 * Value types that cross between JSON and C++, each with a fromJson that gives either a full
 * record or an error with its path, and a toJson for the way back. Members held in std::optional
 * are the keys that may be missing: they stay empty when the key is absent and are left out again
 * on writing, so absence survives a round trip.
 */
#pragma once
// Records about the scene view itself: the view camera, gizmo edits, render
// statistics, context-menu items, labels, collaborators and ghost cameras.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "wire/light_camera.h"
#include "wire/node_records.h"
#include "wire/scene_object.h"

namespace tarn {

// An aggregate that callers may fill by position, as the tests do, so moving a member changes what
// such a list means without always failing to compile.
struct NativeViewpoint {
    std::string mode;
    std::optional<std::string> cameraId;
    // Optional as a whole, not in part: once the object is there, a missing z is an error at
    // target.z.
    std::optional<NativeVec3> target;
    std::optional<NativeVec3> pivot;
    std::optional<float> distance;
    std::optional<float> yawDeg;
    std::optional<float> pitchDeg;

    static json::JsonResult<NativeViewpoint> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeViewpoint&) const = default;
};

// Has no operator==, unlike the viewpoint, so two events have to be compared member by member.
struct NativeTransformEvent {
    std::string id;
    float x = 0;
    float y = 0;
    float z = 0;
    float wx = 0;
    float wy = 0;
    float wz = 0;
    // The key is required, yet an empty array is accepted, so a successful read does not promise
    // any elements.
    std::vector<float> q;
    float yaw = 0;
    float pitch = 0;
    std::string phase;
    std::optional<float> sx;
    std::optional<float> sy;
    std::optional<float> sz;
    std::optional<std::string> action;
    std::optional<float> standHeight;
    std::optional<float> standHeightDelta;

    static json::JsonResult<NativeTransformEvent> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct NativeStats {
    double fps = 0;
    double low1 = 0;
    double frameMs = 0;
    // Empty means no measurement was given, which stays distinct from a time of 0.
    std::optional<double> gpuMs;
    // Whole numbers only: 1.5 in the JSON is a reading error and is not rounded.
    std::int64_t triangles = 0;
    std::int64_t entities = 0;
    std::int64_t lights = 0;
    std::int64_t shadowedLights = 0;
    std::string post;
    double renderScale = 0;
    std::string quality;

    static json::JsonResult<NativeStats> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

// An item with children is a submenu; the tree is at most kMenuMaxDepth deep.
struct NativeMenuItem {
    std::optional<std::string> id;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> sfSymbol;
    std::optional<bool> destructive;
    std::optional<bool> checked;
    std::optional<bool> disabled;
    std::optional<bool> separatorBefore;
    std::optional<bool> inline_; // JSON key "inline"
    // The item type is still incomplete here, which std::vector allows, so an item can own its
    // children by value.
    std::optional<std::vector<NativeMenuItem>> children;
    std::optional<std::string> keyInput;
    std::optional<std::vector<std::string>> keyModifiers;

    static json::JsonResult<NativeMenuItem> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeMenuItem&) const;
};

struct NativeLabel {
    std::string id;
    std::string title;
    std::optional<std::string> secondaryTitle;
    std::optional<std::string> subtitle;
    std::optional<std::string> dotColor; // hexadecimal, see parseHexColor
    std::optional<std::string> avatarUrl;

    // Refers to the label's own id, so it must not be kept longer than the label.
    const std::string& identity() const { return id; }

    static json::JsonResult<NativeLabel> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeLabel&) const = default;
};

struct NativePeer {
    std::string id;
    // Three numbers exactly; an array of two or four fails the read.
    Vec3f position{};
    Vec3f direction{};
    std::string name;
    std::optional<std::string> role;
    std::optional<std::string> avatarUrl;

    static json::JsonResult<NativePeer> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativePeer&) const = default;
};

struct NativeGhost {
    std::string id;
    NativeTransform transform;
    float fovDeg = 0;
    float aspect = 0;
    std::optional<std::string> label;

    static json::JsonResult<NativeGhost> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeGhost&) const = default;
};

} // namespace tarn

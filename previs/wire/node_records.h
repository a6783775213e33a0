#pragma once
// Records that address the named nodes of an object's model: node poses,
// picking boxes and the light-emitting face.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"

namespace tarn {

using Vec3f = std::array<float, 3>;
using Vec4f = std::array<float, 4>;

// Each of t, q, s and hide is read on its own; a bad value leaves just that
// field absent. q is stored normalised.
struct NativeNodePose {
    std::string n;
    std::optional<Vec3f> t;
    std::optional<Vec4f> q;
    std::optional<Vec3f> s;
    std::optional<bool> hide;

    static json::JsonResult<NativeNodePose> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeNodePose&) const = default;
};

struct NativeNodeBox {
    std::string n;
    Vec3f c{};
    Vec3f s{};

    static json::JsonResult<NativeNodeBox> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeNodeBox&) const = default;
};

struct NativeFace {
    float cd = 0;
    std::vector<float> rgb;
    float area = 0;

    static json::JsonResult<NativeFace> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeFace&) const = default;
};

} // namespace tarn

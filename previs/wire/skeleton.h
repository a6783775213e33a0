/*
 * Plain value types for a skeleton: a NativeSkeleton owns its bones and each bone owns its parts,
 * so copying the top one copies the whole tree.
 */
#pragma once
// The pose of an actor's skeleton as JavaScript sends it; every key required.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_fields.h"

namespace tarn {

struct NativeBonePart {
    std::vector<float> a;
    std::vector<float> b;
    float r = 0;

    static json::JsonResult<NativeBonePart> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeBonePart&) const = default;
};

struct NativeSkeletonBone {
    std::string name;
    // The default is seen only in bones built in C++, since a bone read from JSON must bring its
    // own parent.
    std::int64_t parent = -1;
    std::vector<float> t;
    std::vector<float> q;
    std::vector<float> w;
    std::vector<NativeBonePart> parts;

    static json::JsonResult<NativeSkeletonBone> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeSkeletonBone&) const = default;
};

struct NativeSkeleton {
    float height = 0;
    std::vector<float> rootT;
    std::vector<float> rootQ;
    std::vector<NativeSkeletonBone> bones;

    static json::JsonResult<NativeSkeleton> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    // Floats compare exactly, down through bones and parts, so a pose holding a NaN differs even
    // from itself.
    bool operator==(const NativeSkeleton&) const = default;
};

} // namespace tarn

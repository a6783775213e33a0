/*
 * Plain value records for rooms, surfaces and generated shapes, each with a reader, a writer and
 * memberwise comparison. Optional members keep "not sent" apart from a sent zero, and that
 * difference survives writing and reading back. NativeGeom holds NativeOpening values and
 * NativeMaterial holds NativeTextures, while the vector and light head types come from the light
 * and camera header.
 */
#pragma once
// Room geometry, surface materials and generated shapes of scene objects.
// Nothing is defaulted while reading: absence is for the builders to decide.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "wire/light_camera.h"

namespace tarn {

// The four numbers have to be sent; their zeros are only the state of a record built in code.
struct NativeOpening {
    float offset = 0;
    float w = 0;
    float h = 0;
    float sill = 0;
    std::optional<std::string> type;

    static json::JsonResult<NativeOpening> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeOpening&) const = default;
};

// One record serves different shapes, so no member is required and a reader must expect any
// combination of them.
struct NativeGeom {
    std::optional<float> x1;
    std::optional<float> z1;
    std::optional<float> x2;
    std::optional<float> z2;
    std::optional<float> h;
    std::optional<float> t;
    std::optional<std::vector<NativeOpening>> openings;     // at most kMaxOpenings
    // Each point is its own list of any length. Points with fewer than two numbers are kept, so
    // check the size before indexing.
    std::optional<std::vector<std::vector<float>>> polygon; // at most kMaxPolygonPoints
    std::optional<NativeVec3> size;
    std::optional<float> cove;
    std::optional<float> coveSide;

    static json::JsonResult<NativeGeom> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeGeom&) const = default;
};

struct NativeTextures {
    std::optional<std::string> color;
    std::optional<std::string> normal;
    std::optional<std::string> roughness;

    static json::JsonResult<NativeTextures> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeTextures&) const = default;
};

struct NativeMaterial {
    std::optional<std::string> preset;
    std::optional<NativeTextures> textures;
    // The number of components is not checked on reading.
    std::optional<std::vector<float>> rgb;
    std::optional<float> roughness;
    std::optional<float> metallic;
    std::optional<float> tilePerMeter;

    static json::JsonResult<NativeMaterial> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    // Floats are compared by value, so a material whose roughness is NaN is not equal even to
    // itself.
    bool operator==(const NativeMaterial&) const = default;
};

struct NativeParametric {
    // Free text: a kind that no builder knows reads without an error.
    std::string kind;
    std::optional<float> height;
    std::optional<float> width;
    std::optional<float> length;
    std::optional<std::string> fabric;
    // There is no lower bound, so zero and negative counts arrive here as sent.
    std::optional<std::int64_t> segments; // at most kSphereMaxSegments
    std::optional<NativeLightHead> lightHead;

    static json::JsonResult<NativeParametric> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeParametric&) const = default;
};

} // namespace tarn

#pragma once
// Volumetric stage haze inside the environment. Read member by member: an
// absent or unreadable member takes its default instead of failing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"

namespace tarn {

struct NativeHaze {
    struct Sun {
        std::vector<float> lux;
        std::vector<float> direction;

        static json::JsonResult<Sun> fromJson(const Json& v, const std::string& path);
        json::JsonResult<Json> toJson() const;
        bool operator==(const Sun&) const = default;
    };

    struct Beam {
        std::vector<float> p;
        std::vector<float> d;
        float cosOuter = 0;
        float cosInner = 0;
        std::vector<float> cd;
        float cutoffM = 0;
        std::vector<float> right;
        std::vector<float> up;
        std::vector<float> cut;
        float soft = 0;
        std::optional<std::string> cookie;
        float cookieScale = 0;

        static json::JsonResult<Beam> fromJson(const Json& v, const std::string& path);
        json::JsonResult<Json> toJson() const;
        bool operator==(const Beam&) const = default;
    };

    float extinction = 0;
    float g = 0.7f;
    std::vector<float> box;
    std::vector<float> ambient{0, 0, 0};
    std::optional<Sun> sun;
    std::vector<Beam> beams; // one unreadable beam empties the list
    std::int64_t steps = 12; // above kHazeMaxSteps counts as unreadable
    float scale = 1;

    // Only a value that is not an object fails.
    static json::JsonResult<NativeHaze> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeHaze&) const = default;
};

} // namespace tarn

#pragma once
// Rain, drizzle, sleet and snow of the environment, with an optional look.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"

namespace tarn {

struct NativePrecipLook {
    std::vector<float> rgb;
    float alpha = 0;
    bool snow = false;
    float minSize = 0;
    float refHeight = 0;
    float coverFloor = 0;
    std::vector<float> nearFadeM;
    float streakTail = 0;

    static json::JsonResult<NativePrecipLook> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativePrecipLook&) const = default;
};

struct NativePrecip {
    std::string kind;
    std::int64_t count = 0;
    std::vector<float> velocity;
    float sizeMm = 0;
    std::uint32_t seed = 0;
    float streakSec = 0;
    std::vector<float> clip;
    std::optional<NativePrecipLook> look;
    std::optional<std::vector<float>> tierBoxM;

    static json::JsonResult<NativePrecip> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativePrecip&) const = default;
};

// The look used when a precipitation has none: per kind ("snow", "sleet",
// "drizzle", anything else), coloured from the sky brightness of the scene.
NativePrecipLook defaultPrecipLook(const std::string& kind, float skyBrightness);

} // namespace tarn

/*
 * Value records for one scene environment, gathered in NativeEnv, which holds the others as
 * optional parts. An absent key stays an empty optional instead of turning into a number, so a
 * reader can tell "not given" from an explicit 0 or false. Plain members belong to keys that must
 * be present, and their initialisers only keep a default-constructed record defined. The
 * comparisons go member by member, through nested records and lists.
 */
#pragma once
// The scene environment: light, background, sun, sky, weather, clock, haze.
// Decoders supply no defaults; the readers apply them (see env_readers.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "wire/haze.h"
#include "wire/precip.h"

namespace tarn {

struct NativeSun {
    std::optional<float> azimuthDeg;
    std::optional<float> elevationDeg;
    std::optional<std::vector<float>> direction;
    float lux = 0;
    std::optional<std::vector<float>> rgb;
    std::optional<bool> castsShadow;

    static json::JsonResult<NativeSun> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeSun&) const = default;
};

// The angle is a radius: sunDiskRadiance doubles it and treats a diameter below 0.5° as 0.5°.
struct NativeSunDisk {
    float angularRadiusDeg = 0;
    bool visible = false;

    static json::JsonResult<NativeSunDisk> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeSunDisk&) const = default;
};

struct NativeMoon {
    std::vector<float> direction;
    float lux = 0;
    std::vector<float> rgb;
    bool visible = false;
    std::string diskKey;

    static json::JsonResult<NativeMoon> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeMoon&) const = default;
};

// The colour and clip lists have no fixed length in their type, so check the size before indexing
// them.
struct NativeFog {
    float extinction = 0;
    float baseHeightM = 0;
    float heightFalloffM = 0;
    std::vector<float> rgb;
    std::optional<std::vector<float>> interiorClip;

    static json::JsonResult<NativeFog> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeFog&) const = default;
};

struct NativeSurface {
    float wetness = 0;
    float puddles = 0;
    float snowCover = 0;

    static json::JsonResult<NativeSurface> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeSurface&) const = default;
};

struct NativeLightning {
    // Start times in seconds, on the same clock as the t given to lightningFlashIntensity. They
    // need not be sorted, since that function looks at all of them and keeps the strongest.
    std::vector<float> flashesSec; // at most kMaxLightningFlashes
    float flashLux = 0;
    // Length of a flash in milliseconds; lightningFlashIntensity treats anything under 10 as 10.
    float flashMs = 0;
    std::vector<float> azimuthsDeg; // at most kMaxLightningFlashes
    float northDeg = 0;

    static json::JsonResult<NativeLightning> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeLightning&) const = default;
};

struct NativeEnv {
    std::optional<std::string> hdriUrl;
    std::optional<float> hdriYawDeg;
    std::optional<float> iblExponent;
    // Also the fallback for skyBrightness when no positive sky mean is passed; without it that
    // brightness is 0.
    std::optional<float> iblRadiance;
    std::optional<std::string> roomKey;
    std::optional<float> roomExponent;
    std::optional<bool> hdriBackground;
    std::optional<std::vector<float>> backgroundRGB;
    std::optional<float> exposureBias;
    std::optional<NativeSun> sun;
    std::optional<std::int64_t> maxShadowedLights;
    std::optional<std::string> post;
    std::optional<float> bloomStrength;
    std::optional<float> bloomThreshold;
    std::optional<std::string> textureBase;
    std::optional<float> renderScale;
    std::optional<bool> msaa;
    std::optional<bool> adaptive;
    std::optional<std::string> quality;
    std::optional<std::string> skyKey;
    std::optional<NativeSunDisk> sunDisk;
    std::optional<NativeMoon> moon;
    std::optional<NativePrecip> precip;
    std::optional<NativeFog> fog;
    std::optional<NativeSurface> surface;
    std::optional<NativeLightning> lightning;
    std::optional<bool> animate;
    std::optional<float> timeSec;
    // Absent counts as 1 in skyBrightness, where it scales only the sky's mean luminance and not
    // the iblRadiance fallback.
    std::optional<float> skyScale;
    std::optional<NativeHaze> haze;

    static json::JsonResult<NativeEnv> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    // Floats are compared exactly, so a NaN in any field makes an environment unequal even to its
    // own copy.
    bool operator==(const NativeEnv&) const = default;
};

} // namespace tarn

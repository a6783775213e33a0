/*
 * Maps the environment records to and from JSON through one constant table per record. A table
 * pairs each key with a struct member and says whether the key must be present; the fromJson and
 * toJson methods only hand their arguments to the table's read and write. Since both directions
 * share a table, a key cannot be read under one name and written under another. The nested records
 * are reached through the members of NativeEnv, the outermost one.
 */
#include "wire/environment.h"

#include "core/json_record.h"
#include "wire/wire_limits.h"

namespace tarn {

using json::JsonResult;

namespace {

// Only lux is required. The position may come as angles, as a direction, as both or not at all,
// and the table does not choose between them, so that is left to the reader of the record.
constexpr auto kSun = json::record(
    json::optional("azimuthDeg", &NativeSun::azimuthDeg), json::optional("elevationDeg", &NativeSun::elevationDeg),
    json::optional("direction", &NativeSun::direction), json::required("lux", &NativeSun::lux),
    json::optional("rgb", &NativeSun::rgb), json::optional("castsShadow", &NativeSun::castsShadow));

constexpr auto kSunDisk = json::record(json::required("angularRadiusDeg", &NativeSunDisk::angularRadiusDeg),
                                       json::required("visible", &NativeSunDisk::visible));

// Unlike the sun, the moon has no optional key: a moon that is not drawn still has to carry its
// direction, colour and diskKey.
constexpr auto kMoon =
    json::record(json::required("direction", &NativeMoon::direction), json::required("lux", &NativeMoon::lux),
                 json::required("rgb", &NativeMoon::rgb), json::required("visible", &NativeMoon::visible),
                 json::required("diskKey", &NativeMoon::diskKey));

// interiorClip is the one key that may be left out, and its absence stays visible to the reader as
// an empty optional.
constexpr auto kFog = json::record(
    json::required("extinction", &NativeFog::extinction), json::required("baseHeightM", &NativeFog::baseHeightM),
    json::required("heightFalloffM", &NativeFog::heightFalloffM), json::required("rgb", &NativeFog::rgb),
    json::optional("interiorClip", &NativeFog::interiorClip));

constexpr auto kSurface =
    json::record(json::required("wetness", &NativeSurface::wetness), json::required("puddles", &NativeSurface::puddles),
                 json::required("snowCover", &NativeSurface::snowCover));

// The limit is set on each list separately. The table does not compare their lengths, so code that
// pairs a flash with an azimuth must not assume that they match.
constexpr auto kLightning = json::record(
    json::required("flashesSec", &NativeLightning::flashesSec).atMostItems(kMaxLightningFlashes),
    json::required("flashLux", &NativeLightning::flashLux), json::required("flashMs", &NativeLightning::flashMs),
    json::required("azimuthsDeg", &NativeLightning::azimuthsDeg).atMostItems(kMaxLightningFlashes),
    json::required("northDeg", &NativeLightning::northDeg));

// Every key is optional, so an empty object gives an environment with nothing set. A new member
// needs an entry here as well as in the struct: without one it is neither read nor written, yet
// the defaulted comparison still sees it, and a record would no longer equal itself after a round
// trip.
constexpr auto kEnv = json::record(
    json::optional("hdriUrl", &NativeEnv::hdriUrl), json::optional("hdriYawDeg", &NativeEnv::hdriYawDeg),
    json::optional("iblExponent", &NativeEnv::iblExponent), json::optional("iblRadiance", &NativeEnv::iblRadiance),
    json::optional("roomKey", &NativeEnv::roomKey), json::optional("roomExponent", &NativeEnv::roomExponent),
    json::optional("hdriBackground", &NativeEnv::hdriBackground),
    json::optional("backgroundRGB", &NativeEnv::backgroundRGB),
    json::optional("exposureBias", &NativeEnv::exposureBias), json::optional("sun", &NativeEnv::sun),
    json::optional("maxShadowedLights", &NativeEnv::maxShadowedLights), json::optional("post", &NativeEnv::post),
    json::optional("bloomStrength", &NativeEnv::bloomStrength),
    json::optional("bloomThreshold", &NativeEnv::bloomThreshold),
    json::optional("textureBase", &NativeEnv::textureBase), json::optional("renderScale", &NativeEnv::renderScale),
    json::optional("msaa", &NativeEnv::msaa), json::optional("adaptive", &NativeEnv::adaptive),
    json::optional("quality", &NativeEnv::quality), json::optional("skyKey", &NativeEnv::skyKey),
    json::optional("sunDisk", &NativeEnv::sunDisk), json::optional("moon", &NativeEnv::moon),
    json::optional("precip", &NativeEnv::precip), json::optional("fog", &NativeEnv::fog),
    json::optional("surface", &NativeEnv::surface), json::optional("lightning", &NativeEnv::lightning),
    json::optional("animate", &NativeEnv::animate), json::optional("timeSec", &NativeEnv::timeSec),
    json::optional("skyScale", &NativeEnv::skyScale), json::optional("haze", &NativeEnv::haze));

} // namespace

// The path says where this value sits in the whole document and is passed on so that an error
// inside a nested record can name its full position.
JsonResult<NativeSun> NativeSun::fromJson(const Json& v, const std::string& path) { return kSun.read(v, path); }

JsonResult<Json> NativeSun::toJson() const { return kSun.write(*this); }

JsonResult<NativeSunDisk> NativeSunDisk::fromJson(const Json& v, const std::string& path) {
    return kSunDisk.read(v, path);
}

JsonResult<Json> NativeSunDisk::toJson() const { return kSunDisk.write(*this); }

JsonResult<NativeMoon> NativeMoon::fromJson(const Json& v, const std::string& path) { return kMoon.read(v, path); }

JsonResult<Json> NativeMoon::toJson() const { return kMoon.write(*this); }

JsonResult<NativeFog> NativeFog::fromJson(const Json& v, const std::string& path) { return kFog.read(v, path); }

JsonResult<Json> NativeFog::toJson() const { return kFog.write(*this); }

JsonResult<NativeSurface> NativeSurface::fromJson(const Json& v, const std::string& path) {
    return kSurface.read(v, path);
}

JsonResult<Json> NativeSurface::toJson() const { return kSurface.write(*this); }

JsonResult<NativeLightning> NativeLightning::fromJson(const Json& v, const std::string& path) {
    return kLightning.read(v, path);
}

JsonResult<Json> NativeLightning::toJson() const { return kLightning.write(*this); }

JsonResult<NativeEnv> NativeEnv::fromJson(const Json& v, const std::string& path) { return kEnv.read(v, path); }

// Writing goes through the same table as reading, so renaming a key there changes the format in
// both directions at once.
JsonResult<Json> NativeEnv::toJson() const { return kEnv.write(*this); }

} // namespace tarn

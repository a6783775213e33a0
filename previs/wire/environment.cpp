#include "wire/environment.h"

#include "wire/wire_bounds.h"
#include "wire/wire_limits.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

JsonResult<NativeSun> NativeSun::fromJson(const Json& v, const std::string& path) {
    NativeSun s;
    ObjectReader r(v, path);
    r.optional("azimuthDeg", s.azimuthDeg)
        .optional("elevationDeg", s.elevationDeg)
        .optional("direction", s.direction)
        .required("lux", s.lux)
        .optional("rgb", s.rgb)
        .optional("castsShadow", s.castsShadow);
    return r.finish(std::move(s));
}

JsonResult<Json> NativeSun::toJson() const {
    return ObjectWriter()
        .putOptional("azimuthDeg", azimuthDeg)
        .putOptional("elevationDeg", elevationDeg)
        .putOptional("direction", direction)
        .put("lux", lux)
        .putOptional("rgb", rgb)
        .putOptional("castsShadow", castsShadow)
        .finish();
}

JsonResult<NativeSunDisk> NativeSunDisk::fromJson(const Json& v, const std::string& path) {
    NativeSunDisk d;
    ObjectReader r(v, path);
    r.required("angularRadiusDeg", d.angularRadiusDeg).required("visible", d.visible);
    return r.finish(d);
}

JsonResult<Json> NativeSunDisk::toJson() const {
    return ObjectWriter().put("angularRadiusDeg", angularRadiusDeg).put("visible", visible).finish();
}

JsonResult<NativeMoon> NativeMoon::fromJson(const Json& v, const std::string& path) {
    NativeMoon m;
    ObjectReader r(v, path);
    r.required("direction", m.direction)
        .required("lux", m.lux)
        .required("rgb", m.rgb)
        .required("visible", m.visible)
        .required("diskKey", m.diskKey);
    return r.finish(std::move(m));
}

JsonResult<Json> NativeMoon::toJson() const {
    return ObjectWriter()
        .put("direction", direction)
        .put("lux", lux)
        .put("rgb", rgb)
        .put("visible", visible)
        .put("diskKey", diskKey)
        .finish();
}

JsonResult<NativeFog> NativeFog::fromJson(const Json& v, const std::string& path) {
    NativeFog f;
    ObjectReader r(v, path);
    r.required("extinction", f.extinction)
        .required("baseHeightM", f.baseHeightM)
        .required("heightFalloffM", f.heightFalloffM)
        .required("rgb", f.rgb)
        .optional("interiorClip", f.interiorClip);
    return r.finish(std::move(f));
}

JsonResult<Json> NativeFog::toJson() const {
    return ObjectWriter()
        .put("extinction", extinction)
        .put("baseHeightM", baseHeightM)
        .put("heightFalloffM", heightFalloffM)
        .put("rgb", rgb)
        .putOptional("interiorClip", interiorClip)
        .finish();
}

JsonResult<NativeSurface> NativeSurface::fromJson(const Json& v, const std::string& path) {
    NativeSurface s;
    ObjectReader r(v, path);
    r.required("wetness", s.wetness).required("puddles", s.puddles).required("snowCover", s.snowCover);
    return r.finish(s);
}

JsonResult<Json> NativeSurface::toJson() const {
    return ObjectWriter().put("wetness", wetness).put("puddles", puddles).put("snowCover", snowCover).finish();
}

JsonResult<NativeLightning> NativeLightning::fromJson(const Json& v, const std::string& path) {
    NativeLightning l;
    ObjectReader r(v, path);
    wire::checkArrayLength(r, "flashesSec", kMaxLightningFlashes);
    r.required("flashesSec", l.flashesSec).required("flashLux", l.flashLux).required("flashMs", l.flashMs);
    wire::checkArrayLength(r, "azimuthsDeg", kMaxLightningFlashes);
    r.required("azimuthsDeg", l.azimuthsDeg).required("northDeg", l.northDeg);
    return r.finish(std::move(l));
}

JsonResult<Json> NativeLightning::toJson() const {
    return ObjectWriter()
        .put("flashesSec", flashesSec)
        .put("flashLux", flashLux)
        .put("flashMs", flashMs)
        .put("azimuthsDeg", azimuthsDeg)
        .put("northDeg", northDeg)
        .finish();
}

JsonResult<NativeEnv> NativeEnv::fromJson(const Json& v, const std::string& path) {
    NativeEnv e;
    ObjectReader r(v, path);
    r.optional("hdriUrl", e.hdriUrl)
        .optional("hdriYawDeg", e.hdriYawDeg)
        .optional("iblExponent", e.iblExponent)
        .optional("iblRadiance", e.iblRadiance)
        .optional("roomKey", e.roomKey)
        .optional("roomExponent", e.roomExponent)
        .optional("hdriBackground", e.hdriBackground)
        .optional("backgroundRGB", e.backgroundRGB)
        .optional("exposureBias", e.exposureBias)
        .optional("sun", e.sun)
        .optional("maxShadowedLights", e.maxShadowedLights)
        .optional("post", e.post)
        .optional("bloomStrength", e.bloomStrength)
        .optional("bloomThreshold", e.bloomThreshold)
        .optional("textureBase", e.textureBase)
        .optional("renderScale", e.renderScale)
        .optional("msaa", e.msaa)
        .optional("adaptive", e.adaptive)
        .optional("quality", e.quality)
        .optional("skyKey", e.skyKey)
        .optional("sunDisk", e.sunDisk)
        .optional("moon", e.moon)
        .optional("precip", e.precip)
        .optional("fog", e.fog)
        .optional("surface", e.surface)
        .optional("lightning", e.lightning)
        .optional("animate", e.animate)
        .optional("timeSec", e.timeSec)
        .optional("skyScale", e.skyScale)
        .optional("haze", e.haze);
    return r.finish(std::move(e));
}

JsonResult<Json> NativeEnv::toJson() const {
    return ObjectWriter()
        .putOptional("hdriUrl", hdriUrl)
        .putOptional("hdriYawDeg", hdriYawDeg)
        .putOptional("iblExponent", iblExponent)
        .putOptional("iblRadiance", iblRadiance)
        .putOptional("roomKey", roomKey)
        .putOptional("roomExponent", roomExponent)
        .putOptional("hdriBackground", hdriBackground)
        .putOptional("backgroundRGB", backgroundRGB)
        .putOptional("exposureBias", exposureBias)
        .putOptional("sun", sun)
        .putOptional("maxShadowedLights", maxShadowedLights)
        .putOptional("post", post)
        .putOptional("bloomStrength", bloomStrength)
        .putOptional("bloomThreshold", bloomThreshold)
        .putOptional("textureBase", textureBase)
        .putOptional("renderScale", renderScale)
        .putOptional("msaa", msaa)
        .putOptional("adaptive", adaptive)
        .putOptional("quality", quality)
        .putOptional("skyKey", skyKey)
        .putOptional("sunDisk", sunDisk)
        .putOptional("moon", moon)
        .putOptional("precip", precip)
        .putOptional("fog", fog)
        .putOptional("surface", surface)
        .putOptional("lightning", lightning)
        .putOptional("animate", animate)
        .putOptional("timeSec", timeSec)
        .putOptional("skyScale", skyScale)
        .putOptional("haze", haze)
        .finish();
}

} // namespace tarn

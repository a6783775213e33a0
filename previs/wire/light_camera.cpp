/*
 * Maps vectors, lights, light heads, depth of field and camera settings to and from JSON, one
 * constant table for each record. Every fromJson and toJson only hands over to its table, so a
 * change to the wire format is made there. The one piece of logic beyond that is afPoint, which
 * turns the raw autofocus list into a usable point.
 */
#include "wire/light_camera.h"

#include <algorithm>
#include <cmath>

#include "core/json_record.h"

namespace tarn {

using json::JsonResult;

namespace {

// All three coordinates are required; a vector with only x and y fails at "z" and does not assume
// zero.
constexpr auto kVec3 = json::record(json::required("x", &NativeVec3::x), json::required("y", &NativeVec3::y),
                                    json::required("z", &NativeVec3::z));

// Keys are written in the order listed. The reading order at the end refers to entries by
// position, counted from 0, with faceCd at 9 and priority at 10. Inserting or moving an entry
// means that list has to be adjusted too.
constexpr auto kLight =
    json::record(json::defaulted("type", &NativeLight::type), json::defaulted("lumens", &NativeLight::lumens),
                 json::defaulted("lux", &NativeLight::lux), json::defaulted("innerDeg", &NativeLight::innerDeg),
                 json::defaulted("outerDeg", &NativeLight::outerDeg), json::defaulted("rgb", &NativeLight::rgb),
                 json::defaulted("castsShadow", &NativeLight::castsShadow),
                 json::defaulted("radius", &NativeLight::radius),
                 json::defaulted("emitterSize", &NativeLight::emitterSize),
                 json::optional("faceCd", &NativeLight::faceCd), json::defaulted("priority", &NativeLight::priority),
                 json::optional("offset", &NativeLight::offset), json::optional("doors", &NativeLight::doors),
                 json::optional("cookie", &NativeLight::cookie), json::optional("aim", &NativeLight::aim))
        // "priority" is read before "faceCd"; only the first error's key differs.
        .readingOrder({0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 9, 11, 12, 13, 14});

// The first 13 keys must all be present, and the first missing one in this order is reported: with
// only "shape" sent, the error names "r". The last four may be left out.
constexpr auto kLightHead = json::record(
    json::required("shape", &NativeLightHead::shape), json::required("r", &NativeLightHead::r),
    json::required("len", &NativeLightHead::len), json::required("canZ", &NativeLightHead::canZ),
    json::required("front", &NativeLightHead::front), json::required("cobR", &NativeLightHead::cobR),
    json::required("modDepth", &NativeLightHead::modDepth), json::required("modBackR", &NativeLightHead::modBackR),
    json::required("modFrontR", &NativeLightHead::modFrontR), json::required("modSides", &NativeLightHead::modSides),
    json::required("faceW", &NativeLightHead::faceW), json::required("faceH", &NativeLightHead::faceH),
    json::required("emitterArea", &NativeLightHead::emitterArea), json::optional("body", &NativeLightHead::body),
    json::optional("modZ", &NativeLightHead::modZ), json::optional("modStretch", &NativeLightHead::modStretch),
    json::optional("reversed", &NativeLightHead::reversed));

// The autofocus list is stored as sent; afPoint checks it when it is used.
constexpr auto kDof =
    json::record(json::required("focalMm", &NativeDof::focalMm), json::required("tStop", &NativeDof::tStop),
                 json::required("focusM", &NativeDof::focusM), json::optional("af", &NativeDof::af));

// Without "dof" the member stays empty, which keeps a camera with no depth of field apart from one
// whose values are zero.
constexpr auto kCameraSpec = json::record(
    json::defaulted("fovDeg", &NativeCameraSpec::fovDeg), json::optional("aspect", &NativeCameraSpec::aspect),
    json::defaulted("near", &NativeCameraSpec::near), json::defaulted("far", &NativeCameraSpec::far),
    json::defaulted("lensHeight", &NativeCameraSpec::lensHeight), json::optional("dof", &NativeCameraSpec::dof));

} // namespace

JsonResult<NativeVec3> NativeVec3::fromJson(const Json& v, const std::string& path) { return kVec3.read(v, path); }

JsonResult<Json> NativeVec3::toJson() const { return kVec3.write(*this); }

JsonResult<NativeLight> NativeLight::fromJson(const Json& v, const std::string& path) { return kLight.read(v, path); }

JsonResult<Json> NativeLight::toJson() const { return kLight.write(*this); }

JsonResult<NativeLightHead> NativeLightHead::fromJson(const Json& v, const std::string& path) {
    return kLightHead.read(v, path);
}

JsonResult<Json> NativeLightHead::toJson() const { return kLightHead.write(*this); }

std::optional<glm::vec2> NativeDof::afPoint() const {
    // A list that is absent or too short gives no point. Numbers after the second are ignored.
    if (!af || af->size() < 2) return std::nullopt;
    float x = (*af)[0], y = (*af)[1];
    // Must come before the clamp: NaN would pass through it unchanged, and infinity would turn
    // into an edge of the range.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    // Points outside the range move to the nearest edge and are not refused: (1.2, -0.1) becomes
    // (1, 0).
    return glm::vec2(std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f));
}

JsonResult<NativeDof> NativeDof::fromJson(const Json& v, const std::string& path) { return kDof.read(v, path); }

JsonResult<Json> NativeDof::toJson() const { return kDof.write(*this); }

JsonResult<NativeCameraSpec> NativeCameraSpec::fromJson(const Json& v, const std::string& path) {
    return kCameraSpec.read(v, path);
}

JsonResult<Json> NativeCameraSpec::toJson() const { return kCameraSpec.write(*this); }

} // namespace tarn

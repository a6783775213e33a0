#include "wire/light_camera.h"

#include <algorithm>
#include <cmath>

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

JsonResult<NativeVec3> NativeVec3::fromJson(const Json& v, const std::string& path) {
    NativeVec3 out;
    ObjectReader r(v, path);
    r.required("x", out.x).required("y", out.y).required("z", out.z);
    return r.finish(out);
}

JsonResult<Json> NativeVec3::toJson() const { return ObjectWriter().put("x", x).put("y", y).put("z", z).finish(); }

JsonResult<NativeLight> NativeLight::fromJson(const Json& v, const std::string& path) {
    NativeLight l;
    ObjectReader r(v, path);
    // "priority" is read before "faceCd"; only the first error's key differs.
    r.defaulted("type", l.type)
        .defaulted("lumens", l.lumens)
        .defaulted("lux", l.lux)
        .defaulted("innerDeg", l.innerDeg)
        .defaulted("outerDeg", l.outerDeg)
        .defaulted("rgb", l.rgb)
        .defaulted("castsShadow", l.castsShadow)
        .defaulted("radius", l.radius)
        .defaulted("emitterSize", l.emitterSize)
        .defaulted("priority", l.priority)
        .optional("faceCd", l.faceCd)
        .optional("offset", l.offset)
        .optional("doors", l.doors)
        .optional("cookie", l.cookie)
        .optional("aim", l.aim);
    return r.finish(std::move(l));
}

JsonResult<Json> NativeLight::toJson() const {
    return ObjectWriter()
        .put("type", type)
        .put("lumens", lumens)
        .put("lux", lux)
        .put("innerDeg", innerDeg)
        .put("outerDeg", outerDeg)
        .put("rgb", rgb)
        .put("castsShadow", castsShadow)
        .put("radius", radius)
        .put("emitterSize", emitterSize)
        .putOptional("faceCd", faceCd)
        .put("priority", priority)
        .putOptional("offset", offset)
        .putOptional("doors", doors)
        .putOptional("cookie", cookie)
        .putOptional("aim", aim)
        .finish();
}

JsonResult<NativeLightHead> NativeLightHead::fromJson(const Json& v, const std::string& path) {
    NativeLightHead h;
    ObjectReader r(v, path);
    r.required("shape", h.shape)
        .required("r", h.r)
        .required("len", h.len)
        .required("canZ", h.canZ)
        .required("front", h.front)
        .required("cobR", h.cobR)
        .required("modDepth", h.modDepth)
        .required("modBackR", h.modBackR)
        .required("modFrontR", h.modFrontR)
        .required("modSides", h.modSides)
        .required("faceW", h.faceW)
        .required("faceH", h.faceH)
        .required("emitterArea", h.emitterArea)
        .optional("body", h.body)
        .optional("modZ", h.modZ)
        .optional("modStretch", h.modStretch)
        .optional("reversed", h.reversed);
    return r.finish(std::move(h));
}

JsonResult<Json> NativeLightHead::toJson() const {
    return ObjectWriter()
        .put("shape", shape)
        .put("r", r)
        .put("len", len)
        .put("canZ", canZ)
        .put("front", front)
        .put("cobR", cobR)
        .put("modDepth", modDepth)
        .put("modBackR", modBackR)
        .put("modFrontR", modFrontR)
        .put("modSides", modSides)
        .put("faceW", faceW)
        .put("faceH", faceH)
        .put("emitterArea", emitterArea)
        .putOptional("body", body)
        .putOptional("modZ", modZ)
        .putOptional("modStretch", modStretch)
        .putOptional("reversed", reversed)
        .finish();
}

std::optional<glm::vec2> NativeDof::afPoint() const {
    if (!af || af->size() < 2) return std::nullopt;
    float x = (*af)[0], y = (*af)[1];
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return glm::vec2(std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f));
}

JsonResult<NativeDof> NativeDof::fromJson(const Json& v, const std::string& path) {
    NativeDof d;
    ObjectReader r(v, path);
    r.required("focalMm", d.focalMm).required("tStop", d.tStop).required("focusM", d.focusM).optional("af", d.af);
    return r.finish(std::move(d));
}

JsonResult<Json> NativeDof::toJson() const {
    return ObjectWriter()
        .put("focalMm", focalMm)
        .put("tStop", tStop)
        .put("focusM", focusM)
        .putOptional("af", af)
        .finish();
}

JsonResult<NativeCameraSpec> NativeCameraSpec::fromJson(const Json& v, const std::string& path) {
    NativeCameraSpec c;
    ObjectReader r(v, path);
    r.defaulted("fovDeg", c.fovDeg)
        .optional("aspect", c.aspect)
        .defaulted("near", c.near)
        .defaulted("far", c.far)
        .defaulted("lensHeight", c.lensHeight)
        .optional("dof", c.dof);
    return r.finish(std::move(c));
}

JsonResult<Json> NativeCameraSpec::toJson() const {
    return ObjectWriter()
        .put("fovDeg", fovDeg)
        .putOptional("aspect", aspect)
        .put("near", near)
        .put("far", far)
        .put("lensHeight", lensHeight)
        .putOptional("dof", dof)
        .finish();
}

} // namespace tarn

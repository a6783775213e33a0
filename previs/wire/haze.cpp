#include "wire/haze.h"

#include "wire/wire_limits.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

JsonResult<NativeHaze::Sun> NativeHaze::Sun::fromJson(const Json& v, const std::string& path) {
    Sun s;
    ObjectReader r(v, path);
    r.required("lux", s.lux).required("direction", s.direction);
    return r.finish(std::move(s));
}

JsonResult<Json> NativeHaze::Sun::toJson() const {
    return ObjectWriter().put("lux", lux).put("direction", direction).finish();
}

JsonResult<NativeHaze::Beam> NativeHaze::Beam::fromJson(const Json& v, const std::string& path) {
    Beam b;
    ObjectReader r(v, path);
    r.required("p", b.p)
        .required("d", b.d)
        .required("cosOuter", b.cosOuter)
        .required("cosInner", b.cosInner)
        .required("cd", b.cd)
        .required("cutoffM", b.cutoffM)
        .required("right", b.right)
        .required("up", b.up)
        .required("cut", b.cut)
        .required("soft", b.soft)
        .optional("cookie", b.cookie)
        .required("cookieScale", b.cookieScale);
    return r.finish(std::move(b));
}

JsonResult<Json> NativeHaze::Beam::toJson() const {
    return ObjectWriter()
        .put("p", p)
        .put("d", d)
        .put("cosOuter", cosOuter)
        .put("cosInner", cosInner)
        .put("cd", cd)
        .put("cutoffM", cutoffM)
        .put("right", right)
        .put("up", up)
        .put("cut", cut)
        .put("soft", soft)
        .putOptional("cookie", cookie)
        .put("cookieScale", cookieScale)
        .finish();
}

JsonResult<NativeHaze> NativeHaze::fromJson(const Json& v, const std::string& path) {
    ObjectReader r(v, path);
    if (!r.ok()) return unexpected(r.error());
    NativeHaze h;
    r.lenient("extinction", h.extinction)
        .lenient("g", h.g)
        .lenient("box", h.box)
        .lenient("ambient", h.ambient)
        .lenient("sun", h.sun)
        .lenient("beams", h.beams);
    std::int64_t steps = h.steps;
    r.lenient("steps", steps);
    if (steps <= kHazeMaxSteps) h.steps = steps;
    r.lenient("scale", h.scale);
    return h;
}

JsonResult<Json> NativeHaze::toJson() const {
    return ObjectWriter()
        .put("extinction", extinction)
        .put("g", g)
        .put("box", box)
        .put("ambient", ambient)
        .putOptional("sun", sun)
        .put("beams", beams)
        .put("steps", steps)
        .put("scale", scale)
        .finish();
}

} // namespace tarn

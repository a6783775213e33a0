#include "wire/geometry.h"

#include "wire/wire_bounds.h"
#include "wire/wire_limits.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

JsonResult<NativeOpening> NativeOpening::fromJson(const Json& v, const std::string& path) {
    NativeOpening o;
    ObjectReader r(v, path);
    r.required("offset", o.offset).required("w", o.w).required("h", o.h).required("sill", o.sill).optional("type", o.type);
    return r.finish(std::move(o));
}

JsonResult<Json> NativeOpening::toJson() const {
    return ObjectWriter().put("offset", offset).put("w", w).put("h", h).put("sill", sill).putOptional("type", type).finish();
}

JsonResult<NativeGeom> NativeGeom::fromJson(const Json& v, const std::string& path) {
    NativeGeom g;
    ObjectReader r(v, path);
    r.optional("x1", g.x1).optional("z1", g.z1).optional("x2", g.x2).optional("z2", g.z2).optional("h", g.h).optional("t", g.t);
    wire::checkArrayLength(r, "openings", kMaxOpenings);
    r.optional("openings", g.openings);
    wire::checkArrayLength(r, "polygon", kMaxPolygonPoints);
    r.optional("polygon", g.polygon).optional("size", g.size).optional("cove", g.cove).optional("coveSide", g.coveSide);
    return r.finish(std::move(g));
}

JsonResult<Json> NativeGeom::toJson() const {
    return ObjectWriter()
        .putOptional("x1", x1)
        .putOptional("z1", z1)
        .putOptional("x2", x2)
        .putOptional("z2", z2)
        .putOptional("h", h)
        .putOptional("t", t)
        .putOptional("openings", openings)
        .putOptional("polygon", polygon)
        .putOptional("size", size)
        .putOptional("cove", cove)
        .putOptional("coveSide", coveSide)
        .finish();
}

JsonResult<NativeTextures> NativeTextures::fromJson(const Json& v, const std::string& path) {
    NativeTextures t;
    ObjectReader r(v, path);
    r.optional("color", t.color).optional("normal", t.normal).optional("roughness", t.roughness);
    return r.finish(std::move(t));
}

JsonResult<Json> NativeTextures::toJson() const {
    return ObjectWriter().putOptional("color", color).putOptional("normal", normal).putOptional("roughness", roughness).finish();
}

JsonResult<NativeMaterial> NativeMaterial::fromJson(const Json& v, const std::string& path) {
    NativeMaterial m;
    ObjectReader r(v, path);
    r.optional("preset", m.preset)
        .optional("textures", m.textures)
        .optional("rgb", m.rgb)
        .optional("roughness", m.roughness)
        .optional("metallic", m.metallic)
        .optional("tilePerMeter", m.tilePerMeter);
    return r.finish(std::move(m));
}

JsonResult<Json> NativeMaterial::toJson() const {
    return ObjectWriter()
        .putOptional("preset", preset)
        .putOptional("textures", textures)
        .putOptional("rgb", rgb)
        .putOptional("roughness", roughness)
        .putOptional("metallic", metallic)
        .putOptional("tilePerMeter", tilePerMeter)
        .finish();
}

JsonResult<NativeParametric> NativeParametric::fromJson(const Json& v, const std::string& path) {
    NativeParametric p;
    ObjectReader r(v, path);
    r.required("kind", p.kind)
        .optional("height", p.height)
        .optional("width", p.width)
        .optional("length", p.length)
        .optional("fabric", p.fabric)
        .optional("segments", p.segments);
    // Below 9 the builder uses 8; only the top needs a bound.
    wire::checkAtMost(r, "segments", p.segments, kSphereMaxSegments);
    r.optional("lightHead", p.lightHead);
    return r.finish(std::move(p));
}

JsonResult<Json> NativeParametric::toJson() const {
    return ObjectWriter()
        .put("kind", kind)
        .putOptional("height", height)
        .putOptional("width", width)
        .putOptional("length", length)
        .putOptional("fabric", fabric)
        .putOptional("segments", segments)
        .putOptional("lightHead", lightHead)
        .finish();
}

} // namespace tarn

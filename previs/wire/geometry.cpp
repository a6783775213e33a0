/*
 * Maps the geometry, material and generated-shape records to and from JSON. Each record has one
 * constant table that pairs keys with struct members, and its fromJson and toJson both go through
 * that table, so reading and writing cannot drift apart. Nested records are reached through the
 * member types: a geometry reads its openings, and a material its textures.
 */
#include "wire/geometry.h"

#include "core/json_record.h"
#include "wire/wire_limits.h"

namespace tarn {

using json::JsonResult;

namespace {

// An opening without its position or one of its sizes is refused; only the type may be missing.
constexpr auto kOpening =
    json::record(json::required("offset", &NativeOpening::offset), json::required("w", &NativeOpening::w),
                 json::required("h", &NativeOpening::h), json::required("sill", &NativeOpening::sill),
                 json::optional("type", &NativeOpening::type));

// The order of entries is the order in which keys are written. A list over its bound fails the
// whole geometry instead of being cut short.
constexpr auto kGeom = json::record(
    json::optional("x1", &NativeGeom::x1), json::optional("z1", &NativeGeom::z1), json::optional("x2", &NativeGeom::x2),
    json::optional("z2", &NativeGeom::z2), json::optional("h", &NativeGeom::h), json::optional("t", &NativeGeom::t),
    json::optional("openings", &NativeGeom::openings).atMostItems(kMaxOpenings),
    json::optional("polygon", &NativeGeom::polygon).atMostItems(kMaxPolygonPoints),
    json::optional("size", &NativeGeom::size), json::optional("cove", &NativeGeom::cove),
    json::optional("coveSide", &NativeGeom::coveSide));

constexpr auto kTextures =
    json::record(json::optional("color", &NativeTextures::color), json::optional("normal", &NativeTextures::normal),
                 json::optional("roughness", &NativeTextures::roughness));

// No entry has a default, so a material that names just a preset leaves the other members empty.
constexpr auto kMaterial = json::record(
    json::optional("preset", &NativeMaterial::preset), json::optional("textures", &NativeMaterial::textures),
    json::optional("rgb", &NativeMaterial::rgb), json::optional("roughness", &NativeMaterial::roughness),
    json::optional("metallic", &NativeMaterial::metallic),
    json::optional("tilePerMeter", &NativeMaterial::tilePerMeter));

// The kind must be present, but its text is not compared with a list here, so an unknown kind
// still reads.
constexpr auto kParametric =
    json::record(json::required("kind", &NativeParametric::kind), json::optional("height", &NativeParametric::height),
                 json::optional("width", &NativeParametric::width), json::optional("length", &NativeParametric::length),
                 json::optional("fabric", &NativeParametric::fabric),
                 // Below 9 the builder uses 8; only the top needs a bound.
                 json::optional("segments", &NativeParametric::segments).atMost(kSphereMaxSegments),
                 json::optional("lightHead", &NativeParametric::lightHead));

} // namespace

// The path says where the value sits in the whole document. It leads the key in an error, as in
// "openings[1].sill".
JsonResult<NativeOpening> NativeOpening::fromJson(const Json& v, const std::string& path) {
    return kOpening.read(v, path);
}

JsonResult<Json> NativeOpening::toJson() const { return kOpening.write(*this); }

JsonResult<NativeGeom> NativeGeom::fromJson(const Json& v, const std::string& path) { return kGeom.read(v, path); }

// Absent optional members are left out, so an empty geometry is written as {}.
JsonResult<Json> NativeGeom::toJson() const { return kGeom.write(*this); }

JsonResult<NativeTextures> NativeTextures::fromJson(const Json& v, const std::string& path) {
    return kTextures.read(v, path);
}

JsonResult<Json> NativeTextures::toJson() const { return kTextures.write(*this); }

JsonResult<NativeMaterial> NativeMaterial::fromJson(const Json& v, const std::string& path) {
    return kMaterial.read(v, path);
}

JsonResult<Json> NativeMaterial::toJson() const { return kMaterial.write(*this); }

// A light head nested in the shape is read by its own fromJson, and its failure fails the shape
// too, with a path such as "lightHead.r".
JsonResult<NativeParametric> NativeParametric::fromJson(const Json& v, const std::string& path) {
    return kParametric.read(v, path);
}

JsonResult<Json> NativeParametric::toJson() const { return kParametric.write(*this); }

} // namespace tarn

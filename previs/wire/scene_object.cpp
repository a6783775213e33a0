/*
 * Maps scene objects, their placement, backdrop and note to and from JSON, and turns a placement
 * into a rotation quaternion. The constexpr tables drive both directions: fromJson reads through a
 * table and toJson writes through the same one, so a new member needs an entry there to be carried
 * at all. Rotation is worked out on demand from the stored fields, which leaves the angles and q
 * exactly as they were read.
 */
#include "wire/scene_object.h"

#include <cmath>

#include "core/json_record.h"

namespace tarn {

using json::JsonResult;

// Four values in q override the angles completely. Any other length, such as [0,0,1], is no error
// here: the angles are used as if q were absent.
glm::quat NativeTransform::rotation() const {
    if (q && q->size() == 4) {
        const auto& v = *q;
        // In double so that neither tiny nor huge components lose the direction.
        double len2 = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2] + double(v[3]) * v[3];
        // An exact test is enough. The square of even the smallest float is above zero in double,
        // so the sum is 0 only when all four components are 0. Without this line the division
        // below would give NaN; the angles are not consulted in this case.
        if (len2 == 0) return glm::quat(1, 0, 0, 0);
        double len = std::sqrt(len2);
        // For q = [0,3,0,4] the length is 5, which gives y = 0.6 and w = 0.8. The JSON order has w
        // last, while this constructor takes it first.
        return glm::quat(float(v[3] / len), float(v[0] / len), float(v[1] / len), float(v[2] / len)); // w first
    }
    constexpr float kDegToRad = 0.017453292f;
    // A quaternion holds the sine and cosine of half the angle: yaw 90 gives hy of about 0.785,
    // hence y = w = 0.7071.
    float hy = yaw * kDegToRad * 0.5f, hp = pitch * kDegToRad * 0.5f, hr = roll * kDegToRad * 0.5f;
    glm::quat qy(std::cos(hy), 0, std::sin(hy), 0);
    glm::quat qp(std::cos(hp), std::sin(hp), 0, 0);
    glm::quat qr(std::cos(hr), 0, 0, std::sin(hr));
    // Quaternion products do not commute, so the order matters. Read from the right: roll about z
    // acts on a vector first, then pitch about x, then yaw about y.
    return qy * qp * qr;
}

namespace {

// Every key falls back to the default.
constexpr auto kTransform =
    json::record(json::defaulted("x", &NativeTransform::x), json::defaulted("y", &NativeTransform::y),
                 json::defaulted("z", &NativeTransform::z), json::defaulted("yaw", &NativeTransform::yaw),
                 json::defaulted("pitch", &NativeTransform::pitch), json::defaulted("roll", &NativeTransform::roll),
                 json::defaulted("sx", &NativeTransform::sx), json::defaulted("sy", &NativeTransform::sy),
                 json::defaulted("sz", &NativeTransform::sz), json::optional("q", &NativeTransform::q));

// Only the url may be left out; a backdrop without width, height or gain fails to read, and the
// object holding it fails too.
constexpr auto kTranslight =
    json::record(json::optional("url", &NativeTranslight::url), json::required("width", &NativeTranslight::width),
                 json::required("height", &NativeTranslight::height), json::required("gain", &NativeTranslight::gain));

constexpr auto kNote =
    json::record(json::required("text", &NativeNote::text), json::optional("color", &NativeNote::color));

// "nodes" and "col" are lenient lists inside; every other nested record is strict.
constexpr auto kObject = json::record(
    json::required("id", &NativeObject::id), json::required("kind", &NativeObject::kind),
    json::optional("parentId", &NativeObject::parentId), json::optional("name", &NativeObject::name),
    json::required("transform", &NativeObject::transform), json::optional("assetUrl", &NativeObject::assetUrl),
    json::optional("assetFixups", &NativeObject::assetFixups),
    json::optional("assetHeight", &NativeObject::assetHeight), json::optional("light", &NativeObject::light),
    json::optional("camera", &NativeObject::camera), json::optional("geom", &NativeObject::geom),
    json::optional("material", &NativeObject::material), json::optional("parametric", &NativeObject::parametric),
    json::optional("hidden", &NativeObject::hidden), json::optional("locked", &NativeObject::locked),
    json::optional("note", &NativeObject::note), json::optional("rigHeight", &NativeObject::rigHeight),
    json::optional("translight", &NativeObject::translight), json::optional("skeleton", &NativeObject::skeleton),
    json::optional("nodes", &NativeObject::nodes), json::optional("col", &NativeObject::col),
    json::optional("yoke", &NativeObject::yoke), json::optional("povHide", &NativeObject::povHide),
    json::optional("noShadow", &NativeObject::noShadow), json::optional("modelOffset", &NativeObject::modelOffset),
    json::optional("face", &NativeObject::face), json::optional("modelYaw", &NativeObject::modelYaw),
    json::optional("pickParent", &NativeObject::pickParent));

} // namespace

JsonResult<NativeTransform> NativeTransform::fromJson(const Json& v, const std::string& path) {
    return kTransform.read(v, path);
}
JsonResult<Json> NativeTransform::toJson() const { return kTransform.write(*this); }

JsonResult<NativeTranslight> NativeTranslight::fromJson(const Json& v, const std::string& path) {
    return kTranslight.read(v, path);
}
JsonResult<Json> NativeTranslight::toJson() const { return kTranslight.write(*this); }

JsonResult<NativeNote> NativeNote::fromJson(const Json& v, const std::string& path) { return kNote.read(v, path); }
JsonResult<Json> NativeNote::toJson() const { return kNote.write(*this); }

JsonResult<NativeObject> NativeObject::fromJson(const Json& v, const std::string& path) {
    return kObject.read(v, path);
}
JsonResult<Json> NativeObject::toJson() const { return kObject.write(*this); }

} // namespace tarn

#include "wire/scene_object.h"

#include <cmath>

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

glm::quat NativeTransform::rotation() const {
    if (q && q->size() == 4) {
        const auto& v = *q;
        // In double so that neither tiny nor huge components lose the direction.
        double len2 = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2] + double(v[3]) * v[3];
        if (len2 == 0) return glm::quat(1, 0, 0, 0);
        double len = std::sqrt(len2);
        return glm::quat(float(v[3] / len), float(v[0] / len), float(v[1] / len), float(v[2] / len)); // w first
    }
    constexpr float kDegToRad = 0.017453292f;
    float hy = yaw * kDegToRad * 0.5f, hp = pitch * kDegToRad * 0.5f, hr = roll * kDegToRad * 0.5f;
    glm::quat qy(std::cos(hy), 0, std::sin(hy), 0);
    glm::quat qp(std::cos(hp), std::sin(hp), 0, 0);
    glm::quat qr(std::cos(hr), 0, 0, std::sin(hr));
    return qy * qp * qr;
}

JsonResult<NativeTransform> NativeTransform::fromJson(const Json& v, const std::string& path) {
    NativeTransform t;
    ObjectReader r(v, path);
    r.defaulted("x", t.x)
        .defaulted("y", t.y)
        .defaulted("z", t.z)
        .defaulted("yaw", t.yaw)
        .defaulted("pitch", t.pitch)
        .defaulted("roll", t.roll)
        .defaulted("sx", t.sx)
        .defaulted("sy", t.sy)
        .defaulted("sz", t.sz)
        .optional("q", t.q);
    return r.finish(std::move(t));
}

JsonResult<Json> NativeTransform::toJson() const {
    return ObjectWriter()
        .put("x", x)
        .put("y", y)
        .put("z", z)
        .put("yaw", yaw)
        .put("pitch", pitch)
        .put("roll", roll)
        .put("sx", sx)
        .put("sy", sy)
        .put("sz", sz)
        .putOptional("q", q)
        .finish();
}

JsonResult<NativeTranslight> NativeTranslight::fromJson(const Json& v, const std::string& path) {
    NativeTranslight t;
    ObjectReader r(v, path);
    r.optional("url", t.url).required("width", t.width).required("height", t.height).required("gain", t.gain);
    return r.finish(std::move(t));
}

JsonResult<Json> NativeTranslight::toJson() const {
    return ObjectWriter().putOptional("url", url).put("width", width).put("height", height).put("gain", gain).finish();
}

JsonResult<NativeNote> NativeNote::fromJson(const Json& v, const std::string& path) {
    NativeNote n;
    ObjectReader r(v, path);
    r.required("text", n.text).optional("color", n.color);
    return r.finish(std::move(n));
}

JsonResult<Json> NativeNote::toJson() const { return ObjectWriter().put("text", text).putOptional("color", color).finish(); }

JsonResult<NativeObject> NativeObject::fromJson(const Json& v, const std::string& path) {
    NativeObject o;
    ObjectReader r(v, path);
    r.required("id", o.id)
        .required("kind", o.kind)
        .optional("parentId", o.parentId)
        .optional("name", o.name)
        .required("transform", o.transform)
        .optional("assetUrl", o.assetUrl)
        .optional("assetFixups", o.assetFixups)
        .optional("assetHeight", o.assetHeight)
        .optional("light", o.light)
        .optional("camera", o.camera)
        .optional("geom", o.geom)
        .optional("material", o.material)
        .optional("parametric", o.parametric)
        .optional("hidden", o.hidden)
        .optional("locked", o.locked)
        .optional("note", o.note)
        .optional("rigHeight", o.rigHeight)
        .optional("translight", o.translight)
        .optional("skeleton", o.skeleton)
        .optional("nodes", o.nodes)
        .optional("col", o.col)
        .optional("yoke", o.yoke)
        .optional("povHide", o.povHide)
        .optional("noShadow", o.noShadow)
        .optional("modelOffset", o.modelOffset)
        .optional("face", o.face)
        .optional("modelYaw", o.modelYaw)
        .optional("pickParent", o.pickParent);
    return r.finish(std::move(o));
}

JsonResult<Json> NativeObject::toJson() const {
    return ObjectWriter()
        .put("id", id)
        .put("kind", kind)
        .putOptional("parentId", parentId)
        .putOptional("name", name)
        .put("transform", transform)
        .putOptional("assetUrl", assetUrl)
        .putOptional("assetFixups", assetFixups)
        .putOptional("assetHeight", assetHeight)
        .putOptional("light", light)
        .putOptional("camera", camera)
        .putOptional("geom", geom)
        .putOptional("material", material)
        .putOptional("parametric", parametric)
        .putOptional("hidden", hidden)
        .putOptional("locked", locked)
        .putOptional("note", note)
        .putOptional("rigHeight", rigHeight)
        .putOptional("translight", translight)
        .putOptional("skeleton", skeleton)
        .putOptional("nodes", nodes)
        .putOptional("col", col)
        .putOptional("yoke", yoke)
        .putOptional("povHide", povHide)
        .putOptional("noShadow", noShadow)
        .putOptional("modelOffset", modelOffset)
        .putOptional("face", face)
        .putOptional("modelYaw", modelYaw)
        .putOptional("pickParent", pickParent)
        .finish();
}

} // namespace tarn

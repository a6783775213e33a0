#include "wire/view_records.h"

#include "wire/wire_limits.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

JsonResult<NativeViewpoint> NativeViewpoint::fromJson(const Json& v, const std::string& path) {
    NativeViewpoint p;
    ObjectReader r(v, path);
    r.required("mode", p.mode)
        .optional("cameraId", p.cameraId)
        .optional("target", p.target)
        .optional("pivot", p.pivot)
        .optional("distance", p.distance)
        .optional("yawDeg", p.yawDeg)
        .optional("pitchDeg", p.pitchDeg);
    return r.finish(std::move(p));
}

JsonResult<Json> NativeViewpoint::toJson() const {
    return ObjectWriter()
        .put("mode", mode)
        .putOptional("cameraId", cameraId)
        .putOptional("target", target)
        .putOptional("pivot", pivot)
        .putOptional("distance", distance)
        .putOptional("yawDeg", yawDeg)
        .putOptional("pitchDeg", pitchDeg)
        .finish();
}

JsonResult<NativeTransformEvent> NativeTransformEvent::fromJson(const Json& v, const std::string& path) {
    NativeTransformEvent e;
    ObjectReader r(v, path);
    r.required("id", e.id)
        .required("x", e.x)
        .required("y", e.y)
        .required("z", e.z)
        .required("wx", e.wx)
        .required("wy", e.wy)
        .required("wz", e.wz)
        .required("q", e.q)
        .required("yaw", e.yaw)
        .required("pitch", e.pitch)
        .required("phase", e.phase)
        .optional("sx", e.sx)
        .optional("sy", e.sy)
        .optional("sz", e.sz)
        .optional("action", e.action)
        .optional("standHeight", e.standHeight)
        .optional("standHeightDelta", e.standHeightDelta);
    return r.finish(std::move(e));
}

JsonResult<Json> NativeTransformEvent::toJson() const {
    return ObjectWriter()
        .put("id", id)
        .put("x", x)
        .put("y", y)
        .put("z", z)
        .put("wx", wx)
        .put("wy", wy)
        .put("wz", wz)
        .put("q", q)
        .put("yaw", yaw)
        .put("pitch", pitch)
        .put("phase", phase)
        .putOptional("sx", sx)
        .putOptional("sy", sy)
        .putOptional("sz", sz)
        .putOptional("action", action)
        .putOptional("standHeight", standHeight)
        .putOptional("standHeightDelta", standHeightDelta)
        .finish();
}

JsonResult<NativeStats> NativeStats::fromJson(const Json& v, const std::string& path) {
    NativeStats s;
    ObjectReader r(v, path);
    r.required("fps", s.fps)
        .required("low1", s.low1)
        .required("frameMs", s.frameMs)
        .optional("gpuMs", s.gpuMs)
        .required("triangles", s.triangles)
        .required("entities", s.entities)
        .required("lights", s.lights)
        .required("shadowedLights", s.shadowedLights)
        .required("post", s.post)
        .required("renderScale", s.renderScale)
        .required("quality", s.quality);
    return r.finish(std::move(s));
}

JsonResult<Json> NativeStats::toJson() const {
    return ObjectWriter()
        .put("fps", fps)
        .put("low1", low1)
        .put("frameMs", frameMs)
        .putOptional("gpuMs", gpuMs)
        .put("triangles", triangles)
        .put("entities", entities)
        .put("lights", lights)
        .put("shadowedLights", shadowedLights)
        .put("post", post)
        .put("renderScale", renderScale)
        .put("quality", quality)
        .finish();
}

JsonResult<NativeMenuItem> NativeMenuItem::fromJson(const Json& v, const std::string& path) { return read(v, path, 1); }

JsonResult<NativeMenuItem> NativeMenuItem::read(const Json& v, const std::string& path, int depth) {
    NativeMenuItem m;
    ObjectReader r(v, path);
    r.optional("id", m.id)
        .required("title", m.title)
        .optional("subtitle", m.subtitle)
        .optional("sfSymbol", m.sfSymbol)
        .optional("destructive", m.destructive)
        .optional("checked", m.checked)
        .optional("disabled", m.disabled)
        .optional("separatorBefore", m.separatorBefore)
        .optional("inline", m.inline_);
    if (!r.ok()) return unexpected(r.error());
    // Children by hand, so the depth travels down and a deep tree cannot
    // exhaust the stack.
    if (const Json* c = r.find("children"); c && !c->is_null()) {
        const std::string cpath = r.pathOf("children");
        if (!c->is_array()) return unexpected(json::makeError(cpath, std::string("očekáváno pole, je ") + json::typeName(*c)));
        if (!c->empty() && depth >= kMenuMaxDepth)
            return unexpected(json::makeError(cpath, "nabídka je vnořená hlouběji než " + std::to_string(kMenuMaxDepth) +
                                                         " úrovní"));
        std::vector<NativeMenuItem> children;
        children.reserve(c->size());
        for (std::size_t i = 0; i < c->size(); ++i) {
            auto child = read((*c)[i], json::indexPath(cpath, i), depth + 1);
            if (!child) return unexpected(std::move(child).error());
            children.push_back(std::move(child).value());
        }
        m.children = std::move(children);
    }
    r.optional("keyInput", m.keyInput).optional("keyModifiers", m.keyModifiers);
    return r.finish(std::move(m));
}

JsonResult<Json> NativeMenuItem::toJson() const {
    return ObjectWriter()
        .putOptional("id", id)
        .put("title", title)
        .putOptional("subtitle", subtitle)
        .putOptional("sfSymbol", sfSymbol)
        .putOptional("destructive", destructive)
        .putOptional("checked", checked)
        .putOptional("disabled", disabled)
        .putOptional("separatorBefore", separatorBefore)
        .putOptional("inline", inline_)
        .putOptional("children", children)
        .putOptional("keyInput", keyInput)
        .putOptional("keyModifiers", keyModifiers)
        .finish();
}

bool NativeMenuItem::operator==(const NativeMenuItem& o) const {
    return id == o.id && title == o.title && subtitle == o.subtitle && sfSymbol == o.sfSymbol &&
           destructive == o.destructive && checked == o.checked && disabled == o.disabled &&
           separatorBefore == o.separatorBefore && inline_ == o.inline_ && children == o.children &&
           keyInput == o.keyInput && keyModifiers == o.keyModifiers;
}

JsonResult<NativeLabel> NativeLabel::fromJson(const Json& v, const std::string& path) {
    NativeLabel l;
    ObjectReader r(v, path);
    r.required("id", l.id)
        .required("title", l.title)
        .optional("secondaryTitle", l.secondaryTitle)
        .optional("subtitle", l.subtitle)
        .optional("dotColor", l.dotColor)
        .optional("avatarUrl", l.avatarUrl);
    return r.finish(std::move(l));
}

JsonResult<Json> NativeLabel::toJson() const {
    return ObjectWriter()
        .put("id", id)
        .put("title", title)
        .putOptional("secondaryTitle", secondaryTitle)
        .putOptional("subtitle", subtitle)
        .putOptional("dotColor", dotColor)
        .putOptional("avatarUrl", avatarUrl)
        .finish();
}

JsonResult<NativePeer> NativePeer::fromJson(const Json& v, const std::string& path) {
    NativePeer p;
    ObjectReader r(v, path);
    r.required("id", p.id)
        .required("position", p.position)
        .required("direction", p.direction)
        .required("name", p.name)
        .optional("role", p.role)
        .optional("avatarUrl", p.avatarUrl);
    return r.finish(std::move(p));
}

JsonResult<Json> NativePeer::toJson() const {
    return ObjectWriter()
        .put("id", id)
        .put("position", position)
        .put("direction", direction)
        .put("name", name)
        .putOptional("role", role)
        .putOptional("avatarUrl", avatarUrl)
        .finish();
}

JsonResult<NativeGhost> NativeGhost::fromJson(const Json& v, const std::string& path) {
    NativeGhost g;
    ObjectReader r(v, path);
    r.required("id", g.id)
        .required("transform", g.transform)
        .required("fovDeg", g.fovDeg)
        .required("aspect", g.aspect)
        .optional("label", g.label);
    return r.finish(std::move(g));
}

JsonResult<Json> NativeGhost::toJson() const {
    return ObjectWriter()
        .put("id", id)
        .put("transform", transform)
        .put("fovDeg", fovDeg)
        .put("aspect", aspect)
        .putOptional("label", label)
        .finish();
}

} // namespace tarn

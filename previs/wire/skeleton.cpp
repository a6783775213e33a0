#include "wire/skeleton.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

JsonResult<NativeBonePart> NativeBonePart::fromJson(const Json& v, const std::string& path) {
    NativeBonePart p;
    ObjectReader r(v, path);
    r.required("a", p.a).required("b", p.b).required("r", p.r);
    return r.finish(std::move(p));
}

JsonResult<Json> NativeBonePart::toJson() const { return ObjectWriter().put("a", a).put("b", b).put("r", r).finish(); }

JsonResult<NativeSkeletonBone> NativeSkeletonBone::fromJson(const Json& v, const std::string& path) {
    NativeSkeletonBone b;
    ObjectReader r(v, path);
    r.required("name", b.name)
        .required("parent", b.parent)
        .required("t", b.t)
        .required("q", b.q)
        .required("w", b.w)
        .required("parts", b.parts);
    return r.finish(std::move(b));
}

JsonResult<Json> NativeSkeletonBone::toJson() const {
    return ObjectWriter()
        .put("name", name)
        .put("parent", parent)
        .put("t", t)
        .put("q", q)
        .put("w", w)
        .put("parts", parts)
        .finish();
}

JsonResult<NativeSkeleton> NativeSkeleton::fromJson(const Json& v, const std::string& path) {
    NativeSkeleton s;
    ObjectReader r(v, path);
    r.required("height", s.height).required("rootT", s.rootT).required("rootQ", s.rootQ).required("bones", s.bones);
    return r.finish(std::move(s));
}

JsonResult<Json> NativeSkeleton::toJson() const {
    return ObjectWriter().put("height", height).put("rootT", rootT).put("rootQ", rootQ).put("bones", bones).finish();
}

} // namespace tarn

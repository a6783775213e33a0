#include "wire/node_records.h"

#include <cmath>

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

namespace {

// A list of exactly N finite floats, or nothing.
template <std::size_t N>
std::optional<std::array<float, N>> finiteFloats(const Json* v) {
    if (!v || !v->is_array() || v->size() != N) return std::nullopt;
    auto r = json::decodeValue<std::array<float, N>>(*v, {});
    if (!r) return std::nullopt;
    for (float f : *r)
        if (!std::isfinite(f)) return std::nullopt;
    return *r;
}

bool holdsThreeFinite(const std::vector<float>& v) {
    return v.size() == 3 && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

} // namespace

JsonResult<NativeNodePose> NativeNodePose::fromJson(const Json& v, const std::string& path) {
    NativeNodePose p;
    ObjectReader r(v, path);
    r.required("n", p.n);
    if (!r.ok()) return unexpected(r.error());
    p.t = finiteFloats<3>(r.find("t"));
    if (auto q = finiteFloats<4>(r.find("q"))) {
        // In double so that large finite components cannot overflow the length.
        double len = std::sqrt(double((*q)[0]) * (*q)[0] + double((*q)[1]) * (*q)[1] + double((*q)[2]) * (*q)[2] +
                               double((*q)[3]) * (*q)[3]);
        if (len > 1e-6) p.q = Vec4f{float((*q)[0] / len), float((*q)[1] / len), float((*q)[2] / len),
                                    float((*q)[3] / len)};
    }
    p.s = finiteFloats<3>(r.find("s"));
    if (const Json* h = r.find("hide"); h && h->is_boolean()) p.hide = h->get<bool>();
    return p;
}

JsonResult<Json> NativeNodePose::toJson() const {
    return ObjectWriter().put("n", n).putOptional("t", t).putOptional("q", q).putOptional("s", s).putOptional("hide", hide).finish();
}

JsonResult<NativeNodeBox> NativeNodeBox::fromJson(const Json& v, const std::string& path) {
    NativeNodeBox b;
    std::vector<float> c, s;
    ObjectReader r(v, path);
    r.required("n", b.n).required("c", c);
    // A bad centre or size is reported on "s", the key that closes the box.
    if (r.ok() && !holdsThreeFinite(c)) r.fail("s", "vadný kvádr");
    r.required("s", s);
    if (r.ok() && (!holdsThreeFinite(s) || std::fmin(s[0], std::fmin(s[1], s[2])) <= 0)) r.fail("s", "vadný kvádr");
    if (!r.ok()) return unexpected(r.error());
    b.c = {c[0], c[1], c[2]};
    b.s = {s[0], s[1], s[2]};
    return b;
}

JsonResult<Json> NativeNodeBox::toJson() const { return ObjectWriter().put("n", n).put("c", c).put("s", s).finish(); }

JsonResult<NativeFace> NativeFace::fromJson(const Json& v, const std::string& path) {
    NativeFace f;
    ObjectReader r(v, path);
    r.required("cd", f.cd).required("rgb", f.rgb).required("area", f.area);
    return r.finish(std::move(f));
}

JsonResult<Json> NativeFace::toJson() const {
    return ObjectWriter().put("cd", cd).put("rgb", rgb).put("area", area).finish();
}

} // namespace tarn

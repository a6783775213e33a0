#include "wire/node_records.h"

#include <cmath>

#include "core/json_record.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;

namespace {

// Stored normalised; one too short to give a direction is left absent.
void readRotation(ObjectReader& r, std::string_view key, std::optional<Vec4f>& out) {
    std::optional<Vec4f> q;
    r.lenient(key, q);
    if (!q) return;
    // In double so that large finite components cannot overflow the length.
    const auto& v = *q;
    double len = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2] + double(v[3]) * v[3]);
    if (len > 1e-6) out = Vec4f{float(v[0] / len), float(v[1] / len), float(v[2] / len), float(v[3] / len)};
}

bool holdsThreeFinite(const std::vector<float>& v) {
    return v.size() == 3 && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A bad centre or size is reported on "s", the key that closes the box.
void readCentre(ObjectReader& r, std::string_view key, Vec3f& out) {
    std::vector<float> c;
    r.required(key, c);
    if (!r.ok()) return;
    if (!holdsThreeFinite(c)) return r.fail("s", "vadný kvádr");
    out = {c[0], c[1], c[2]};
}

void readSize(ObjectReader& r, std::string_view key, Vec3f& out) {
    std::vector<float> s;
    r.required(key, s);
    if (!r.ok()) return;
    if (!holdsThreeFinite(s) || std::fmin(s[0], std::fmin(s[1], s[2])) <= 0) return r.fail(key, "vadný kvádr");
    out = {s[0], s[1], s[2]};
}

// Each of t, q, s and hide is read on its own.
constexpr auto kNodePose =
    json::record(json::required("n", &NativeNodePose::n), json::lenient("t", &NativeNodePose::t),
                 json::lenient("q", &NativeNodePose::q).readWith(readRotation), json::lenient("s", &NativeNodePose::s),
                 json::lenient("hide", &NativeNodePose::hide));

constexpr auto kNodeBox =
    json::record(json::required("n", &NativeNodeBox::n), json::required("c", &NativeNodeBox::c).readWith(readCentre),
                 json::required("s", &NativeNodeBox::s).readWith(readSize));

constexpr auto kFace = json::record(json::required("cd", &NativeFace::cd), json::required("rgb", &NativeFace::rgb),
                                    json::required("area", &NativeFace::area));

} // namespace

JsonResult<NativeNodePose> NativeNodePose::fromJson(const Json& v, const std::string& path) {
    return kNodePose.read(v, path);
}
JsonResult<Json> NativeNodePose::toJson() const { return kNodePose.write(*this); }

JsonResult<NativeNodeBox> NativeNodeBox::fromJson(const Json& v, const std::string& path) {
    return kNodeBox.read(v, path);
}
JsonResult<Json> NativeNodeBox::toJson() const { return kNodeBox.write(*this); }

JsonResult<NativeFace> NativeFace::fromJson(const Json& v, const std::string& path) { return kFace.read(v, path); }
JsonResult<Json> NativeFace::toJson() const { return kFace.write(*this); }

} // namespace tarn

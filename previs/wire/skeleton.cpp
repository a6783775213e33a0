/*
 * Maps the three skeleton structs to and from JSON. Each struct has one constexpr table that pairs
 * keys with members, and its fromJson and toJson hand the work to that table, so reading and
 * writing share one list of keys. The tables hold no state of their own.
 */
#include "wire/skeleton.h"

#include "core/json_record.h"

namespace tarn {

using json::JsonResult;

namespace {

// A member added to the struct stays out of the JSON until it has an entry here, and required
// makes reading fail when the key is missing.
constexpr auto kBonePart =
    json::record(json::required("a", &NativeBonePart::a), json::required("b", &NativeBonePart::b),
                 json::required("r", &NativeBonePart::r));

constexpr auto kSkeletonBone = json::record(
    json::required("name", &NativeSkeletonBone::name), json::required("parent", &NativeSkeletonBone::parent),
    json::required("t", &NativeSkeletonBone::t), json::required("q", &NativeSkeletonBone::q),
    json::required("w", &NativeSkeletonBone::w), json::required("parts", &NativeSkeletonBone::parts));

constexpr auto kSkeleton =
    json::record(json::required("height", &NativeSkeleton::height), json::required("rootT", &NativeSkeleton::rootT),
                 json::required("rootQ", &NativeSkeleton::rootQ), json::required("bones", &NativeSkeleton::bones));

} // namespace

JsonResult<NativeBonePart> NativeBonePart::fromJson(const Json& v, const std::string& path) {
    return kBonePart.read(v, path);
}

JsonResult<Json> NativeBonePart::toJson() const { return kBonePart.write(*this); }

JsonResult<NativeSkeletonBone> NativeSkeletonBone::fromJson(const Json& v, const std::string& path) {
    return kSkeletonBone.read(v, path);
}

JsonResult<Json> NativeSkeletonBone::toJson() const { return kSkeletonBone.write(*this); }

JsonResult<NativeSkeleton> NativeSkeleton::fromJson(const Json& v, const std::string& path) {
    return kSkeleton.read(v, path);
}

JsonResult<Json> NativeSkeleton::toJson() const { return kSkeleton.write(*this); }

} // namespace tarn

/*
 * Maps the haze record with its sun and beams to and from JSON. The nested records are strict and
 * the outer one is lenient, so an error inside a sun or a beam is raised by the nested reader and
 * then absorbed by the haze member that holds it.
 */
#include "wire/haze.h"

#include "core/json_record.h"
#include "wire/wire_limits.h"

namespace tarn {

using json::JsonResult;

namespace {

// Both keys are needed: a sun with only "lux" fails here, and the haze then has no sun.
constexpr auto kHazeSun = json::record(json::required("lux", &NativeHaze::Sun::lux),
                                       json::required("direction", &NativeHaze::Sun::direction));

// All keys but the cookie are required. One incomplete beam costs the haze its entire list,
// including the beams that were complete.
constexpr auto kBeam = json::record(
    json::required("p", &NativeHaze::Beam::p), json::required("d", &NativeHaze::Beam::d),
    json::required("cosOuter", &NativeHaze::Beam::cosOuter), json::required("cosInner", &NativeHaze::Beam::cosInner),
    json::required("cd", &NativeHaze::Beam::cd), json::required("cutoffM", &NativeHaze::Beam::cutoffM),
    json::required("right", &NativeHaze::Beam::right), json::required("up", &NativeHaze::Beam::up),
    json::required("cut", &NativeHaze::Beam::cut), json::required("soft", &NativeHaze::Beam::soft),
    json::optional("cookie", &NativeHaze::Beam::cookie), json::required("cookieScale", &NativeHaze::Beam::cookieScale));

// Only a value that is not an object fails; each key falls back on its own.
constexpr auto kHaze = json::record(
    json::lenient("extinction", &NativeHaze::extinction), json::lenient("g", &NativeHaze::g),
    json::lenient("box", &NativeHaze::box), json::lenient("ambient", &NativeHaze::ambient),
    json::lenient("sun", &NativeHaze::sun), json::lenient("beams", &NativeHaze::beams),
    json::lenient("steps", &NativeHaze::steps).atMost(kHazeMaxSteps), json::lenient("scale", &NativeHaze::scale));

} // namespace

JsonResult<NativeHaze::Sun> NativeHaze::Sun::fromJson(const Json& v, const std::string& path) {
    return kHazeSun.read(v, path);
}

JsonResult<Json> NativeHaze::Sun::toJson() const { return kHazeSun.write(*this); }

JsonResult<NativeHaze::Beam> NativeHaze::Beam::fromJson(const Json& v, const std::string& path) {
    return kBeam.read(v, path);
}

JsonResult<Json> NativeHaze::Beam::toJson() const { return kBeam.write(*this); }

// Given {"extinction":"thick","g":0.5}, this succeeds with extinction 0 and g 0.5. A bare number
// such as 5 fails.
JsonResult<NativeHaze> NativeHaze::fromJson(const Json& v, const std::string& path) { return kHaze.read(v, path); }

JsonResult<Json> NativeHaze::toJson() const { return kHaze.write(*this); }

} // namespace tarn

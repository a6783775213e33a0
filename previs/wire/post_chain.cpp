/*
 * Maps the look chain and its parts to and from JSON by means of constant record descriptions that
 * list keys, members and how strictly each is read. Each fromJson and toJson pair hands over to
 * one description, so both directions share the same keys, written in the order listed. The chain,
 * LUT and log are strict, whereas the lens reads its members one at a time and drops those that
 * fail. For that it uses its own reader functions and a second, looser description of the vignette
 * and the flare.
 */
#include "wire/post_chain.h"

#include "core/json_record.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;

namespace {

// A list of floats whose null entries take `fill`; anything else unreadable
// makes the whole list unreadable, and the member keeps its value.
template <class Member, int Fill>
void readFloatsWithNulls(ObjectReader& r, std::string_view key, Member& out) {
    // A missing key, a null or any other value that is not an array leaves the member as it was.
    const Json* v = r.find(key);
    if (!v || !v->is_array()) return;
    std::vector<float> list;
    list.reserve(v->size());
    for (const auto& e : *v) {
        if (e.is_null()) {
            // For example, [2,null,0.5] becomes [2,1,0.5] when the fill is 1, as for wbGain;
            // colour uses 0.
            list.push_back(static_cast<float>(Fill));
            continue;
        }
        // The path is empty because the error is discarded and never shown.
        auto f = json::decodeValue<float>(e, {});
        // Nothing has been stored in the member yet, so giving up here cannot leave half a list
        // behind.
        if (!f) return;
        list.push_back(*f);
    }
    // An empty array also gets here, so an optional member then holds an empty list rather than
    // nothing.
    out = std::move(list);
}

// Only "input" may be missing or null; the domain lists must be present, but their length is not
// checked here.
constexpr auto kLut =
    json::record(json::required("key", &NativePostChain::Lut::key), json::required("size", &NativePostChain::Lut::size),
                 json::required("strength", &NativePostChain::Lut::strength),
                 json::required("domainMin", &NativePostChain::Lut::domainMin),
                 json::required("domainMax", &NativePostChain::Lut::domainMax),
                 json::optional("input", &NativePostChain::Lut::input));

constexpr auto kLog = json::record(json::required("encoding", &NativePostChain::Log::encoding),
                                   json::required("gamut", &NativePostChain::Log::gamut),
                                   json::required("clipStops", &NativePostChain::Log::clipStops));

// The strict form, used when a vignette is read by itself and for its toJson.
constexpr auto kLensVignette = json::record(json::required("strength", &NativePostChain::Lens::Vignette::strength),
                                            json::required("start", &NativePostChain::Lens::Vignette::start));

constexpr auto kLensFlare = json::record(json::required("color", &NativePostChain::Lens::Flare::color),
                                         json::required("length", &NativePostChain::Lens::Flare::length),
                                         json::required("strength", &NativePostChain::Lens::Flare::strength),
                                         json::required("threshold", &NativePostChain::Lens::Flare::threshold));

// Inside a lens the vignette and the flare are read leniently: a part that
// does not read is left out, and only the keys named required here matter.
constexpr auto kVignetteInLens = json::record(json::required("strength", &NativePostChain::Lens::Vignette::strength),
                                              json::lenient("start", &NativePostChain::Lens::Vignette::start));

// A colour that is missing or unreadable leaves an empty list and the flare survives; without a
// length, strength or threshold the whole flare is dropped.
constexpr auto kFlareInLens = json::record(
    json::lenient("color", &NativePostChain::Lens::Flare::color).readWith(readFloatsWithNulls<std::vector<float>, 0>),
    json::required("length", &NativePostChain::Lens::Flare::length),
    json::required("strength", &NativePostChain::Lens::Flare::strength),
    json::required("threshold", &NativePostChain::Lens::Flare::threshold));

// Reads with the description given as a template argument instead of Part::fromJson, which would
// apply the strict rules. The error of a failed part is dropped and the optional stays empty:
// {"strength":1.5} gives a vignette with start 0, while {"start":0.3} gives none.
template <class Part, const auto& Description>
void readPartInLens(ObjectReader& r, std::string_view key, std::optional<Part>& out) {
    const Json* v = r.find(key);
    if (!v || !v->is_object()) return;
    if (auto part = Description.read(*v, r.pathOf(key))) out = std::move(part).value();
}

// Lenient member by member; only a value that is not an object fails.
constexpr auto kLens = json::record(json::lenient("wbGain", &NativePostChain::Lens::wbGain)
                                        .readWith(readFloatsWithNulls<std::optional<std::vector<float>>, 1>),
                                    json::lenient("vignette", &NativePostChain::Lens::vignette)
                                        .readWith(readPartInLens<NativePostChain::Lens::Vignette, kVignetteInLens>),
                                    json::lenient("flare", &NativePostChain::Lens::flare)
                                        .readWith(readPartInLens<NativePostChain::Lens::Flare, kFlareInLens>));

// "measure" has a default in the struct, yet it must be present when read, so {} fails. A present
// optional part that is malformed fails the whole chain, save for what the lens forgives inside
// itself.
constexpr auto kPostChain = json::record(
    json::optional("lut", &NativePostChain::lut), json::optional("falseColor", &NativePostChain::falseColor),
    json::optional("waveform", &NativePostChain::waveform), json::required("measure", &NativePostChain::measure),
    json::optional("log", &NativePostChain::log), json::optional("lens", &NativePostChain::lens));

// A fault anywhere in the chain, such as a falseColor that is a number, costs the capture its
// whole chain but does not fail the capture record.
constexpr auto kCapturePost = json::record(json::lenient("post", &NativeCapturePost::post));

} // namespace

JsonResult<NativePostChain::Lut> NativePostChain::Lut::fromJson(const Json& v, const std::string& path) {
    return kLut.read(v, path);
}

JsonResult<Json> NativePostChain::Lut::toJson() const { return kLut.write(*this); }

JsonResult<NativePostChain::Log> NativePostChain::Log::fromJson(const Json& v, const std::string& path) {
    return kLog.read(v, path);
}

JsonResult<Json> NativePostChain::Log::toJson() const { return kLog.write(*this); }

// Strict: a missing "start" fails here, although a lens would accept the same object.
JsonResult<NativePostChain::Lens::Vignette> NativePostChain::Lens::Vignette::fromJson(const Json& v,
                                                                                      const std::string& path) {
    return kLensVignette.read(v, path);
}

JsonResult<Json> NativePostChain::Lens::Vignette::toJson() const { return kLensVignette.write(*this); }

JsonResult<NativePostChain::Lens::Flare> NativePostChain::Lens::Flare::fromJson(const Json& v,
                                                                                const std::string& path) {
    return kLensFlare.read(v, path);
}

JsonResult<Json> NativePostChain::Lens::Flare::toJson() const { return kLensFlare.write(*this); }

JsonResult<NativePostChain::Lens> NativePostChain::Lens::fromJson(const Json& v, const std::string& path) {
    return kLens.read(v, path);
}

JsonResult<Json> NativePostChain::Lens::toJson() const { return kLens.write(*this); }

JsonResult<NativePostChain> NativePostChain::fromJson(const Json& v, const std::string& path) {
    return kPostChain.read(v, path);
}

// Writing can fail too: an infinite clipStops yields an error at log.clipStops, so callers must
// check the result before using it.
JsonResult<Json> NativePostChain::toJson() const { return kPostChain.write(*this); }

JsonResult<NativeCapturePost> NativeCapturePost::fromJson(const Json& v, const std::string& path) {
    return kCapturePost.read(v, path);
}

JsonResult<Json> NativeCapturePost::toJson() const { return kCapturePost.write(*this); }

} // namespace tarn

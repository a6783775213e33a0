#include "wire/post_chain.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

namespace {

// A list of floats whose null entries take `fill`; anything else unreadable
// makes the whole list unreadable.
std::optional<std::vector<float>> floatsWithNulls(const Json* v, float fill) {
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<float> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (e.is_null()) {
            out.push_back(fill);
            continue;
        }
        auto f = json::decodeValue<float>(e, {});
        if (!f) return std::nullopt;
        out.push_back(*f);
    }
    return out;
}

const Json* member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<float> readableFloat(const Json* v) {
    if (!v || v->is_null()) return std::nullopt;
    auto f = json::decodeValue<float>(*v, {});
    if (!f) return std::nullopt;
    return *f;
}

} // namespace

JsonResult<NativePostChain::Lut> NativePostChain::Lut::fromJson(const Json& v, const std::string& path) {
    Lut l;
    ObjectReader r(v, path);
    r.required("key", l.key)
        .required("size", l.size)
        .required("strength", l.strength)
        .required("domainMin", l.domainMin)
        .required("domainMax", l.domainMax)
        .optional("input", l.input);
    return r.finish(std::move(l));
}

JsonResult<Json> NativePostChain::Lut::toJson() const {
    return ObjectWriter()
        .put("key", key)
        .put("size", size)
        .put("strength", strength)
        .put("domainMin", domainMin)
        .put("domainMax", domainMax)
        .putOptional("input", input)
        .finish();
}

JsonResult<NativePostChain::Log> NativePostChain::Log::fromJson(const Json& v, const std::string& path) {
    Log l;
    ObjectReader r(v, path);
    r.required("encoding", l.encoding).required("gamut", l.gamut).required("clipStops", l.clipStops);
    return r.finish(std::move(l));
}

JsonResult<Json> NativePostChain::Log::toJson() const {
    return ObjectWriter().put("encoding", encoding).put("gamut", gamut).put("clipStops", clipStops).finish();
}

JsonResult<NativePostChain::Lens::Vignette> NativePostChain::Lens::Vignette::fromJson(const Json& v,
                                                                                     const std::string& path) {
    Vignette g;
    ObjectReader r(v, path);
    r.required("strength", g.strength).required("start", g.start);
    return r.finish(g);
}

JsonResult<Json> NativePostChain::Lens::Vignette::toJson() const {
    return ObjectWriter().put("strength", strength).put("start", start).finish();
}

JsonResult<NativePostChain::Lens::Flare> NativePostChain::Lens::Flare::fromJson(const Json& v,
                                                                               const std::string& path) {
    Flare f;
    ObjectReader r(v, path);
    r.required("color", f.color)
        .required("length", f.length)
        .required("strength", f.strength)
        .required("threshold", f.threshold);
    return r.finish(std::move(f));
}

JsonResult<Json> NativePostChain::Lens::Flare::toJson() const {
    return ObjectWriter()
        .put("color", color)
        .put("length", length)
        .put("strength", strength)
        .put("threshold", threshold)
        .finish();
}

JsonResult<NativePostChain::Lens> NativePostChain::Lens::fromJson(const Json& v, const std::string& path) {
    ObjectReader r(v, path);
    if (!r.ok()) return unexpected(r.error());
    Lens lens;
    lens.wbGain = floatsWithNulls(r.find("wbGain"), 1.0f);

    if (const Json* vg = r.find("vignette"); vg && vg->is_object()) {
        if (auto strength = readableFloat(member(*vg, "strength"))) {
            lens.vignette = Vignette{*strength, readableFloat(member(*vg, "start")).value_or(0.0f)};
        }
    }

    if (const Json* fl = r.find("flare"); fl && fl->is_object()) {
        auto strength = readableFloat(member(*fl, "strength"));
        auto length = readableFloat(member(*fl, "length"));
        auto threshold = readableFloat(member(*fl, "threshold"));
        if (strength && length && threshold) {
            Flare f;
            f.color = floatsWithNulls(member(*fl, "color"), 0.0f).value_or(std::vector<float>{});
            f.length = *length;
            f.strength = *strength;
            f.threshold = *threshold;
            lens.flare = std::move(f);
        }
    }
    return lens;
}

JsonResult<Json> NativePostChain::Lens::toJson() const {
    return ObjectWriter().putOptional("wbGain", wbGain).putOptional("vignette", vignette).putOptional("flare", flare).finish();
}

JsonResult<NativePostChain> NativePostChain::fromJson(const Json& v, const std::string& path) {
    NativePostChain c;
    ObjectReader r(v, path);
    r.optional("lut", c.lut)
        .optional("falseColor", c.falseColor)
        .optional("waveform", c.waveform)
        .required("measure", c.measure)
        .optional("log", c.log)
        .optional("lens", c.lens);
    return r.finish(std::move(c));
}

JsonResult<Json> NativePostChain::toJson() const {
    return ObjectWriter()
        .putOptional("lut", lut)
        .putOptional("falseColor", falseColor)
        .putOptional("waveform", waveform)
        .put("measure", measure)
        .putOptional("log", log)
        .putOptional("lens", lens)
        .finish();
}

JsonResult<NativeCapturePost> NativeCapturePost::fromJson(const Json& v, const std::string& path) {
    NativeCapturePost p;
    ObjectReader r(v, path);
    r.lenient("post", p.post);
    return r.finish(std::move(p));
}

JsonResult<Json> NativeCapturePost::toJson() const { return ObjectWriter().putOptional("post", post).finish(); }

} // namespace tarn

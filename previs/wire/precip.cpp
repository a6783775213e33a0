#include "wire/precip.h"

#include <algorithm>

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

JsonResult<NativePrecipLook> NativePrecipLook::fromJson(const Json& v, const std::string& path) {
    NativePrecipLook l;
    ObjectReader r(v, path);
    r.required("rgb", l.rgb)
        .required("alpha", l.alpha)
        .required("snow", l.snow)
        .required("minSize", l.minSize)
        .required("refHeight", l.refHeight)
        .required("coverFloor", l.coverFloor)
        .required("nearFadeM", l.nearFadeM)
        .required("streakTail", l.streakTail);
    return r.finish(std::move(l));
}

JsonResult<Json> NativePrecipLook::toJson() const {
    return ObjectWriter()
        .put("rgb", rgb)
        .put("alpha", alpha)
        .put("snow", snow)
        .put("minSize", minSize)
        .put("refHeight", refHeight)
        .put("coverFloor", coverFloor)
        .put("nearFadeM", nearFadeM)
        .put("streakTail", streakTail)
        .finish();
}

JsonResult<NativePrecip> NativePrecip::fromJson(const Json& v, const std::string& path) {
    NativePrecip p;
    ObjectReader r(v, path);
    r.required("kind", p.kind)
        .required("count", p.count)
        .required("velocity", p.velocity)
        .required("sizeMm", p.sizeMm)
        .required("seed", p.seed)
        .required("streakSec", p.streakSec)
        .required("clip", p.clip)
        .optional("look", p.look)
        .optional("tierBoxM", p.tierBoxM);
    return r.finish(std::move(p));
}

JsonResult<Json> NativePrecip::toJson() const {
    return ObjectWriter()
        .put("kind", kind)
        .put("count", count)
        .put("velocity", velocity)
        .put("sizeMm", sizeMm)
        .put("seed", seed)
        .put("streakSec", streakSec)
        .put("clip", clip)
        .putOptional("look", look)
        .putOptional("tierBoxM", tierBoxM)
        .finish();
}

NativePrecipLook defaultPrecipLook(const std::string& kind, float skyBrightness) {
    struct Row {
        float factor, alpha;
        bool snow;
        float minSize, coverFloor;
    };
    // Kinds compare exactly; "Snow" falls to the last row like rain does.
    Row row = kind == "snow"      ? Row{2.6f, 1.0f, true, 6.0f, 0.75f}
              : kind == "sleet"   ? Row{2.4f, 0.9f, true, 4.0f, 0.65f}
              : kind == "drizzle" ? Row{2.4f, 0.6f, false, 1.1f, 0.45f}
                                  : Row{3.0f, 0.9f, false, 1.5f, 0.55f};
    float v = std::max(0.0f, skyBrightness * row.factor);
    NativePrecipLook look;
    look.rgb = {v, v, 1.02f * v};
    look.alpha = row.alpha;
    look.snow = row.snow;
    look.minSize = row.minSize;
    look.refHeight = 1000;
    look.coverFloor = row.coverFloor;
    look.nearFadeM = {0.3f, 0.9f};
    look.streakTail = 0.65f;
    return look;
}

} // namespace tarn

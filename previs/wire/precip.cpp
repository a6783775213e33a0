/*
 * Converts precipitation records and their looks to and from JSON, and supplies a default look.
 * Each conversion goes through one constexpr table that pairs a JSON key with a member, so reading
 * and writing cannot drift apart. The default look does not touch JSON: it picks a row of
 * constants by kind and scales the colour by the sky brightness.
 */
#include "wire/precip.h"

#include <algorithm>

#include "core/json_record.h"

namespace tarn {

using json::JsonResult;

namespace {

// All keys are required: a look that lacks one fails to read and is not topped up from
// defaultPrecipLook.
constexpr auto kPrecipLook =
    json::record(json::required("rgb", &NativePrecipLook::rgb), json::required("alpha", &NativePrecipLook::alpha),
                 json::required("snow", &NativePrecipLook::snow), json::required("minSize", &NativePrecipLook::minSize),
                 json::required("refHeight", &NativePrecipLook::refHeight),
                 json::required("coverFloor", &NativePrecipLook::coverFloor),
                 json::required("nearFadeM", &NativePrecipLook::nearFadeM),
                 json::required("streakTail", &NativePrecipLook::streakTail));

constexpr auto kPrecip =
    json::record(json::required("kind", &NativePrecip::kind), json::required("count", &NativePrecip::count),
                 json::required("velocity", &NativePrecip::velocity), json::required("sizeMm", &NativePrecip::sizeMm),
                 json::required("seed", &NativePrecip::seed), json::required("streakSec", &NativePrecip::streakSec),
                 json::required("clip", &NativePrecip::clip), json::optional("look", &NativePrecip::look),
                 json::optional("tierBoxM", &NativePrecip::tierBoxM));

} // namespace

JsonResult<NativePrecipLook> NativePrecipLook::fromJson(const Json& v, const std::string& path) {
    return kPrecipLook.read(v, path);
}

JsonResult<Json> NativePrecipLook::toJson() const { return kPrecipLook.write(*this); }

JsonResult<NativePrecip> NativePrecip::fromJson(const Json& v, const std::string& path) {
    return kPrecip.read(v, path);
}

JsonResult<Json> NativePrecip::toJson() const { return kPrecip.write(*this); }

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
    // Snow at brightness 0.5 gives 2.6 * 0.5 = 1.3, so rgb becomes {1.3, 1.3, 1.326}; there is no
    // upper limit. A negative brightness gives 0. Keep 0.0f as the first argument: std::max then
    // returns it for NaN too.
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

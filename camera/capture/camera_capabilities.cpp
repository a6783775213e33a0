/*
 * Describes a camera device as JSON and helps to set it up. makeReadyPayload joins the lens stops
 * with the full capabilities, both read from the device at the time of the call. Two zoom scales
 * are in play: device factors, and display zoom, which is the device factor times
 * displayZoomMultiplier. Lens stops and the payload's own zoom fields use the display scale, while
 * the zoom limits inside caps are device factors. Choosing a format and running a guarded device
 * action stand apart from this path.
 */
#include "capture/camera_capabilities.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>

namespace tarn::camera {

namespace {
constexpr double kSixteenNine = 16.0 / 9.0;

bool hasLens(const CameraDevice& d, LensType t) {
    const auto c = d.constituents();
    return std::find(c.begin(), c.end(), t) != c.end();
}

// Distance of the format's shape from 16:9; 4:3 gives about 0.44. A format without a height gets
// 1.78, which ranks it behind the common shapes.
double aspectDeviation(const CameraFormat& f) {
    if (f.height <= 0) return kSixteenNine;
    return std::abs(static_cast<double>(f.width) / f.height - kSixteenNine);
}

// Both ends of a range are included, so 30 fits a range of 1 to 30.
bool containsRate(const CameraFormat& f, double fps) {
    return std::any_of(f.frameRateRanges.begin(), f.frameRateRanges.end(),
                       [fps](const FrameRateRange& r) { return r.minFps <= fps && fps <= r.maxFps; });
}
} // namespace

const Logger& cameraLog() {
    static const Logger log("cz.tarn.app", "TarnCamera");
    return log;
}

// Halves go away from zero whatever the current rounding mode: 2.5 becomes 3 and -2.5 becomes -3.
double roundHalfAway(double x) { return std::round(x); }

double round2(double x) { return roundHalfAway(x * 100) / 100; }

// Zooms below 1 count from 26 mm and the others from 24 mm: 0.5 gives 13 and 2.0 gives 48.
// Infinite, NaN and very small inputs give 1. The range is checked before the cast, because
// converting a double that does not fit an int is undefined.
int equivalentMm(double d) {
    if (!std::isfinite(d)) return 1;
    const double mm = d < 1 ? roundHalfAway(d * 26) : roundHalfAway(d * 24);
    if (mm < 2) return 1;
    // Display zooms are bounded by the device's range; a wild one still fits.
    if (mm > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(mm);
}

Json lensStopJson(const LensStop& s) { return Json{{"zoom", s.zoom}, {"mm", s.mm}}; }

// With a multiplier of 0.5, a minimum factor of 1.0 and a last switch-over at 6.0, a device with
// both extra lenses gets 0.5, 1, 2 and 3. Stops 1 and 2 are listed whatever the device has.
std::vector<LensStop> lensStops(const CameraDevice& device) {
    const double m = device.displayZoomMultiplier();
    std::vector<double> zooms;
    if (hasLens(device, LensType::UltraWide)) zooms.push_back(round2(device.minZoomFactor() * m));
    zooms.push_back(1.0);
    zooms.push_back(2.0);
    if (hasLens(device, LensType::Telephoto)) {
        const auto switches = device.switchOverZoomFactors();
        if (!switches.empty()) {
            const double v = round2(switches.back() * m);
            // A telephoto stop within 0.05 of an existing one is dropped, so 2.04 does not appear
            // beside 2.0.
            const bool near =
                std::any_of(zooms.begin(), zooms.end(), [v](double z) { return std::abs(z - v) <= 0.05; });
            if (!near) zooms.push_back(v);
        }
    }
    // The telephoto stop is appended last but may lie below 2.0, so the order has to be restored.
    std::sort(zooms.begin(), zooms.end());
    std::vector<LensStop> stops;
    stops.reserve(zooms.size());
    for (double z : zooms) stops.push_back({z, equivalentMm(z)});
    return stops;
}

// Prefers the first constituent lens; the active format's angle serves when there are no
// constituents or the lens reports none.
double baseHorizontalFovDeg(const CameraDevice& device) {
    if (!device.constituents().empty())
        if (auto fov = device.firstConstituentFovDeg()) return *fov;
    return device.activeFormat().horizontalFovDeg;
}

// Zoom divides the tangent of the half angle, not the angle itself: 90 degrees at zoom 2 gives 2 *
// atan(0.5), about 53.1 degrees. Zoom must be above zero.
double horizontalFovAtZoom(double baseFovDeg, double zoom) {
    return 2 * std::atan(std::tan(baseFovDeg * std::numbers::pi / 360) / zoom) * 180 / std::numbers::pi;
}

Json makeCapabilities(const CameraDevice& device) {
    const CameraFormat f = device.activeFormat();
    double minFps = 1.0;
    double maxFps = 30.0;
    if (!f.frameRateRanges.empty()) {
        // Starting from the infinities lets the first range replace both limits. Without any
        // ranges, 1 to 30 stands.
        minFps = std::numeric_limits<double>::infinity();
        maxFps = -std::numeric_limits<double>::infinity();
        for (const auto& r : f.frameRateRanges) {
            minFps = std::min(minFps, r.minFps);
            maxFps = std::max(maxFps, r.maxFps);
        }
    }
    const double aspect = f.height < 1 ? kSixteenNine : static_cast<double>(f.width) / f.height;
    return Json{
        {"baseHorizontalFovDeg", baseHorizontalFovDeg(device)},
        {"virtualHorizontalFovDeg", f.horizontalFovDeg},
        {"displayZoomMultiplier", device.displayZoomMultiplier()},
        {"minZoomFactor", device.minZoomFactor()},
        {"maxZoomFactor", device.maxZoomFactor()},
        {"maxUsefulZoomFactor", std::min(device.minZoomFactor() * 25, device.maxZoomFactor())},
        {"minIso", f.minIso},
        {"maxIso", f.maxIso},
        {"minShutterSec", f.minExposureSec},
        {"maxShutterSec", f.maxExposureSec},
        {"minFps", minFps},
        {"maxFps", maxFps},
        {"lensAperture", device.lensAperture()},
        {"sourceAspect", aspect},
        {"supportsCustomExposure", device.supportsCustomExposure()},
        {"supportsLockedWhiteBalance", device.supportsLockedWhiteBalance() && device.supportsCustomWhiteBalanceGains()},
        {"maxWhiteBalanceGain", device.maxWhiteBalanceGain()},
    };
}

Json makeReadyPayload(const CameraDevice& device, const std::string& facing) {
    const double m = device.displayZoomMultiplier();
    Json lenses = Json::array();
    // The front camera gets one fixed stop, whatever lenses the device lists.
    if (facing == "front")
        lenses.push_back(lensStopJson({1.0, 24}));
    else
        for (const auto& s : lensStops(device)) lenses.push_back(lensStopJson(s));
    return Json{
        {"facing", facing},
        {"lenses", lenses},
        {"minZoom", round2(device.minZoomFactor() * m)},
        {"maxZoom", round2(std::min(25.0, device.maxZoomFactor() * m))},
        {"zoom", device.zoomFactor() * m},
        {"caps", makeCapabilities(device)},
    };
}

// Compares candidates by field of view, then shape, then width nearest 1920; a full tie keeps the
// earlier format. Angles are rounded to tenths, so 69.96 and 70.04 count as equal. The result is
// empty if no format supports the rate.
std::optional<CameraFormat> formatForFrameRate(const CameraDevice& device, double fps) {
    std::optional<CameraFormat> best;
    for (const CameraFormat& c : device.formats()) {
        if (!containsRate(c, fps)) continue;
        if (!best) {
            best = c;
            continue;
        }
        const double cf = roundHalfAway(c.horizontalFovDeg * 10) / 10;
        const double bf = roundHalfAway(best->horizontalFovDeg * 10) / 10;
        if (cf != bf) {
            if (cf > bf) best = c;
            continue;
        }
        const double cd = aspectDeviation(c);
        const double bd = aspectDeviation(*best);
        // Shapes less than about 0.01 apart count as equal, which leaves the decision to the
        // width.
        if (std::abs(cd - bd) > 0.01) {
            if (cd < bd) best = c;
            continue;
        }
        if (std::abs(c.width - 1920) < std::abs(best->width - 1920)) best = c;
    }
    return best;
}

// Returned errors and exceptions alike end as one log line and false, so nothing thrown by the
// action reaches the caller. An error without a message is logged by its code.
bool runGuarded(const std::string& label, const std::function<DeviceResult()>& action) {
    std::string failure;
    try {
        DeviceResult r = action();
        if (r) return true;
        failure = r.error().message.empty() ? r.error().code : r.error().message;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "?";
    }
    cameraLog().error("TarnCamera: ", label, " odmítnuto: ", failure);
    return false;
}

} // namespace tarn::camera

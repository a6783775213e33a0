/*
 * Turns a JSON settings object into calls on a camera device and a JSON report of what took
 * effect. applyManual locks the device and runs zoom, frame rate, exposure and white balance in
 * that order; the steps clamp the wanted values, call the device through runGuarded and add their
 * keys to one shared `out`. Frame rate precedes exposure because it may switch the format and
 * gives the longest exposure a frame can hold. The caller keeps ManualState between runs, with the
 * white-balance retry count and the last reported format. With manual off, applyAutoModes runs
 * instead and no report is made.
 */
#include "capture/manual_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "capture/camera_capabilities.h"
#include "core/json_record.h"

namespace tarn::camera {

namespace {

// Binds JSON keys to members. A lenient entry that cannot be read leaves its own member at the
// default and the others intact: iso given as the text "400" stays unset while fps 24 beside it is
// read.
constexpr auto kManualRecord = json::record(
    json::lenient("enabled", &ManualSettings::enabled), json::lenient("zoomFactor", &ManualSettings::zoomFactor),
    json::lenient("iso", &ManualSettings::iso), json::lenient("shutterSeconds", &ManualSettings::shutterSeconds),
    json::lenient("whiteBalanceK", &ManualSettings::whiteBalanceK), json::lenient("fps", &ManualSettings::fps));

// The largest frame rate whose duration still has a 32-bit timescale.
constexpr double kMaxTimescaleRate = std::numeric_limits<std::int32_t>::max() / 1000.0;

void zoomStep(CameraDevice& device, const ManualSettings& m, Json& out) {
    const double lo = device.minZoomFactor();
    const double hi = device.maxZoomFactor();
    // Written as negations so that a NaN bound fails too. On this return no zoom key is written,
    // which tells the receiver that zoom was not touched.
    if (!usable(m.zoomFactor) || !(lo > 0) || !(lo <= hi)) return;
    const double z = std::min(hi, std::max(*m.zoomFactor, lo));
    const bool ok = runGuarded("videoZoomFactor", [&]() -> DeviceResult {
        if (device.isRampingZoom()) device.cancelZoomRamp();
        return device.setZoomFactor(z);
    });
    out["zoomFactor"] = ok ? z : device.zoomFactor();
    // Compares the wish with the clamped target, not with what the device accepted: a wish of 50
    // on a maximum of 16 gives true.
    out["zoomClamped"] = std::abs(z - *m.zoomFactor) > 0.001;
    out["horizontalFovDeg"] = horizontalFovAtZoom(baseHorizontalFovDeg(device), z);
}

// Answers the frame-duration limit in seconds.
double frameRateStep(CameraDevice& device, const ManualSettings& m, bool videoPreset, Json& out) {
    // The largest double stands for "no limit": exposureStep takes the smaller of this and the
    // format's own maximum, so an unset or refused rate does not shorten the exposure.
    double limit = std::numeric_limits<double>::max();
    if (!usable(m.fps)) return limit;
    const double fps = *m.fps;
    if (videoPreset) {
        // Switches only when another format is found, as setting the active one again would be a
        // needless change. The ranges below are read after this, from whichever format is then
        // active.
        if (auto f = formatForFrameRate(device, fps); f && !(*f == device.activeFormat()))
            runGuarded("activeFormat", [&] { return device.setActiveFormat(*f); });
    }
    const auto ranges = device.activeFormat().frameRateRanges;
    if (ranges.empty()) return limit;
    double r = 0;
    bool clamped = false;
    if (std::any_of(ranges.begin(), ranges.end(), [fps](auto& g) { return g.minFps <= fps && fps <= g.maxFps; })) {
        r = fps;
    } else {
        // Clamps the wish into every range and keeps the nearest result. With ranges 1–30 and
        // 60–60, a wish of 50 gives 30 (20 away), then 60 (10 away), so 60 is taken; on a tie the
        // earlier range stays.
        r = std::min(ranges[0].maxFps, std::max(fps, ranges[0].minFps));
        for (const auto& g : ranges) {
            const double c = std::min(g.maxFps, std::max(fps, g.minFps));
            if (std::abs(c - fps) < std::abs(r - fps)) r = c;
        }
        clamped = true;
    }
    if (!(std::isfinite(r) && r > 0)) return limit;
    // A rate past what a 32-bit timescale holds cannot be set as such.
    const double scale = roundHalfAway(1000 * std::min(r, kMaxTimescaleRate));
    // The duration is value / timescale seconds with value fixed at 1000, so 24 fps becomes
    // 1000/24000 and 29.97 fps keeps its fraction as 1000/29970.
    const FrameDuration d{1000, static_cast<std::int32_t>(scale)};
    if (runGuarded("snímková frekvence", [&] { return device.setFrameDuration(d); })) {
        // Set only once the device has accepted the rate; at 30 fps exposureStep may then go no
        // longer than 1/30 s.
        limit = 1 / r;
        out["fps"] = r;
        out["fpsClamped"] = clamped;
    } else {
        out["fpsClamped"] = true;
    }
    return limit;
}

void exposureStep(CameraDevice& device, const ManualSettings& m, double frameLimit, ManualOutcome& outcome, Json& out) {
    // With both wishes absent no exposure key is written. One alone is enough: the other then
    // comes from the device's current value, since setCustomExposure takes both.
    if (!device.supportsCustomExposure() || (!m.shutterSeconds && !m.iso)) return;
    const CameraFormat f = device.activeFormat();
    const double t = m.shutterSeconds ? *m.shutterSeconds : device.exposureDurationSec();
    const double dmin = f.minExposureSec;
    double upper = std::min(frameLimit, f.maxExposureSec);
    // A frame time shorter than the format's shortest exposure would leave an empty range, so the
    // range shrinks to that shortest exposure.
    if (upper <= dmin) upper = dmin;
    // A wanted value that is not finite takes the lower bound.
    const double s = !std::isfinite(t) || !(t > dmin) ? dmin : std::min(upper, t);
    const double a = device.lensAperture();
    const double c = device.activeConstituentAperture().value_or(a);
    // ISO wishes refer to the aperture `a`. If the active constituent lens has aperture `c`, the
    // light falls by (c / a)² and the ISO must rise as much: 2.8 against 1.8 gives k ≈ 2.42, so
    // 400 is set as about 968. Reports divide by k to return to the caller's scale.
    const double k = (a > 0 && c > 0) ? (c / a) * (c / a) : 1.0;
    const double q = m.iso ? *m.iso * k : device.iso();
    const double i = !std::isfinite(q) || !(q > f.minIso) ? f.minIso : std::min(f.maxIso, q);
    bool ok = false;
    if (std::isfinite(s) && s > 0 && std::isfinite(i) && i > 0)
        ok = runGuarded("expozice (čas + ISO)", [&] { return device.setCustomExposure(s, static_cast<float>(i)); });
    if (ok) {
        out["shutterSeconds"] = s;
        // A deviation of up to 1 % of the wish, or one microsecond if that is more, does not count
        // as clamped.
        out["shutterClamped"] = !std::isfinite(t) || std::abs(s - t) > std::max(0.000001, 0.01 * t);
        out["iso"] = i / k;
        out["isoClamped"] = !std::isfinite(q) || std::abs(i - q) > 0.5;
        outcome.shutterSet = s;
        outcome.isoSet = i / k;
    } else {
        out["shutterSeconds"] = device.exposureDurationSec();
        out["shutterClamped"] = true;
        out["iso"] = device.iso();
        out["isoClamped"] = true;
    }
}

// Answers whether a retry is due.
bool whiteBalanceStep(CameraDevice& device, const ManualSettings& m, ManualState& state, Json& out) {
    if (!m.whiteBalanceK || !usable(m.whiteBalanceK)) return false;
    if (!device.supportsLockedWhiteBalance() || !device.supportsCustomWhiteBalanceGains()) {
        out["whiteBalanceClamped"] = true;
        return false;
    }
    const double g = device.maxWhiteBalanceGain();
    // A maximum gain below 1, NaN or infinite is taken as "not ready yet". Ten runs in a row may
    // ask for a retry, with the count in the caller's state; the eleventh gives up and reports
    // clamped.
    if (!(g >= 1) || !std::isfinite(g)) {
        if (state.whiteBalanceRetries > 9) {
            out["whiteBalanceClamped"] = true;
            return false;
        }
        ++state.whiteBalanceRetries;
        return true;
    }
    WhiteBalanceGains gains = device.gainsForTemperature(static_cast<float>(*m.whiteBalanceK));
    bool clamped = false;
    bool allFinite = true;
    for (float* v : {&gains.red, &gains.green, &gains.blue}) {
        // The 1 only makes the value finite: allFinite now being false, the gains are not sent to
        // the device at all.
        if (!std::isfinite(*v)) {
            *v = 1;
            clamped = true;
            allFinite = false;
            continue;
        }
        const float c = static_cast<float>(std::min(g, std::max(1.0, static_cast<double>(*v))));
        if (std::abs(c - *v) > 0.001) clamped = true;
        *v = c;
    }
    // Checked again after clamping because a double maximum may round up when stored as float and
    // so end just above `g`.
    const auto inRange = [g](float v) { return v >= 1 && v <= g; };
    if (allFinite && inRange(gains.red) && inRange(gains.green) && inRange(gains.blue) &&
        runGuarded("vyvážení bílé", [&] { return device.lockWhiteBalance(gains); })) {
        out["whiteBalanceK"] = *m.whiteBalanceK;
        out["whiteBalanceClamped"] = clamped;
    } else {
        out["whiteBalanceClamped"] = true;
    }
    return false;
}

} // namespace

// Input that is no object, or a failed read, gives the defaults, whose `enabled` is false;
// applyManual then goes to the automatic modes.
ManualSettings ManualSettings::fromJson(const Json& value) {
    if (!value.is_object()) return {};
    auto read = kManualRecord.read(value, "manual");
    return read ? std::move(read).value() : ManualSettings{};
}

// Zoom, frame rate and white balance skip an unusable wish. exposureStep does not ask this: there
// a NaN or infinite wish takes the lower bound and is reported as clamped.
bool usable(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

// Stops at the first refusal and answers it, leaving the modes after it as they were.
DeviceResult applyAutoModes(CameraDevice& device) {
    if (device.supportsAutoFocus())
        if (auto r = device.setAutoFocus(); !r) return r;
    if (device.supportsAutoExposure())
        if (auto r = device.setAutoExposure(); !r) return r;
    if (device.supportsAutoWhiteBalance())
        if (auto r = device.setAutoWhiteBalance(); !r) return r;
    return device.setFrameDuration(std::nullopt);
}

ManualOutcome applyManual(CameraDevice& device, const ManualSettings& manual, bool videoPreset, ManualState& state) {
    ManualOutcome outcome;
    // The steps read this copy, so a change to the caller's object during a device call cannot mix
    // old and new settings.
    const ManualSettings m = manual;
    Json out{{"enabled", m.enabled}};
    if (auto locked = device.lock(); !locked) {
        cameraLog().error("TarnCamera: applyManual selhal: ", locked.error().message);
        return outcome;
    }
    if (!m.enabled) {
        runGuarded("auto režim", [&] { return applyAutoModes(device); });
        device.unlock();
        return outcome;
    }
    zoomStep(device, m, out);
    const double limit = frameRateStep(device, m, videoPreset, out);
    // Without this, dropping both shutter and ISO from the settings would leave the earlier custom
    // exposure in force, as exposureStep returns at once in that case.
    if (device.supportsCustomExposure() && !m.shutterSeconds && !m.iso && device.isCustomExposure() &&
        device.supportsAutoExposure())
        runGuarded("auto expozice", [&] { return device.setAutoExposure(); });
    exposureStep(device, m, limit, outcome, out);
    outcome.retryWhiteBalance = whiteBalanceStep(device, m, state, out);
    device.unlock();
    const CameraFormat active = device.activeFormat();
    // Capabilities depend on the active format, so they are added on the first run and whenever
    // the format differs from the last one reported.
    if (!state.reportedFormat || !(*state.reportedFormat == active)) {
        state.reportedFormat = active;
        out["caps"] = makeCapabilities(device);
    }
    outcome.applied = std::move(out);
    return outcome;
}

WhiteBalanceGains blackBodyGains(double kelvin) {
    // sRGB of a black body (Planck locus), every 500 K from 2000 K to 10000 K.
    struct Point {
        double k, r, g, b;
    };
    static constexpr std::array<Point, 17> kTable{{
        {2000, 1.000, 0.541, 0.071},
        {2500, 1.000, 0.631, 0.224},
        {3000, 1.000, 0.706, 0.420},
        {3500, 1.000, 0.769, 0.557},
        {4000, 1.000, 0.820, 0.659},
        {4500, 1.000, 0.863, 0.757},
        {5000, 1.000, 0.894, 0.808},
        {5500, 1.000, 0.925, 0.878},
        {6000, 1.000, 0.953, 0.937},
        {6500, 1.000, 0.976, 0.996},
        {7000, 0.961, 0.953, 1.000},
        {7500, 0.922, 0.933, 1.000},
        {8000, 0.890, 0.914, 1.000},
        {8500, 0.863, 0.898, 1.000},
        {9000, 0.839, 0.886, 1.000},
        {9500, 0.820, 0.875, 1.000},
        {10000, 0.800, 0.863, 1.000},
    }};
    Point p = kTable.front();
    if (!(kelvin > kTable.front().k)) {
        p = kTable.front();
    } else if (kelvin >= kTable.back().k) {
        p = kTable.back();
    } else {
        for (std::size_t n = 1; n < kTable.size(); ++n) {
            // Stops at the first row not below `kelvin`. The branches above leave only values
            // between the end rows, so such a row exists and has one before it.
            if (kelvin > kTable[n].k) continue;
            const Point& a = kTable[n - 1];
            const Point& b = kTable[n];
            // For 2800 K the rows are 2500 and 3000 and w is 0.6, giving about 1.000, 0.676, 0.342
            // and so gains of about 1, 1.48, 2.93.
            const double w = (kelvin - a.k) / (b.k - a.k);
            p = {kelvin, a.r + w * (b.r - a.r), a.g + w * (b.g - a.g), a.b + w * (b.b - a.b)};
            break;
        }
    }
    // The gains that turn that light grey: the inverse of its colour, the smallest 1.
    const double top = std::max({p.r, p.g, p.b});
    // Divides by the row's largest channel rather than by 1, since between rows none may reach 1:
    // at 6750 K the largest is blue with 0.998. No table entry is 0, so the quotients stay finite.
    return {static_cast<float>(top / p.r), static_cast<float>(top / p.g), static_cast<float>(top / p.b)};
}

} // namespace tarn::camera

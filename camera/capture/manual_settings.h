#pragma once
// Manual zoom, exposure, white balance and frame rate applied to a locked
// device, each clamped to what the device and its active format allow.
#include <optional>

#include "capture/camera_device.h"
#include "core/json_fields.h"

namespace tarn::camera {

// The `manual` prop; a missing, null or mistyped key keeps the default.
struct ManualSettings {
    bool enabled = false;
    std::optional<double> zoomFactor;
    std::optional<double> iso;
    std::optional<double> shutterSeconds;
    std::optional<double> whiteBalanceK;
    std::optional<double> fps;

    static ManualSettings fromJson(const Json& value);
};

// Present, finite and above 0.
bool usable(const std::optional<double>& v);

// What the session keeps between runs.
struct ManualState {
    std::optional<CameraFormat> reportedFormat;
    int whiteBalanceRetries = 0;
};

struct ManualOutcome {
    // The "onSettingsApplied" payload; none when no event is due.
    std::optional<Json> applied;
    // Run again 0.4 s later: white balance was not ready.
    bool retryWhiteBalance = false;
    // The exposure the device was set to by hand, for the photo's EXIF.
    std::optional<double> shutterSet;
    std::optional<double> isoSet;
};

ManualOutcome applyManual(CameraDevice& device, const ManualSettings& manual, bool videoPreset, ManualState& state);

// With the device locked: automatic focus, exposure and white balance where
// supported, and the format's own frame durations.
DeviceResult applyAutoModes(CameraDevice& device);

// Black-body white-balance gains for a temperature (red and blue against
// green, normalised so the smallest is 1), for devices that have none of their own.
WhiteBalanceGains blackBodyGains(double kelvin);

} // namespace tarn::camera

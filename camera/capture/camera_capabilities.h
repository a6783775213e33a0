#pragma once
// What the camera tells JavaScript about a device: millimetre equivalents,
// lens stops, the capability dictionary and the ready payload; the choice
// of a format for a frame rate; and the guarded device step.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/camera_device.h"
#include "core/json_fields.h"
#include "core/logger.h"

namespace tarn::camera {

const Logger& cameraLog();

// Nearest integer, halves away from zero.
double roundHalfAway(double x);
// Two decimals.
double round2(double x);

// 35 mm equivalent focal length of a display zoom.
int equivalentMm(double displayZoom);

struct LensStop {
    double zoom = 0;
    int mm = 0;
};
Json lensStopJson(const LensStop& s);

// The stops of a back device (ultra-wide, 1×, 2×, telephoto).
std::vector<LensStop> lensStops(const CameraDevice& device);
// The seventeen capability keys.
Json makeCapabilities(const CameraDevice& device);
Json makeReadyPayload(const CameraDevice& device, const std::string& facing);

// The device's format for a frame rate: widest field of view, then nearest
// to 16:9, then width nearest to 1920; the earlier one on a full tie.
std::optional<CameraFormat> formatForFrameRate(const CameraDevice& device, double fps);

// Horizontal field of view of the picture the device starts from.
double baseHorizontalFovDeg(const CameraDevice& device);
double horizontalFovAtZoom(double baseFovDeg, double zoom);

// Runs one device step: an error it returns or an exception it throws is
// logged under the label and answers false.
bool runGuarded(const std::string& label, const std::function<DeviceResult()>& action);

} // namespace tarn::camera

#pragma once
// The capture device seam: what the camera's session, manual settings and
// photos ask of a camera. Devices: V4L2 (v4l2_camera.*), the test pattern
// (pattern_camera.*) and the scripted fake of the tests. A device call that
// the device refuses answers an error; the session runs such calls through
// runGuarded, which treats a returned error like a thrown one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "core/expected.h"

namespace tarn::camera {

using DeviceResult = Result<void>;

struct FrameRateRange {
    double minFps = 0;
    double maxFps = 0;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// One way the device can deliver pictures. Two formats are the same format
// when their ids are.
struct CameraFormat {
    std::string id;
    int width = 0;
    int height = 0;
    double horizontalFovDeg = 0;
    std::vector<FrameRateRange> frameRateRanges;
    double minIso = 0;
    double maxIso = 0;
    double minExposureSec = 0;
    double maxExposureSec = 0;
    std::vector<PixelSize> photoDimensions;
    bool operator==(const CameraFormat& o) const { return id == o.id; }
};

enum class LensType { WideAngle, UltraWide, Telephoto, TrueDepth };
enum class Facing { Back, Front };

struct WhiteBalanceGains {
    float red = 1;
    float green = 1;
    float blue = 1;
};

// A frame duration as a rational number of seconds (value / timescale).
struct FrameDuration {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
};

// One picture. `jpeg` holds the camera's own compressed frame when it sent
// MJPEG (kept for photos); `image` is what the preview shows.
struct CameraFrame {
    QImage image;
    std::string jpeg;
    std::int64_t sequence = 0;
};

// Called by a device, on any thread, for things the session watches.
struct DeviceObserver {
    std::function<void(double zoomFactor)> zoomChanged;
    std::function<void()> constituentChanged;
    std::function<void(const CameraFrame&)> frame;
    std::function<void(const Error&)> runtimeError;
};

class CameraDevice {
public:
    virtual ~CameraDevice() = default;

    virtual std::string name() const = 0;
    virtual LensType type() const { return LensType::WideAngle; }
    // The lenses of a multi-lens (virtual) device; empty for one lens.
    virtual std::vector<LensType> constituents() const { return {}; }
    // Field of view of the first constituent's active format, where there are constituents.
    virtual std::optional<double> firstConstituentFovDeg() const { return std::nullopt; }
    virtual std::vector<double> switchOverZoomFactors() const { return {}; }

    // Zoom, in device units.
    virtual double displayZoomMultiplier() const { return 1; }
    virtual double minZoomFactor() const = 0;
    virtual double maxZoomFactor() const = 0;
    virtual double zoomFactor() const = 0;
    virtual DeviceResult setZoomFactor(double factor) = 0;
    virtual DeviceResult rampZoom(double factor, double rate) = 0;
    virtual bool isRampingZoom() const { return false; }
    virtual void cancelZoomRamp() {}

    virtual std::vector<CameraFormat> formats() const = 0;
    virtual CameraFormat activeFormat() const = 0;
    virtual DeviceResult setActiveFormat(const CameraFormat& format) = 0;

    // f-number; 0 when unknown.
    virtual double lensAperture() const { return 0; }
    // The aperture of the lens in use on a multi-lens device; none on one lens.
    virtual std::optional<double> activeConstituentAperture() const { return std::nullopt; }

    // Exclusive configuration, as the platform's lock for configuration.
    virtual DeviceResult lock() = 0;
    virtual void unlock() = 0;

    virtual bool supportsCustomExposure() const { return false; }
    virtual bool supportsAutoExposure() const { return false; }
    virtual bool isCustomExposure() const { return false; }
    virtual DeviceResult setAutoExposure() { return {}; }
    virtual double exposureDurationSec() const { return 0; }
    virtual double iso() const { return 0; }
    virtual DeviceResult setCustomExposure(double seconds, float iso) = 0;

    virtual bool supportsLockedWhiteBalance() const { return false; }
    virtual bool supportsCustomWhiteBalanceGains() const { return false; }
    virtual bool supportsAutoWhiteBalance() const { return false; }
    virtual double maxWhiteBalanceGain() const { return 1; }
    virtual WhiteBalanceGains gainsForTemperature(float kelvin) const = 0;
    virtual DeviceResult lockWhiteBalance(WhiteBalanceGains gains) = 0;
    virtual DeviceResult setAutoWhiteBalance() { return {}; }

    virtual bool supportsAutoFocus() const { return false; }
    virtual DeviceResult setAutoFocus() { return {}; }
    virtual bool supportsFocusPoint() const { return false; }
    virtual bool supportsExposurePoint() const { return false; }
    virtual DeviceResult focusAt(double x, double y) {
        (void)x;
        (void)y;
        return {};
    }
    virtual DeviceResult exposeAt(double x, double y) {
        (void)x;
        (void)y;
        return {};
    }

    // Both the shortest and the longest frame duration; none restores the format's default.
    virtual DeviceResult setFrameDuration(std::optional<FrameDuration> duration) = 0;

    // Streaming: frames and the rest go to the observer, on the device's thread.
    virtual void setObserver(std::shared_ptr<DeviceObserver> observer) = 0;
    virtual DeviceResult start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// Where devices come from: the default device of a facing (both facings
// take the first device on a desktop) and whether capture is allowed.
class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    virtual std::shared_ptr<CameraDevice> defaultDevice(Facing facing) = 0;
    // "granted", "denied" or "undetermined".
    virtual std::string permissionStatus() = 0;
};

} // namespace tarn::camera

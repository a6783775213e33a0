#pragma once
// Cameras of the Video4Linux2 interface, through the kernel headers:
// formats from the enumerated pixel formats, frame sizes and intervals;
// exposure, ISO (or gain), white balance and zoom from the controls; frames
// streamed by mmap on a thread of their own and decoded there. The ioctl
// seam lets tests replay recorded answers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <linux/videodev2.h>

#include "capture/camera_device.h"

namespace tarn::camera {

// The device file's calls; the real one is a file descriptor.
class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    // As ioctl(2): 0 or -1 with errno set.
    virtual int ioctl(unsigned long request, void* arg) = 0;
    virtual void* map(std::size_t length, std::int64_t offset) = 0;
    virtual void unmap(void* address, std::size_t length) = 0;
    // Waits up to `ms` for a frame; true when one is ready.
    virtual bool waitReadable(int ms) = 0;
};

std::unique_ptr<V4l2Io> openV4l2(const std::string& path, int* error = nullptr);

// One pixel format at one frame size, with its frame intervals.
struct V4l2SizeEntry {
    std::uint32_t pixelFormat = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<v4l2_frmivalenum> intervals;
};

// A control as VIDIOC_QUERYCTRL answers it (and its integer menu values).
struct V4l2Control {
    std::uint32_t id = 0;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t step = 1;
    std::int64_t defaultValue = 0;
    std::vector<std::int64_t> menuValues;
};

struct V4l2Controls {
    std::optional<V4l2Control> exposureAuto;
    std::optional<V4l2Control> exposureAbsolute; // 100 µs units
    std::optional<V4l2Control> iso;
    std::optional<V4l2Control> isoAuto;
    std::optional<V4l2Control> gain;
    std::optional<V4l2Control> whiteBalanceAuto;
    std::optional<V4l2Control> whiteBalanceTemperature;
    std::optional<V4l2Control> zoom;
    std::optional<V4l2Control> focusAuto;
};

// Pixel formats the decoder reads.
bool supportedPixelFormat(std::uint32_t fourcc);
std::string fourccText(std::uint32_t fourcc);
// Frame-rate range of one interval answer: a discrete interval is a point.
FrameRateRange rateRangeOf(const v4l2_frmivalenum& interval);
// The device's formats; exposure and ISO limits come from the controls.
std::vector<CameraFormat> formatsFrom(const std::vector<V4l2SizeEntry>& sizes, const V4l2Controls& controls);
// Enumeration through the ioctls (VIDIOC_ENUM_FMT, _FRAMESIZES, _FRAMEINTERVALS).
std::vector<V4l2SizeEntry> enumerateSizes(V4l2Io& io);
V4l2Controls queryControls(V4l2Io& io);

// The mapping of manual values onto controls.
inline constexpr double kV4l2NominalFov = 65;
double exposureSecondsOf(std::int64_t units);
std::int64_t exposureUnitsOf(double seconds, const V4l2Control& control);
// ISO of a gain value (its minimum is ISO 100) and back.
double isoOfGain(std::int64_t gain, const V4l2Control& control);
std::int64_t gainOfIso(double iso, const V4l2Control& control);
// Zoom factor: the absolute control over its minimum; 1 without one.
struct ZoomRange {
    double min = 1;
    double max = 1;
};
ZoomRange zoomRangeOf(const std::optional<V4l2Control>& zoom);
// The temperature a set of white-balance gains stands for.
double temperatureOfGains(WhiteBalanceGains gains);
// The frame interval of a frame duration (numerator 1000, denominator round(1000·r)).
v4l2_fract timePerFrameOf(const FrameDuration& d);

class V4l2Camera final : public CameraDevice {
public:
    V4l2Camera(std::string path, std::unique_ptr<V4l2Io> io);
    ~V4l2Camera() override;

    std::string name() const override { return path_; }
    double minZoomFactor() const override { return zoomRange_.min; }
    double maxZoomFactor() const override { return zoomRange_.max; }
    double zoomFactor() const override;
    DeviceResult setZoomFactor(double factor) override;
    DeviceResult rampZoom(double factor, double rate) override;
    std::vector<CameraFormat> formats() const override { return formats_; }
    CameraFormat activeFormat() const override;
    DeviceResult setActiveFormat(const CameraFormat& format) override;
    DeviceResult lock() override;
    void unlock() override;
    bool supportsCustomExposure() const override;
    bool supportsAutoExposure() const override { return controls_.exposureAuto.has_value(); }
    bool isCustomExposure() const override;
    DeviceResult setAutoExposure() override;
    double exposureDurationSec() const override;
    double iso() const override;
    DeviceResult setCustomExposure(double seconds, float iso) override;
    bool supportsLockedWhiteBalance() const override { return controls_.whiteBalanceTemperature.has_value(); }
    bool supportsCustomWhiteBalanceGains() const override { return controls_.whiteBalanceTemperature.has_value(); }
    bool supportsAutoWhiteBalance() const override { return controls_.whiteBalanceAuto.has_value(); }
    double maxWhiteBalanceGain() const override { return 4; }
    WhiteBalanceGains gainsForTemperature(float kelvin) const override;
    DeviceResult lockWhiteBalance(WhiteBalanceGains gains) override;
    DeviceResult setAutoWhiteBalance() override;
    bool supportsAutoFocus() const override { return controls_.focusAuto.has_value(); }
    DeviceResult setAutoFocus() override;
    DeviceResult setFrameDuration(std::optional<FrameDuration> duration) override;
    void setObserver(std::shared_ptr<DeviceObserver> observer) override;
    DeviceResult start() override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }

private:
    DeviceResult setControl(std::uint32_t id, std::int64_t value);
    std::optional<std::int64_t> control(std::uint32_t id) const;
    void run(std::uint32_t pixelFormat, int width, int height);

    std::string path_;
    std::unique_ptr<V4l2Io> io_;
    V4l2Controls controls_;
    std::vector<CameraFormat> formats_;
    std::vector<std::uint32_t> pixelFormats_; // beside formats_
    ZoomRange zoomRange_;
    mutable std::mutex mutex_; // the io, the active format and the observer
    std::size_t active_ = 0;
    bool locked_ = false;
    std::shared_ptr<DeviceObserver> observer_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The capture nodes of /dev (video*); permission is "denied" only when nodes
// exist and none opens.
class V4l2Backend final : public CameraBackend {
public:
    explicit V4l2Backend(std::string devDir = "/dev") : devDir_(std::move(devDir)) {}
    std::shared_ptr<CameraDevice> defaultDevice(Facing facing) override;
    std::string permissionStatus() override;

private:
    std::vector<std::string> nodes() const;
    std::string devDir_;
};

} // namespace tarn::camera

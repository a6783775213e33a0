#pragma once
// A camera that films colour bars and a frame counter, 1–30 frames per
// second on its own thread: for CI, screenshots and the sample bundle
// (TARN_CAMERA=pattern). It takes manual settings like a real camera and
// draws the applied values into the picture.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/camera_device.h"

namespace tarn::camera {

// Bars, the counter and a moving marker, at any size.
QImage drawPattern(int width, int height, std::int64_t counter);

class PatternCamera final : public CameraDevice {
public:
    PatternCamera();
    ~PatternCamera() override;

    std::string name() const override { return "Testovací obrazec"; }
    double minZoomFactor() const override { return 1; }
    double maxZoomFactor() const override { return 8; }
    double zoomFactor() const override;
    DeviceResult setZoomFactor(double factor) override;
    DeviceResult rampZoom(double factor, double rate) override;
    std::vector<CameraFormat> formats() const override;
    CameraFormat activeFormat() const override;
    DeviceResult setActiveFormat(const CameraFormat& format) override;
    DeviceResult lock() override;
    void unlock() override;
    bool supportsCustomExposure() const override { return true; }
    bool supportsAutoExposure() const override { return true; }
    bool isCustomExposure() const override;
    DeviceResult setAutoExposure() override;
    double exposureDurationSec() const override;
    double iso() const override;
    DeviceResult setCustomExposure(double seconds, float iso) override;
    bool supportsLockedWhiteBalance() const override { return true; }
    bool supportsCustomWhiteBalanceGains() const override { return true; }
    bool supportsAutoWhiteBalance() const override { return true; }
    double maxWhiteBalanceGain() const override { return 4; }
    WhiteBalanceGains gainsForTemperature(float kelvin) const override;
    DeviceResult lockWhiteBalance(WhiteBalanceGains gains) override;
    DeviceResult setFrameDuration(std::optional<FrameDuration> duration) override;
    void setObserver(std::shared_ptr<DeviceObserver> observer) override;
    DeviceResult start() override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }

    double frameRate() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<DeviceObserver> observer_;
    std::size_t active_ = 0;
    double zoom_ = 1;
    double fps_ = 30;
    bool customExposure_ = false;
    double exposure_ = 1.0 / 60;
    double iso_ = 100;
    bool locked_ = false;
    std::atomic<bool> running_{false};
    bool stopping_ = false;
    std::int64_t counter_ = 0;
    std::thread thread_;
};

// Devices for TARN_CAMERA=pattern: the pattern camera for both facings.
class PatternBackend final : public CameraBackend {
public:
    std::shared_ptr<CameraDevice> defaultDevice(Facing facing) override;
    std::string permissionStatus() override { return "granted"; }
};

} // namespace tarn::camera

/*
 * Plays the part of the camera hardware, and of the backend that hands cameras out, so that a
 * session can be tested without a device. A test sets fields, the session reads them through the
 * device interface, and operations that can fail pass through one helper that records the name and
 * applies the test's refusals. In the other direction the test pushes frames, failures and lens
 * switches to the observer the session has installed. Simple queries return fields and leave
 * nothing in the call list.
 */
#pragma once
// A scripted camera for tests: formats, lenses, switch-overs, apertures,
// gains and refusals are plain fields; every device call is recorded.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capture/camera_device.h"

namespace tarn::camera {

// The mutex covers the observer pointer and the running flag is atomic, but the public fields have
// no protection. Change them while no other thread is using the device.
class FakeCameraDevice : public CameraDevice {
public:
    std::string deviceName = "fake";
    std::vector<LensType> lenses;
    std::optional<double> constituentFov;
    std::vector<double> switchOvers;
    // Display zoom is the device zoom times this number: with 0.5, device zoom 2 is display zoom
    // 1.
    double multiplier = 1;
    double minZoom = 1;
    double maxZoom = 16;
    double zoom = 1;
    std::vector<CameraFormat> formatList;
    // Index into formatList. It is not checked against the length, so a test that shortens the
    // list has to keep it in range.
    std::size_t active = 0;
    double aperture = 1.8;
    std::optional<double> constituentAperture;
    bool customExposure = true;
    bool autoExposure = true;
    bool customMode = false;
    double exposure = 0.01;
    double currentIso = 100;
    bool lockedWhiteBalance = true;
    bool customGains = true;
    // The default lies above the largest default gain, 2.0, so white balance fits unless a test
    // lowers it.
    double maxGain = 4;
    WhiteBalanceGains gains{1.5f, 1.0f, 2.0f};
    bool focusPoint = false;
    bool exposurePoint = false;
    // Operation names that answer an error ("lock", "setZoomFactor", "setFrameDuration", ...).
    std::set<std::string> refuse;
    // In call order, refused operations included. It grows until the test clears it.
    std::vector<std::string> calls;
    // Empty both before the first call and after a call that passed no duration.
    std::optional<FrameDuration> frameDuration;
    WhiteBalanceGains lockedGains;

    std::string name() const override { return deviceName; }
    std::vector<LensType> constituents() const override { return lenses; }
    std::optional<double> firstConstituentFovDeg() const override { return constituentFov; }
    std::vector<double> switchOverZoomFactors() const override { return switchOvers; }
    double displayZoomMultiplier() const override { return multiplier; }
    double minZoomFactor() const override { return minZoom; }
    double maxZoomFactor() const override { return maxZoom; }
    double zoomFactor() const override { return zoom; }
    // Reports a zoom change just when the value differs, and does so before returning. The value
    // is stored as given, without limiting it to minZoom and maxZoom, so a test sees exactly what
    // the session asked for.
    DeviceResult setZoomFactor(double z) override {
        if (auto r = step("setZoomFactor"); !r) return r;
        const bool changed = z != zoom;
        zoom = z;
        if (changed) notifyZoom();
        return {};
    }
    // Jumps to the target at once and keeps the rate for the test to read. Unlike setZoomFactor,
    // it notifies even if the zoom stays the same.
    DeviceResult rampZoom(double z, double rate) override {
        if (auto r = step("rampZoom"); !r) return r;
        rampRate = rate;
        zoom = z;
        notifyZoom();
        return {};
    }
    std::vector<CameraFormat> formats() const override { return formatList; }
    CameraFormat activeFormat() const override { return formatList.empty() ? CameraFormat{} : formatList[active]; }
    // Selects the format by equality. An unknown format leaves the active one in place and still
    // succeeds; among equal entries the last one wins.
    DeviceResult setActiveFormat(const CameraFormat& f) override {
        if (auto r = step("setActiveFormat"); !r) return r;
        for (std::size_t i = 0; i < formatList.size(); ++i)
            if (formatList[i] == f) active = i;
        return {};
    }
    double lensAperture() const override { return aperture; }
    std::optional<double> activeConstituentAperture() const override { return constituentAperture; }
    DeviceResult lock() override { return step("lock"); }
    void unlock() override { calls.push_back("unlock"); }
    bool supportsCustomExposure() const override { return customExposure; }
    bool supportsAutoExposure() const override { return autoExposure; }
    bool isCustomExposure() const override { return customMode; }
    DeviceResult setAutoExposure() override {
        customMode = false;
        return step("setAutoExposure");
    }
    double exposureDurationSec() const override { return exposure; }
    double iso() const override { return currentIso; }
    // Takes the values unchecked; the limits of the active format are not applied here.
    DeviceResult setCustomExposure(double s, float i) override {
        if (auto r = step("setCustomExposure"); !r) return r;
        customMode = true;
        exposure = s;
        currentIso = i;
        return {};
    }
    bool supportsLockedWhiteBalance() const override { return lockedWhiteBalance; }
    bool supportsCustomWhiteBalanceGains() const override { return customGains; }
    bool supportsAutoWhiteBalance() const override { return true; }
    double maxWhiteBalanceGain() const override { return maxGain; }
    // Gives the same gains for whatever temperature is asked, which lets a test fix the result
    // through one field.
    WhiteBalanceGains gainsForTemperature(float) const override { return gains; }
    // Keeps the gains as passed, without comparing them to maxGain, so a test can see whether the
    // caller limited them.
    DeviceResult lockWhiteBalance(WhiteBalanceGains g) override {
        if (auto r = step("lockWhiteBalance"); !r) return r;
        lockedGains = g;
        return {};
    }
    DeviceResult setAutoWhiteBalance() override { return step("setAutoWhiteBalance"); }
    bool supportsAutoFocus() const override { return true; }
    DeviceResult setAutoFocus() override { return step("setAutoFocus"); }
    bool supportsFocusPoint() const override { return focusPoint; }
    bool supportsExposurePoint() const override { return exposurePoint; }
    // The coordinates are dropped; tests can see that focus was set and in what order, not where.
    DeviceResult focusAt(double, double) override { return step("focusAt"); }
    DeviceResult exposeAt(double, double) override { return step("exposeAt"); }
    DeviceResult setFrameDuration(std::optional<FrameDuration> d) override {
        if (auto r = step("setFrameDuration"); !r) return r;
        frameDuration = d;
        return {};
    }
    void setObserver(std::shared_ptr<DeviceObserver> o) override {
        std::lock_guard lock(mutex_);
        observer_ = std::move(o);
    }
    DeviceResult start() override {
        if (auto r = step("start"); !r) return r;
        running_ = true;
        return {};
    }
    // Recorded directly and not through step, so putting "stop" in refuse has no effect. The same
    // goes for unlock.
    void stop() override {
        calls.push_back("stop");
        running_ = false;
    }
    bool isRunning() const override { return running_; }

    // From any thread: a frame, or a runtime failure that stops capture.
    void emitFrame(const CameraFrame& frame) {
        if (auto o = observer(); o && o->frame) o->frame(frame);
    }
    void failAtRuntime(const std::string& message) {
        // Cleared before the observer is told, so a handler that asks isRunning already gets
        // false.
        running_ = false;
        if (auto o = observer(); o && o->runtimeError) o->runtimeError(Error{"RUNTIME", message});
    }
    void switchConstituent() {
        if (auto o = observer(); o && o->constituentChanged) o->constituentChanged();
    }
    // Returns a copy of the pointer and lets go of the mutex before a handler runs. The observer
    // stays alive during the callback, and a handler may install another one without a deadlock.
    std::shared_ptr<DeviceObserver> observer() {
        std::lock_guard lock(mutex_);
        return observer_;
    }
    double rampRate = 0;

private:
    // Records the name first, so refused attempts show up in calls too. The message is the name
    // plus " refused", for instance "lock refused", and tests look for that text in logs and
    // notices.
    DeviceResult step(const std::string& name) {
        calls.push_back(name);
        if (refuse.count(name)) return unexpected(Error{"REFUSED", name + " refused"});
        return {};
    }
    void notifyZoom() {
        if (auto o = observer(); o && o->zoomChanged) o->zoomChanged(zoom);
    }
    std::mutex mutex_;
    std::shared_ptr<DeviceObserver> observer_;
    std::atomic<bool> running_{false};
};

// Hands out the same device for both facings and notes which one was asked for. The permission
// text does not affect defaultDevice, so a test that wants no camera must also set device to null.
class FakeCameraBackend : public CameraBackend {
public:
    std::shared_ptr<FakeCameraDevice> device;
    std::string permission = "granted";
    std::vector<Facing> asked;
    std::shared_ptr<CameraDevice> defaultDevice(Facing f) override {
        asked.push_back(f);
        return device;
    }
    std::string permissionStatus() override { return permission; }
};

// A 1–30 fps format of the given size and field of view.
inline CameraFormat fakeFormat(std::string id, int w, int h, double fov, double minFps = 1, double maxFps = 30) {
    CameraFormat f;
    f.id = std::move(id);
    f.width = w;
    f.height = h;
    f.horizontalFovDeg = fov;
    f.frameRateRanges = {{minFps, maxFps}};
    f.minIso = 50;
    f.maxIso = 3200;
    f.minExposureSec = 0.0001;
    f.maxExposureSec = 1;
    // The one photo size equals the video size, so a format made here offers no larger still
    // picture.
    f.photoDimensions = {{w, h}};
    return f;
}

} // namespace tarn::camera

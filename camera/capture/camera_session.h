#pragma once
// The capture session behind one camera view: it chooses and configures the
// device, applies manual settings, zooms, focuses, takes photos and starts
// and stops capture as the view enters and leaves its window. Device work
// runs on one serial queue ("cz.tarn.app.camera.session"), timed by the
// main queue's clock; events go out on the main queue.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/camera_device.h"
#include "capture/manual_settings.h"
#include "capture/photo_capture.h"
#include "core/json_fields.h"
#include "core/task_handle.h"
#include "core/task_queue.h"

namespace tarn::camera {

inline constexpr const char* kSessionQueueLabel = "cz.tarn.app.camera.session";

struct SessionEvents {
    std::function<void(const Json&)> ready;
    std::function<void(const Json&)> zoomChange;
    std::function<void(const Json&)> settingsApplied;
    // The newest frame, on the device's thread.
    std::function<void(const CameraFrame&)> frame;
    // Why the view shows no picture (no camera, one that does not start), or
    // "" once a configuration succeeded; on the main queue.
    std::function<void(const std::string&)> unavailable;
};

class CameraSession : public std::enable_shared_from_this<CameraSession> {
public:
    // `queue` must outlive the session's work (the view owns both).
    static std::shared_ptr<CameraSession> create(std::shared_ptr<CameraBackend> backend, TaskQueue& queue,
                                                 SessionEvents events);
    ~CameraSession();

    // Props and life cycle, on the main queue.
    void setFacing(const std::string& facing);
    void setPreset(const std::string& preset);
    void setFlash(const std::string& flash) { flash_ = flash; }
    void setManual(const ManualSettings& manual);
    void windowChanged(bool inWindow);
    void setZoom(double displayZoom, bool animated);
    // A point in the unit square of the picture.
    void focusAt(double x, double y);
    void takePhoto(PhotoRequest::Answer answer);
    // The view is going: cancels waiting photos and stops capture.
    void teardown();

    const std::string& facing() const { return facing_; }
    const std::string& flash() const { return flash_; }
    const std::string& preset() const { return preset_; }
    bool visible() const { return visible_.load(); }
    bool configured() const { return configured_.load(); }
    // Tests: photo files go here instead of the private temporary folder.
    void setPhotoFolder(std::filesystem::path folder) { hub_->setFolder(std::move(folder)); }

private:
    CameraSession(std::shared_ptr<CameraBackend> backend, TaskQueue& queue, SessionEvents events);
    template <class F>
    void onQueue(F fn);
    void sendOnMain(std::function<void(const Json&)> SessionEvents::*event, Json payload);
    void sayUnavailable(std::string why);

    // On the session queue.
    void configureSession(const std::string& facing);
    void runApplyManual();
    void resumeSessionIfVisible();
    void startCapture();
    void stopCapture();
    void capturePhoto(std::shared_ptr<PhotoRequest> request);
    void deviceError(const Error& error);

    std::shared_ptr<CameraBackend> backend_;
    TaskQueue& queue_;
    SessionEvents events_;
    std::shared_ptr<FrameHub> hub_ = std::make_shared<FrameHub>();

    // Main queue.
    std::string facing_ = "back";
    std::string flash_ = "off";
    std::string preset_ = "photo";
    std::atomic<bool> configured_{false};
    std::atomic<bool> visible_{false};
    std::atomic<std::uint64_t> nextPhotoId_{1};
    bool closed_ = false;

    // Session queue.
    std::string queuePreset_ = "photo";
    std::shared_ptr<CameraDevice> device_;
    std::shared_ptr<DeviceObserver> observer_;
    bool inputAttached_ = false;
    bool photoOutputAttached_ = true;
    ManualSettings manual_;
    ManualState manualState_;
    PhotoSettings photoSettings_;
    TaskHandle whiteBalanceRetry_;
    TaskHandle restart_;

    // Photos in flight, keyed by id, changed on the session queue; the
    // teardown (main queue) cancels them and stops the device under the lock.
    std::mutex sharedMutex_;
    std::map<std::uint64_t, std::shared_ptr<PhotoRequest>> pending_;
    std::shared_ptr<CameraDevice> attachedDevice_;
    bool tornDown_ = false;
};

} // namespace tarn::camera

/*
 * Runs one camera device on behalf of a view. Calls from the view arrive on the main queue and
 * copy their values into tasks for the session queue, which configures the device; results go back
 * through sendOnMain and sayUnavailable. Nothing is configured until the view first enters a
 * window; after that a new facing or preset configures again. Tasks hold the session weakly, so
 * waiting work does not keep it alive. Waiting photos, the attached device and the tear-down flag
 * are shared between the queues under sharedMutex_.
 */
#include "capture/camera_session.h"

#include <cmath>
#include <vector>

#include "capture/camera_capabilities.h"
#include "core/scheduler.h"

namespace tarn::camera {

// The constructor is private, so make_shared cannot reach it. The session has to live in a
// shared_ptr, since its tasks find it through weak_from_this.
std::shared_ptr<CameraSession> CameraSession::create(std::shared_ptr<CameraBackend> backend, TaskQueue& queue,
                                                     SessionEvents events) {
    return std::shared_ptr<CameraSession>(new CameraSession(std::move(backend), queue, std::move(events)));
}

CameraSession::CameraSession(std::shared_ptr<CameraBackend> backend, TaskQueue& queue, SessionEvents events)
    : backend_(std::move(backend)), queue_(queue), events_(std::move(events)) {
    if (events_.frame) hub_->setPreview(events_.frame);
}

CameraSession::~CameraSession() = default;

// The weak pointer is locked only when the task runs, and the strong one then keeps the session
// alive until fn returns. If the session is gone, the task is dropped silently.
template <class F>
void CameraSession::onQueue(F fn) {
    queue_.post([weak = weak_from_this(), fn = std::move(fn)]() mutable {
        if (auto self = weak.lock()) fn(*self);
    });
}

void CameraSession::sendOnMain(std::function<void(const Json&)> SessionEvents::*event, Json payload) {
    onMain([weak = weak_from_this(), event, payload = std::move(payload)] {
        auto self = weak.lock();
        // After the teardown the view is going: nothing more reaches it.
        if (self && !self->closed_ && self->events_.*event) (self->events_.*event)(payload);
    });
}

void CameraSession::sayUnavailable(std::string why) {
    onMain([weak = weak_from_this(), why = std::move(why)] {
        auto self = weak.lock();
        if (self && !self->closed_ && self->events_.unavailable) self->events_.unavailable(why);
    });
}

// Before the first configuration only the value is kept, and windowChanged passes it on. The task
// carries copies because facing_ and preset_ belong to the main queue; queuePreset_ is the session
// queue's own copy.
void CameraSession::setFacing(const std::string& facing) {
    if (facing == facing_) return;
    facing_ = facing;
    if (configured_)
        onQueue([facing, preset = preset_](CameraSession& s) {
            s.queuePreset_ = preset;
            s.configureSession(facing);
        });
}

void CameraSession::setPreset(const std::string& preset) {
    if (preset == preset_) return;
    preset_ = preset;
    if (configured_)
        onQueue([facing = facing_, preset](CameraSession& s) {
            s.queuePreset_ = preset;
            s.configureSession(facing);
        });
}

// May come before there is a device: manual_ is kept, runApplyManual returns, and configureSession
// applies it later.
void CameraSession::setManual(const ManualSettings& manual) {
    onQueue([manual](CameraSession& s) {
        s.manual_ = manual;
        s.runApplyManual();
    });
}

void CameraSession::windowChanged(bool inWindow) {
    visible_ = inWindow;
    if (inWindow) {
        // The exchange lets only the first entry configure; later ones restart a device that was
        // stopped on leaving.
        if (!configured_.exchange(true)) {
            onQueue([facing = facing_, preset = preset_](CameraSession& s) {
                s.queuePreset_ = preset;
                s.configureSession(facing);
            });
        } else {
            onQueue([](CameraSession& s) {
                if (s.inputAttached_ && s.device_ && !s.device_->isRunning()) s.startCapture();
            });
        }
    } else {
        onQueue([](CameraSession& s) { s.stopCapture(); });
    }
}

void CameraSession::configureSession(const std::string& facing) {
    // Inputs go first: a desktop camera serves one session at a time.
    if (device_ && inputAttached_) {
        device_->stop();
        device_->setObserver(nullptr);
    }
    // Cleared before the lookup: if no device is found, device_ still points at the previous one,
    // and this flag is what refuses photos and restarts.
    inputAttached_ = false;
    std::shared_ptr<CameraDevice> device = backend_->defaultDevice(facing == "front" ? Facing::Front : Facing::Back);
    if (!device) {
        cameraLog().error("TarnCamera: nepodařilo se přidat kamerový vstup (facing=", facing, ")");
        // Capture nodes none of which opens are a matter of access, not a missing camera.
        sayUnavailable(backend_->permissionStatus() == "denied" ? "Ke kameře není přístup." : "Kamera nenalezena.");
        return;
    }
    inputAttached_ = true;
    photoOutputAttached_ = queuePreset_ != "video";
    device_ = device;
    {
        // A second pointer to the device, because teardown needs it on the main queue while
        // device_ belongs to the session queue.
        std::lock_guard lock(sharedMutex_);
        attachedDevice_ = device;
    }

    if (auto locked = device->lock(); locked) {
        // The device factor that shows as 1×, held within the limits: a multiplier of 0.5 gives 1
        // / 0.5 = 2.
        const double z =
            std::min(device->maxZoomFactor(), std::max(1 / device->displayZoomMultiplier(), device->minZoomFactor()));
        runGuarded("videoZoomFactor (1×)", [&] { return device->setZoomFactor(z); });
        device->unlock();
    } else {
        cameraLog().error("TarnCamera: lockForConfiguration selhal: ", locked.error().message);
    }

    auto observer = std::make_shared<DeviceObserver>();
    std::weak_ptr<CameraSession> weak = weak_from_this();
    // Weak, because the device is given the observer: a strong pointer could make the two hold
    // each other.
    std::weak_ptr<CameraDevice> weakDevice = device;
    observer->zoomChanged = [weak, weakDevice](double factor) {
        auto self = weak.lock();
        auto d = weakDevice.lock();
        if (!self || !d) return;
        // At a multiplier of 0.5 a device factor of 4 goes out as zoom 2 and 48 mm.
        const double display = factor * d->displayZoomMultiplier();
        self->sendOnMain(&SessionEvents::zoomChange, Json{{"zoom", round2(display)}, {"mm", equivalentMm(display)}});
    };
    observer->constituentChanged = [weak] {
        if (auto self = weak.lock())
            self->onQueue([](CameraSession& s) {
                if (s.manual_.enabled && s.manual_.iso) s.runApplyManual();
            });
    };
    observer->frame = [hub = hub_](const CameraFrame& frame) { hub->deliver(frame); };
    observer->runtimeError = [weak](const Error& error) {
        if (auto self = weak.lock()) self->deviceError(error);
    };
    observer_ = observer;
    device->setObserver(observer);

    manualState_.reportedFormat = device->activeFormat();
    if (!device->isRunning()) startCapture();
    // Reset before runApplyManual, which hands this state to applyManual, so retries spent on the
    // previous configuration do not count against this one.
    manualState_.whiteBalanceRetries = 0;
    runApplyManual();
    sendOnMain(&SessionEvents::ready, makeReadyPayload(*device, facing));
}

void CameraSession::startCapture() {
    if (!device_ || device_->isRunning()) return;
    if (auto started = device_->start(); !started) {
        cameraLog().error("TarnCamera: chyba session: ", started.error().message);
        sayUnavailable("Kameru nejde spustit: " + started.error().message);
    } else {
        sayUnavailable("");
    }
}

void CameraSession::stopCapture() {
    if (device_ && device_->isRunning()) device_->stop();
}

// Works from stored state rather than arguments, so the delayed white balance retry can simply
// call it again. When manual mode is on but nothing was applied, photoSettings_ keeps its previous
// values.
void CameraSession::runApplyManual() {
    if (!device_) return;
    ManualOutcome outcome = applyManual(*device_, manual_, queuePreset_ == "video", manualState_);
    if (!manual_.enabled) photoSettings_ = {};
    if (outcome.applied) {
        if (manual_.shutterSeconds || manual_.iso) {
            photoSettings_.exposureSeconds = outcome.shutterSet;
            photoSettings_.iso = outcome.isoSet;
        } else {
            photoSettings_ = {};
        }
    }
    if (outcome.retryWhiteBalance) {
        whiteBalanceRetry_ = queue_.postDelayed(0.4, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->runApplyManual();
        });
    }
    if (outcome.applied) sendOnMain(&SessionEvents::settingsApplied, std::move(*outcome.applied));
}

// Checks everything afresh, since during the restart delay the view may have left its window or
// the device may have been started by another task.
void CameraSession::resumeSessionIfVisible() {
    if (visible_ && inputAttached_ && device_ && !device_->isRunning()) startCapture();
}

void CameraSession::deviceError(const Error& error) {
    cameraLog().error("TarnCamera: chyba session: ", error.message.empty() ? std::string("?") : error.message);
    onQueue([](CameraSession& s) {
        s.restart_ = s.queue_.postDelayed(0.5, [weak = s.weak_from_this()] {
            if (auto self = weak.lock()) self->resumeSessionIfVisible();
        });
    });
}

void CameraSession::setZoom(double displayZoom, bool animated) {
    // The clamp below would not stop NaN: max(NaN, lo) yields NaN and min(hi, NaN) yields hi, the
    // full zoom.
    if (!std::isfinite(displayZoom)) return;
    onQueue([displayZoom, animated](CameraSession& s) {
        if (!s.device_) return;
        CameraDevice& d = *s.device_;
        const double m = d.displayZoomMultiplier();
        const double lo = d.minZoomFactor();
        const double hi = d.maxZoomFactor();
        if (auto locked = d.lock(); !locked) {
            cameraLog().error("TarnCamera: setZoom selhal: ", locked.error().message);
            return;
        }
        // At a multiplier of 0.5, 3× becomes 6, while 0.1× becomes 0.2 and is raised to a minimum
        // of 1.
        const double z = std::min(hi, std::max(displayZoom / m, lo));
        // runGuarded turns an exception into a log line, so unlock() below is still reached.
        runGuarded("setZoom", [&]() -> DeviceResult {
            if (animated) return d.rampZoom(z, 16.0);
            if (d.isRampingZoom()) d.cancelZoomRamp();
            return d.setZoomFactor(z);
        });
        d.unlock();
    });
}

void CameraSession::focusAt(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    onQueue([x, y](CameraSession& s) {
        if (!s.device_) return;
        CameraDevice& d = *s.device_;
        if (auto locked = d.lock(); !locked) {
            cameraLog().error("TarnCamera: focusAt selhal: ", locked.error().message);
            return;
        }
        runGuarded("focusAt", [&]() -> DeviceResult {
            if (d.supportsFocusPoint())
                if (auto r = d.focusAt(x, y); !r) return r;
            // With manual settings on, a tap moves only the focus and leaves the manual exposure
            // alone.
            if (!s.manual_.enabled && d.supportsExposurePoint()) return d.exposeAt(x, y);
            return {};
        });
        d.unlock();
    });
}

// The wrapper queues the removal from pending_ and calls the caller's answer even if the session
// is gone. The settings start empty and are filled in on the session queue.
void CameraSession::takePhoto(PhotoRequest::Answer answer) {
    const std::uint64_t id = nextPhotoId_++;
    auto request = std::make_shared<PhotoRequest>(
        id, PhotoSettings{}, [weak = weak_from_this(), id, answer = std::move(answer)](Result<Json> result) {
            if (auto self = weak.lock())
                self->onQueue([id](CameraSession& s) {
                    std::lock_guard lock(s.sharedMutex_);
                    s.pending_.erase(id);
                });
            answer(std::move(result));
        });
    // Posted directly, because onQueue would drop the task along with the session and leave the
    // caller without an answer.
    queue_.post([weak = weak_from_this(), request] {
        auto self = weak.lock();
        if (!self) {
            (void)request->answer(unexpected(notReadyError()));
            return;
        }
        self->capturePhoto(request);
    });
}

void CameraSession::capturePhoto(std::shared_ptr<PhotoRequest> request) {
    if (!device_ || !inputAttached_ || !photoOutputAttached_) {
        (void)request->answer(unexpected(notReadyError()));
        return;
    }
    // Read when the task runs, so manual changes queued before the photo are already in.
    request->setSettings(photoSettings_);
    {
        std::lock_guard lock(sharedMutex_);
        // Teardown sets the flag under this same lock, so either it finds the request in pending_
        // or this check sees the flag; a photo cannot slip between the two.
        if (tornDown_) {
            request->cancel();
            return;
        }
        pending_[request->id()] = request;
    }
    const bool asked = runGuarded("capturePhoto", [&]() -> DeviceResult {
        // A stopped device has no frame to give the photo, so the request fails here, by the same
        // path as an exception.
        if (!device_->isRunning()) return unexpected(Error{"NotRunning", "kamera nesnímá"});
        hub_->addPhoto(request);
        return {};
    });
    if (!asked) {
        {
            std::lock_guard lock(sharedMutex_);
            pending_.erase(request->id());
        }
        (void)request->answer(unexpected(Error{"CaptureFailed", "Fotku se nepodařilo pořídit"}));
    }
}

void CameraSession::teardown() {
    // Silences events on the main queue; tornDown_ below does the same job for photos on the
    // session queue.
    closed_ = true;
    std::vector<std::shared_ptr<PhotoRequest>> pending;
    std::shared_ptr<CameraDevice> device;
    {
        std::lock_guard lock(sharedMutex_);
        tornDown_ = true;
        // Copied out so that the cancelling happens after the lock is released.
        for (auto& [id, p] : pending_) pending.push_back(p);
        device = attachedDevice_;
    }
    for (auto& p : pending) p->cancel();
    // The queue holds the device, not the session.
    if (device)
        queue_.post([device] {
            if (device->isRunning()) device->stop();
            device->setObserver(nullptr);
        });
}

} // namespace tarn::camera

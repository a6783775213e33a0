/*
 * Describes the camera module to the host and picks the devices behind it. One backend, chosen
 * from the environment unless the caller passes its own, answers the permission calls and is
 * handed to the views the module creates. Creating the module also clears out old photos.
 */
#include "capture/tarn_camera_module.h"

#include <cstdlib>
#include <cstring>

#include "capture/pattern_camera.h"
#include "capture/photo_capture.h"
#include "capture/tarn_camera_view.h"
#include "capture/v4l2_camera.h"
#include "core/app_paths.h"

namespace tarn::camera {

std::shared_ptr<CameraBackend> defaultCameraBackend() {
    const char* chosen = std::getenv("TARN_CAMERA");
    if (chosen && std::strcmp(chosen, "pattern") == 0) return std::make_shared<PatternBackend>();
    return std::make_shared<V4l2Backend>();
}

TarnCameraModule::TarnCameraModule(std::shared_ptr<CameraBackend> backend, TaskQueue* viewQueue)
    : backend_(std::move(backend)), viewQueue_(viewQueue) {
    // Without a temporary folder the sweep is skipped and construction still succeeds.
    if (auto tmp = AppPaths::temporary()) sweepOldPhotos(*tmp);
}

host::ModuleDefinition TarnCameraModule::definition() {
    host::ModuleDefinition d("TarnCamera");
    // The handlers copy the shared pointer, so the backend lives as long as they do, and they ask
    // it again on each call.
    d.function("getPermissionStatus", {}, [backend = backend_](const host::Args&) -> Expected<Json, host::ModuleError> {
        return Json(backend->permissionStatus());
    });
    // Nothing to ask on a desktop: the answer is whether the cameras open.
    d.asyncFunction(
        "requestPermission", {},
        [backend = backend_](const host::Args&, host::Promise p) {
            p.resolve(backend->permissionStatus() == "granted");
        },
        host::Queue::Background);
    d.events({"onDeviceOrientation"});
    // This one captures the module itself, so it must not run after the module is destroyed.
    d.onStartObserving([this] { sendEvent("onDeviceOrientation", Json{{"angle", 0}}); });
    d.onStopObserving([] {});
    d.view<TarnCameraView>(
        "TarnCameraView",
        [backend = backend_, queue = viewQueue_] { return std::make_unique<TarnCameraView>(backend, queue); },
        [](host::ViewBuilder<TarnCameraView>& v) { TarnCameraView::declare(v); });
    return d;
}

} // namespace tarn::camera

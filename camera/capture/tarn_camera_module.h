#pragma once
// TarnCamera: camera permission, the device's orientation and the camera
// view. On a desktop there is no permission prompt and no orientation: the
// answers are what the machine's cameras allow and angle 0.
#include <memory>

#include "capture/camera_device.h"
#include "core/task_queue.h"
#include "host/native_module.h"

namespace tarn::camera {

// The devices the module uses: the test pattern when TARN_CAMERA is
// "pattern", else the machine's V4L2 cameras.
std::shared_ptr<CameraBackend> defaultCameraBackend();

class TarnCameraModule : public host::NativeModule {
public:
    // Sweeps photos older than a day from the private temporary folder.
    explicit TarnCameraModule(std::shared_ptr<CameraBackend> backend = defaultCameraBackend(),
                              TaskQueue* viewQueue = nullptr);
    host::ModuleDefinition definition() override;

private:
    std::shared_ptr<CameraBackend> backend_;
    TaskQueue* viewQueue_;
};

} // namespace tarn::camera

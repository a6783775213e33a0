#pragma once
// The orb drawn on the GPU device: the device, the kernel compiled from the
// orb's GLSL text and one command queue, made once for the process on first
// use and shared by every orb view.
#include <memory>
#include <mutex>
#include <optional>

#include <QImage>

#include "gpu/device.h"

namespace tarn::components {

class OrbGpu {
public:
    // The process's one; its pipeline is built on first use.
    static OrbGpu& shared();

    // Whether the device and the kernel could be made.
    bool available() const { return pipeline_ != nullptr; }
    // The picture at `time`, premultiplied RGBA8; none without the GPU or when a frame fails.
    std::optional<QImage> render(int width, int height, float time);

    OrbGpu();
    ~OrbGpu();
    OrbGpu(const OrbGpu&) = delete;
    OrbGpu& operator=(const OrbGpu&) = delete;

private:
    std::unique_ptr<gpu::Device> device_;
    gpu::ComputePipelineRef pipeline_;
    gpu::CommandQueueRef queue_;
    std::mutex mutex_; // one frame at a time: the target is shared
    gpu::TextureRef target_;
};

} // namespace tarn::components

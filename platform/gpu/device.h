#pragma once
// The GPU device: an OpenGL 4.5 core context (4.3 where that is the most the
// driver gives) made through EGL without any window, owned by the device's
// own GPU thread. Textures, buffers and pipelines belong to the device and
// are released by it when it goes, even when handles to them remain.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/expected.h"
#include "gpu/buffer.h"
#include "gpu/command_buffer.h"
#include "gpu/gpu_types.h"
#include "gpu/library.h"
#include "gpu/texture.h"

namespace tarn::gpu {

namespace detail {
class DeviceCore;
} // namespace detail

class Device {
public:
    // Fails when no EGL display or no GL context with compute shaders can be made.
    static Expected<std::unique_ptr<Device>, GpuError> create();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Unique in the process and never reused; caches key their entries by it.
    std::uint64_t registryId() const;
    // The renderer's name, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    const std::string& name() const { return name_; }
    const std::string& glVersion() const { return version_; }

    Expected<TextureRef, GpuError> makeTexture(const TextureDescriptor& descriptor);
    // The same, returned at once with its storage made on the GPU thread after
    // the work queued before it, so the caller never waits behind that work.
    // Storage the driver refuses there fails every command buffer that uses
    // the texture ("texture storage refused").
    Expected<TextureRef, GpuError> postTexture(const TextureDescriptor& descriptor);
    // A zero-filled buffer of at least one byte.
    Expected<BufferRef, GpuError> makeBuffer(std::size_t length);
    // The same, returned at once with its storage made and mapped on the GPU
    // thread after the work queued before it (contents() is null until then).
    // Storage the driver refuses there fails every command buffer that uses
    // the buffer ("buffer storage refused").
    Expected<BufferRef, GpuError> postBuffer(std::size_t length);
    // Compiles the text; compileFailed carries the compiler's log.
    Expected<LibraryRef, GpuError> makeLibrary(const std::string& source);
    CommandQueueRef makeCommandQueue();

private:
    Device() = default;

    std::shared_ptr<detail::DeviceCore> core_;
    std::thread gpuThread_;
    std::thread completionThread_;
    std::string name_;
    std::string version_;
};

} // namespace tarn::gpu

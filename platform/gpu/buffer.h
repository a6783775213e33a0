#pragma once
// A linear buffer owned by its device, mapped for the CPU for its whole life
// (shared storage): after a command buffer that wrote it has completed, its
// contents are visible at contents(); CPU writes are seen by later commands.
#include <atomic>
#include <cstddef>
#include <memory>

#include "gpu/gpu_types.h"

namespace tarn::gpu {

namespace detail {
class DeviceCore;
} // namespace detail

class Buffer {
public:
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::size_t length() const { return length_; }
    // Null once the device is gone, and for a posted buffer until the GPU
    // thread has made it (always once a command that used it has completed)
    // or when the driver refused its storage.
    void* contents();
    const void* contents() const;
    std::uint64_t deviceRegistryId() const;

    // GPU thread only; 0 for a posted buffer whose storage the driver refused
    // (the commands that use it fail their buffer).
    unsigned glName() const;

    // Filled in on the GPU thread: at once by makeBuffer, later by postBuffer.
    struct Storage {
        unsigned name = 0;                   // read on the GPU thread only
        std::atomic<void*> mapped = nullptr; // read anywhere
    };

private:
    friend class Device;
    Buffer(std::shared_ptr<detail::DeviceCore> core, std::shared_ptr<Storage> storage, std::size_t length)
        : core_(std::move(core)), storage_(std::move(storage)), length_(length) {}

    std::shared_ptr<detail::DeviceCore> core_;
    std::shared_ptr<Storage> storage_;
    std::size_t length_;
};

using BufferRef = std::shared_ptr<Buffer>;

} // namespace tarn::gpu

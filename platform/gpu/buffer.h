#pragma once
// A linear buffer owned by its device, mapped for the CPU for its whole life
// (shared storage): after a command buffer that wrote it has completed, its
// contents are visible at contents(); CPU writes are seen by later commands.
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
    // Null once the device is gone.
    void* contents();
    const void* contents() const;
    std::uint64_t deviceRegistryId() const;

    unsigned glName() const; // GPU thread only

private:
    friend class Device;
    Buffer(std::shared_ptr<detail::DeviceCore> core, unsigned name, std::size_t length, void* mapped)
        : core_(std::move(core)), name_(name), length_(length), mapped_(mapped) {}

    std::shared_ptr<detail::DeviceCore> core_;
    unsigned name_;
    std::size_t length_;
    void* mapped_;
};

using BufferRef = std::shared_ptr<Buffer>;

} // namespace tarn::gpu

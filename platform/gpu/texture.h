#pragma once
// A 2-D or 3-D texture owned by its device. The handle may outlive the
// device; it is inert then and its operations fail.
#include <cstddef>
#include <memory>

#include "core/expected.h"
#include "gpu/gpu_types.h"

namespace tarn::gpu {

namespace detail {
class DeviceCore;
} // namespace detail

class Texture {
public:
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    TextureType type() const { return desc_.type; }
    PixelFormat pixelFormat() const { return desc_.format; }
    int width() const { return desc_.width; }
    int height() const { return desc_.height; }
    int depth() const { return desc_.depth; }
    std::uint32_t usage() const { return desc_.usage; }
    bool allows(TextureUsage u) const { return (desc_.usage & u) != 0; }
    const TextureDescriptor& descriptor() const { return desc_; }
    std::uint64_t deviceRegistryId() const;

    // Copies texels in (rows and images tightly or loosely packed, as given),
    // in order with the command buffers already committed to the device. A
    // multisample texture gets each texel's value in all its samples, one
    // texel at a time (meant for small ones: tests and fixtures).
    Expected<void, GpuError> replaceRegion(const Region& region, const void* bytes, std::size_t bytesPerRow,
                                           std::size_t bytesPerImage = 0);
    // Reads texels back, after every command buffer committed before the call
    // (not from a multisample texture).
    Expected<void, GpuError> getBytes(void* out, std::size_t bytesPerRow, const Region& region,
                                      std::size_t bytesPerImage = 0) const;

    // The GL texture name; for code that runs on the device's GPU thread. 0
    // for a posted texture whose storage the GPU refused (the commands that
    // use it fail their buffer).
    unsigned glName() const;

private:
    friend class Device;
    Texture(std::shared_ptr<detail::DeviceCore> core, std::shared_ptr<unsigned> name, const TextureDescriptor& desc)
        : core_(std::move(core)), name_(std::move(name)), desc_(desc) {}

    std::shared_ptr<detail::DeviceCore> core_;
    // Written and read on the GPU thread only: a posted creation fills it in.
    std::shared_ptr<unsigned> name_;
    TextureDescriptor desc_;
};

using TextureRef = std::shared_ptr<Texture>;

} // namespace tarn::gpu

#include "gpu/buffer.h"

#include "gpu/device_core.h"

#include "core/check.h"

namespace tarn::gpu {

// The mapping goes with the GL buffer; deleting a mapped buffer unmaps it.
Buffer::~Buffer() { core_->release(detail::GlObjectKind::buffer, name_); }

void* Buffer::contents() { return core_->alive ? mapped_ : nullptr; }
const void* Buffer::contents() const { return core_->alive ? mapped_ : nullptr; }

std::uint64_t Buffer::deviceRegistryId() const { return core_->registryId; }

unsigned Buffer::glName() const {
    TARN_DCHECK(core_->onGpuThread());
    return name_;
}

} // namespace tarn::gpu

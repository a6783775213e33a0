#include "gpu/buffer.h"

#include "gpu/device_core.h"

#include "core/check.h"

namespace tarn::gpu {

// The mapping goes with the GL buffer; deleting a mapped buffer unmaps it.
Buffer::~Buffer() {
    core_->release(detail::GlObjectKind::buffer, std::shared_ptr<const unsigned>(storage_, &storage_->name));
}

void* Buffer::contents() { return core_->alive ? storage_->mapped.load(std::memory_order_acquire) : nullptr; }
const void* Buffer::contents() const {
    return core_->alive ? storage_->mapped.load(std::memory_order_acquire) : nullptr;
}

std::uint64_t Buffer::deviceRegistryId() const { return core_->registryId; }

unsigned Buffer::glName() const {
    TARN_DCHECK(core_->onGpuThread());
    return storage_->name;
}

} // namespace tarn::gpu

#pragma once
// Kernels compiled once per GPU device. A device whose kernels did not
// compile is remembered and never tried again; its effect is skipped.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "gpu/device.h"

namespace tarn {

template <class Kernels>
class PerDeviceKernels {
public:
    // `compile` gives the device's kernels or null; it runs under the cache's
    // lock, so two threads never compile for one device.
    template <class Compile>
    std::shared_ptr<const Kernels> get(gpu::Device& device, Compile&& compile) {
        std::lock_guard guard(lock_);
        const auto id = device.registryId();
        if (auto it = kernels_.find(id); it != kernels_.end()) return it->second;
        if (failed_.count(id)) return nullptr;
        std::shared_ptr<const Kernels> made = compile();
        if (!made) {
            failed_.insert(id);
            return nullptr;
        }
        kernels_.emplace(id, made);
        return made;
    }

private:
    std::mutex lock_;
    std::unordered_map<std::uint64_t, std::shared_ptr<const Kernels>> kernels_;
    std::set<std::uint64_t> failed_;
};

} // namespace tarn

#pragma once
// Kernels compiled at run time from GLSL source text.
//
// A library is one compute-shader text without main(); each kernel in it is
// a parameterless `void name()` function that reads gl_GlobalInvocationID.
// Resources are bound by index: texture i is sampler unit i (and image unit i
// when the texture allows shader writes), buffer i is storage block binding i
// (and uniform block binding i when its offset and size allow one).
// A pipeline links the library with a small main() that calls one kernel;
// its threadgroup size is fixed when it is made.
#include <memory>
#include <string>

#include "core/expected.h"
#include "gpu/gpu_types.h"

namespace tarn::gpu {

namespace detail {
class DeviceCore;
} // namespace detail

class ComputePipeline {
public:
    ~ComputePipeline();
    ComputePipeline(const ComputePipeline&) = delete;
    ComputePipeline& operator=(const ComputePipeline&) = delete;

    const std::string& functionName() const { return function_; }
    int threadExecutionWidth() const { return width_; }
    int maxTotalThreadsPerThreadgroup() const { return maxThreads_; }
    // The threadgroup every dispatch of this pipeline uses.
    Size3 threadgroupSize() const { return {width_, maxThreads_ / width_, 1}; }
    std::uint64_t deviceRegistryId() const;

    unsigned glName() const; // GPU thread only

private:
    friend class Library;
    ComputePipeline(std::shared_ptr<detail::DeviceCore> core, unsigned program, std::string function, int width,
                    int maxThreads)
        : core_(std::move(core)),
          program_(program),
          function_(std::move(function)),
          width_(width),
          maxThreads_(maxThreads) {}

    std::shared_ptr<detail::DeviceCore> core_;
    unsigned program_;
    std::string function_;
    int width_;
    int maxThreads_;
};

using ComputePipelineRef = std::shared_ptr<ComputePipeline>;

class Library {
public:
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::string& source() const { return source_; }
    // Whether the source defines a kernel of that name.
    bool hasFunction(const std::string& name) const;
    // functionMissing when there is no such kernel; linkFailed with the linker log.
    Expected<std::shared_ptr<ComputePipeline>, GpuError> makeComputePipeline(const std::string& function);

private:
    friend class Device;
    Library(std::shared_ptr<detail::DeviceCore> core, unsigned shader, std::string source)
        : core_(std::move(core)), shader_(shader), source_(std::move(source)) {}

    std::shared_ptr<detail::DeviceCore> core_;
    unsigned shader_;
    std::string source_;
};

using LibraryRef = std::shared_ptr<Library>;

} // namespace tarn::gpu

#pragma once
// Internal to the GPU layer: the state a device shares with its resource
// handles. The device's GPU thread owns the GL context; every GL call runs
// there, posted through its task loop. Completion handlers run on a second
// thread so that no handler can ever hold up the GPU thread (and so never
// deadlock with a caller waiting for a GPU object under its own lock).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/sequence_checker.h"
#include "core/task_loop.h"
#include "gpu/gl_functions.h"
#include "gpu/gpu_types.h"

namespace tarn::gpu::detail {

enum class GlObjectKind : std::uint8_t { texture, buffer, shader, program };

class DeviceCore {
public:
    explicit DeviceCore(std::uint64_t registryId) : registryId(registryId) {}

    const std::uint64_t registryId;
    // False once the device has released its GL objects; mapped pointers are gone then.
    std::atomic<bool> alive{true};

    // Queues work for the GPU thread; false once the device is shutting down.
    bool post(std::function<void()> task);
    // Queues work for the completion thread; false once it has stopped.
    bool postCompletion(std::function<void()> task);

    bool onGpuThread() const { return std::this_thread::get_id() == gpuThread_; }

    // Runs f on the GPU thread and waits for its result; none when the device is gone.
    template <class F>
    auto call(F&& f) -> std::optional<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        if (onGpuThread()) return f();
        std::promise<R> promise;
        auto future = promise.get_future();
        if (!post([&] { promise.set_value(f()); })) return std::nullopt;
        return future.get();
    }

    // A handle let go of its GL object: delete it on the GPU thread (or at shutdown).
    void release(GlObjectKind kind, unsigned name);
    // The same for a name the GPU thread fills in (a posted creation).
    void release(GlObjectKind kind, std::shared_ptr<const unsigned> name);

    // GPU thread only (checked in track/destroy and by the handles' glName()).
    GlFunctions gl;
    void track(GlObjectKind kind, unsigned name) {
        TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(gpuSequence_);
        objects_.insert({kind, name});
    }
    void destroy(GlObjectKind kind, unsigned name);
    void destroyAll();
    int storageAlignment = 256; // SSBO offset alignment; fixed once the device is made
    // Uniform-block bindings of a dispatch's buffers (see ComputeEncoder::dispatchThreads).
    int uniformAlignment = 256;
    int uniformBindings = 0;
    int uniformBlockSize = 0;
    unsigned inlineBuffer = 0;
    unsigned nearestSampler = 0;
    unsigned linearSampler = 0;
    unsigned timerQueries[2] = {0, 0};
    // A software rasteriser bins timestamp queries through its raster threads,
    // about half a millisecond a buffer; its work runs on the host, so the
    // host's monotonic clock times a buffer just as well.
    bool hostClock = false;

    // Thread loops, run by the device.
    void runGpuLoop(); // returns once shutdown is asked and the queue is drained
    void runCompletionLoop();
    // Called first thing on the GPU thread.
    void bindGpuThread();
    void stopGpu();
    void stopCompletion();

private:
    TaskLoop gpu_;
    TaskLoop completion_;
    std::thread::id gpuThread_;
    TARN_SEQUENCE_CHECKER(gpuSequence_); // bound on the GPU thread
    std::set<std::pair<GlObjectKind, unsigned>> objects_;
};

struct GlFormat {
    GLenum internalFormat;
    GLenum format;
    GLenum type;
};
GlFormat glFormat(PixelFormat format);
// The unsigned-integer image format of the same texel size; 0 when none (depth).
GLenum glBitsFormat(PixelFormat format);
GLenum glTarget(TextureType type);

// What a recorded command sees when it runs on the GPU thread.
struct Executor {
    DeviceCore& core;
    GlFunctions& gl;
    std::string error; // set by a command that fails; the rest of the buffer is skipped
};

} // namespace tarn::gpu::detail

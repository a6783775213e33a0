#pragma once
// Command buffers: recorded on any thread (one thread at a time), executed
// on the device's GPU thread in the order they are committed. Completion
// handlers run afterwards, in commit order, on the device's completion
// thread; waitUntilCompleted returns once they have run (so a handler must
// never wait for a buffer committed after its own).
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gpu/buffer.h"
#include "gpu/gpu_types.h"
#include "gpu/library.h"
#include "gpu/texture.h"

namespace tarn::gpu {

namespace detail {
class DeviceCore;
struct Executor;
using Command = std::function<void(Executor&)>;
} // namespace detail

enum class CommandBufferStatus { notEnqueued, committed, completed, error };

class CommandBuffer;

class ComputeEncoder {
public:
    ~ComputeEncoder();
    ComputeEncoder(const ComputeEncoder&) = delete;
    ComputeEncoder& operator=(const ComputeEncoder&) = delete;

    void setPipeline(const ComputePipelineRef& pipeline);
    void setTexture(int index, const TextureRef& texture, SamplerFilter filter = SamplerFilter::nearest);
    // The same, and the texels also as raw unsigned words at image unit `index`
    // for imageLoad (rgba16Float as rg32ui, rgba8Unorm and r32Float as r32ui,
    // r16Float as r16ui; 2-D only): a software rasteriser loads those far
    // faster than it converts the format itself.
    void setTextureBits(int index, const TextureRef& texture);
    // Copies the bytes into the command buffer (small parameter blocks).
    void setBytes(int index, const void* bytes, std::size_t length);
    void setBuffer(int index, const BufferRef& buffer, std::size_t offset = 0);
    // One thread per grid cell, in threadgroups of the pipeline's size; threads
    // past the grid run too and must return early.
    void dispatchThreads(Size3 grid);
    void endEncoding();

private:
    friend class CommandBuffer;
    explicit ComputeEncoder(CommandBuffer& owner) : owner_(&owner) {}

    struct TextureBinding {
        TextureRef texture;
        SamplerFilter filter;
        bool bits = false; // image unit bound to the raw words, read-only
    };
    struct BufferBinding {
        BufferRef buffer;       // none: inline bytes of the command buffer
        std::size_t offset = 0; // into the buffer, or into the inline bytes
        std::size_t length = 0;
    };

    CommandBuffer* owner_;
    ComputePipelineRef pipeline_;
    std::map<int, TextureBinding> textures_;
    std::map<int, BufferBinding> buffers_;
};

class BlitEncoder {
public:
    ~BlitEncoder();
    BlitEncoder(const BlitEncoder&) = delete;
    BlitEncoder& operator=(const BlitEncoder&) = delete;

    // Formats of the two textures must have the same texel size.
    void copyTexture(const TextureRef& source, Origin3 sourceOrigin, Size3 size, const TextureRef& destination,
                     Origin3 destinationOrigin);
    void copyTexture(const TextureRef& source, const TextureRef& destination);
    void copyTextureToBuffer(const TextureRef& source, const Region& region, const BufferRef& destination,
                             std::size_t destinationOffset, std::size_t bytesPerRow, std::size_t bytesPerImage = 0);
    void copyBufferToTexture(const BufferRef& source, std::size_t sourceOffset, std::size_t bytesPerRow,
                             std::size_t bytesPerImage, const TextureRef& destination, const Region& region);
    void copyBuffer(const BufferRef& source, std::size_t sourceOffset, const BufferRef& destination,
                    std::size_t destinationOffset, std::size_t length);
    void fillBuffer(const BufferRef& buffer, std::size_t offset, std::size_t length, std::uint8_t value);
    void endEncoding();

private:
    friend class CommandBuffer;
    explicit BlitEncoder(CommandBuffer& owner) : owner_(&owner) {}
    CommandBuffer* owner_;
};

class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
public:
    ~CommandBuffer();
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;

    // None once committed or while another encoder is open.
    std::unique_ptr<ComputeEncoder> makeComputeEncoder();
    std::unique_ptr<BlitEncoder> makeBlitEncoder();

    // GL work of a layer built on this device (the renderer): runs on the GPU
    // thread in order with the buffer's other commands; a non-empty result is
    // the failure that ends the buffer. Refused while an encoder is open.
    void encodeNative(std::function<std::string()> command);

    void addCompletedHandler(std::function<void(CommandBuffer&)> handler);
    void commit();
    // Returns at once when the buffer was never committed.
    void waitUntilCompleted();

    CommandBufferStatus status() const;
    // The failure when status() is error.
    std::optional<std::string> error() const;
    // GPU clock in seconds around the buffer's execution (the host's monotonic
    // clock on a software device); 0 when unknown.
    double gpuStartTime() const;
    double gpuEndTime() const;
    std::uint64_t deviceRegistryId() const;

    std::string label;

private:
    friend class CommandQueue;
    friend class ComputeEncoder;
    friend class BlitEncoder;
    friend struct detail::Executor;
    explicit CommandBuffer(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}

    bool recording() const { return !committed_; }
    void record(detail::Command command);
    void fail(std::string message); // recording error; the buffer ends in error
    std::size_t appendInline(const void* bytes, std::size_t length);
    void execute();                                                      // GPU thread
    void finish(bool ok, std::string message, double start, double end); // completion thread

    std::shared_ptr<detail::DeviceCore> core_;
    std::vector<detail::Command> commands_;
    std::vector<unsigned char> inline_;
    std::vector<std::function<void(CommandBuffer&)>> handlers_;
    std::optional<std::string> recordError_;
    bool committed_ = false;
    bool encoderOpen_ = false;

    mutable std::mutex mutex_;
    std::condition_variable done_;
    CommandBufferStatus status_ = CommandBufferStatus::notEnqueued;
    bool finished_ = false;
    std::optional<std::string> error_;
    double gpuStart_ = 0;
    double gpuEnd_ = 0;
};

using CommandBufferRef = std::shared_ptr<CommandBuffer>;

class CommandQueue {
public:
    std::shared_ptr<CommandBuffer> makeCommandBuffer();
    std::uint64_t deviceRegistryId() const;

private:
    friend class Device;
    explicit CommandQueue(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::DeviceCore> core_;
};

using CommandQueueRef = std::shared_ptr<CommandQueue>;

} // namespace tarn::gpu

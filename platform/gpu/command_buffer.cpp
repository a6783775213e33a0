/*
 * Records GPU work on the caller's side and runs it later on the GPU thread. Encoders check their
 * arguments at once and append closures to the command buffer that opened them; commit() posts the
 * buffer, execute() runs the closures in order against GL and waits for the GPU, and finish()
 * publishes the result, calls the handlers and wakes waiters. An encoder must end before another
 * is opened or the buffer is committed. Mistakes while recording do not throw: the first one is
 * kept, and the commit then ends in an error without running any command.
 */
#include "gpu/command_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "gpu/device_core.h"

namespace tarn::gpu {

namespace {

// Gives the code as at least four hex digits: GL_INVALID_OPERATION becomes "0x0502".
std::string glErrorText(GLenum e) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(e));
    return text;
}

// The region must hold at least one texel on each axis and may end exactly at the edge: x = 6 with
// width 2 fits a texture 8 wide, x = 7 does not.
bool inside(const Texture& t, Origin3 o, Size3 s) {
    return o.x >= 0 && o.y >= 0 && o.z >= 0 && s.width >= 1 && s.height >= 1 && s.depth >= 1 &&
           o.x + s.width <= t.width() && o.y + s.height <= t.height() && o.z + s.depth <= t.depth();
}

// Division rounded up, so a partly filled group is still dispatched: 17 threads in groups of 8
// need (17 + 7) / 8 = 3 groups. The kernel therefore may run for positions past the grid.
int groups(int n, int size) { return (n + size - 1) / size; }

// A posted texture or buffer whose storage the driver refused has no name:
// the command that uses it fails its buffer instead of drawing into nothing.
bool textureMade(detail::Executor& ex, const Texture& t) {
    if (t.glName() != 0) return true;
    ex.error = "texture storage refused";
    return false;
}

bool bufferMade(detail::Executor& ex, const Buffer& b) {
    if (b.glName() != 0) return true;
    ex.error = "buffer storage refused";
    return false;
}

} // namespace

// ---- ComputeEncoder ----

ComputeEncoder::~ComputeEncoder() { endEncoding(); }

// A refused pipeline leaves the earlier one set, but the failure noted on the buffer already keeps
// all its commands from running.
void ComputeEncoder::setPipeline(const ComputePipelineRef& pipeline) {
    if (!owner_) return;
    if (!pipeline) {
        owner_->fail("no compute pipeline");
        return;
    }
    if (pipeline->deviceRegistryId() != owner_->deviceRegistryId()) {
        owner_->fail("compute pipeline of another device");
        return;
    }
    pipeline_ = pipeline;
}

void ComputeEncoder::setTexture(int index, const TextureRef& texture, SamplerFilter filter) {
    if (!owner_) return;
    if (!texture || texture->deviceRegistryId() != owner_->deviceRegistryId() || index < 0) {
        owner_->fail("texture missing or of another device");
        return;
    }
    // Replaces what was bound at this index; the binding stays for later dispatches of this
    // encoder until it is set again.
    textures_[index] = {texture, filter};
}

// Binds the texture so that a kernel can read its texels as raw words through an image of the
// format glBitsFormat gives. Formats for which that is 0 are refused, as is anything but a plain
// 2D texture.
void ComputeEncoder::setTextureBits(int index, const TextureRef& texture) {
    if (!owner_) return;
    if (!texture || texture->deviceRegistryId() != owner_->deviceRegistryId() || index < 0 ||
        texture->type() != TextureType::type2D || detail::glBitsFormat(texture->pixelFormat()) == 0) {
        owner_->fail("texture missing, of another device, or without a raw-word view");
        return;
    }
    textures_[index] = {texture, SamplerFilter::nearest, true};
}

void ComputeEncoder::setBytes(int index, const void* bytes, std::size_t length) {
    if (!owner_) return;
    if (!bytes || length == 0 || index < 0) {
        owner_->fail("empty inline bytes");
        return;
    }
    // The bytes are copied now, so the caller may reuse its memory at once. A null buffer marks
    // the entry as inline: its offset counts from the start of the shared inline buffer that
    // execute() fills.
    buffers_[index] = {nullptr, owner_->appendInline(bytes, length), length};
}

void ComputeEncoder::setBuffer(int index, const BufferRef& buffer, std::size_t offset) {
    if (!owner_) return;
    // An offset equal to the length is refused too, because the range bound would be empty.
    if (!buffer || buffer->deviceRegistryId() != owner_->deviceRegistryId() || offset >= buffer->length() ||
        index < 0) {
        owner_->fail("buffer missing, of another device, or offset past its end");
        return;
    }
    // The binding reaches from the offset to the end: offset 256 in a buffer of 1024 binds 768
    // bytes.
    buffers_[index] = {buffer, offset, buffer->length() - offset};
}

void ComputeEncoder::dispatchThreads(Size3 grid) {
    if (!owner_) return;
    if (!pipeline_) {
        owner_->fail("dispatch without a pipeline");
        return;
    }
    // An empty grid is no error; there is simply nothing to record. A missing pipeline is reported
    // before this, even for an empty grid.
    if (grid.width < 1 || grid.height < 1 || grid.depth < 1) return;
    // The closure takes copies of the bindings, so later set calls do not change this dispatch,
    // and its references keep the pipeline, textures and buffers alive until finish() clears the
    // commands.
    owner_->record([pipeline = pipeline_, textures = textures_, buffers = buffers_, grid](detail::Executor& ex) {
        auto& gl = ex.gl;
        // Checked here and not when the dispatch is recorded, because posted storage is made on
        // the GPU thread and its name may be read only there. Both loops come before any binding,
        // so a refused resource leaves nothing half set up.
        for (const auto& [index, b] : textures)
            if (!textureMade(ex, *b.texture)) return;
        for (const auto& [index, b] : buffers)
            if (b.buffer && !bufferMade(ex, *b.buffer)) return;
        gl.UseProgram(pipeline->glName());
        for (const auto& [index, b] : textures) {
            const auto unit = static_cast<GLuint>(index);
            gl.BindTextureUnit(unit, b.texture->glName());
            gl.BindSampler(unit, b.filter == SamplerFilter::linear ? ex.core.linearSampler : ex.core.nearestSampler);
            // A raw-word view is bound read-only. Otherwise only textures that allow shader writes
            // get an image binding; the rest can just be sampled. A 3D texture is bound layered,
            // so the kernel reaches all its slices.
            if (b.bits) {
                gl.BindImageTexture(unit, b.texture->glName(), 0, GL_FALSE, 0, GL_READ_ONLY,
                                    detail::glBitsFormat(b.texture->pixelFormat()));
            } else if (b.texture->allows(usageShaderWrite)) {
                gl.BindImageTexture(unit, b.texture->glName(), 0,
                                    b.texture->type() == TextureType::type3D ? GL_TRUE : GL_FALSE, 0, GL_READ_WRITE,
                                    detail::glFormat(b.texture->pixelFormat()).internalFormat);
            }
        }
        for (const auto& [index, b] : buffers) {
            // Inline entries all share one GL buffer and differ only in offset.
            const GLuint name = b.buffer ? b.buffer->glName() : ex.core.inlineBuffer;
            gl.BindBufferRange(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(index), name,
                               static_cast<GLintptr>(b.offset), static_cast<GLsizeiptr>(b.length));
            // The same range as a uniform block where it can be one: parameters a kernel reads
            // alike in every thread are far cheaper through a uniform block on a software device.
            if (index < ex.core.uniformBindings && b.offset % static_cast<std::size_t>(ex.core.uniformAlignment) == 0 &&
                b.length <= static_cast<std::size_t>(ex.core.uniformBlockSize))
                gl.BindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(index), name, static_cast<GLintptr>(b.offset),
                                   static_cast<GLsizeiptr>(b.length));
        }
        // The grid counts threads while GL counts groups, hence the conversion on each axis.
        const Size3 tg = pipeline->threadgroupSize();
        gl.DispatchCompute(static_cast<GLuint>(groups(grid.width, tg.width)),
                           static_cast<GLuint>(groups(grid.height, tg.height)),
                           static_cast<GLuint>(groups(grid.depth, tg.depth)));
        // Later commands see everything this dispatch wrote.
        gl.MemoryBarrier(GL_ALL_BARRIER_BITS);
    });
}

// Clears the owner, which turns each later call on this encoder into a no-op, and lets the command
// buffer open another encoder or commit. The destructor calls this as well, so a second call must
// do nothing.
void ComputeEncoder::endEncoding() {
    if (!owner_) return;
    owner_->encoderOpen_ = false;
    owner_ = nullptr;
    pipeline_.reset();
    textures_.clear();
    buffers_.clear();
}

// ---- BlitEncoder ----

BlitEncoder::~BlitEncoder() { endEncoding(); }

void BlitEncoder::endEncoding() {
    if (!owner_) return;
    owner_->encoderOpen_ = false;
    owner_ = nullptr;
}

// The copy moves raw texels without conversion, so the formats may differ as long as the bytes per
// pixel and the sample counts match.
void BlitEncoder::copyTexture(const TextureRef& src, Origin3 so, Size3 size, const TextureRef& dst, Origin3 dstOrigin) {
    if (!owner_) return;
    const auto id = owner_->deviceRegistryId();
    if (!src || !dst || src->deviceRegistryId() != id || dst->deviceRegistryId() != id ||
        bytesPerPixel(src->pixelFormat()) != bytesPerPixel(dst->pixelFormat()) ||
        src->descriptor().sampleCount != dst->descriptor().sampleCount || !inside(*src, so, size) ||
        !inside(*dst, dstOrigin, size)) {
        owner_->fail("texture copy outside the textures or between unlike formats");
        return;
    }
    owner_->record([src, so, size, dst, dstOrigin](detail::Executor& ex) {
        if (!textureMade(ex, *src) || !textureMade(ex, *dst)) return;
        ex.gl.CopyImageSubData(src->glName(), detail::glTarget(src->type()), 0, so.x, so.y, so.z, dst->glName(),
                               detail::glTarget(dst->type()), 0, dstOrigin.x, dstOrigin.y, dstOrigin.z, size.width,
                               size.height, size.depth);
    });
}

void BlitEncoder::copyTexture(const TextureRef& src, const TextureRef& dst) {
    // Checked before the sizes of src are read below. After endEncoding() there is no owner to
    // tell, and the call does nothing.
    if (!src || !dst) {
        if (owner_) owner_->fail("texture copy without textures");
        return;
    }
    // The size is that of src: a larger dst is filled from its origin only, and a smaller one is
    // refused by the bounds check.
    copyTexture(src, {}, {src->width(), src->height(), src->depth()}, dst, {});
}

void BlitEncoder::copyTextureToBuffer(const TextureRef& src, const Region& r, const BufferRef& dst, std::size_t offset,
                                      std::size_t bytesPerRow, std::size_t bytesPerImage) {
    if (!owner_) return;
    const auto id = owner_->deviceRegistryId();
    const std::size_t bpp = src ? bytesPerPixel(src->pixelFormat()) : 1;
    // Zero means that the images follow each other without a gap.
    if (bytesPerImage == 0) bytesPerImage = bytesPerRow * static_cast<std::size_t>(r.size.height);
    // The last row counts only its pixels, not the full stride. For 10 x 3 x 2 texels of 4 bytes
    // with 64 bytes per row, an image is 192 bytes and the copy needs 192 + 2 * 64 + 40 = 360.
    const std::size_t needed = bytesPerImage * static_cast<std::size_t>(r.size.depth - 1) +
                               bytesPerRow * static_cast<std::size_t>(r.size.height - 1) +
                               bpp * static_cast<std::size_t>(r.size.width);
    // The order counts: the null tests guard the calls after them, and a row of 0 bytes is caught
    // as too short before bytesPerImage is divided by it. Strides must be whole pixels and whole
    // rows, since GL takes them in those units.
    if (!src || !dst || src->deviceRegistryId() != id || dst->deviceRegistryId() != id ||
        src->type() == TextureType::type2DMultisample || !inside(*src, r.origin, r.size) || bytesPerRow % bpp != 0 ||
        bytesPerRow < bpp * r.size.width || bytesPerImage % bytesPerRow != 0 || offset + needed > dst->length()) {
        owner_->fail("texture-to-buffer copy outside the texture or the buffer");
        return;
    }
    owner_->record([src, r, dst, offset, bytesPerRow, bytesPerImage, bpp, needed](detail::Executor& ex) {
        if (!textureMade(ex, *src) || !bufferMade(ex, *dst)) return;
        auto& gl = ex.gl;
        const auto f = detail::glFormat(src->pixelFormat());
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, dst->glName());
        // GL wants the strides in pixels and rows: 64 bytes per row at 4 bytes per pixel is 16,
        // and 192 bytes per image is 3 rows.
        gl.PixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / bpp));
        gl.PixelStorei(GL_PACK_IMAGE_HEIGHT, static_cast<GLint>(bytesPerImage / bytesPerRow));
        // With a pack buffer bound, the last argument is a byte offset into it and not an address.
        gl.GetTextureSubImage(src->glName(), 0, r.origin.x, r.origin.y, r.origin.z, r.size.width, r.size.height,
                              r.size.depth, f.format, f.type, static_cast<GLsizei>(offset + needed),
                              reinterpret_cast<void*>(offset));
        // Pixel store values and the binding belong to the context; left as they are, they would
        // change the next transfer that expects the defaults.
        gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl.PixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    });
}

// The mirror of copyTextureToBuffer, with the same stride rules and the same computation of the
// bytes needed, here measured against the source buffer.
void BlitEncoder::copyBufferToTexture(const BufferRef& src, std::size_t offset, std::size_t bytesPerRow,
                                      std::size_t bytesPerImage, const TextureRef& dst, const Region& r) {
    if (!owner_) return;
    const auto id = owner_->deviceRegistryId();
    const std::size_t bpp = dst ? bytesPerPixel(dst->pixelFormat()) : 1;
    if (bytesPerImage == 0) bytesPerImage = bytesPerRow * static_cast<std::size_t>(r.size.height);
    const std::size_t needed = bytesPerImage * static_cast<std::size_t>(r.size.depth - 1) +
                               bytesPerRow * static_cast<std::size_t>(r.size.height - 1) +
                               bpp * static_cast<std::size_t>(r.size.width);
    if (!src || !dst || src->deviceRegistryId() != id || dst->deviceRegistryId() != id ||
        dst->type() == TextureType::type2DMultisample || !inside(*dst, r.origin, r.size) || bytesPerRow % bpp != 0 ||
        bytesPerRow < bpp * r.size.width || bytesPerImage % bytesPerRow != 0 || offset + needed > src->length()) {
        owner_->fail("buffer-to-texture copy outside the buffer or the texture");
        return;
    }
    owner_->record([src, offset, bytesPerRow, bytesPerImage, dst, r, bpp](detail::Executor& ex) {
        if (!bufferMade(ex, *src) || !textureMade(ex, *dst)) return;
        auto& gl = ex.gl;
        const auto f = detail::glFormat(dst->pixelFormat());
        gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, src->glName());
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / bpp));
        gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(bytesPerImage / bytesPerRow));
        // An offset into the bound unpack buffer, passed in the form of a pointer because GL uses
        // one parameter for both.
        const void* at = reinterpret_cast<const void*>(offset);
        if (dst->type() == TextureType::type3D) {
            gl.TextureSubImage3D(dst->glName(), 0, r.origin.x, r.origin.y, r.origin.z, r.size.width, r.size.height,
                                 r.size.depth, f.format, f.type, at);
        } else {
            gl.TextureSubImage2D(dst->glName(), 0, r.origin.x, r.origin.y, r.size.width, r.size.height, f.format,
                                 f.type, at);
        }
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
        gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    });
}

void BlitEncoder::copyBuffer(const BufferRef& src, std::size_t so, const BufferRef& dst, std::size_t dOffset,
                             std::size_t length) {
    if (!owner_) return;
    const auto id = owner_->deviceRegistryId();
    if (!src || !dst || src->deviceRegistryId() != id || dst->deviceRegistryId() != id || length == 0 ||
        so + length > src->length() || dOffset + length > dst->length()) {
        owner_->fail("buffer copy outside the buffers");
        return;
    }
    owner_->record([src, so, dst, dOffset, length](detail::Executor& ex) {
        if (!bufferMade(ex, *src) || !bufferMade(ex, *dst)) return;
        // Works on the names directly, so no buffer binding has to be put back afterwards.
        ex.gl.CopyNamedBufferSubData(src->glName(), dst->glName(), static_cast<GLintptr>(so),
                                     static_cast<GLintptr>(dOffset), static_cast<GLsizeiptr>(length));
    });
}

void BlitEncoder::fillBuffer(const BufferRef& buffer, std::size_t offset, std::size_t length, std::uint8_t value) {
    if (!owner_) return;
    if (!buffer || buffer->deviceRegistryId() != owner_->deviceRegistryId() || length == 0 ||
        offset + length > buffer->length()) {
        owner_->fail("buffer fill outside the buffer");
        return;
    }
    // The byte is captured by value, because GL reads it through a pointer when the command runs,
    // long after fillBuffer has returned.
    owner_->record([buffer, offset, length, value](detail::Executor& ex) {
        if (!bufferMade(ex, *buffer)) return;
        ex.gl.ClearNamedBufferSubData(buffer->glName(), GL_R8UI, static_cast<GLintptr>(offset),
                                      static_cast<GLsizeiptr>(length), GL_RED_INTEGER, GL_UNSIGNED_BYTE, &value);
    });
}

// ---- CommandBuffer ----

CommandBuffer::~CommandBuffer() = default;

std::uint64_t CommandBuffer::deviceRegistryId() const { return core_->registryId; }

// Returns null after commit or while another encoder is open, so the caller must check. The flag
// is cleared by endEncoding(), which the encoder's destructor also calls.
std::unique_ptr<ComputeEncoder> CommandBuffer::makeComputeEncoder() {
    if (committed_ || encoderOpen_) return nullptr;
    encoderOpen_ = true;
    return std::unique_ptr<ComputeEncoder>(new ComputeEncoder(*this));
}

std::unique_ptr<BlitEncoder> CommandBuffer::makeBlitEncoder() {
    if (committed_ || encoderOpen_) return nullptr;
    encoderOpen_ = true;
    return std::unique_ptr<BlitEncoder>(new BlitEncoder(*this));
}

// Adds the caller's own GL work in its place among the other commands. It runs on the GPU thread;
// a returned text that is not empty fails the buffer and stops the commands after it, and an empty
// one means success.
void CommandBuffer::encodeNative(std::function<std::string()> command) {
    if (committed_) return;
    if (encoderOpen_ || !command) {
        fail("native command while an encoder was open, or empty");
        return;
    }
    record([command = std::move(command)](detail::Executor& ex) {
        if (auto e = command(); !e.empty()) ex.error = std::move(e);
    });
}

void CommandBuffer::record(detail::Command command) {
    if (!committed_) commands_.push_back(std::move(command));
}

void CommandBuffer::fail(std::string message) {
    // The first message wins, since later ones are often only its consequences.
    if (!recordError_) recordError_ = std::move(message);
}

// Packs the bytes behind those already stored and returns where they begin. The start is rounded
// up so that it can be bound as a storage or a uniform range: with 20 bytes stored and an
// alignment of 16, (20 + 15) / 16 * 16 = 32.
std::size_t CommandBuffer::appendInline(const void* bytes, std::size_t length) {
    const auto align = static_cast<std::size_t>(std::max(core_->storageAlignment, core_->uniformAlignment));
    const std::size_t offset = (inline_.size() + align - 1) / align * align;
    inline_.resize(offset + length);
    std::memcpy(inline_.data() + offset, bytes, length);
    return offset;
}

void CommandBuffer::addCompletedHandler(std::function<void(CommandBuffer&)> handler) {
    // Handlers added after commit are dropped, as finish() may already be taking the list on
    // another thread.
    if (!committed_ && handler) handlers_.push_back(std::move(handler));
}

void CommandBuffer::commit() {
    if (committed_) return;
    // The open encoder becomes the buffer's error, so execute() runs none of its commands.
    if (encoderOpen_) fail("committed while an encoder was still open");
    committed_ = true;
    {
        // The status is set before the buffer is posted; set afterwards, it could overwrite the
        // result of a buffer that had already finished.
        std::lock_guard lock(mutex_);
        status_ = CommandBufferStatus::committed;
    }
    // The posted closure owns a reference, so the caller may drop the buffer right after commit.
    // When the device no longer takes work, finish() runs here on the calling thread, handlers
    // included, so that no waiter is left hanging.
    auto self = shared_from_this();
    if (!core_->post([self] { self->execute(); })) finish(false, "device is shut down", 0, 0);
}

// Runs the whole buffer on the GPU thread and blocks that thread until the GPU is done. A buffer
// that failed while recording goes through the same steps with its commands skipped, so its
// handlers and waiters are served as well.
void CommandBuffer::execute() {
    auto& core = *core_;
    TARN_DCHECK(core.onGpuThread());
    // Starting with the recording error makes the loop below stop before its first command.
    detail::Executor ex{core, core.gl, recordError_.value_or("")};
    auto& gl = core.gl;
    const auto hostStart = std::chrono::steady_clock::now();
    // Device time comes from a pair of timestamp queries around the commands; with hostClock the
    // CPU's steady clock stands in for them.
    if (!core.hostClock) gl.QueryCounter(core.timerQueries[0], GL_TIMESTAMP);
    if (ex.error.empty() && !inline_.empty()) {
        // A fresh store each time: earlier buffers' dispatches keep their own bytes.
        gl.NamedBufferData(core.inlineBuffer, static_cast<GLsizeiptr>(inline_.size()), inline_.data(), GL_STREAM_DRAW);
    }
    for (auto& command : commands_) {
        if (!ex.error.empty()) break;
        command(ex);
        // Asked after each command so that the first failing one ends the run. A message that the
        // command set itself is kept, as it says more than the code.
        if (const GLenum e = gl.GetError(); e != GL_NO_ERROR && ex.error.empty())
            ex.error = "GL error " + glErrorText(e);
    }
    if (!core.hostClock) gl.QueryCounter(core.timerQueries[1], GL_TIMESTAMP);
    GLsync fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The flush bit sends the fence to the GPU; without it an unlimited wait might never end.
    // After this the queries can be read without further delay.
    gl.ClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    gl.DeleteSync(fence);
    GLuint64 start = 0, end = 0;
    if (core.hostClock) {
        const auto ns = [](std::chrono::steady_clock::time_point t) {
            return static_cast<GLuint64>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
        };
        start = ns(hostStart);
        end = ns(std::chrono::steady_clock::now());
    } else {
        gl.GetQueryObjectui64v(core.timerQueries[0], GL_QUERY_RESULT, &start);
        gl.GetQueryObjectui64v(core.timerQueries[1], GL_QUERY_RESULT, &end);
    }
    // Takes away an error left by the timing and fence calls, which would otherwise be charged to
    // the next buffer's first command.
    gl.GetError();
    auto self = shared_from_this();
    const bool ok = ex.error.empty();
    // Hands the result over so that the handlers do not run inside this function's GL work; self
    // keeps the buffer alive until they are done. Nanoseconds become seconds: 2500000000 gives
    // 2.5.
    core.postCompletion([self, ok, message = std::move(ex.error), start, end]() mutable {
        self->finish(ok, std::move(message), static_cast<double>(start) * 1e-9, static_cast<double>(end) * 1e-9);
    });
}

// Publishes the result first, then calls the handlers, then frees the resources, and only then
// wakes the waiters. A handler thus sees the final status and times, and whoever returns from
// waitUntilCompleted() knows that the handlers have run. A handler must not wait on this same
// buffer: finished_ is set only after it returns.
void CommandBuffer::finish(bool ok, std::string message, double start, double end) {
    {
        std::lock_guard lock(mutex_);
        status_ = ok ? CommandBufferStatus::completed : CommandBufferStatus::error;
        if (!ok) error_ = std::move(message);
        gpuStart_ = start;
        gpuEnd_ = end;
    }
    // Called without the mutex held, because handlers may ask for status(), error() or the times,
    // which lock it.
    auto handlers = std::move(handlers_);
    for (auto& h : handlers) h(*this);
    handlers.clear();
    // Let go of every resource the commands held.
    commands_.clear();
    // clear() alone would keep the memory for as long as someone holds the finished buffer.
    inline_.clear();
    inline_.shrink_to_fit();
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    // Pairs with the wait on finished_, which was set under the mutex, so a waiter cannot miss it
    // between its test and its sleep.
    done_.notify_all();
}

void CommandBuffer::waitUntilCompleted() {
    // A buffer that was not committed would never finish, so the call returns at once.
    if (!committed_) return;
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_; });
}

// Reads completed or error already while the handlers run, which is earlier than
// waitUntilCompleted() returns.
CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// Holds a message only when the buffer ended in an error.
std::optional<std::string> CommandBuffer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// In seconds on the clock that execute() used, so it is meant for differences with gpuEndTime().
// Both are 0 when the device was shut down before the buffer could be posted.
double CommandBuffer::gpuStartTime() const {
    std::lock_guard lock(mutex_);
    return gpuStart_;
}

double CommandBuffer::gpuEndTime() const {
    std::lock_guard lock(mutex_);
    return gpuEnd_;
}

// ---- CommandQueue ----

std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer() {
    // Shared ownership is required: commit() and execute() call shared_from_this().
    return std::shared_ptr<CommandBuffer>(new CommandBuffer(core_));
}

std::uint64_t CommandQueue::deviceRegistryId() const { return core_->registryId; }

} // namespace tarn::gpu

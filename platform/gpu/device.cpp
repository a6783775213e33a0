/*
 * Brings a GPU device up and down on an offscreen OpenGL context and makes its textures, buffers
 * and queues. GL calls run on one GPU thread that owns the context: creation starts that thread,
 * waits for its report, and then starts the completion thread. Resource requests reach the GPU
 * thread through the shared core, either waiting for the result or posting the work and returning
 * a handle that is filled in later. Destruction stops the GPU thread first and the completion
 * thread second. All devices share one counted EGL display.
 */
#include "gpu/device.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>

#include "gpu/device_core.h"
#include "gpu/shader_cache.h"

namespace tarn::gpu {

namespace {

// Ids start at 1 because fetch_add returns the old value. A failed creation uses up its id too, so
// ids are unique but may have gaps.
std::atomic<std::uint64_t> gNextRegistryId{1};

// One EGL display for the process: terminating it would end every context on
// it, so it is terminated only when the last device lets go.
struct SharedDisplay {
    std::mutex mutex;
    EGLDisplay display = EGL_NO_DISPLAY;
    int users = 0;
};
// The local static is built once, on first use, even when two devices start at the same time.
SharedDisplay& sharedDisplay() {
    static SharedDisplay d;
    return d;
}

// Each successful call must be paired with one closeDisplay. The lock is held through
// initialisation, so a second device starting meanwhile waits and then takes the finished display.
// On failure the count stays 0, nothing needs closing, and the next call tries afresh.
EGLDisplay openDisplay(std::string& error) {
    auto& shared = sharedDisplay();
    std::lock_guard lock(shared.mutex);
    if (shared.users > 0) {
        ++shared.users;
        return shared.display;
    }
    EGLDisplay display = EGL_NO_DISPLAY;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // The extension string decides, since eglGetProcAddress may return a pointer for a function
    // that is not supported. The query itself may return null where client extensions are unknown.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (getPlatformDisplay && clientExtensions && std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        error = "no EGL display (error 0x" + std::to_string(eglGetError()) + ")";
        return EGL_NO_DISPLAY;
    }
    shared.display = display;
    shared.users = 1;
    return display;
}

void closeDisplay() {
    auto& shared = sharedDisplay();
    std::lock_guard lock(shared.mutex);
    // With two devices the count goes 2, 1, 0, and only the last step terminates. The display is
    // then cleared so that the next device initialises a new one.
    if (shared.users > 0 && --shared.users == 0) {
        eglTerminate(shared.display);
        shared.display = EGL_NO_DISPLAY;
    }
}

// Tries 4.5 and then 4.3, and returns the context without making it current. The bound API is
// per-thread state, so this must run on the thread that will use the context.
EGLContext makeContext(EGLDisplay display) {
    if (!eglBindAPI(EGL_OPENGL_API)) return EGL_NO_CONTEXT;
    for (int minor : {5, 3}) {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     4,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     minor,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
        // No config is given because the context is never tied to a surface.
        EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context != EGL_NO_CONTEXT) return context;
    }
    return EGL_NO_CONTEXT;
}

// Start-up report passed from the GPU thread to the creating thread. It is set once on every path,
// success or failure, because the creator blocks until it arrives.
struct Started {
    bool ok = false;
    std::string error;
    std::string name;
    std::string version;
};

// The GPU thread: makes the context, serves the queue, then releases every
// GL object the device still owns and the context itself.
void gpuThreadMain(detail::DeviceCore& core, std::promise<Started>& started) {
    Started result;
    core.bindGpuThread();
    EGLDisplay display = openDisplay(result.error);
    if (display == EGL_NO_DISPLAY) {
        started.set_value(result);
        return;
    }
    EGLContext context = makeContext(display);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // Reached both when no context could be made and when one could not be made current, so
        // the context is destroyed only if it exists.
        result.error = "no OpenGL 4.3+ core context without a surface";
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        eglReleaseThread();
        closeDisplay();
        started.set_value(result);
        return;
    }
    const char* missing = "";
    auto& gl = core.gl;
    // Entry points are loaded once the context is current. On failure the loader names the missing
    // one, and no GL function is called afterwards.
    if (!gl.load(&missing)) {
        result.error = std::string("missing GL entry point ") + missing;
    } else {
        result.ok = true;
        result.name = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
        result.version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
        // These are Mesa's CPU renderers. A substring is searched for because the renderer string
        // carries further details after the name.
        core.hostClock =
            result.name.find("llvmpipe") != std::string::npos || result.name.find("softpipe") != std::string::npos;
        GLint align = 0;
        gl.GetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &align);
        // The core keeps its own default unless the driver reports a positive alignment.
        if (align > 0) core.storageAlignment = align;
        GLint uniformAlign = 0;
        gl.GetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &uniformAlign);
        if (uniformAlign > 0) core.uniformAlignment = uniformAlign;
        gl.GetIntegerv(GL_MAX_COMPUTE_UNIFORM_BLOCKS, &core.uniformBindings);
        gl.GetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &core.uniformBlockSize);
        gl.CreateBuffers(1, &core.inlineBuffer);
        gl.CreateSamplers(1, &core.nearestSampler);
        gl.CreateSamplers(1, &core.linearSampler);
        for (GLuint s : {core.nearestSampler, core.linearSampler}) {
            const GLint filter = s == core.linearSampler ? GL_LINEAR : GL_NEAREST;
            gl.SamplerParameteri(s, GL_TEXTURE_MIN_FILTER, filter);
            gl.SamplerParameteri(s, GL_TEXTURE_MAG_FILTER, filter);
            gl.SamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl.SamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl.SamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        }
        gl.GenQueries(2, core.timerQueries);
        // Rows in client memory are packed without padding. A row of three 2-byte texels takes 6
        // bytes, where GL's default alignment of 4 would make it 8.
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // GL keeps an error flag until it is read, so this single check covers the whole set-up
        // above.
        if (gl.GetError() != GL_NO_ERROR) {
            result.ok = false;
            result.error = "GL set-up failed";
        }
    }
    const bool ok = result.ok;
    // Releases the creating thread, so it must come before the loop, which runs for the life of
    // the device.
    started.set_value(result);
    if (ok) {
        core.runGpuLoop();
        // The loop has ended, so no more queued work runs. The deletions follow while the context
        // is still current, as GL needs one to delete anything.
        core.alive = false;
        core.destroyAll();
        gl.DeleteBuffers(1, &core.inlineBuffer);
        gl.DeleteSamplers(1, &core.nearestSampler);
        gl.DeleteSamplers(1, &core.linearSampler);
        gl.DeleteQueries(2, core.timerQueries);
        gl.Finish();
    }
    // Also reached when set-up failed after the context was made. The context is detached first,
    // since destroying a current one is deferred until it is released.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglReleaseThread();
    closeDisplay();
}

} // namespace

Expected<std::unique_ptr<Device>, GpuError> Device::create() {
    // Before Mesa opens its shader cache: on a full disk it must not.
    prepareShaderCache();
    std::unique_ptr<Device> device(new Device());
    device->core_ = std::make_shared<detail::DeviceCore>(gNextRegistryId.fetch_add(1));
    std::promise<Started> started;
    auto future = started.get_future();
    auto* core = device->core_.get();
    // The threads hold a plain pointer to the core, not a share of it, so they must be joined
    // before the device lets the core go.
    device->gpuThread_ = std::thread([core, &started] { gpuThreadMain(*core, started); });
    Started result = future.get();
    if (!result.ok) {
        // The thread may still be tearing down its context after reporting the failure. Once it is
        // joined, clearing the core makes the destructor return early.
        device->gpuThread_.join();
        core->stopGpu();
        device->core_.reset();
        return unexpected(GpuError{GpuError::Kind::deviceUnavailable, result.error});
    }
    device->name_ = result.name;
    device->version_ = result.version;
    device->completionThread_ = std::thread([core] { core->runCompletionLoop(); });
    return device;
}

Device::~Device() {
    if (!core_) return;
    core_->stopGpu();
    if (gpuThread_.joinable()) gpuThread_.join();
    // Completion stops only after the GPU thread has ended, so buffers executed last can still
    // have their handlers run.
    core_->stopCompletion();
    if (completionThread_.joinable()) completionThread_.join();
}

std::uint64_t Device::registryId() const { return core_->registryId; }

namespace {

// Checks a descriptor on the calling thread, before any GPU work; an empty result means it is
// acceptable. A 2-D texture of depth 4 is refused while a 3-D one passes, and a sample count of 4
// passes only for the multisample type.
std::optional<GpuError> textureRefusal(const TextureDescriptor& d) {
    const bool is3D = d.type == TextureType::type3D;
    const bool multisample = d.type == TextureType::type2DMultisample;
    if (d.width < 1 || d.height < 1 || d.depth < 1 || (!is3D && d.depth != 1) ||
        (is3D && d.format == PixelFormat::depth32Float) || (multisample ? d.sampleCount < 2 : d.sampleCount != 1)) {
        return GpuError{GpuError::Kind::invalidArgument, "bad texture size or type"};
    }
    if ((d.usage & usageShaderWrite) && d.format == PixelFormat::depth32Float) {
        return GpuError{GpuError::Kind::invalidArgument, "depth textures cannot be shader-written"};
    }
    if ((d.usage & usageShaderWrite) && multisample) {
        return GpuError{GpuError::Kind::invalidArgument, "multisample textures cannot be shader-written"};
    }
    return std::nullopt;
}

// GPU thread: the texture's storage, or 0 when the driver refuses it.
GLuint createTexture(detail::DeviceCore& core, const TextureDescriptor& d) {
    auto& gl = core.gl;
    const bool multisample = d.type == TextureType::type2DMultisample;
    GLuint tex = 0;
    gl.CreateTextures(detail::glTarget(d.type), 1, &tex);
    const auto f = detail::glFormat(d.format);
    if (d.type == TextureType::type3D) {
        // The 1 is the number of mip levels; the storage is immutable once allocated.
        gl.TextureStorage3D(tex, 1, f.internalFormat, d.width, d.height, d.depth);
    } else if (multisample) {
        gl.TextureStorage2DMultisample(tex, d.sampleCount, f.internalFormat, d.width, d.height, GL_TRUE);
    } else {
        gl.TextureStorage2D(tex, 1, f.internalFormat, d.width, d.height);
    }
    if (gl.GetError() != GL_NO_ERROR) {
        // The name exists even when its storage was refused, so it is deleted here and never
        // tracked.
        gl.DeleteTextures(1, &tex);
        return 0;
    }
    if (!multisample) { // multisample textures have no sampler state
        for (GLenum p : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER}) gl.TextureParameteri(tex, p, GL_NEAREST);
        for (GLenum p : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            gl.TextureParameteri(tex, p, GL_CLAMP_TO_EDGE);
    }
    core.track(detail::GlObjectKind::texture, tex);
    return tex;
}

} // namespace

// Waits for the GPU thread. No result means the device has shut down, while a name of 0 means the
// driver refused the storage.
Expected<TextureRef, GpuError> Device::makeTexture(const TextureDescriptor& d) {
    if (auto refused = textureRefusal(d)) return unexpected(*refused);
    auto core = core_;
    auto name = core->call([&] { return createTexture(*core, d); });
    if (!name) return unexpected(GpuError{GpuError::Kind::deviceUnavailable, "device is shut down"});
    if (*name == 0) return unexpected(GpuError{GpuError::Kind::outOfMemory, "texture storage refused"});
    return TextureRef(new Texture(core, std::make_shared<unsigned>(*name), d));
}

// Returns without waiting. The shared name is 0 until the task has run and stays 0 if the driver
// refuses, which is not reported here. The descriptor is copied into the task because the caller's
// may be gone by then.
Expected<TextureRef, GpuError> Device::postTexture(const TextureDescriptor& d) {
    if (auto refused = textureRefusal(d)) return unexpected(*refused);
    auto name = std::make_shared<unsigned>(0);
    detail::DeviceCore* core = core_.get(); // the GPU thread's own tasks end before the core does
    if (!core->post([core, name, d] { *name = createTexture(*core, d); }))
        return unexpected(GpuError{GpuError::Kind::deviceUnavailable, "device is shut down"});
    return TextureRef(new Texture(core_, name, d));
}

namespace {

// GPU thread: the buffer's storage, mapped and zero-filled; left empty when the driver refuses it.
void createBuffer(detail::DeviceCore& core, std::size_t length, Buffer::Storage& out) {
    auto& gl = core.gl;
    GLuint name = 0;
    gl.CreateBuffers(1, &name);
    // Persistent and coherent mapping lets the CPU pointer stay valid while the GPU uses the
    // buffer. The dynamic storage bit is added only for allocation, as it is not a mapping flag.
    const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    gl.NamedBufferStorage(name, static_cast<GLsizeiptr>(length), nullptr, flags | GL_DYNAMIC_STORAGE_BIT);
    void* mapped = gl.GetError() == GL_NO_ERROR ? gl.MapNamedBufferRange(name, 0, length, flags) : nullptr;
    if (!mapped) {
        // Clears the error left by a failed mapping, so that the next object's check does not take
        // it for its own.
        gl.GetError();
        gl.DeleteBuffers(1, &name);
        return;
    }
    std::memset(mapped, 0, length);
    core.track(detail::GlObjectKind::buffer, name);
    out.name = name;
    // Stored last with release order: a thread that loads the pointer with acquire order also sees
    // the name and the zeroed bytes.
    out.mapped.store(mapped, std::memory_order_release);
}

} // namespace

Expected<BufferRef, GpuError> Device::makeBuffer(std::size_t length) {
    // GL rejects storage of size zero, so an empty request becomes one byte, and the buffer is
    // built with that length.
    if (length == 0) length = 1;
    auto core = core_;
    auto storage = std::make_shared<Buffer::Storage>();
    auto made = core->call([&] {
        createBuffer(*core, length, *storage);
        return storage->name != 0;
    });
    if (!made) return unexpected(GpuError{GpuError::Kind::deviceUnavailable, "device is shut down"});
    if (!*made) return unexpected(GpuError{GpuError::Kind::outOfMemory, "buffer storage refused"});
    return BufferRef(new Buffer(core, std::move(storage), length));
}

// The handle comes back before the storage exists: the task shares ownership of the record and
// fills in its name and mapping later. A driver refusal leaves both unset.
Expected<BufferRef, GpuError> Device::postBuffer(std::size_t length) {
    if (length == 0) length = 1;
    auto storage = std::make_shared<Buffer::Storage>();
    detail::DeviceCore* core = core_.get(); // the GPU thread's own tasks end before the core does
    if (!core->post([core, length, storage] { createBuffer(*core, length, *storage); }))
        return unexpected(GpuError{GpuError::Kind::deviceUnavailable, "device is shut down"});
    return BufferRef(new Buffer(core_, std::move(storage), length));
}

// The queue shares ownership of the core, so the core can outlive the device, though the device's
// threads do not.
CommandQueueRef Device::makeCommandQueue() { return CommandQueueRef(new CommandQueue(core_)); }

} // namespace tarn::gpu

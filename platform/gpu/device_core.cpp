/*
 * Routes work to the two task loops, keeps the set of live GL names and maps the layer's enums to
 * GL ones. A name enters the set through track and leaves it through destroy, which also deletes
 * the GL object; release merely queues that destroy. bindGpuThread must come before other work on
 * the GPU thread, since call and the sequence checks depend on what it records.
 */
#include "gpu/device_core.h"

namespace tarn::gpu::detail {

bool DeviceCore::post(std::function<void()> task) { return gpu_.tryPost(std::move(task)); }
bool DeviceCore::postCompletion(std::function<void()> task) { return completion_.tryPost(std::move(task)); }
void DeviceCore::runGpuLoop() { gpu_.run(); }
void DeviceCore::runCompletionLoop() { completion_.run(); }
void DeviceCore::stopGpu() { gpu_.close(); }
void DeviceCore::stopCompletion() { completion_.close(); }

void DeviceCore::bindGpuThread() {
    // call() compares against this id to run its function inline; otherwise a call made on the GPU
    // thread would queue work and then block the thread that has to run it.
    gpuThread_ = std::this_thread::get_id();
    TARN_DETACH_FROM_SEQUENCE(gpuSequence_);
    TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(gpuSequence_);
}

void DeviceCore::release(GlObjectKind kind, unsigned name) {
    if (name == 0) return;
    // Once the device shuts down its sweep deletes what is left.
    post([this, kind, name] { destroy(kind, name); });
}

void DeviceCore::release(GlObjectKind kind, std::shared_ptr<const unsigned> name) {
    // The name is read when the task runs, not when it is queued, because a posted creation ahead
    // of it may still have to fill it in. Zero means there is nothing to delete.
    post([this, kind, name = std::move(name)] {
        if (*name != 0) destroy(kind, *name);
    });
}

void DeviceCore::destroy(GlObjectKind kind, unsigned name) {
    TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(gpuSequence_);
    // Erasing first makes a second destroy of the same name a no-op, so GL never gets a delete for
    // a name that is no longer tracked.
    if (objects_.erase({kind, name}) == 0) return;
    switch (kind) {
    case GlObjectKind::texture: gl.DeleteTextures(1, &name); break;
    case GlObjectKind::buffer: gl.DeleteBuffers(1, &name); break;
    case GlObjectKind::shader: gl.DeleteShader(name); break;
    case GlObjectKind::program: gl.DeleteProgram(name); break;
    }
}

void DeviceCore::destroyAll() {
    while (!objects_.empty()) {
        // The pair is copied out, as destroy erases the element it came from.
        auto [kind, name] = *objects_.begin();
        destroy(kind, name);
    }
}

GlFormat glFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::rgba8Unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case PixelFormat::rgba16Float: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case PixelFormat::r16Float: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case PixelFormat::r32Float: return {GL_R32F, GL_RED, GL_FLOAT};
    case PixelFormat::depth32Float: return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT};
    case PixelFormat::rgba32Float: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    }
    return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

GLenum glBitsFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::rgba8Unorm: return GL_R32UI;
    // The four 16-bit halves make 8 bytes, read as two 32-bit words.
    case PixelFormat::rgba16Float: return GL_RG32UI;
    case PixelFormat::r16Float: return GL_R16UI;
    case PixelFormat::r32Float: return GL_R32UI;
    case PixelFormat::depth32Float: return 0;
    case PixelFormat::rgba32Float: return GL_RGBA32UI;
    }
    return 0;
}

GLenum glTarget(TextureType type) {
    switch (type) {
    case TextureType::type2D: return GL_TEXTURE_2D;
    case TextureType::type3D: return GL_TEXTURE_3D;
    case TextureType::type2DMultisample: return GL_TEXTURE_2D_MULTISAMPLE;
    }
    return GL_TEXTURE_2D;
}

} // namespace tarn::gpu::detail

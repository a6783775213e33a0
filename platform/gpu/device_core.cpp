#include "gpu/device_core.h"

namespace tarn::gpu::detail {

bool DeviceCore::push(Queue& q, std::function<void()> task) {
    {
        std::lock_guard lock(q.mutex);
        if (q.closed) return false;
        q.tasks.push_back(std::move(task));
    }
    q.ready.notify_one();
    return true;
}

void DeviceCore::drain(Queue& q) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(q.mutex);
            q.ready.wait(lock, [&] { return q.closed || !q.tasks.empty(); });
            if (q.tasks.empty()) return; // closed and drained
            task = std::move(q.tasks.front());
            q.tasks.pop_front();
        }
        task();
        task = nullptr; // handles captured by the task are let go here, outside the lock
    }
}

void DeviceCore::close(Queue& q) {
    {
        std::lock_guard lock(q.mutex);
        q.closed = true;
    }
    q.ready.notify_all();
}

bool DeviceCore::post(std::function<void()> task) { return push(gpu_, std::move(task)); }
bool DeviceCore::postCompletion(std::function<void()> task) { return push(completion_, std::move(task)); }
void DeviceCore::runGpuLoop() { drain(gpu_); }
void DeviceCore::runCompletionLoop() { drain(completion_); }
void DeviceCore::stopGpu() { close(gpu_); }
void DeviceCore::stopCompletion() { close(completion_); }

void DeviceCore::release(GlObjectKind kind, unsigned name) {
    if (name == 0) return;
    // Once the device shuts down its sweep deletes what is left.
    post([this, kind, name] { destroy(kind, name); });
}

void DeviceCore::destroy(GlObjectKind kind, unsigned name) {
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
    }
    return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

GLenum glTarget(TextureType type) { return type == TextureType::type3D ? GL_TEXTURE_3D : GL_TEXTURE_2D; }

} // namespace tarn::gpu::detail

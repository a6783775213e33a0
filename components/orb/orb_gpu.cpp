/*
 * Draws the orb by running a compute kernel over a texture and copying the result into a QImage.
 * The constructor builds the device, library and pipeline in turn and gives up at the first
 * failure, after which render returns nothing. Each frame fills the shared texture, waits for the
 * GPU and reads the pixels back under one mutex, so a caller blocks until its frame is done.
 */
#include "orb/orb_gpu.h"

#include "core/logger.h"
#include "orb/orb_shader.h"

namespace tarn::components {
namespace {

const Logger& orbLog() {
    static const Logger l("cz.tarn.app", "Orb");
    return l;
}

} // namespace

OrbGpu& OrbGpu::shared() {
    static auto* gpu = new OrbGpu(); // lives as long as the process, as its device does
    return *gpu;
}

OrbGpu::OrbGpu() {
    auto device = gpu::Device::create();
    if (!device) {
        orbLog().notice("GPU pro orb chybí: ", device.error().message);
        return;
    }
    auto library = (*device)->makeLibrary(orbShaderSource());
    if (!library) {
        orbLog().error("Shader orbu se nepřeložil: ", library.error().message);
        return;
    }
    auto pipeline = (*library)->makeComputePipeline("tarn_orb_fragment");
    if (!pipeline) {
        orbLog().error("Pipeline orbu nevznikla: ", pipeline.error().message);
        return;
    }
    // Members are set only once all three steps above have succeeded, so a non-null pipeline_
    // implies a device as well.
    device_ = std::move(*device);
    queue_ = device_->makeCommandQueue();
    pipeline_ = std::move(*pipeline);
}

OrbGpu::~OrbGpu() = default;

std::optional<QImage> OrbGpu::render(int width, int height, float time) {
    if (!available() || width <= 0 || height <= 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    // The texture is kept between frames and replaced when the size changes; callers alternating
    // between two sizes would allocate one each frame.
    if (!target_ || target_->width() != width || target_->height() != height) {
        auto t = device_->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, width, height,
                                                                        gpu::usageShaderRead | gpu::usageShaderWrite));
        if (!t) return std::nullopt;
        target_ = std::move(*t);
    }
    OrbUniforms u;
    u.time = time;
    u.resolution[0] = static_cast<float>(width);
    u.resolution[1] = static_cast<float>(height);
    auto cb = queue_->makeCommandBuffer();
    auto enc = cb->makeComputeEncoder();
    if (!enc) return std::nullopt;
    enc->setPipeline(pipeline_);
    enc->setTexture(0, target_);
    enc->setBytes(0, &u, sizeof u);
    enc->dispatchThreads({width, height, 1});
    enc->endEncoding();
    cb->commit();
    // The lock is still held here, since getBytes must read this frame before another one
    // overwrites target_.
    cb->waitUntilCompleted();
    if (cb->status() != gpu::CommandBufferStatus::completed) return std::nullopt; // this frame is skipped
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (!target_->getBytes(image.bits(), static_cast<std::size_t>(image.bytesPerLine()),
                           gpu::Region::of2D(0, 0, width, height)))
        return std::nullopt;
    return image;
}

} // namespace tarn::components

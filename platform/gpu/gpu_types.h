#pragma once
// Values shared by the GPU device's interface: formats, usage, sizes, errors.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn::gpu {

enum class PixelFormat : std::uint8_t {
    rgba8Unorm,
    rgba16Float,
    r16Float,
    r32Float,
    depth32Float,
    rgba32Float,
};

// Bytes of one texel of a format.
std::size_t bytesPerPixel(PixelFormat format);

// A multisample texture is read per sample by kernels (texelFetch on a
// sampler2DMS); it is never shader-written, filtered or read back.
enum class TextureType : std::uint8_t { type2D, type3D, type2DMultisample };

// Usage flags of a texture; combine with |.
enum TextureUsage : std::uint32_t {
    usageShaderRead = 1u << 0,
    usageShaderWrite = 1u << 1,
    usageRenderTarget = 1u << 2,
};

struct TextureDescriptor {
    TextureType type = TextureType::type2D;
    PixelFormat format = PixelFormat::rgba8Unorm;
    int width = 1;
    int height = 1;
    int depth = 1;
    std::uint32_t usage = usageShaderRead;
    int sampleCount = 1; // 2 or more for type2DMultisample, 1 otherwise

    static TextureDescriptor texture2D(PixelFormat format, int width, int height, std::uint32_t usage) {
        return {TextureType::type2D, format, width, height, 1, usage};
    }
    static TextureDescriptor texture3D(PixelFormat format, int width, int height, int depth, std::uint32_t usage) {
        return {TextureType::type3D, format, width, height, depth, usage};
    }
    static TextureDescriptor texture2DMultisample(PixelFormat format, int width, int height, int samples,
                                                  std::uint32_t usage) {
        return {TextureType::type2DMultisample, format, width, height, 1, usage, samples};
    }
};

struct Size3 {
    int width = 1;
    int height = 1;
    int depth = 1;
};

struct Origin3 {
    int x = 0;
    int y = 0;
    int z = 0;
};

struct Region {
    Origin3 origin;
    Size3 size;

    static Region of2D(int x, int y, int width, int height) { return {{x, y, 0}, {width, height, 1}}; }
    static Region of3D(int width, int height, int depth) { return {{0, 0, 0}, {width, height, depth}}; }
};

// How a texture bound to a kernel is sampled by texture() calls; texelFetch ignores it.
enum class SamplerFilter : std::uint8_t { nearest, linear };

struct GpuError {
    enum class Kind : std::uint8_t {
        deviceUnavailable, // no EGL display or context, or the device is shut down
        invalidArgument,
        outOfMemory,
        compileFailed,   // the kernel source did not compile; message holds the compiler log
        functionMissing, // the library has no kernel of that name
        linkFailed,      // the pipeline could not be made; message holds the linker log
        executionFailed,
    };
    Kind kind = Kind::invalidArgument;
    std::string message;
};

} // namespace tarn::gpu

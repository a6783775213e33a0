/*
 * Maps a pixel format to its texel size in bytes.
 */
#include "gpu/gpu_types.h"

namespace tarn::gpu {

std::size_t bytesPerPixel(PixelFormat format) {
    // Without a default label, compilers can warn about a format added but not handled.
    switch (format) {
    case PixelFormat::rgba8Unorm: return 4;
    case PixelFormat::rgba16Float: return 8;
    case PixelFormat::r16Float: return 2;
    case PixelFormat::r32Float: return 4;
    case PixelFormat::depth32Float: return 4;
    case PixelFormat::rgba32Float: return 16;
    }
    // Reached only for values outside the enumerators.
    return 4;
}

} // namespace tarn::gpu

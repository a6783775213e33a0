/*
 * Copies a 2-D texture's bytes to the CPU and widens them to floats according to the pixel format.
 * The raw bytes are fetched tightly packed in one call, then the format decides the channel count
 * and the conversion, with 16-bit floats going through halfToFloat. A wrong texture type or a
 * failed fetch comes back as an error instead of an image.
 */
#include "render/texture_readback.h"

#include <cmath>
#include <cstring>

namespace tarn::render {

// Splits the bits into 1 sign, 5 exponent and 10 mantissa bits and rebuilds the value with ldexp.
// For example, 0x3C00 has exponent 15 and mantissa 0, giving 1024 · 2^(15 − 25) = 1, and 0xC000
// gives −2.
float halfToFloat(std::uint16_t h) {
    const int sign = (h >> 15) & 1;
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    float v;
    // Exponent 0 marks zero and the subnormals, which lack the implicit leading bit 0x400: 0x0001
    // is 2^−24. Exponent 31 marks infinity, or NaN when the mantissa is not zero.
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    // Applying the sign last also covers negative zero and negative infinity.
    return sign ? -v : v;
}

Expected<Image, RenderError> readTexture(const gpu::Texture& texture) {
    // Checked before the size is used, because the copy below reads a single width × height
    // region.
    if (texture.type() != gpu::TextureType::type2D)
        return unexpected(RenderError{RenderError::Kind::invalidArgument, "only 2-D textures are read back"});
    Image image;
    image.width = texture.width();
    image.height = texture.height();
    const auto format = texture.pixelFormat();
    const std::size_t bpp = gpu::bytesPerPixel(format);
    // Both sides are widened before multiplying, so a large texture's pixel count doesn't overflow
    // int.
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    std::vector<unsigned char> bytes(count * bpp);
    // The row stride is exactly width × bpp, without padding, so pixel (x, y) starts at element (y
    // · width + x) · channels, the index Image::at computes.
    auto got = texture.getBytes(bytes.data(), static_cast<std::size_t>(image.width) * bpp,
                                gpu::Region::of2D(0, 0, image.width, image.height));
    if (!got) return unexpected(RenderError{RenderError::Kind::deviceFailed, got.error().message});
    switch (format) {
    // channels keeps its default of 4 here. Bytes map to 0…1, so 255 gives 1 and 51 gives 0.2.
    case gpu::PixelFormat::rgba8Unorm:
        image.pixels.resize(count * 4);
        for (std::size_t i = 0; i < count * 4; ++i) image.pixels[i] = static_cast<float>(bytes[i]) / 255.0f;
        break;
    case gpu::PixelFormat::rgba16Float:
    case gpu::PixelFormat::r16Float: {
        // One loop serves both formats, as they differ only in how many halves make up a pixel.
        image.channels = format == gpu::PixelFormat::r16Float ? 1 : 4;
        const std::size_t n = count * static_cast<std::size_t>(image.channels);
        image.pixels.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint16_t h;
            // memcpy reads the two bytes as a half without breaking the aliasing rules on the byte
            // buffer.
            std::memcpy(&h, bytes.data() + i * 2, 2);
            image.pixels[i] = halfToFloat(h);
        }
        break;
    }
    case gpu::PixelFormat::r32Float:
    // Depth is already a 32-bit float per pixel, so it shares the plain copy with r32Float.
    case gpu::PixelFormat::depth32Float:
        image.channels = 1;
        image.pixels.resize(count);
        std::memcpy(image.pixels.data(), bytes.data(), count * 4);
        break;
    case gpu::PixelFormat::rgba32Float:
        image.channels = 4;
        image.pixels.resize(count * 4);
        // 16 bytes per pixel: four channels of four bytes each.
        std::memcpy(image.pixels.data(), bytes.data(), count * 16);
        break;
    }
    return image;
}

} // namespace tarn::render

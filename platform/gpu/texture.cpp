/*
 * Copies texels between CPU memory and GL textures and gives the GL name back when a texture dies.
 * Arguments are checked on the calling thread; then a lambda passed to the device core does the GL
 * work and returns a GL error code. An empty result from that call is reported as a device that is
 * shut down, and a code other than GL_NO_ERROR as a failed execution. The name is read inside the
 * lambda, because a creation posted earlier may still be filling it in.
 */
#include "gpu/texture.h"

#include "gpu/device_core.h"

#include "core/check.h"

namespace tarn::gpu {

namespace {

// The far edge may touch the border: origin 6 with width 2 fits a width of 8, width 3 does not.
// Sizes below 1 are refused, which lets getBytes subtract 1 from height and depth.
bool inside(const TextureDescriptor& d, const Region& r) {
    const auto& o = r.origin;
    const auto& s = r.size;
    return o.x >= 0 && o.y >= 0 && o.z >= 0 && s.width >= 1 && s.height >= 1 && s.depth >= 1 &&
           o.x + s.width <= d.width && o.y + s.height <= d.height && o.z + s.depth <= d.depth;
}

// Validates the packing of a CPU copy; the row length and image height in texels.
std::optional<std::pair<int, int>> packing(const TextureDescriptor& d, const Region& r, std::size_t bytesPerRow,
                                           std::size_t bytesPerImage) {
    const std::size_t bpp = bytesPerPixel(d.format);
    // GL takes the row length in whole texels, so a row that ends partway through a texel cannot
    // be expressed.
    if (!inside(d, r) || bytesPerRow % bpp != 0 || bytesPerRow < bpp * static_cast<std::size_t>(r.size.width))
        return std::nullopt;
    // Zero means that images follow each other with no spare rows.
    if (bytesPerImage == 0) bytesPerImage = bytesPerRow * static_cast<std::size_t>(r.size.height);
    // bytesPerRow holds at least one texel by now, so this does not divide by zero.
    if (bytesPerImage % bytesPerRow != 0 || bytesPerImage < bytesPerRow * static_cast<std::size_t>(r.size.height))
        return std::nullopt;
    // With 4-byte texels, a 10 by 5 region, 64 bytes per row and bytesPerImage 0, the image takes
    // 320 bytes and the result is {16, 5}.
    return std::pair{static_cast<int>(bytesPerRow / bpp), static_cast<int>(bytesPerImage / bytesPerRow)};
}

GpuError badRegion() { return {GpuError::Kind::invalidArgument, "region or row length outside the texture"}; }
GpuError gone() { return {GpuError::Kind::deviceUnavailable, "device is shut down"}; }

} // namespace

// Passes the shared slot, not the number in it, which belongs to the GPU thread.
Texture::~Texture() { core_->release(detail::GlObjectKind::texture, name_); }

std::uint64_t Texture::deviceRegistryId() const { return core_->registryId; }

Expected<void, GpuError> Texture::replaceRegion(const Region& r, const void* bytes, std::size_t bytesPerRow,
                                                std::size_t bytesPerImage) {
    const auto pack = packing(desc_, r, bytesPerRow, bytesPerImage);
    if (!pack || !bytes) return unexpected(badRegion());
    // This reference keeps the core alive until the call has returned.
    auto core = core_;
    if (desc_.type == TextureType::type2DMultisample) {
        // Texels cannot be uploaded into samples: each texel is cleared to its value, every sample alike.
        const std::size_t bpp = bytesPerPixel(desc_.format);
        auto done = core->call([&]() -> GLenum {
            // Zero means the GPU refused the storage, so there is nothing to write to.
            if (*name_ == 0) return GL_OUT_OF_MEMORY;
            auto& gl = core->gl;
            const auto f = detail::glFormat(desc_.format);
            const auto* in = static_cast<const unsigned char*>(bytes);
            // Rows are bytesPerRow apart in the source: with 64-byte rows and 4-byte texels, x 3
            // and y 2 read from offset 2 * 64 + 3 * 4 = 140.
            for (int y = 0; y < r.size.height; ++y)
                for (int x = 0; x < r.size.width; ++x)
                    gl.ClearTexSubImage(*name_, 0, r.origin.x + x, r.origin.y + y, 0, 1, 1, 1, f.format, f.type,
                                        in + static_cast<std::size_t>(y) * bytesPerRow +
                                            static_cast<std::size_t>(x) * bpp);
            return gl.GetError();
        });
        if (!done) return unexpected(gone());
        if (*done != GL_NO_ERROR) return unexpected(GpuError{GpuError::Kind::executionFailed, "texture upload failed"});
        return {};
    }
    auto done = core->call([&]() -> GLenum {
        if (*name_ == 0) return GL_OUT_OF_MEMORY;
        auto& gl = core->gl;
        const auto f = detail::glFormat(desc_.format);
        // Pixel-store settings belong to the GL context, not to the texture. They go back to 0
        // after the copy, or later uploads in this context would inherit this packing.
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, pack->first);
        gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, pack->second);
        if (desc_.type == TextureType::type3D) {
            gl.TextureSubImage3D(*name_, 0, r.origin.x, r.origin.y, r.origin.z, r.size.width, r.size.height,
                                 r.size.depth, f.format, f.type, bytes);
        } else {
            gl.TextureSubImage2D(*name_, 0, r.origin.x, r.origin.y, r.size.width, r.size.height, f.format, f.type,
                                 bytes);
        }
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
        return gl.GetError();
    });
    if (!done) return unexpected(gone());
    if (*done != GL_NO_ERROR) return unexpected(GpuError{GpuError::Kind::executionFailed, "texture upload failed"});
    return {};
}

Expected<void, GpuError> Texture::getBytes(void* out, std::size_t bytesPerRow, const Region& r,
                                           std::size_t bytesPerImage) const {
    if (desc_.type == TextureType::type2DMultisample)
        return unexpected(GpuError{GpuError::Kind::invalidArgument, "multisample textures cannot be read back"});
    const auto pack = packing(desc_, r, bytesPerRow, bytesPerImage);
    if (!pack || !out) return unexpected(badRegion());
    const std::size_t imageBytes = bytesPerRow * static_cast<std::size_t>(pack->second);
    // Counts up to the last texel written, without the padding after it, so the caller's buffer
    // may end there. For 10 by 5 by 2 texels of 4 bytes, 64-byte rows and 320-byte images, that is
    // 320 + 256 + 40 = 616 bytes, not 640. GL reports an error instead of writing past this size.
    const std::size_t total = imageBytes * static_cast<std::size_t>(r.size.depth - 1) +
                              bytesPerRow * static_cast<std::size_t>(r.size.height - 1) +
                              bytesPerPixel(desc_.format) * static_cast<std::size_t>(r.size.width);
    auto core = core_;
    auto done = core->call([&]() -> GLenum {
        if (*name_ == 0) return GL_OUT_OF_MEMORY;
        auto& gl = core->gl;
        const auto f = detail::glFormat(desc_.format);
        gl.PixelStorei(GL_PACK_ROW_LENGTH, pack->first);
        gl.PixelStorei(GL_PACK_IMAGE_HEIGHT, pack->second);
        gl.GetTextureSubImage(*name_, 0, r.origin.x, r.origin.y, r.origin.z, r.size.width, r.size.height, r.size.depth,
                              f.format, f.type, static_cast<GLsizei>(total), out);
        gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl.PixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
        return gl.GetError();
    });
    if (!done) return unexpected(gone());
    if (*done != GL_NO_ERROR) return unexpected(GpuError{GpuError::Kind::executionFailed, "texture read-back failed"});
    return {};
}

unsigned Texture::glName() const {
    // On another thread this read could race with the posted creation that writes the name.
    TARN_DCHECK(core_->onGpuThread());
    return *name_;
}

} // namespace tarn::gpu

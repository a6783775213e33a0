/*
 * Builds immutable CPU textures from caller-supplied pixels and reads single texels back as
 * floats. Both factories run the same size check before they allocate anything, then move the
 * pixels into either the byte or the float buffer. The stored pixel type records which buffer is
 * filled, and texel() picks its source by it.
 */
#include "scene/texture_resource.h"

#include <string>

namespace tarn::scene {

namespace {

// `have` and `perTexel` count vector elements, not bytes, so the same check serves both formats: 2
// x 1 RGBA needs 8 elements. Sides below 1 must be refused first, because a negative one would
// wrap in the cast to size_t.
Expected<void, SceneError> checkSize(int width, int height, std::size_t have, std::size_t perTexel) {
    if (width < 1 || height < 1)
        return unexpected(SceneError{SceneError::Kind::invalidArgument, "texture without pixels"});
    if (width > maxTextureSide || height > maxTextureSide)
        return unexpected(
            SceneError{SceneError::Kind::overLimit, "texture side above " + std::to_string(maxTextureSide)});
    if (have != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * perTexel)
        return unexpected(SceneError{SceneError::Kind::invalidArgument, "texture pixel data of the wrong length"});
    return {};
}

} // namespace

Expected<TextureResourceRef, SceneError> TextureResource::makeRgba8(int width, int height,
                                                                    std::vector<std::uint8_t> pixels,
                                                                    TextureSemantic semantic, bool mipmapped) {
    if (auto ok = checkSize(width, height, pixels.size(), 4); !ok) return unexpected(ok.error());
    // The constructor is private, which make_shared could not reach, hence the plain new. The
    // pointer becomes one to const only on return, after the fields are set.
    std::shared_ptr<TextureResource> t(new TextureResource());
    t->width_ = width;
    t->height_ = height;
    t->pixels_ = TexturePixels::rgba8;
    t->semantic_ = semantic;
    t->mipmapped_ = mipmapped;
    t->bytes_ = std::move(pixels);
    return TextureResourceRef(std::move(t));
}

Expected<TextureResourceRef, SceneError> TextureResource::makeRgba32Float(int width, int height,
                                                                          std::vector<float> pixels,
                                                                          TextureSemantic semantic, bool mipmapped) {
    if (auto ok = checkSize(width, height, pixels.size(), 4); !ok) return unexpected(ok.error());
    std::shared_ptr<TextureResource> t(new TextureResource());
    t->width_ = width;
    t->height_ = height;
    t->pixels_ = TexturePixels::rgba32Float;
    t->semantic_ = semantic;
    t->mipmapped_ = mipmapped;
    t->floats_ = std::move(pixels);
    return TextureResourceRef(std::move(t));
}

// Expects x and y inside the texture. In a texture 2 wide, texel (1, 1) starts at element (1 * 2 +
// 1) * 4 = 12. Bytes are divided by 255 with no sRGB decoding.
void TextureResource::texel(int x, int y, float out[4]) const {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4;
    for (int c = 0; c < 4; ++c)
        out[c] = pixels_ == TexturePixels::rgba8 ? static_cast<float>(bytes_[i + c]) / 255.0f : floats_[i + c];
}

} // namespace tarn::scene

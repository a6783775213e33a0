#pragma once
// A texture held on the CPU: pixels, what they mean, and whether the
// renderer should give it mipmaps. Immutable once made, so entities share it.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/expected.h"
#include "scene/scene_error.h"

namespace tarn::scene {

enum class TextureSemantic : std::uint8_t {
    color,    // sRGB-encoded colour
    raw,      // data read as stored (roughness, metallic, masks)
    normal,   // tangent-space normal map
    hdrColor, // linear, possibly above 1 (environment images)
};

enum class TexturePixels : std::uint8_t { rgba8, rgba32Float };

class TextureResource {
public:
    // Rows top to bottom, RGBA; fails for sizes of 0, above the cap, or pixel
    // data of the wrong length.
    static Expected<std::shared_ptr<const TextureResource>, SceneError>
    makeRgba8(int width, int height, std::vector<std::uint8_t> pixels, TextureSemantic semantic, bool mipmapped);
    static Expected<std::shared_ptr<const TextureResource>, SceneError>
    makeRgba32Float(int width, int height, std::vector<float> pixels, TextureSemantic semantic, bool mipmapped);

    int width() const { return width_; }
    int height() const { return height_; }
    TexturePixels pixelType() const { return pixels_; }
    TextureSemantic semantic() const { return semantic_; }
    bool mipmapped() const { return mipmapped_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const std::vector<float>& floats() const { return floats_; }
    // The texel (x, y) as linear-or-stored floats 0…1 for rgba8, as stored for floats.
    void texel(int x, int y, float out[4]) const;

private:
    TextureResource() = default;
    int width_ = 0;
    int height_ = 0;
    TexturePixels pixels_ = TexturePixels::rgba8;
    TextureSemantic semantic_ = TextureSemantic::color;
    bool mipmapped_ = false;
    std::vector<std::uint8_t> bytes_;
    std::vector<float> floats_;
};

using TextureResourceRef = std::shared_ptr<const TextureResource>;

} // namespace tarn::scene

#pragma once
// Equirectangular environment images: the key an applied image is known
// by, decoding Radiance HDR (and ordinary pictures) into linear floats, and
// the preparation that clamps highlights, measures the mean luminance and
// turns the image for the environment's yaw.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::previs {

// Larger images are refused before any pixel buffer is allocated.
inline constexpr std::int64_t kMaxHdriSide = 8192;
inline constexpr std::int64_t kMaxHdriPixels = kMaxHdriSide * kMaxHdriSide;

struct HdriImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba; // rows top to bottom, 4 floats a pixel, alpha premultiplied
};

// The asset key of the URL and "|yaw=" with the yaw to one decimal (a
// missing or non-finite yaw counts as 0).
std::string hdriKey(std::string_view url, std::optional<float> yawDeg);

enum class HdriDecodeError { notAnImage, tooLarge };
struct HdriDecoded {
    std::optional<HdriImage> image;
    std::optional<HdriDecodeError> error;
};
HdriDecoded decodeHdri(const std::string& path);

struct PreparedHdri {
    HdriImage image;
    float mean = 1.0f;
};
// None for an image without pixels. Clamps R, G and B to 24, weights rows
// by cos(latitude) for the mean, rotates columns by the yaw shift.
std::optional<PreparedHdri> prepareHdri(HdriImage image, float yawDeg);

} // namespace tarn::previs

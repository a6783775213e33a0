#include "store/hdri_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <ImfArray.h>
#include <ImfRgbaFile.h>
#include <stb_image.h>

#include <exception>
#include <fstream>

#include "assets/asset_key.h"
#include "entities/entity_factory.h"

namespace tarn::previs {

std::string hdriKey(std::string_view url, std::optional<float> yawDeg) {
    float yaw = yawDeg.value_or(0.0f);
    if (!std::isfinite(yaw)) yaw = 0.0f;
    char buf[64];
    std::snprintf(buf, sizeof buf, "|yaw=%.1f", static_cast<double>(yaw));
    return assetKey(url) + buf;
}

namespace {

bool isOpenExr(const std::string& path) {
    unsigned char magic[4] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(magic), 4);
    return in.gcount() == 4 && magic[0] == 0x76 && magic[1] == 0x2f && magic[2] == 0x31 && magic[3] == 0x01;
}

// OpenEXR keeps its pixels linear and premultiplied already.
HdriDecoded decodeOpenExr(const std::string& path) {
    HdriDecoded out;
    try {
        Imf::RgbaInputFile file(path.c_str());
        const Imath::Box2i window = file.dataWindow();
        const std::int64_t w64 = std::int64_t(window.max.x) - window.min.x + 1;
        const std::int64_t h64 = std::int64_t(window.max.y) - window.min.y + 1;
        if (w64 <= 0 || h64 <= 0) {
            out.error = HdriDecodeError::notAnImage;
            return out;
        }
        if (w64 > kMaxHdriSide || h64 > kMaxHdriSide || w64 * h64 > kMaxHdriPixels) {
            out.error = HdriDecodeError::tooLarge;
            return out;
        }
        const int w = static_cast<int>(w64), h = static_cast<int>(h64);
        Imf::Array2D<Imf::Rgba> pixels(h, w);
        file.setFrameBuffer(&pixels[0][0] - window.min.x - std::ptrdiff_t(window.min.y) * w, 1, std::size_t(w));
        file.readPixels(window.min.y, window.max.y);
        HdriImage img;
        img.width = w;
        img.height = h;
        img.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        std::size_t i = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Imf::Rgba& p = pixels[y][x];
                const float rgba[4] = {float(p.r), float(p.g), float(p.b), float(p.a)};
                for (float v : rgba) img.rgba[i++] = std::isfinite(v) ? v : 0.0f;
            }
        }
        out.image = std::move(img);
    } catch (const std::exception&) {
        // A damaged or partial file: OpenEXR reports it by throwing.
        out.image.reset();
        out.error = HdriDecodeError::notAnImage;
    }
    return out;
}

} // namespace

HdriDecoded decodeHdri(const std::string& path) {
    if (isOpenExr(path)) return decodeOpenExr(path);
    HdriDecoded out;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info(path.c_str(), &w, &h, &comp) || w <= 0 || h <= 0) {
        out.error = HdriDecodeError::notAnImage;
        return out;
    }
    const std::int64_t w64 = w, h64 = h;
    if (w64 > kMaxHdriSide || h64 > kMaxHdriSide || w64 * h64 > kMaxHdriPixels) {
        out.error = HdriDecodeError::tooLarge;
        return out;
    }
    float* data = stbi_loadf(path.c_str(), &w, &h, &comp, 4);
    if (!data) {
        out.error = HdriDecodeError::notAnImage;
        return out;
    }
    HdriImage img;
    img.width = w;
    img.height = h;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    img.rgba.assign(data, data + n);
    stbi_image_free(data);
    // Premultiplied, as the environment builder expects.
    for (std::size_t i = 0; i < n; i += 4) {
        const float a = img.rgba[i + 3];
        if (a < 1.0f) {
            img.rgba[i] *= a;
            img.rgba[i + 1] *= a;
            img.rgba[i + 2] *= a;
        }
    }
    out.image = std::move(img);
    return out;
}

std::optional<PreparedHdri> prepareHdri(HdriImage image, float yawDeg) {
    const int w = image.width;
    const int h = image.height;
    if (w <= 0 || h <= 0) return std::nullopt;
    const std::size_t rowFloats = static_cast<std::size_t>(w) * 4;
    if (image.rgba.size() != rowFloats * static_cast<std::size_t>(h)) return std::nullopt;
    constexpr double pi = 3.14159265358979323846;
    double sum = 0, total = 0;
    for (int i = 0; i < h; ++i) {
        const double weight = std::cos(((i + 0.5) / h) * pi - pi / 2);
        float* row = image.rgba.data() + rowFloats * static_cast<std::size_t>(i);
        for (int x = 0; x < w; ++x) {
            float* p = row + static_cast<std::size_t>(x) * 4;
            for (int c = 0; c < 3; ++c) p[c] = std::fmin(p[c], 24.0f);
            sum += (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) * weight;
            total += weight;
        }
    }
    PreparedHdri out;
    out.mean = total > 0 ? static_cast<float>(std::max(sum / total, 0.001)) : 1.0f;
    const auto shift = static_cast<int>(((EntityFactory::hdriColumnShift(w, yawDeg) % w) + w) % w);
    if (shift != 0) {
        std::vector<float> tmp(rowFloats);
        for (int i = 0; i < h; ++i) {
            float* row = image.rgba.data() + rowFloats * static_cast<std::size_t>(i);
            for (int c = 0; c < w; ++c) {
                const int from = ((c - shift) % w + w) % w;
                std::copy_n(row + static_cast<std::size_t>(from) * 4, 4, tmp.data() + static_cast<std::size_t>(c) * 4);
            }
            std::copy(tmp.begin(), tmp.end(), row);
        }
    }
    out.image = std::move(image);
    return out;
}

} // namespace tarn::previs

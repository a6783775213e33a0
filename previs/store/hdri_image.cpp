#include "store/hdri_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <ImfArray.h>
#include <ImfRgbaFile.h>
#include <stb_image.h>

#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

bool startsWith(const std::string& path, std::string_view magic) {
    std::string head(magic.size(), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in.gcount() == static_cast<std::streamsize>(head.size()) && head == magic;
}

bool isOpenExr(const std::string& path) { return startsWith(path, std::string_view("\x76\x2f\x31\x01", 4)); }

// What OpenEXR reads of an attribute of a fixed-size type, whatever its size field says.
std::optional<std::int32_t> openExrFixedSize(std::string_view type) {
    static constexpr std::pair<std::string_view, std::int32_t> kSizes[] = {{"box2f", 16},
                                                                           {"box2i", 16},
                                                                           {"chromaticities", 32},
                                                                           {"compression", 1},
                                                                           {"deepImageState", 1},
                                                                           {"double", 8},
                                                                           {"envmap", 1},
                                                                           {"float", 4},
                                                                           {"int", 4},
                                                                           {"keycode", 28},
                                                                           {"lineOrder", 1},
                                                                           {"m33d", 72},
                                                                           {"m33f", 36},
                                                                           {"m44d", 128},
                                                                           {"m44f", 64},
                                                                           {"rational", 8},
                                                                           {"tiledesc", 9},
                                                                           {"timecode", 8},
                                                                           {"v2d", 16},
                                                                           {"v2f", 8},
                                                                           {"v2i", 8},
                                                                           {"v3d", 24},
                                                                           {"v3f", 12},
                                                                           {"v3i", 12}};
    for (const auto& [name, bytes] : kSizes)
        if (name == type) return bytes;
    return std::nullopt;
}

// OpenEXR sizes a text, a list or an attribute of a type it does not know
// from the header and fills it before reading a byte of it: a few hundred
// bytes claiming a 2 GiB text cost gigabytes and seconds. Every attribute of
// every header has to fit in what is left of the file, and its size field has
// to be what OpenEXR reads of it (a fixed-size value, a channel list read to
// its end), so that this walk stays where OpenEXR's reading is.
bool openExrAttributesFit(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    std::array<unsigned char, 8> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return false;
    constexpr unsigned char kMultiPart = 0x10; // in the version's second byte
    const bool multiPart = (head[5] & kMultiPart) != 0;
    // A name or type name: at most 255 characters and its terminating zero.
    auto text = [&in](std::string& out) {
        out.clear();
        for (int i = 0; i < 256; ++i) {
            const int c = in.get();
            if (c == std::char_traits<char>::eof()) return false;
            if (c == 0) return true;
            out.push_back(static_cast<char>(c));
        }
        return false;
    };
    std::string name, type;
    bool headerStart = true;
    for (;;) {
        if (!text(name)) return false;
        if (name.empty()) {
            // The end of a header; in a multi-part file an empty header ends the list.
            if (!multiPart || headerStart) return true;
            headerStart = true;
            continue;
        }
        headerStart = false;
        std::array<unsigned char, 4> length{};
        if (!text(type) || !in.read(reinterpret_cast<char*>(length.data()), length.size())) return false;
        const auto bytes = static_cast<std::int32_t>(std::uint32_t{length[0]} | std::uint32_t{length[1]} << 8 |
                                                     std::uint32_t{length[2]} << 16 | std::uint32_t{length[3]} << 24);
        const std::streamoff start = in.tellg();
        if (bytes < 0 || bytes > size - start) return false;
        if (auto fixed = openExrFixedSize(type)) {
            if (bytes != *fixed) return false;
        } else if (type == "chlist") {
            // Channels, each a name and 16 bytes, up to an empty name.
            std::string channel;
            while (text(channel) && !channel.empty()) in.seekg(16, std::ios::cur);
            if (!in || in.tellg() - start != bytes) return false;
            continue;
        } else if (type == "floatvector" && bytes % 4 != 0) {
            return false;
        }
        in.seekg(bytes, std::ios::cur);
    }
}

bool isRadiance(const std::string& path) { return startsWith(path, "#?RADIANCE\n") || startsWith(path, "#?RGBE\n"); }

bool tooLarge(std::int64_t w, std::int64_t h) { return w > kMaxHdriSide || h > kMaxHdriSide || w * h > kMaxHdriPixels; }

// OpenEXR keeps its pixels linear and premultiplied already. Read a band of
// rows at a time, so only the float image is ever held whole.
HdriDecoded decodeOpenExr(const std::string& path) {
    HdriDecoded out;
    if (!openExrAttributesFit(path)) {
        out.error = HdriDecodeError::notAnImage;
        return out;
    }
    try {
        Imf::RgbaInputFile file(path.c_str());
        const Imath::Box2i window = file.dataWindow();
        const std::int64_t w64 = std::int64_t(window.max.x) - window.min.x + 1;
        const std::int64_t h64 = std::int64_t(window.max.y) - window.min.y + 1;
        if (w64 <= 0 || h64 <= 0) {
            out.error = HdriDecodeError::notAnImage;
            return out;
        }
        if (tooLarge(w64, h64)) {
            out.error = HdriDecodeError::tooLarge;
            return out;
        }
        const int w = static_cast<int>(w64), h = static_cast<int>(h64);
        constexpr int kBand = 64;
        std::vector<Imf::Rgba> band(static_cast<std::size_t>(w) * kBand);
        HdriImage img;
        img.width = w;
        img.height = h;
        img.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        std::size_t i = 0;
        for (int y0 = 0; y0 < h; y0 += kBand) {
            const int rows = std::min(kBand, h - y0);
            const int top = window.min.y + y0;
            // The frame buffer's origin is pixel (min.x, top) of the data window.
            file.setFrameBuffer(band.data() - window.min.x - std::ptrdiff_t(top) * w, 1, std::size_t(w));
            file.readPixels(top, top + rows - 1);
            for (std::size_t k = 0; k < static_cast<std::size_t>(rows) * static_cast<std::size_t>(w); ++k) {
                const Imf::Rgba& p = band[k];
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

// Bytes of a file through a small buffer; past the end every read fails.
class RadianceBytes {
public:
    explicit RadianceBytes(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
    ~RadianceBytes() {
        if (file_) std::fclose(file_);
    }
    RadianceBytes(const RadianceBytes&) = delete;
    RadianceBytes& operator=(const RadianceBytes&) = delete;

    bool open() const { return file_ != nullptr; }
    bool next(std::uint8_t& b) {
        if (at_ == size_) {
            if (!file_) return false;
            size_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
            at_ = 0;
            if (size_ == 0) return false;
        }
        b = buffer_[at_++];
        return true;
    }
    // One header line without its newline; none at the end or past `limit` bytes.
    std::optional<std::string> line(std::size_t limit) {
        std::string text;
        std::uint8_t b = 0;
        while (next(b)) {
            if (b == '\n') return text;
            if (text.size() == limit) return std::nullopt;
            text.push_back(static_cast<char>(b));
        }
        return std::nullopt;
    }

private:
    std::FILE* file_;
    std::array<std::uint8_t, 1 << 16> buffer_{};
    std::size_t size_ = 0;
    std::size_t at_ = 0;
};

void radiancePixel(const std::uint8_t rgbe[4], float* out) {
    if (rgbe[3] == 0) {
        out[0] = out[1] = out[2] = 0.0f;
    } else {
        const float f = std::ldexp(1.0f, int(rgbe[3]) - (128 + 8));
        out[0] = float(rgbe[0]) * f;
        out[1] = float(rgbe[1]) * f;
        out[2] = float(rgbe[2]) * f;
    }
    out[3] = 1.0f;
}

// One scan line of w pixels, run-length encoded per channel or flat; false
// when the bytes end or a run does not fit the line.
bool radianceScanline(RadianceBytes& in, int w, std::vector<std::uint8_t>& line, float* out) {
    std::uint8_t head[4];
    for (auto& b : head)
        if (!in.next(b)) return false;
    const bool rle = w >= 8 && w < 32768 && head[0] == 2 && head[1] == 2 && !(head[2] & 0x80);
    if (!rle) {
        radiancePixel(head, out);
        for (int x = 1; x < w; ++x) {
            std::uint8_t p[4];
            for (auto& b : p)
                if (!in.next(b)) return false;
            radiancePixel(p, out + static_cast<std::size_t>(x) * 4);
        }
        return true;
    }
    if ((int(head[2]) << 8 | head[3]) != w) return false;
    for (int c = 0; c < 4; ++c) {
        int x = 0;
        while (x < w) {
            std::uint8_t count = 0, value = 0;
            if (!in.next(count)) return false;
            const bool run = count > 128;
            const int n = run ? count - 128 : count;
            if (n == 0 || n > w - x) return false;
            if (run) {
                if (!in.next(value)) return false;
                for (int k = 0; k < n; ++k) line[static_cast<std::size_t>(x++) * 4 + c] = value;
            } else {
                for (int k = 0; k < n; ++k)
                    if (!in.next(line[static_cast<std::size_t>(x++) * 4 + c])) return false;
            }
        }
    }
    for (int x = 0; x < w; ++x)
        radiancePixel(&line[static_cast<std::size_t>(x) * 4], out + static_cast<std::size_t>(x) * 4);
    return true;
}

// Radiance RGBE read by our own bounded reader: every step consumes a byte or
// fails, so a truncated or malformed file ends in an error, never a spin.
HdriDecoded decodeRadiance(const std::string& path) {
    HdriDecoded out;
    out.error = HdriDecodeError::notAnImage;
    RadianceBytes in(path);
    if (!in.open()) return out;
    constexpr std::size_t kLine = 1024;
    constexpr int kMaxHeaderLines = 256;
    bool ended = false;
    for (int i = 0; i < kMaxHeaderLines && !ended; ++i) {
        auto text = in.line(kLine);
        if (!text) return out;
        if (text->empty())
            ended = true;
        else if (text->rfind("FORMAT=", 0) == 0 && *text != "FORMAT=32-bit_rle_rgbe")
            return out;
    }
    if (!ended) return out;
    const auto size = in.line(kLine);
    if (!size) return out;
    long long h64 = 0, w64 = 0;
    char tail = 0;
    // Only the usual orientation: rows top to bottom, columns left to right.
    if (std::sscanf(size->c_str(), "-Y %lld +X %lld%c", &h64, &w64, &tail) != 2 || w64 <= 0 || h64 <= 0) return out;
    if (tooLarge(w64, h64)) {
        out.error = HdriDecodeError::tooLarge;
        return out;
    }
    const int w = static_cast<int>(w64), h = static_cast<int>(h64);
    HdriImage img;
    img.width = w;
    img.height = h;
    img.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(w) * 4);
    for (int y = 0; y < h; ++y)
        if (!radianceScanline(in, w, line, img.rgba.data() + static_cast<std::size_t>(y) * w * 4)) return out;
    out.error.reset();
    out.image = std::move(img);
    return out;
}

// 8-bit code to linear light through the sRGB curve.
const std::array<float, 256>& srgbToLinear() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[static_cast<std::size_t>(i)] =
                static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// An ordinary picture: its colour codes carry the sRGB curve, alpha is linear.
HdriDecoded decodePicture(const std::string& path) {
    HdriDecoded out;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info(path.c_str(), &w, &h, &comp) || w <= 0 || h <= 0) {
        out.error = HdriDecodeError::notAnImage;
        return out;
    }
    if (tooLarge(w, h)) {
        out.error = HdriDecodeError::tooLarge;
        return out;
    }
    std::unique_ptr<stbi_uc, void (*)(void*)> data(stbi_load(path.c_str(), &w, &h, &comp, 4), stbi_image_free);
    if (!data) {
        out.error = HdriDecodeError::notAnImage;
        return out;
    }
    HdriImage img;
    img.width = w;
    img.height = h;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    img.rgba.resize(n);
    const auto& curve = srgbToLinear();
    const stbi_uc* src = data.get();
    // Premultiplied, as the environment builder expects.
    for (std::size_t i = 0; i < n; i += 4) {
        const float a = src[i + 3] / 255.0f;
        for (std::size_t c = 0; c < 3; ++c) img.rgba[i + c] = curve[src[i + c]] * a;
        img.rgba[i + 3] = a;
    }
    out.image = std::move(img);
    return out;
}

} // namespace

HdriDecoded decodeHdri(const std::string& path) {
    if (isOpenExr(path)) return decodeOpenExr(path);
    if (isRadiance(path)) return decodeRadiance(path);
    return decodePicture(path);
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

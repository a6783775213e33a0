/*
 * Resolves a format name to a file type and turns a captured picture into the bytes of an image
 * file, all in memory. stillType matches the name and asks Qt whether it can write WebP or TIFF
 * here; the format it returns is what encodeStill takes. encodeStill checks the picture's size,
 * converts its pixels once to straight RGBA and passes that buffer to stb, libheif or Qt. Failed
 * encodes come back as one encode error, whichever library was at work.
 */
#include "store/still_encoder.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cmath>

#include <libheif/heif.h>
#include <stb_image_write.h>

namespace tarn::previs {

namespace {

// Runs parallel to kStillNames: stillType finds a name at index i there and returns entry i here,
// so both lists must keep the same order. Entry 0 is also the answer for an empty name.
constexpr std::array<StillType, 5> kStillTypes{{
    {StillFormat::jpeg, "jpg"},
    {StillFormat::png, "png"},
    {StillFormat::heic, "heic"},
    {StillFormat::webp, "webp"},
    {StillFormat::tiff, "tiff"},
}};

constexpr std::array<std::string_view, 5> kStillNames{"jpeg", "png", "heic", "webp", "tiff"};

Error stillUnknown() {
    return Error{"E_PREVIS_CAPTURE_format", "Snímek jde uložit jen jako jpeg, png, heic, webp nebo tiff"};
}

// For a name that is known but has no writer in this Qt installation; stillUnknown covers names
// that match nothing.
Error stillCannot(std::string_view name) {
    return Error{"E_PREVIS_CAPTURE_format", "Formát " + std::string(name) + " tady uložit nejde"};
}

bool qtWrites(const char* format) {
    const auto formats = QImageWriter::supportedImageFormats();
    return formats.contains(QByteArray(format));
}

// stb hands over the file in pieces, so each call appends to the std::string passed as context.
void stillAppend(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Straight RGBA from premultiplied BGRA, as the encoders want it.
std::vector<std::uint8_t> stillRgba(const CaptureImage& image) {
    std::vector<std::uint8_t> rgba(image.bgra.size());
    // The i + 3 bound keeps all four reads of a pixel inside the buffer.
    for (std::size_t i = 0; i + 3 < image.bgra.size(); i += 4) {
        const int a = image.bgra[i + 3];
        // Divides the alpha back out, with a / 2 added to round to nearest: v = 64 at a = 128
        // gives (16320 + 64) / 128 = 128. A fully transparent pixel becomes black instead of
        // dividing by zero, and a colour larger than its alpha is capped at 255.
        auto un = [a](int v) { return a == 0 ? 0 : std::min(255, (v * 255 + a / 2) / a); };
        rgba[i] = static_cast<std::uint8_t>(un(image.bgra[i + 2]));
        rgba[i + 1] = static_cast<std::uint8_t>(un(image.bgra[i + 1]));
        rgba[i + 2] = static_cast<std::uint8_t>(un(image.bgra[i]));
        rgba[i + 3] = static_cast<std::uint8_t>(a);
    }
    return rgba;
}

int stillPercent(double quality) {
    // NaN and infinity become 0.9 before the clamp, so they give 90. The lower limit turns 0 into
    // 1 percent, and 1.0 gives 100.
    return static_cast<int>(std::lround(std::clamp(std::isfinite(quality) ? quality : 0.9, 0.01, 1.0) * 100));
}

Result<std::string> stillHeic(const std::vector<std::uint8_t>& rgba, int w, int h, double quality) {
    const Error failed = captureError(CaptureError::encode);
    heif_context* ctx = heif_context_alloc();
    if (!ctx) return unexpected(failed);
    heif_encoder* encoder = nullptr;
    heif_image* picture = nullptr;
    std::string out;
    // The && chain stops at the first failure and leaves later handles null. Failures are carried
    // in ok instead of returning early, so that control reaches the releases below.
    bool ok =
        heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &picture).code == heif_error_Ok &&
        heif_image_add_plane(picture, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        ok = plane != nullptr;
        // Copied row by row because libheif may pad its rows: the source advances by w * 4 bytes,
        // the plane by stride.
        for (int y = 0; ok && y < h; ++y)
            std::copy_n(rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4,
                        static_cast<std::size_t>(w) * 4, plane + static_cast<std::ptrdiff_t>(y) * stride);
    }
    ok = ok && heif_encoder_set_lossy_quality(encoder, stillPercent(quality)).code == heif_error_Ok &&
         heif_context_encode_image(ctx, picture, encoder, nullptr, nullptr).code == heif_error_Ok;
    if (ok) {
        heif_writer writer{};
        writer.writer_api_version = 1;
        // libheif takes a plain function pointer, so the lambda captures nothing and reaches the
        // output string through the user pointer.
        writer.write = [](heif_context*, const void* data, size_t size, void* user) {
            static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
        };
        ok = heif_context_write(ctx, &writer, &out).code == heif_error_Ok;
    }
    if (picture) heif_image_release(picture);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(ctx);
    if (!ok || out.empty()) return unexpected(failed);
    return out;
}

Result<std::string> stillQt(const std::vector<std::uint8_t>& rgba, int w, int h, const char* format, double quality) {
    // QImage only wraps this memory without copying it, so rgba must stay alive until the write is
    // done.
    const QImage picture(rgba.data(), w, h, static_cast<qsizetype>(w) * 4, QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    QImageWriter writer(&device, format);
    writer.setQuality(stillPercent(quality));
    if (QByteArray(format) == "tiff") writer.setCompression(1); // LZW, lossless
    if (!writer.write(picture) || bytes.isEmpty()) return unexpected(captureError(CaptureError::encode));
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

Result<StillType> stillType(std::string_view format) {
    if (format.empty()) return kStillTypes[0];
    // Names in any letter case, and "jpg" for JPEG as its files are named.
    std::string name(format);
    // Only ASCII letters are folded, which keeps the match independent of the locale.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name == "jpg") name = "jpeg";
    for (std::size_t i = 0; i < kStillNames.size(); ++i) {
        if (name != kStillNames[i]) continue;
        const StillType t = kStillTypes[i];
        // Only these two depend on Qt's image plugins, so the question is put to Qt at run time.
        if ((t.format == StillFormat::webp && !qtWrites("webp")) ||
            (t.format == StillFormat::tiff && !qtWrites("tiff")))
            return unexpected(stillCannot(kStillNames[i]));
        return t;
    }
    return unexpected(stillUnknown());
}

Result<std::string> encodeStill(const CaptureImage& image, StillFormat format, double quality) {
    const int w = image.width, h = image.height;
    // The sign is checked first, so a negative size is not cast to a huge unsigned one. The buffer
    // must then match exactly: 1920 by 1080 needs 8,294,400 bytes.
    if (w < 1 || h < 1 || image.bgra.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)
        return unexpected(captureError(CaptureError::encode));
    const std::vector<std::uint8_t> rgba = stillRgba(image);
    std::string bytes;
    switch (format) {
    case StillFormat::jpeg:
        // Pieces may already have been appended when stb fails; clearing them makes the check
        // after the switch report an error instead of returning half a file.
        if (!stbi_write_jpg_to_func(stillAppend, &bytes, w, h, 4, rgba.data(), stillPercent(quality))) bytes.clear();
        break;
    case StillFormat::png:
        if (!stbi_write_png_to_func(stillAppend, &bytes, w, h, 4, rgba.data(), w * 4)) bytes.clear();
        break;
    case StillFormat::heic: return stillHeic(rgba, w, h, quality);
    case StillFormat::webp: return stillQt(rgba, w, h, "webp", quality);
    case StillFormat::tiff: return stillQt(rgba, w, h, "tiff", quality);
    }
    if (bytes.empty()) return unexpected(captureError(CaptureError::encode));
    return bytes;
}

} // namespace tarn::previs

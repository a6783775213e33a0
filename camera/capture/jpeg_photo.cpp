/*
 * Makes finished JPEG photos from camera frames and handles their Exif data. A frame that is
 * already compressed needs at most its Huffman tables added, while a plain image is encoded from
 * its pixels; the bytes from either route can then be given an Exif block. The functions share no
 * state and return new strings. Those that can fail answer with the same error code,
 * CaptureFailed, and a message for the user, whereas reading Exif gives an empty object when there
 * is nothing to read.
 */
#include "capture/jpeg_photo.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/imgutils.h>
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <libswscale/swscale.h>
}

namespace tarn::camera {

namespace {

Error photoError(std::string message) { return Error{"CaptureFailed", std::move(message)}; }

// The library's free functions for this type and the next three take the address of a pointer and
// set it to null. Here that is the deleter's own copy, which is why these small wrappers exist.
struct BsfFree {
    void operator()(AVBSFContext* c) const { av_bsf_free(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwsFree {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct ExifFree {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

// The ExifData's own allocator owns entry storage, freed with the entry.
ExifEntry* addEntry(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned components) {
    ExifMem* mem = exif_mem_new_default();
    ExifEntry* e = exif_entry_new_mem(mem);
    const unsigned size = exif_format_get_size(format) * components;
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, size));
    // The entry holds its own reference to the allocator, so this one can go before the null
    // check.
    exif_mem_unref(mem);
    if (!e->data) {
        exif_entry_unref(e);
        return nullptr;
    }
    e->size = size;
    e->tag = tag;
    e->components = components;
    e->format = format;
    exif_content_add_entry(data->ifd[ifd], e);
    // The directory took its own reference when the entry was added. The pointer returned is
    // therefore borrowed and stays valid while the ExifData lives. Null means the storage could
    // not be had, and the add functions then leave the tag out.
    exif_entry_unref(e);
    return e;
}

// The closing NUL belongs to an ASCII value and is counted, so a 19-character date has 20
// components.
void addAscii(ExifData* d, ExifIfd ifd, ExifTag tag, const std::string& text) {
    if (ExifEntry* e = addEntry(d, ifd, tag, EXIF_FORMAT_ASCII, static_cast<unsigned>(text.size() + 1)))
        std::memcpy(e->data, text.c_str(), text.size() + 1);
}

void addLong(ExifData* d, ExifIfd ifd, ExifTag tag, ExifLong v) {
    // The byte order must be the one withExif sets for the whole block, or readers would see the
    // bytes swapped.
    if (ExifEntry* e = addEntry(d, ifd, tag, EXIF_FORMAT_LONG, 1)) exif_set_long(e->data, EXIF_BYTE_ORDER_MOTOROLA, v);
}

void addShort(ExifData* d, ExifIfd ifd, ExifTag tag, ExifShort v) {
    if (ExifEntry* e = addEntry(d, ifd, tag, EXIF_FORMAT_SHORT, 1))
        exif_set_short(e->data, EXIF_BYTE_ORDER_MOTOROLA, v);
}

void addRational(ExifData* d, ExifIfd ifd, ExifTag tag, double v) {
    // Exposure times as 1/n where that is exact enough, else in microseconds.
    ExifRational r{static_cast<ExifLong>(std::llround(v * 1'000'000)), 1'000'000};
    if (v > 0 && v < 1) {
        const double n = std::round(1 / v);
        // For 0.01, n is 100 and the value becomes 1/100. For 0.3, n is 3, but 1/3 is off by
        // 0.033, far above the allowed 0.00003, so it stays 300000/1000000. The microsecond form
        // fits 32 bits up to about 4294 seconds.
        if (std::abs(1 / n - v) < v * 1e-4) r = {1, static_cast<ExifLong>(n)};
    }
    if (ExifEntry* e = addEntry(d, ifd, tag, EXIF_FORMAT_RATIONAL, 1))
        exif_set_rational(e->data, EXIF_BYTE_ORDER_MOTOROLA, r);
}

std::string ifdTagName(ExifTag tag, ExifIfd ifd) {
    const char* n = exif_tag_get_name_in_ifd(tag, ifd);
    // Tags the library has no name for get their decimal number as key, so they are not lost.
    return n ? n : std::to_string(static_cast<int>(tag));
}

} // namespace

// Walks the segments from the start marker until it meets a table segment (C4). Scan data (DA) or
// the end marker (D9) ends the search, since tables have to come before the scan that uses them.
// Broken or cut-off input counts as having none.
bool hasHuffmanTables(std::string_view j) {
    if (j.size() < 4 || static_cast<unsigned char>(j[0]) != 0xFF || static_cast<unsigned char>(j[1]) != 0xD8)
        return false;
    std::size_t p = 2;
    // Guarantees that the marker and both length bytes can be read below.
    while (p + 4 <= j.size()) {
        if (static_cast<unsigned char>(j[p]) != 0xFF) return false;
        const unsigned marker = static_cast<unsigned char>(j[p + 1]);
        // A marker may be preceded by extra FF bytes, so move on by one and look again.
        if (marker == 0xFF) {
            ++p;
            continue;
        }
        if (marker == 0xC4) return true;
        if (marker == 0xDA || marker == 0xD9) return false;
        const std::size_t len = (static_cast<std::size_t>(static_cast<unsigned char>(j[p + 2])) << 8) |
                                static_cast<unsigned char>(j[p + 3]);
        if (len < 2) return false;
        // The length counts its own two bytes but not the marker. A segment of length 67 therefore
        // moves the position by 69. A length under 2 cannot occur in a valid file and was turned
        // away above.
        p += 2 + len;
    }
    return false;
}

// Motion JPEG frames may leave out the standard Huffman tables, which many still-image readers
// need. Frames that carry tables are copied unchanged; the others go through FFmpeg's mjpeg2jpeg
// filter, which inserts them.
Result<std::string> mjpegToJpeg(std::string_view mjpeg) {
    if (hasHuffmanTables(mjpeg)) return std::string(mjpeg);
    if (mjpeg.size() < 12) return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    const AVBitStreamFilter* filter = av_bsf_get_by_name("mjpeg2jpeg");
    AVBSFContext* raw = nullptr;
    if (!filter || av_bsf_alloc(filter, &raw) < 0) return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    std::unique_ptr<AVBSFContext, BsfFree> bsf(raw);
    // The input parameters must be filled in before av_bsf_init, which checks the codec against
    // those the filter supports.
    bsf->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    bsf->par_in->codec_id = AV_CODEC_ID_MJPEG;
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!pkt || av_bsf_init(bsf.get()) < 0 || av_new_packet(pkt.get(), static_cast<int>(mjpeg.size())) < 0)
        return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    std::memcpy(pkt->data, mjpeg.data(), mjpeg.size());
    // Sending moves the data into the filter and leaves the packet blank, so the same packet can
    // receive the result.
    if (av_bsf_send_packet(bsf.get(), pkt.get()) < 0 || av_bsf_receive_packet(bsf.get(), pkt.get()) < 0)
        return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    return std::string(reinterpret_cast<const char*>(pkt->data), static_cast<std::size_t>(pkt->size));
}

// A lower qscale means better quality and a larger file. The image is converted to full-range YUV
// 4:2:0 and encoded as a single frame.
Result<std::string> encodeJpeg(const QImage& source, int qscale) {
    if (source.isNull() || source.width() < 1 || source.height() < 1)
        return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    // On little-endian machines both formats lie in memory as B, G, R, A, which is what the scaler
    // is told to expect. Other formats are converted first.
    const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                             ? source
                             : source.convertToFormat(QImage::Format_RGB32);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return unexpected(photoError("Fotoaparát teď neumí uložit JPEG"));
    std::unique_ptr<AVCodecContext, CodecFree> enc(avcodec_alloc_context3(codec));
    if (!enc) return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    enc->width = image.width();
    enc->height = image.height();
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // The encoder will not open without a time base, even though a single picture has no timing.
    enc->time_base = AVRational{1, 25};
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    // The encoder takes quality in lambda units, hence the factor. Without the QSCALE flag set
    // above it would aim for a bit rate instead.
    enc->global_quality = FF_QP2LAMBDA * qscale;
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) return unexpected(photoError("Fotoaparát teď neumí uložit JPEG"));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!frame) return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    frame->quality = enc->global_quality;
    // Allocates the planes from the format and size, so those fields must be set before this.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(image.width(), image.height(), AV_PIX_FMT_BGRA,
                                                            image.width(), image.height(), AV_PIX_FMT_YUV420P,
                                                            SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws) return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    // Full-range output into the encoder's (same-layout) YUVJ planes.
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(sws.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    const uint8_t* src[1] = {image.constBits()};
    const int srcStride[1] = {static_cast<int>(image.bytesPerLine())};
    sws_scale(sws.get(), src, srcStride, 0, image.height(), frame->data, frame->linesize);
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    // This encoder does not hold frames back, so the packet is there right after one frame,
    // without flushing.
    if (!pkt || avcodec_send_frame(enc.get(), frame.get()) < 0 || avcodec_receive_packet(enc.get(), pkt.get()) < 0)
        return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    return std::string(reinterpret_cast<const char*>(pkt->data), static_cast<std::size_t>(pkt->size));
}

std::string exifDateTime(double secondsSince1970) {
    // Rounding down keeps times before 1970 in the right second: -0.5 becomes -1, where a plain
    // cast would give 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm tm{};
    // localtime_r is not required to read the time zone setting by itself, so it is loaded first.
    tzset();
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
    return buf;
}

// Puts a new Exif segment directly after the two-byte start marker and copies the rest of the JPEG
// unchanged. An Exif segment already in the input is not removed, so pass in bytes that have none.
Result<std::string> withExif(std::string_view jpeg, const ExifInfo& info) {
    if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8)
        return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    std::unique_ptr<ExifData, ExifFree> data(exif_data_new());
    if (!data) return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    // Set before entries are added, because changing it later would make the library convert the
    // values already stored.
    exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_MOTOROLA);
    exif_data_set_data_type(data.get(), EXIF_DATA_TYPE_COMPRESSED);
    addAscii(data.get(), EXIF_IFD_0, EXIF_TAG_DATE_TIME, info.dateTime);
    addLong(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, static_cast<ExifLong>(info.width));
    addLong(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, static_cast<ExifLong>(info.height));
    addAscii(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, info.dateTime);
    addAscii(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, info.dateTime);
    // A missing, zero, negative or non-finite exposure leaves the tag out instead of storing a
    // false value; ISO is treated alike.
    if (info.exposureSeconds && std::isfinite(*info.exposureSeconds) && *info.exposureSeconds > 0)
        addRational(data.get(), EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, *info.exposureSeconds);
    if (info.iso && std::isfinite(*info.iso) && *info.iso > 0)
        addShort(data.get(), EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS,
                 static_cast<ExifShort>(std::min(65535.0, std::round(*info.iso))));
    unsigned char* block = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &block, &size);
    // The library allocates the block with malloc and leaves it to the caller. Taking it over
    // before the check below frees it on the error path too.
    std::unique_ptr<unsigned char, decltype(&free)> owned(block, &free);
    // The segment length has 16 bits and includes its own two bytes, so the block may have at most
    // 65533.
    if (!block || size == 0 || size + 2 > 0xFFFF) return unexpected(photoError("Fotku se nepodařilo zpracovat"));
    std::string out;
    out.reserve(jpeg.size() + size + 4);
    out.append(jpeg.substr(0, 2));
    out.push_back(static_cast<char>(0xFF));
    out.push_back(static_cast<char>(0xE1));
    // High byte first: a block of 300 bytes gives 302, written as 01 2E.
    out.push_back(static_cast<char>(((size + 2) >> 8) & 0xFF));
    out.push_back(static_cast<char>((size + 2) & 0xFF));
    out.append(reinterpret_cast<const char*>(block), size);
    out.append(jpeg.substr(2));
    return out;
}

// Returns the entries of the Exif directory by tag name, for instance PixelYDimension. The main
// directory is not read, so DateTime is absent while DateTimeOriginal is present. Unreadable input
// gives an empty object.
Json readExif(std::string_view jpeg) {
    Json out = Json::object();
    std::unique_ptr<ExifData, ExifFree> data(exif_data_new_from_data(
        reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned>(jpeg.size())));
    if (!data) return out;
    ExifContent* content = data->ifd[EXIF_IFD_EXIF];
    if (!content) return out;
    // Taken from the file itself, because other writers may use the opposite byte order.
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    for (unsigned n = 0; n < content->count; ++n) {
        const ExifEntry* e = content->entries[n];
        if (!e || !e->data) continue;
        const std::string key = ifdTagName(e->tag, EXIF_IFD_EXIF);
        const unsigned unit = exif_format_get_size(e->format);
        if (e->format == EXIF_FORMAT_ASCII) {
            // The size bounds the text since a closing NUL may be missing; if there is one, the
            // text is cut there.
            std::string text(reinterpret_cast<const char*>(e->data), e->size);
            if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
            out[key] = text;
            continue;
        }
        // Lists and undefined bytes are left out, as are entries shorter than they claim.
        if (e->components != 1 || unit == 0 || e->size < unit) continue;
        switch (e->format) {
        case EXIF_FORMAT_BYTE: out[key] = e->data[0]; break;
        case EXIF_FORMAT_SHORT: out[key] = exif_get_short(e->data, order); break;
        case EXIF_FORMAT_SSHORT: out[key] = exif_get_sshort(e->data, order); break;
        case EXIF_FORMAT_LONG: out[key] = exif_get_long(e->data, order); break;
        case EXIF_FORMAT_SLONG: out[key] = exif_get_slong(e->data, order); break;
        case EXIF_FORMAT_RATIONAL: {
            const ExifRational r = exif_get_rational(e->data, order);
            // The cast comes before the division, so 1/100 gives 0.01 and not 0. A zero
            // denominator leaves the key out.
            if (r.denominator != 0) out[key] = static_cast<double>(r.numerator) / r.denominator;
            break;
        }
        case EXIF_FORMAT_SRATIONAL: {
            const ExifSRational r = exif_get_srational(e->data, order);
            if (r.denominator != 0) out[key] = static_cast<double>(r.numerator) / r.denominator;
            break;
        }
        default: break;
        }
    }
    return out;
}

} // namespace tarn::camera

/*
 * Decodes camera frames into 32-bit images for display. Packed YUV goes straight to the scaler
 * after a size check, while MJPEG first passes through a decoder, and both end in the same
 * conversion step. The codec context, packet, frame and scaler live as long as the decoder object
 * and are reused from frame to frame, so one object must not decode on two threads at once. A
 * frame that cannot be read gives an error, and the next call may still succeed.
 */
#include "capture/frame_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace tarn::camera {

namespace {
Error decodeError() { return Error{"DECODE", "Snímek z kamery nejde přečíst"}; }

// JPEG's full-range formats as their plain twins plus a range flag, as the scaler wants them.
AVPixelFormat plainFormat(AVPixelFormat f, bool& fullRange) {
    fullRange = true;
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: fullRange = false; return f;
    }
}
} // namespace

struct FrameDecoder::Impl {
    FrameEncoding encoding;
    int width;
    int height;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;

    // Each of these calls accepts null, so a partly built object is released correctly.
    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
    }

    // Converts into a new image; the scaler is kept while the input stays the same.
    Result<QImage> convert(AVPixelFormat fmt, int w, int h, const uint8_t* const planes[], const int strides[]) {
        if (w < 1 || h < 1) return unexpected(decodeError());
        bool fullRange = false;
        const AVPixelFormat plain = plainFormat(fmt, fullRange);
        // Returns the old context when the sizes and formats match; otherwise it frees that one
        // and makes a new one. The result must replace the stored pointer even when it is null.
        sws = sws_getCachedContext(sws, w, h, plain, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        if (!sws) return unexpected(decodeError());
        if (fullRange) {
            const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
            // Source and target are both marked full range. Brightness 0 and 1 << 16, which is 1.0
            // in 16.16 fixed point, for contrast and saturation leave the colours unchanged.
            sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
        }
        QImage image(w, h, QImage::Format_RGB32);
        if (image.isNull()) return unexpected(decodeError());
        uint8_t* dst[1] = {image.bits()};
        const int dstStride[1] = {static_cast<int>(image.bytesPerLine())};
        sws_scale(sws, planes, strides, 0, h, dst, dstStride);
        return image;
    }
};

// Impl is built from a temporary whose library pointers are still null, so its destructor frees
// nothing. Allocation has to wait for the body.
FrameDecoder::FrameDecoder(FrameEncoding encoding, int width, int height)
    : impl_(std::make_unique<Impl>(Impl{encoding, width, height})) {
    if (encoding != FrameEncoding::Mjpeg) return;
    if (const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG)) {
        impl_->dec = avcodec_alloc_context3(codec);
        if (impl_->dec) {
            // Frame threading would hold pictures back, but decode expects the picture right after
            // sending its packet.
            impl_->dec->thread_count = 1;
            // Freeing also sets the pointer to null, which decode later checks.
            if (avcodec_open2(impl_->dec, codec, nullptr) < 0) avcodec_free_context(&impl_->dec);
        }
    }
    impl_->pkt = av_packet_alloc();
    impl_->frame = av_frame_alloc();
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
FrameDecoder::~FrameDecoder() = default;

Result<QImage> FrameDecoder::decode(std::string_view bytes) {
    Impl& m = *impl_;
    if (m.encoding == FrameEncoding::Yuyv) {
        // Two bytes a pixel, so 640x480 needs 614400. The casts come before the multiplication so
        // that it is not done in int.
        const std::size_t need = static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height) * 2;
        if (m.width < 2 || m.height < 1 || bytes.size() < need) return unexpected(decodeError());
        const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(bytes.data())};
        const int strides[1] = {m.width * 2};
        return m.convert(AV_PIX_FMT_YUYV422, m.width, m.height, planes, strides);
    }
    if (!m.dec || !m.pkt || !m.frame || bytes.empty()) return unexpected(decodeError());
    // The decoder reads past the end of its input, and a new packet has the zeroed padding for
    // that; the caller's bytes need not.
    if (av_new_packet(m.pkt, static_cast<int>(bytes.size())) < 0) return unexpected(decodeError());
    std::memcpy(m.pkt->data, bytes.data(), bytes.size());
    const int sent = avcodec_send_packet(m.dec, m.pkt);
    av_packet_unref(m.pkt);
    if (sent < 0 || avcodec_receive_frame(m.dec, m.frame) < 0) return unexpected(decodeError());
    auto image = m.convert(static_cast<AVPixelFormat>(m.frame->format), m.frame->width, m.frame->height, m.frame->data,
                           m.frame->linesize);
    // Released after the conversion, because the planes passed to it belong to this frame.
    av_frame_unref(m.frame);
    return image;
}

} // namespace tarn::camera

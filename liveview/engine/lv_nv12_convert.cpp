/*
 * Converts a camera buffer to NV12 by one of three routes chosen by fourcc. NV12 is copied, YUYV
 * goes straight to the scaler, and MJPEG is decoded first and its picture then scaled. The routes
 * return null instead of a partial picture when the input is short or a step fails. The codec
 * objects and the scaler context are kept in Impl and reused between calls without a lock, so one
 * converter must not run convert() on two threads at once.
 */
#include "engine/lv_nv12_convert.h"

#include <cstring>

#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "engine/lv_ffmpeg_log.h"

namespace tarn::liveview {

namespace {
// JPEG's full-range formats as their plain twins plus a range flag, as the scaler wants them.
AVPixelFormat convertPlainFormat(AVPixelFormat f, bool& fullRange) {
    fullRange = true;
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    default: fullRange = false; return f;
    }
}
} // namespace

struct LvNv12Converter::Impl {
    std::uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;

    // The free functions accept null, so an Impl that never opened a decoder or a scaler is
    // released the same way.
    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
    }

    std::shared_ptr<LvPicture> scale(AVPixelFormat fmt, int w, int h, const std::uint8_t* const planes[],
                                     const int strides[]) {
        // Nothing is resized here: the scaler only changes the pixel format, and a JPEG of another
        // size than configured is dropped.
        if (w != width || h != height) return nullptr;
        auto out = LvPicture::make(width, height);
        if (!out) return nullptr;
        bool fullRange = false;
        const AVPixelFormat plain = convertPlainFormat(fmt, fullRange);
        // Gives back the same context while size and format stay the same, otherwise frees it and
        // builds another, so the result must replace the stored pointer.
        sws =
            sws_getCachedContext(sws, w, h, plain, w, h, AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) return nullptr;
        // Source range 1 and destination range 0 squeeze full-range luma into video range, so
        // white 255 becomes 235. The last two arguments are 16.16 fixed point, where 1 << 16
        // leaves contrast and saturation unchanged.
        if (fullRange) {
            const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        }
        std::uint8_t* dst[2] = {out->y(), out->uv()};
        const int dstStride[2] = {width, width};
        sws_scale(sws, planes, strides, 0, h, dst, dstStride);
        return out;
    }
};

LvNv12Converter::LvNv12Converter(std::uint32_t fourcc, int width, int height) : impl_(std::make_unique<Impl>()) {
    impl_->fourcc = fourcc;
    impl_->width = width;
    impl_->height = height;
    if (fourcc == V4L2_PIX_FMT_MJPEG) {
        lvRouteFFmpegLog();
        if (const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG)) {
            impl_->dec = avcodec_alloc_context3(codec);
            // Freeing also nulls dec, and convert() then returns null for MJPEG input.
            if (impl_->dec && avcodec_open2(impl_->dec, codec, nullptr) < 0) avcodec_free_context(&impl_->dec);
        }
        impl_->pkt = av_packet_alloc();
        impl_->frame = av_frame_alloc();
    }
}

LvNv12Converter::~LvNv12Converter() = default;

std::shared_ptr<LvPicture> LvNv12Converter::convert(std::span<const std::uint8_t> bytes) {
    Impl& d = *impl_;
    const std::size_t pixels = static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height);
    if (d.fourcc == V4L2_PIX_FMT_NV12) {
        auto out = LvPicture::make(d.width, d.height);
        // Extra bytes at the end are ignored; 1280x720 needs 1,382,400.
        if (!out || bytes.size() < out->data.size()) return nullptr;
        std::memcpy(out->data.data(), bytes.data(), out->data.size());
        return out;
    }
    if (d.fourcc == V4L2_PIX_FMT_YUYV) {
        // YUYV stores two pixels in four bytes, so 1280x720 needs 1,843,200 bytes in rows of 2560.
        if (bytes.size() < pixels * 2) return nullptr;
        const std::uint8_t* planes[1] = {bytes.data()};
        const int strides[1] = {d.width * 2};
        return d.scale(AV_PIX_FMT_YUYV422, d.width, d.height, planes, strides);
    }
    if (d.fourcc != V4L2_PIX_FMT_MJPEG || !d.dec || !d.pkt || !d.frame || bytes.empty()) return nullptr;
    // The packet only borrows the caller's bytes. As it has no reference-counted buffer,
    // avcodec_send_packet makes its own copy, and the fields are cleared afterwards so that no
    // pointer to the span outlives the call.
    d.pkt->data = const_cast<std::uint8_t*>(bytes.data()); // read only by the decoder
    d.pkt->size = static_cast<int>(bytes.size());
    const int sent = avcodec_send_packet(d.dec, d.pkt);
    d.pkt->data = nullptr;
    d.pkt->size = 0;
    if (sent < 0) return nullptr;
    if (avcodec_receive_frame(d.dec, d.frame) < 0) return nullptr;
    auto out = d.scale(static_cast<AVPixelFormat>(d.frame->format), d.frame->width, d.frame->height, d.frame->data,
                       d.frame->linesize);
    // The scaled picture has its own memory, so the decoder's buffer can go back now.
    av_frame_unref(d.frame);
    return out;
}

} // namespace tarn::liveview

/*
 * Produces the bytes a simulated Sony camera sends over PTP/IP and installs them as the answers of
 * the simulator. Generated JPEG frames go into SonySimCamera::frames; after attach(), each frame
 * request wraps one of them in a live-view object, while the session, handshake and property
 * requests are answered from the camera's fields. Counters in the camera decide when empty answers
 * stop and when live view starts, and they carry on from request to request. The installed
 * callback holds a bare pointer to the camera, so the camera must outlive the simulator's use of
 * it.
 */
#include "camlink/sony_simulator_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace tarn::liveview::testing {

using namespace ptpip;

// Returns an empty list when the MJPEG encoder is missing or does not open, and the frames made so
// far when encoding fails midway. The width must be at least 32, because the square's column is
// taken modulo width / 32.
std::vector<PTPBytes> sonySimJpegFrames(int count, int width, int height) {
    std::vector<PTPBytes> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) return out;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->time_base = {1, 30};
    // With more threads the encoder may hold frames back, and the loop below never flushes it, so
    // the last frames could be lost.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < count; ++i) {
        // The encoder may still hold a reference to the buffer of the previous frame; this gives
        // the frame its own copy in that case.
        av_frame_make_writable(frame);
        // Diagonal bands that move by 8 pixels a frame, and a bright square crossing the picture.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The square moves two 32-pixel columns a frame and wraps. At width 640 there are
                // 20 columns: frame 3 has it at x 192 to 223, frame 10 is back at column 0.
                bool square = x / 32 == (i * 2) % (width / 32) && y >= height / 3 && y < height / 3 + 32;
                // Rows are addressed through linesize, which can be larger than the width because
                // of padding. Bands alternate between 64 and 160.
                frame->data[0][y * frame->linesize[0] + x] =
                    static_cast<std::uint8_t>(square ? 235 : 64 + ((x + y + i * 8) / 16 % 2) * 96);
            }
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                // The colour planes have half the size in both directions, so x stays below width
                // / 2 and the values run from 96 to at most 127.
                frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(96 + (x * 64) / width);
                frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>(160 - (y * 64) / height);
            }
        frame->pts = i;
        if (avcodec_send_frame(ctx, frame) < 0) break;
        while (avcodec_receive_packet(ctx, packet) == 0) {
            out.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

// The header is four 32-bit words, 16 bytes, with the JPEG's length in the second. A 1000-byte
// JPEG gives an object of 1016 bytes.
PTPBytes sonySimLiveViewObject(const PTPBytes& jpeg) {
    PTPByteWriter w;
    w.writeUInt32(16);
    w.writeUInt32(static_cast<std::uint32_t>(jpeg.size()));
    w.writeUInt32(0);
    w.writeUInt32(0);
    w.writeData(jpeg);
    return w.data;
}

PTPBytes sonySimPropTable(std::uint8_t liveViewStatus) {
    PTPByteWriter w;
    // The number of entries that follow; it must change together with them.
    w.writeUInt64(2);
    // An unrelated string property first, as a camera lists many.
    w.writeUInt16(0x5003);
    w.writeUInt16(0xFFFF);
    w.writeUInt8(1);
    w.writeUInt8(1);
    w.writePTPString("F2.8");
    w.writePTPString("F4.0");
    w.writeUInt8(0);
    w.writeUInt16(0xD221);
    w.writeUInt16(0x0002);
    w.writeUInt8(0);
    w.writeUInt8(1);
    w.writeUInt8(0);
    w.writeUInt8(liveViewStatus);
    w.writeUInt8(0);
    return w.data;
}

namespace {

PTPBytes sonySimDeviceInfo(const std::string& model, const std::string& serial) {
    PTPByteWriter w;
    w.writeUInt16(100);
    w.writeUInt32(0x00000011);
    w.writeUInt16(300);
    w.writePTPString("Sony PTP Extensions");
    w.writeUInt16(0);
    const std::vector<std::uint16_t> ops{0x1001, 0x1002, 0x1003, 0x1009, 0x9201, 0x9202, 0x9205, 0x9209};
    w.writeUInt32(static_cast<std::uint32_t>(ops.size()));
    for (auto op : ops) w.writeUInt16(op);
    // Four empty arrays, each just a zero count. The fields carry no tags, so leaving one out
    // would shift the strings behind it.
    for (int i = 0; i < 4; ++i) w.writeUInt32(0);
    w.writePTPString("Sony Corporation");
    w.writePTPString(model);
    w.writePTPString("1.10");
    w.writePTPString(serial);
    return w.data;
}

} // namespace

void SonySimCamera::attach(PTPIPCameraSimulator& sim) {
    sim.cameraName = model;
    sim.onOperation = [this](const OperationRequest& q, const std::optional<PTPBytes>&) {
        SimReply r;
        switch (q.code) {
        case 0x1001:
            r.code = deviceInfoCode;
            if (deviceInfoCode == 0x2001) r.data = sonySimDeviceInfo(model, serial);
            break;
        case 0x1002: r.code = openSessionCode; break;
        case 0x9202: {
            // With emptyExtensionPolls = 2, polls 0 and 1 get no data and the third gets the
            // version and code lists.
            int poll = extensionPolls++;
            if (poll >= emptyExtensionPolls) {
                PTPByteWriter w;
                w.writeUInt16(extensionVersion);
                w.writeUInt32(2);
                w.writeUInt16(0xD221);
                w.writeUInt16(0x5003);
                w.writeUInt32(1);
                w.writeUInt16(0xD2C1);
                r.data = w.data;
                r.params = {0x0100};
            } else {
                r.data = PTPBytes{};
            }
            break;
        }
        case 0x9209: {
            std::lock_guard lock(lock_);
            // The count also advances while liveViewMissing is set. With refreshesUntilLive = 2,
            // the third request is the first to report status 1.
            bool live = refreshes_++ >= refreshesUntilLive;
            if (liveViewMissing) {
                PTPByteWriter w;
                w.writeUInt64(0);
                r.data = w.data;
            } else {
                r.data = sonySimPropTable(live ? 1 : 2);
            }
            break;
        }
        case 0x1009: {
            r.code = frameCode;
            r.endlessEmptyData = endlessEmptyFrameData;
            // Empty frames count too: with emptyFrames = 2 and five frames, the first image sent
            // is frames[2].
            int n = framesServed++;
            if (n < emptyFrames) {
                PTPByteWriter w;
                for (std::uint32_t v : {16u, 0u, 0u, 0u}) w.writeUInt32(v);
                r.data = w.data;
            } else if (frames.empty()) {
                r.data = sonySimLiveViewObject(PTPBytes{0xFF, 0xD8, 0xFF, 0xD9});
            } else {
                r.data = sonySimLiveViewObject(frames[static_cast<std::size_t>(n) % frames.size()]);
            }
            break;
        }
        default: break;
        }
        return r;
    };
}

} // namespace tarn::liveview::testing

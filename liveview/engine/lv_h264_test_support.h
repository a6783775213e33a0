/*
 * Turns a frame's length-prefixed units into start-code units, feeds them to one libavcodec
 * context and reads the pattern code from the luma plane of the picture that comes out. The
 * context lives as long as LvTestH264 and carries reference pictures between calls, so frames must
 * be passed to decode() in stream order.
 */
#pragma once
// Tests' plain H.264 decoder: frames as Annex B through libavcodec, each
// decoded picture's size and pattern code.
#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/lv_test_pattern.h"
#include "transport/lv_frame.h"

namespace tarn::liveview {

inline std::vector<std::uint8_t> lvTestAnnexB(const LvFrame& frame) {
    std::vector<std::uint8_t> out;
    const std::uint8_t start[4] = {0, 0, 0, 1};
    for (const auto& set : frame.parameterSets) {
        out.insert(out.end(), start, start + 4);
        out.insert(out.end(), set.begin(), set.end());
    }
    std::size_t at = 0;
    // Four big-endian bytes give the length of the unit after them: 00 00 01 02 means 258 bytes
    // follow. A length that runs past the end stops the loop and keeps the units already copied.
    while (at + 4 <= frame.sample.size()) {
        const std::size_t len = (std::size_t{frame.sample[at]} << 24) | (std::size_t{frame.sample[at + 1]} << 16) |
                                (std::size_t{frame.sample[at + 2]} << 8) | std::size_t{frame.sample[at + 3]};
        at += 4;
        if (at + len > frame.sample.size()) break;
        out.insert(out.end(), start, start + 4);
        out.insert(out.end(), frame.sample.begin() + static_cast<std::ptrdiff_t>(at),
                   frame.sample.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += len;
    }
    return out;
}

struct LvTestDecoded {
    int width = 0;
    int height = 0;
    std::optional<LvPatternCode> code;
};

class LvTestH264 {
public:
    LvTestH264() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx_ = avcodec_alloc_context3(codec);
        // Asks the decoder not to hold pictures back, since decode() expects a picture straight
        // after its packet.
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx_, codec, nullptr);
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~LvTestH264() {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
    }
    LvTestH264(const LvTestH264&) = delete;
    LvTestH264& operator=(const LvTestH264&) = delete;

    std::optional<LvTestDecoded> decode(const LvFrame& frame) {
        auto bytes = lvTestAnnexB(frame);
        // This allocates the zeroed padding libavcodec needs after the payload, which the vector
        // does not have.
        av_new_packet(pkt_, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), pkt_->data);
        const int sent = avcodec_send_packet(ctx_, pkt_);
        av_packet_unref(pkt_);
        // A decoder that merely wants more input also ends here, not just a failed one.
        if (sent < 0 || avcodec_receive_frame(ctx_, frame_) < 0) return std::nullopt;
        LvTestDecoded out{frame_->width, frame_->height,
                          lvReadTestPattern(frame_->data[0], frame_->linesize[0], frame_->width, frame_->height)};
        profile = ctx_->profile;
        av_frame_unref(frame_);
        return out;
    }
    // Taken from the context after a decoded picture; 0 until the first one.
    int profile = 0;

private:
    AVCodecContext* ctx_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
};

} // namespace tarn::liveview

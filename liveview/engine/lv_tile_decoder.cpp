/*
 * Decodes one tile's H.264 samples into 32-bit pictures. The public methods post to a queue or, in
 * their Now forms, call Core directly, and Core holds the whole decoding state without a lock, so
 * its calls must not overlap. A frame passes the keyframe and layer checks, may cause a new
 * decoder to be built, is rewritten with start codes, decoded, converted and given to the show
 * callback. A failure is only recorded when it happens; the next frame flushes the decoder and
 * waits for a keyframe.
 */
#include "engine/lv_tile_decoder.h"

#include <chrono>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include "core/logger.h"
#include "core/serial_queue.h"
#include "core/thread_pool.h"
#include "engine/lv_ffmpeg_log.h"

namespace tarn::liveview {

namespace {

const Logger& tileLog() {
    static const Logger log("cz.tarn.app", "liveview");
    return log;
}

// The steady clock does not follow changes of the system time, so the gap between two keyframe
// requests is measured correctly.
std::uint64_t tileMonotonicNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

ThreadPool& tilePool() {
    static ThreadPool pool("cz.tarn.app.liveview.tile", 4);
    return pool;
}

void tileAppendNal(std::vector<std::uint8_t>& out, const std::uint8_t* nal, std::size_t size) {
    static const std::uint8_t start[4] = {0, 0, 0, 1};
    out.insert(out.end(), start, start + 4);
    out.insert(out.end(), nal, nal + size);
}

// The sample's length-prefixed NAL units with start codes; none when a length runs past the end.
std::optional<std::vector<std::uint8_t>> tileAnnexB(const LvBytes& sample) {
    std::vector<std::uint8_t> out;
    // A 4-byte length gives way to a 4-byte start code, so the output is as long as the input and
    // the vector does not grow.
    out.reserve(sample.size() + 16);
    std::size_t at = 0;
    while (at < sample.size()) {
        if (sample.size() - at < 4) return std::nullopt;
        // The length is big-endian: 00 00 01 02 means 258 bytes. It is compared with the bytes
        // left after it, so a length that is too large cannot move `at` past the end.
        const std::size_t len = (std::size_t{sample[at]} << 24) | (std::size_t{sample[at + 1]} << 16) |
                                (std::size_t{sample[at + 2]} << 8) | std::size_t{sample[at + 3]};
        at += 4;
        if (len == 0 || len > sample.size() - at) return std::nullopt;
        tileAppendNal(out, sample.data() + at, len);
        at += len;
    }
    return out;
}

std::string tileErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

// Shared between the decoder object and its queued jobs, so a job keeps Core and both callbacks
// alive even when the object goes first. Whatever the callbacks capture must last as long.
struct LvTileDecoder::Core {
    Show show;
    NeedKeyframe needKeyframe;
    std::function<std::uint64_t()> clock;
    std::int64_t maxPixels = kLvMaxDecodedPixels;

    AVCodecContext* ctx = nullptr; // the "format": made from formatSets
    // The parameter sets ctx was built from. Both change together, so comparing a keyframe's sets
    // with these tells whether ctx still fits.
    std::vector<LvBytes> formatSets;
    bool waitingForKeyframe = true;
    std::optional<LvLayer> currentLayer;
    std::uint64_t lastKeyRequest = 0;
    std::optional<std::string> failure; // the last decode went wrong: recover first
    int formatsMade = 0;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;

    ~Core() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }

    // Builds an open decoder from the parameter sets, or returns null when a set is empty, SPS or
    // PPS is absent, or FFmpeg fails. It leaves the current ctx alone, so the caller can keep that
    // one on failure.
    AVCodecContext* makeFormat(const std::vector<LvBytes>& sets) const {
        bool sps = false;
        bool pps = false;
        std::vector<std::uint8_t> extradata;
        for (const auto& set : sets) {
            if (set.empty()) return nullptr;
            // The low five bits of the first byte are the NAL type: 0x67 gives 7 (SPS), 0x68 gives
            // 8 (PPS).
            sps = sps || (set[0] & 0x1F) == 7;
            pps = pps || (set[0] & 0x1F) == 8;
            tileAppendNal(extradata, set.data(), set.size());
        }
        if (!sps || !pps) return nullptr;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec) return nullptr;
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c) return nullptr;
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        c->flags2 |= AV_CODEC_FLAG2_FAST;
        c->thread_count = 1; // frame threads would hold pictures back
        c->max_pixels = maxPixels;
        // FFmpeg's allocator is required because avcodec_free_context frees this block. The zeroed
        // padding is there for bitstream readers that read past the end.
        c->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) {
            avcodec_free_context(&c);
            return nullptr;
        }
        std::copy(extradata.begin(), extradata.end(), c->extradata);
        c->extradata_size = static_cast<int>(extradata.size());
        // On failure avcodec_free_context also sets c to null, so the return below reports it.
        if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
        return c;
    }

    // Decodes one sample; false when the decoder refused it (it then needs a keyframe).
    bool submit(const LvFrame& f) {
        auto bytes = tileAnnexB(f.sample);
        if (!bytes || bytes->empty()) return false;
        if (av_new_packet(pkt, static_cast<int>(bytes->size())) < 0) return false;
        std::copy(bytes->begin(), bytes->end(), pkt->data);
        // Larger unsigned values would turn negative in the signed pts, so they stop at INT64_MAX.
        pkt->pts =
            f.ptsMicros > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(f.ptsMicros);
        if (f.isKeyframe) pkt->flags |= AV_PKT_FLAG_KEY;
        const int sent = avcodec_send_packet(ctx, pkt);
        // The decoder holds its own reference to the data, so the packet can be emptied at once
        // and used for the next sample.
        av_packet_unref(pkt);
        if (sent < 0) {
            failure = tileErrorText(sent);
            return true; // as a renderer: it fails afterwards, and the next frame recovers
        }
        // One sample may give no picture or several, so frames are drained until the decoder asks
        // for more input.
        for (;;) {
            const int got = avcodec_receive_frame(ctx, frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
            if (got < 0) {
                failure = tileErrorText(got);
                break;
            }
            // The damaged picture is still shown; the recorded failure makes the next frame start
            // the recovery.
            if (frame->decode_error_flags != 0) failure = "poškozený snímek";
            present(f);
            av_frame_unref(frame);
        }
        return true;
    }

    // Converts the current AVFrame and hands it out in a buffer of its own, since the AVFrame is
    // used again. Time stamp and layer come from the sample just sent, which is right only while
    // the decoder holds no pictures back; the low-delay flag and the single thread serve that.
    void present(const LvFrame& f) {
        if (!show || frame->width < 1 || frame->height < 1) return;
        // The cached context is kept while size and pixel format stay the same and is replaced
        // when they change, as after a layer switch.
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        if (!sws) return;
        auto picture = std::make_shared<LvDecodedPicture>();
        picture->width = frame->width;
        picture->height = frame->height;
        picture->stride = frame->width * 4;
        picture->pixels.resize(static_cast<std::size_t>(picture->stride) * static_cast<std::size_t>(frame->height));
        picture->ptsMicros = f.ptsMicros;
        picture->layer = f.layer;
        std::uint8_t* dst[1] = {picture->pixels.data()};
        const int dstStride[1] = {picture->stride};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        show(picture);
    }

    // Runs the numbered steps for one frame. A frame that gets through returns before step 8; one
    // that is dropped or refused falls through to the keyframe request.
    void decode(const LvFrame& f) {
        // 1. Recovery after a failed decode.
        if (failure) {
            tileLog().notice("Live View: dekodér dlaždice se zotavuje (", *failure, ")");
            failure.reset();
            // The flush drops the reference pictures of the damaged stream but keeps the open
            // decoder, so the next keyframe needs no rebuild.
            if (ctx) avcodec_flush_buffers(ctx);
            waitingForKeyframe = true;
        }
        // 2. A delta frame of another layer, or with no layer yet.
        if (!f.isKeyframe && (!currentLayer || *currentLayer != f.layer)) waitingForKeyframe = true;
        bool usable = true;
        // 3. Waiting: only a keyframe goes on.
        if (waitingForKeyframe) {
            if (f.isKeyframe) {
                waitingForKeyframe = false;
            } else {
                usable = false;
            }
        }
        // With a decoder in place, a keyframe without sets or with the same sets goes straight on.
        // Without one, the sets are required.
        if (usable && f.isKeyframe && (!ctx || (!f.parameterSets.empty() && f.parameterSets != formatSets))) {
            // 4. New parameter sets: a new decoder.
            if (f.parameterSets.empty()) {
                usable = false;
            } else if (AVCodecContext* made = makeFormat(f.parameterSets)) {
                // The old decoder is freed only once the new one is open, so after a failed build
                // ctx and formatSets still match.
                avcodec_free_context(&ctx);
                ctx = made;
                formatSets = f.parameterSets;
                ++formatsMade;
            } else {
                usable = false;
            }
            // The flag was cleared above for this keyframe and must be set again, or the next
            // delta of the same layer would be decoded without it.
            if (!usable) waitingForKeyframe = true;
        }
        if (usable) {
            currentLayer = f.layer; // 5.
            if (!ctx) {             // 6.
                usable = false;
            } else if (!submit(f)) { // 7.
                usable = false;
            }
            if (!usable) waitingForKeyframe = true;
            if (usable) return;
        }
        // 8. Ask for a keyframe, at most every half second.
        const std::uint64_t now = clock();
        // With a request at 10.0 s, a dropped frame at 10.3 s asks for nothing and one at 10.6 s
        // asks again.
        if (now - lastKeyRequest > 500'000'000ULL) {
            lastKeyRequest = now;
            if (needKeyframe) needKeyframe(f.layer);
        }
    }

    // Keeps ctx and formatSets, so a keyframe with the same sets reuses the decoder.
    // lastKeyRequest stays too, so a reset does not get around the request limit.
    void reset() {
        if (ctx) avcodec_flush_buffers(ctx);
        waitingForKeyframe = true;
        currentLayer.reset();
        failure.reset();
    }
};

LvTileDecoder::LvTileDecoder(Show show, NeedKeyframe onNeedKeyframe)
    : LvTileDecoder(std::move(show), std::move(onNeedKeyframe), Options{}) {}

LvTileDecoder::LvTileDecoder(Show show, NeedKeyframe onNeedKeyframe, Options options)
    : core_(std::make_shared<Core>()) {
    lvRouteFFmpegLog();
    core_->show = std::move(show);
    core_->needKeyframe = std::move(onNeedKeyframe);
    core_->clock = options.clock ? std::move(options.clock) : std::function<std::uint64_t()>(&tileMonotonicNanos);
    core_->maxPixels = options.maxPixels;
    if (options.queue) {
        // A queue passed in is borrowed and must outlive this object.
        queue_ = options.queue;
    } else {
        ownQueue_ = std::make_shared<SerialQueue>(tilePool());
        queue_ = ownQueue_.get();
    }
}

LvTileDecoder::~LvTileDecoder() = default;

void LvTileDecoder::decode(const LvFrame& frame) {
    // The job captures its own copy of the frame and of core_, so the caller may change or drop
    // its frame at once.
    queue_->post([core = core_, frame] { core->decode(frame); });
}

void LvTileDecoder::reset() {
    queue_->post([core = core_] { core->reset(); });
}

void LvTileDecoder::decodeNow(const LvFrame& frame) { core_->decode(frame); }
void LvTileDecoder::resetNow() { core_->reset(); }
// This and the getters below read Core without a lock, so call them on the decoder's queue or
// while no job is pending.
bool LvTileDecoder::waitingForKeyframe() const { return core_->waitingForKeyframe; }
std::optional<LvLayer> LvTileDecoder::currentLayer() const { return core_->currentLayer; }
int LvTileDecoder::formatsMade() const { return core_->formatsMade; }

} // namespace tarn::liveview

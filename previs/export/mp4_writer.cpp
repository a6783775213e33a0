/*
 * Encodes BGRA frames and copies a sound track into one MP4 through FFmpeg. Mp4Writer::open()
 * prepares audio input, encoder, muxer and converter, and gives out a writer only when they are
 * ready. Each appendVideo() then encodes a frame, writes the packets the encoder releases and lets
 * the audio catch up; finish() or abandon() ends the work. They share Mp4WriterState, whose
 * destructor releases what is left, so early returns need no cleanup. Audio is read one packet
 * ahead, and a packet beyond the current limit waits there for a later call.
 */
#include "export/mp4_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <mutex>

#include "core/logger.h"
#include "media/confined_input.h"

namespace tarn::previs {

namespace {

// FFmpeg's free functions take the pointer's address and set it to null; here that touches only
// the deleter's own copy.
struct Mp4CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct Mp4FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct Mp4PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct Mp4SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

std::string mp4AvError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

const Logger& mp4Log() {
    static const Logger log("cz.tarn.scene3d", "export");
    return log;
}

// Sound is copied as it is: MP4 holds it when FFmpeg writes it there as a
// matter of course. FLAC in MP4 is only an experiment of FFmpeg 5.1's muxer
// (it refuses the header), and PCM has no MP4 form at all.
bool mp4TakesAudio(const AVOutputFormat* mp4, AVCodecID id) {
    // The query gives 1 for yes, 0 for no and a negative value when the muxer cannot tell; only a
    // clear yes is accepted.
    return id != AV_CODEC_ID_FLAC && avformat_query_codec(mp4, id, FF_COMPLIANCE_NORMAL) == 1;
}

std::string mp4Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// How the user knows the sound track's format: a container of one format by
// its name ("WAV", "FLAC"), otherwise by its codec.
std::string mp4AudioFormatName(const AVFormatContext& in, AVCodecID id) {
    // A WAV file is named "WAV" whatever PCM variant it holds. Elsewhere the codec decides:
    // pcm_s16le becomes "PCM", vorbis becomes "VORBIS".
    const std::string demuxer = in.iformat ? in.iformat->name : "";
    if (demuxer == "wav" || demuxer == "w64" || demuxer == "flac" || demuxer == "aiff") return mp4Upper(demuxer);
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    const std::string codec = d ? d->name : "?";
    return codec.rfind("pcm_", 0) == 0 ? "PCM" : mp4Upper(codec);
}

} // namespace

// Owns what one export needs. The video and audio streams belong to out, and audioIn belongs to
// audioInput, so these raw pointers are never freed on their own.
struct Mp4WriterState {
    AVFormatContext* out = nullptr;
    bool ioOpen = false;
    bool headerWritten = false;
    std::unique_ptr<AVCodecContext, Mp4CodecFree> enc;
    AVStream* video = nullptr;
    std::unique_ptr<SwsContext, Mp4SwsFree> sws;
    std::unique_ptr<AVFrame, Mp4FrameFree> frame;
    std::unique_ptr<AVPacket, Mp4PacketFree> packet;
    int fps = 0;

    // The audio copied through, when there is one.
    std::unique_ptr<media::ConfinedInput> audioInput;
    AVFormatContext* audioIn = nullptr; // the input's
    int audioIndex = -1;
    AVStream* audio = nullptr;
    std::unique_ptr<AVPacket, Mp4PacketFree> pending; // read but beyond the limit
    // True until open() finds a track, so pump() succeeds at once for a video without sound.
    bool audioDone = true;
    bool audioReadFailed = false;

    ~Mp4WriterState() { close(); }

    // May run twice, from abandon() and then from the destructor; the null out makes the second
    // call do nothing. The file is closed before the context that holds its handle is freed.
    void close() {
        if (!out) return;
        if (ioOpen) avio_closep(&out->pb);
        ioOpen = false;
        avformat_free_context(out);
        out = nullptr;
    }

    // Video packets drained from the encoder into the file.
    int drainVideo() {
        // The encoder delays frames, so one sent frame may yield no packet or several. EAGAIN
        // means it wants more input, EOF that it is fully flushed; both are normal ends here.
        for (;;) {
            int r = avcodec_receive_packet(enc.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
            if (r < 0) return r;
            packet->duration = 1; // so the last frame lasts 1 / fps too
            // The muxer may have replaced the stream's time base when the header was written. At
            // 25 fps frame 50 has time 50 in units of 1/25 s; in a stream of 1/12800 it becomes
            // 25600, still 2 seconds.
            av_packet_rescale_ts(packet.get(), enc->time_base, video->time_base);
            packet->stream_index = video->index;
            r = av_interleaved_write_frame(out, packet.get());
            if (r < 0) return r;
        }
    }

    double audioSeconds(const AVPacket& p) const {
        const AVStream* in = audioIn->streams[audioIndex];
        std::int64_t t = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
        // The value lies below any limit pump() is given.
        if (t == AV_NOPTS_VALUE) return -1e300; // no time: written at once
        return static_cast<double>(t) * av_q2d(in->time_base);
    }

    // After this pump() has nothing to do, even if packets remain unread.
    void endAudio() {
        pending.reset();
        audioDone = true;
    }

    // The next packet of the sound track; none at its end (audioDone set) or
    // when it cannot be read (audioReadFailed too).
    std::unique_ptr<AVPacket, Mp4PacketFree> readAudio() {
        for (;;) {
            std::unique_ptr<AVPacket, Mp4PacketFree> p(av_packet_alloc());
            // A failed allocation takes the same path as a read error.
            int r = p ? av_read_frame(audioIn, p.get()) : AVERROR(ENOMEM);
            if (r == AVERROR_EOF) {
                endAudio();
                return nullptr;
            }
            if (r < 0) {
                mp4Log().error("export: zvuk se nepřečetl: ", mp4AvError(r));
                audioReadFailed = true;
                endAudio();
                return nullptr;
            }
            // Packets of other streams are freed as p goes out of scope, and the loop reads on.
            if (p->stream_index == audioIndex) return p;
        }
    }

    // Writes packets up to and including the limit, in seconds. True means that the next packet
    // waits in pending, or that the track is over; false means a failed read or write. A read
    // failure is returned only once, because it also sets audioDone and later calls succeed at
    // once, so audioReadFailed keeps the fact for finish().
    bool pump(double limit) {
        while (!audioDone) {
            if (!pending) pending = readAudio();
            if (!pending) return !audioReadFailed;
            if (audioSeconds(*pending) > limit) return true; // waits for a later limit
            std::unique_ptr<AVPacket, Mp4PacketFree> p = std::move(pending);
            av_packet_rescale_ts(p.get(), audioIn->streams[audioIndex]->time_base, audio->time_base);
            p->stream_index = audio->index;
            // The byte position belonged to the input file; -1 marks it as unknown.
            p->pos = -1;
            // The muxer takes over the packet's data, so only the empty packet is left for p to
            // free.
            int r = av_interleaved_write_frame(out, p.get());
            if (r < 0) {
                mp4Log().error("export: zvuk se nezapsal: ", mp4AvError(r));
                return false;
            }
        }
        return true;
    }
};

Mp4Writer::Mp4Writer(std::unique_ptr<Mp4WriterState> s) : s_(std::move(s)) {}
Mp4Writer::~Mp4Writer() = default;

ExportStart<std::unique_ptr<Mp4Writer>> Mp4Writer::open(const std::filesystem::path& outPath, const Mp4VideoSettings& v,
                                                        std::optional<int> audioFd) {
    // The encoders' statistics are not for the user's terminal; errors still are.
    static std::once_flag quiet;
    // Runs once per process, and changes the level only if it is still FFmpeg's default, so a
    // level set elsewhere stays.
    std::call_once(quiet, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    });
    auto s = std::make_unique<Mp4WriterState>();
    s->fps = v.fps;
    const bool hevc = v.codec == "hevc";

    // The audio first: a file without an audio track is a bad request.
    if (audioFd) {
        auto input = media::ConfinedInput::open(*audioFd, media::kAudioFileDemuxers);
        if (!input) {
            mp4Log().error("export: zvuk se neotevřel: ", mp4AvError(input.error()));
            return unexpected(ExportFailure::noEncoder);
        }
        s->audioInput = std::move(*input);
        AVFormatContext* in = s->audioIn = s->audioInput->format();
        // Some formats give their codec parameters only after packets have been read, and the
        // checks below depend on them.
        if (avformat_find_stream_info(in, nullptr) < 0) return unexpected(ExportFailure::noEncoder);
        for (unsigned i = 0; i < in->nb_streams; ++i)
            if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                s->audioIndex = static_cast<int>(i); // the first audio track
                break;
            }
        if (s->audioIndex < 0) return unexpected(ExportFailure::invalid);
        const AVCodecParameters* par = in->streams[s->audioIndex]->codecpar;
        // This only looks up the muxer, so an unsuitable sound track is refused before the output
        // file is created.
        const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
        if (!mp4 || !mp4TakesAudio(mp4, par->codec_id)) {
            const std::string name = mp4AudioFormatName(*in, par->codec_id);
            mp4Log().error("export: zvuková stopa ve formátu ", name, " (", avcodec_get_name(par->codec_id),
                           ") do MP4 nejde");
            return unexpected(ExportError(ExportFailure::noEncoder, "Zvukovou stopu ve formátu " + name +
                                                                        " nejde vložit do videa MP4. Použijte " +
                                                                        kAudioFormats + "."));
        }
        // Only the sound track is read; a track that gives no sample (its
        // samples in a file it refers to, which is never opened) would make a
        // silent video.
        for (unsigned i = 0; i < in->nb_streams; ++i)
            if (static_cast<int>(i) != s->audioIndex) in->streams[i]->discard = AVDISCARD_ALL;
        // Set before the read, since readAudio() turns it back on at the end of the track. The
        // packet read here stays in pending and is the first one pump() writes.
        s->audioDone = false;
        s->pending = s->readAudio();
        if (!s->pending) {
            if (s->audioReadFailed) return unexpected(ExportFailure::noEncoder);
            mp4Log().error("export: zvuková stopa nedává žádné vzorky");
            return unexpected(ExportFailure::invalid);
        }
    }

    // Allocates the context with the mp4 muxer, whatever the path's extension; the file itself is
    // opened further down.
    if (avformat_alloc_output_context2(&s->out, nullptr, "mp4", outPath.c_str()) < 0 || !s->out)
        return unexpected(ExportFailure::noEncoder);

    const std::string encoderName = !v.encoder.empty() ? v.encoder : (hevc ? "libx265" : "libx264");
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName.c_str());
    if (!codec) return unexpected(ExportFailure::noEncoder);
    s->enc.reset(avcodec_alloc_context3(codec));
    if (!s->enc) return unexpected(ExportFailure::noEncoder);
    AVCodecContext* c = s->enc.get();
    c->width = v.width;
    c->height = v.height;
    // With a unit of one frame the frame index serves directly as its timestamp: at 25 fps, index
    // 50 is 2 seconds.
    c->time_base = AVRational{1, v.fps};
    c->framerate = AVRational{v.fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->bit_rate = v.bitrate;
    c->gop_size = v.keyInterval;
    c->sample_aspect_ratio = AVRational{1, 1};
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // MP4 keeps the codec headers once in the file's index rather than in the stream, and the
    // encoder must know this before it is opened.
    if (s->out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    // These options are meant for the two named encoders; another one keeps its own defaults.
    if (encoderName == "libx264" || encoderName == "libx265") {
        av_dict_set(&opts, "preset", v.quality == "best" ? "medium" : "veryfast", 0);
        av_dict_set(&opts, "profile", hevc ? "main" : "high", 0);
    }
    if (encoderName == "libx264") av_dict_set(&opts, "coder", "cabac", 0);
    if (encoderName == "libx265") av_dict_set(&opts, "x265-params", "log-level=error", 0);
    int r = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        mp4Log().error("export: kodér ", encoderName, " se neotevřel: ", mp4AvError(r));
        return unexpected(ExportFailure::noEncoder);
    }

    s->video = avformat_new_stream(s->out, nullptr);
    // Copied only after the encoder is opened, because the codec headers it produces are part of
    // the parameters.
    if (!s->video || avcodec_parameters_from_context(s->video->codecpar, c) < 0)
        return unexpected(ExportFailure::noEncoder);
    s->video->time_base = c->time_base;
    s->video->avg_frame_rate = c->framerate;
    if (hevc) s->video->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1'); // players want hvc1 in MP4

    if (s->audioIn) {
        const AVCodecParameters* inPar = s->audioIn->streams[s->audioIndex]->codecpar;
        s->audio = avformat_new_stream(s->out, nullptr);
        if (!s->audio || avcodec_parameters_copy(s->audio->codecpar, inPar) < 0)
            return unexpected(ExportFailure::noEncoder);
        // The input container's tag may mean nothing in MP4; zero lets the muxer choose one.
        s->audio->codecpar->codec_tag = 0;
        s->audio->time_base = s->audioIn->streams[s->audioIndex]->time_base;
    }

    if (avio_open(&s->out->pb, outPath.c_str(), AVIO_FLAG_WRITE) < 0) return unexpected(ExportFailure::noEncoder);
    // From here close() has a file to close, also when a later step of open() fails.
    s->ioOpen = true;
    AVDictionary* mux = nullptr;
    // The index is moved when the trailer is written, which shifts the data already in the file,
    // so finish() takes longer for a large export.
    av_dict_set(&mux, "movflags", "+faststart", 0);
    r = avformat_write_header(s->out, &mux);
    av_dict_free(&mux);
    if (r < 0) {
        mp4Log().error("export: soubor se nezačal psát: ", mp4AvError(r));
        return unexpected(ExportFailure::noEncoder);
    }
    s->headerWritten = true;

    // Both sizes are equal: only the pixel format changes, nothing is scaled.
    s->sws.reset(sws_getContext(v.width, v.height, AV_PIX_FMT_BGRA, v.width, v.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                nullptr, nullptr, nullptr));
    if (!s->sws) return unexpected(ExportFailure::noEncoder);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The source is full range (1) and the output limited range (0), matching the tags set on the
    // encoder. Brightness is 0, and 1 << 16 is 1.0 in 16.16 fixed point for contrast and
    // saturation. Without this call swscale would use its default coefficients and the colours
    // would not fit the BT.709 tags.
    sws_setColorspaceDetails(s->sws.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    s->frame.reset(av_frame_alloc());
    s->packet.reset(av_packet_alloc());
    if (!s->frame || !s->packet) return unexpected(ExportFailure::failed);
    s->frame->format = AV_PIX_FMT_YUV420P;
    s->frame->width = v.width;
    s->frame->height = v.height;
    s->frame->color_primaries = AVCOL_PRI_BT709;
    s->frame->color_trc = AVCOL_TRC_BT709;
    s->frame->colorspace = AVCOL_SPC_BT709;
    s->frame->color_range = AVCOL_RANGE_MPEG;
    // The buffer's size follows from format, width and height, so these must be set before.
    if (av_frame_get_buffer(s->frame.get(), 0) < 0) return unexpected(ExportFailure::failed);
    return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(s)));
}

ExportResult<void> Mp4Writer::appendVideo(const std::uint8_t* bgra, std::int64_t stride, std::int64_t index) {
    auto& s = *s_;
    // The encoder may still hold the buffer of an earlier frame. This gives the frame a fresh one
    // in that case; otherwise the conversion would overwrite a picture not yet encoded.
    if (av_frame_make_writable(s.frame.get()) < 0) return unexpected(ExportFailure::failed);
    const std::uint8_t* src[1] = {bgra};
    const int srcStride[1] = {static_cast<int>(stride)};
    sws_scale(s.sws.get(), src, srcStride, 0, s.enc->height, s.frame->data, s.frame->linesize);
    s.frame->pts = index;
    int r = avcodec_send_frame(s.enc.get(), s.frame.get());
    if (r >= 0) r = s.drainVideo();
    if (r < 0) {
        mp4Log().error("export: snímek ", index, " se nezapsal: ", mp4AvError(r));
        return unexpected(ExportFailure::failed);
    }
    // Audio only up to this frame's time: nothing goes past a video end that
    // finish may set at any frame (the muxer interleaves what it holds).
    if (!s.pump(static_cast<double>(index) / s.fps)) return unexpected(ExportFailure::failed);
    return {};
}

bool Mp4Writer::pumpAudio(double limitSec) { return s_->pump(limitSec); }

ExportResult<void> Mp4Writer::finish(std::int64_t frames) {
    auto& s = *s_;
    // A null frame starts the flush: the encoder releases the frames it held back, and
    // drainVideo() runs until EOF.
    int r = avcodec_send_frame(s.enc.get(), nullptr);
    if (r >= 0) r = s.drainVideo();
    if (r < 0) {
        mp4Log().error("export: soubor se nedokončil: ", mp4AvError(r));
        return unexpected(ExportFailure::failed);
    }
    // pump() includes its limit, so it gets the largest value below the end. With 50 frames at 25
    // fps the end is 2.0: a packet at 1.99 goes in, one at exactly 2.0 does not. With no frames
    // the limit is just below zero, so a packet at 0 stays out.
    const double end = static_cast<double>(frames) / s.fps;
    // Audio starting before the video's end goes in; the rest is cut.
    const bool audioOk = s.pump(std::nextafter(end, -1.0));
    // The second test catches a read failure that an earlier pump() call already reported.
    const bool truncated = !audioOk || s.audioReadFailed;
    s.endAudio();
    r = av_write_trailer(s.out);
    // Closing flushes buffered bytes, so a write error may show up only here.
    int closed = s.ioOpen ? avio_closep(&s.out->pb) : 0;
    s.ioOpen = false;
    if (r < 0 || closed < 0) {
        mp4Log().error("export: soubor se nedokončil: ", mp4AvError(r < 0 ? r : closed));
        return unexpected(ExportFailure::failed);
    }
    // Tested after the trailer and the close, so a file with incomplete sound is still closed
    // before the failure is returned.
    if (truncated) {
        mp4Log().error("export: soubor se nedokončil: zvuková stopa je neúplná");
        return unexpected(ExportFailure::failed);
    }
    return {};
}

// No trailer is written, so the file has no index and cannot be played. The output context is gone
// afterwards, so neither appendVideo() nor finish() may follow.
void Mp4Writer::abandon() {
    s_->endAudio();
    s_->close();
}

} // namespace tarn::previs

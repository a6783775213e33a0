/*
 * Decodes the first audio stream of a local file into interleaved float frames at a chosen rate
 * and channel count. Opening finds the stream, sets up decoder and resampler, and refuses
 * protected content. Reading then pulls: read asks refill for converted frames, refill asks the
 * decoder, and feedPacket supplies a packet when the decoder runs dry. At the end the decoder is
 * drained first and the resampler flushed after it. A seek belongs before the first read, as it
 * leaves the end flags alone.
 */
#include "audio/audio_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio/ffmpeg_handles.h"
#include "media/confined_input.h"

namespace tarn::audio {

namespace {

bool encrypted(const AVPacket* pkt) {
    return av_packet_get_side_data(pkt, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr;
}

} // namespace

struct AudioReader::Impl {
    // Members are destroyed in reverse order, so the descriptor handed to the input outlives it,
    // and the input outlives the decoder.
    LocalFile file;
    std::unique_ptr<media::ConfinedInput> input;
    AVFormatContext* fmt = nullptr; // the input's
    std::unique_ptr<AVCodecContext, CodecDeleter> dec;
    std::unique_ptr<SwrContext, SwrDeleter> swr;
    std::unique_ptr<AVPacket, PacketDeleter> pkt;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    AVStream* stream = nullptr;
    int inRate = 0, inChannels = 0, outRate = 0, outChannels = 0;
    // Seeking sets this as well, after reading a packet to learn its time.
    bool havePending = false;  // pkt holds a packet read while opening
    bool demuxEnded = false;   // no more packets; the decoder is being drained
    bool decoderEnded = false; // decoder drained; the resampler is being flushed
    bool ended = false;
    std::optional<AudioFailure> failure;
    // Counted at the file's rate, before resampling.
    std::int64_t dropInputFrames = 0; // decoded frames before a seek target
    std::vector<float> out;           // converted frames not yet handed out
    std::size_t outPos = 0;           // in samples

    // Builds a gain matrix with a row for each output and a column for each input. Stereo to mono
    // gives 0.5 and 0.5 with houseMatrix, but the first channel alone without it. Six channels to
    // stereo keep the first two, and stereo to four leaves the last two outputs silent.
    bool setupResampler() {
        AVChannelLayout inLayout{}, outLayout{};
        av_channel_layout_default(&inLayout, inChannels);
        av_channel_layout_default(&outLayout, outChannels);
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout, dec->sample_fmt, inRate,
                                     0, nullptr);
        swr.reset(raw);
        if (rc < 0 || !swr) return false;
        // Ignore the file's own channel positions: channels are mapped by index.
        std::vector<double> matrix(static_cast<std::size_t>(outChannels * inChannels), 0.0);
        for (int o = 0; o < outChannels; ++o) {
            if (inChannels == 1) {
                matrix[o * inChannels] = 1.0; // mono feeds every output at unity
            } else if (outChannels == 1) {
                int used = houseMatrix ? std::min(inChannels, 2) : 1;
                for (int i = 0; i < used; ++i) matrix[i] = 1.0 / used;
            } else if (o < inChannels) {
                matrix[o * inChannels + o] = 1.0;
            }
        }
        // The matrix has to be set before swr_init, which fixes the conversion.
        if (swr_set_matrix(swr.get(), matrix.data(), inChannels) < 0) return false;
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        return swr_init(swr.get()) >= 0;
    }
    bool houseMatrix = false;

    // Converts a decoded frame (or flushes with none) into `out`.
    bool convert(const AVFrame* f) {
        // extended_data covers planar frames with more channels than the fixed data array has room
        // for.
        const std::uint8_t** in = f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr;
        int inCount = f ? f->nb_samples : 0;
        // An upper bound that includes samples the resampler still holds. 1024 frames from 44100
        // to 48000 Hz come to about 1115, and the buffer is cut to the real count afterwards.
        int cap = swr_get_out_samples(swr.get(), inCount);
        if (cap < 0) return false;
        std::size_t base = out.size();
        out.resize(base + static_cast<std::size_t>(cap + 16) * outChannels);
        std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.data() + base);
        int got = swr_convert(swr.get(), &dst, cap + 16, in, inCount);
        if (got < 0) {
            out.resize(base);
            return false;
        }
        out.resize(base + static_cast<std::size_t>(got) * outChannels);
        return true;
    }

    // Ending the stream stops refill, so read comes back short and failure() tells this apart from
    // a normal end.
    void fail(AudioFailure f) {
        failure = f;
        ended = true;
    }

    // Decodes until some converted frames are waiting or the stream ends.
    void refill() {
        while (!ended && outPos >= out.size()) {
            out.clear();
            outPos = 0;
            int rc = avcodec_receive_frame(dec.get(), frame.get());
            if (rc == 0) {
                AVFrame* f = frame.get();
                if (dropInputFrames > 0) {
                    // With 1500 frames to drop and frames of 1024, the first goes whole and leaves
                    // 476; the second loses 476 and keeps 548.
                    if (f->nb_samples <= dropInputFrames) {
                        dropInputFrames -= f->nb_samples;
                        av_frame_unref(f);
                        continue;
                    }
                    // Keep the tail of this frame only.
                    int skip = static_cast<int>(dropInputFrames);
                    dropInputFrames = 0;
                    // Planar data has one plane per channel, packed data a single one. Skipping
                    // 476 stereo float frames moves 1904 bytes in each plane, or 3808 bytes in the
                    // packed one.
                    bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
                    int bps = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
                    std::vector<const std::uint8_t*> planes(planar ? inChannels : 1);
                    for (std::size_t p = 0; p < planes.size(); ++p)
                        planes[p] =
                            f->extended_data[p] + static_cast<std::size_t>(skip) * bps * (planar ? 1 : inChannels);
                    int cap = swr_get_out_samples(swr.get(), f->nb_samples - skip) + 16;
                    out.resize(static_cast<std::size_t>(cap) * outChannels);
                    std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.data());
                    int got = swr_convert(swr.get(), &dst, cap, planes.data(), f->nb_samples - skip);
                    out.resize(got > 0 ? static_cast<std::size_t>(got) * outChannels : 0);
                    av_frame_unref(f);
                    if (got < 0) fail(AudioFailure::unsupported);
                    continue;
                }
                bool ok = convert(f);
                av_frame_unref(f);
                if (!ok) fail(AudioFailure::unsupported);
                continue;
            }
            if (rc == AVERROR_EOF) {
                // The resampler still holds a tail, which is flushed once. If that yields frames
                // the loop exits, and the next refill meets end of file again and finishes.
                if (!decoderEnded) {
                    decoderEnded = true;
                    if (!convert(nullptr)) fail(AudioFailure::unsupported);
                    continue;
                }
                ended = true;
                return;
            }
            if (rc != AVERROR(EAGAIN)) {
                fail(AudioFailure::unsupported);
                return;
            }
            if (demuxEnded) { // drained but no EOF yet: keep asking
                fail(AudioFailure::unsupported);
                return;
            }
            feedPacket();
        }
    }

    // Hands the decoder at most one packet of the chosen stream, passing over those of other
    // streams.
    void feedPacket() {
        for (;;) {
            if (!havePending) {
                int rc = av_read_frame(fmt, pkt.get());
                if (rc < 0) {
                    demuxEnded = true;
                    // A null packet switches the decoder to draining, so it releases the frames it
                    // has delayed.
                    avcodec_send_packet(dec.get(), nullptr);
                    return;
                }
            }
            havePending = false;
            if (pkt->stream_index != stream->index) {
                av_packet_unref(pkt.get());
                continue;
            }
            if (encrypted(pkt.get())) {
                av_packet_unref(pkt.get());
                fail(AudioFailure::protected_);
                return;
            }
            int rc = avcodec_send_packet(dec.get(), pkt.get());
            av_packet_unref(pkt.get());
            // A damaged packet is skipped like a decoder would; others stop.
            if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) fail(AudioFailure::unsupported);
            return;
        }
    }
};

AudioReader::AudioReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because the unique_ptr needs the complete Impl to delete it.
AudioReader::~AudioReader() = default;

AudioResult<std::unique_ptr<AudioReader>> AudioReader::open(LocalFile file, AudioReaderOptions options) {
    const auto unsupported = unexpected(AudioFailure::unsupported);
    auto m = std::make_unique<Impl>();
    m->file = std::move(file);
    auto input = media::ConfinedInput::open(m->file.fd.get(), media::kMediaFileDemuxers);
    if (!input) return input.error() == AVERROR(ENOMEM) ? unexpected(AudioFailure::failed) : unsupported;
    m->input = std::move(*input);
    AVFormatContext* fmt = m->fmt = m->input->format();
    // Some formats carry no full codec parameters in their header, so packets are probed for them.
    if (avformat_find_stream_info(fmt, nullptr) < 0) return unsupported;

    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            m->stream = fmt->streams[i];
            break;
        }
    }
    if (!m->stream) return unsupported;
    // Lets the demuxer skip other streams, such as video or cover art; the packet loops still
    // compare the index.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i] != m->stream) fmt->streams[i]->discard = AVDISCARD_ALL;
    if (av_stream_get_side_data(m->stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr))
        return unexpected(AudioFailure::protected_);

    const AVCodec* codec = avcodec_find_decoder(m->stream->codecpar->codec_id);
    if (!codec) return unsupported;
    m->dec.reset(avcodec_alloc_context3(codec));
    if (!m->dec || avcodec_parameters_to_context(m->dec.get(), m->stream->codecpar) < 0) return unsupported;
    m->dec->pkt_timebase = m->stream->time_base;
    if (avcodec_open2(m->dec.get(), codec, nullptr) < 0) return unsupported;
    // Taken from the opened decoder, since opening may set or correct both values.
    m->inRate = m->dec->sample_rate;
    m->inChannels = m->dec->ch_layout.nb_channels;
    // Past the highest rate real recordings use, a header is corrupt: the
    // resampler would build a filter for it for minutes.
    constexpr int kMaxInputRate = 768000;
    if (m->inRate <= 0 || m->inRate > kMaxInputRate || m->inChannels <= 0) return unsupported;
    // Zero or less keeps the file's own value.
    m->outRate = options.outRate > 0 ? options.outRate : m->inRate;
    m->outChannels = options.outChannels > 0 ? options.outChannels : m->inChannels;
    m->houseMatrix = options.houseMatrix;
    if (!m->setupResampler()) return unsupported;

    m->pkt.reset(av_packet_alloc());
    m->frame.reset(av_frame_alloc());
    if (!m->pkt || !m->frame) return unexpected(AudioFailure::failed);

    // The demuxer marks encrypted packets; look at the first audio packet
    // now, before anyone decides on the file's length.
    for (;;) {
        if (av_read_frame(fmt, m->pkt.get()) < 0) break;
        if (m->pkt->stream_index != m->stream->index) {
            av_packet_unref(m->pkt.get());
            continue;
        }
        if (encrypted(m->pkt.get())) return unexpected(AudioFailure::protected_);
        // The packet stays in pkt for feedPacket to send first, so the opening sound is not lost.
        m->havePending = true;
        break;
    }
    return std::unique_ptr<AudioReader>(new AudioReader(std::move(m)));
}

int AudioReader::fileRate() const { return impl_->inRate; }
int AudioReader::fileChannels() const { return impl_->inChannels; }
int AudioReader::outRate() const { return impl_->outRate; }
int AudioReader::outChannels() const { return impl_->outChannels; }

// The stream's own duration comes first, then the container's, then NaN for unknown. A duration of
// 441000 in a time base of 1/44100 is 10 seconds.
double AudioReader::durationSec() const {
    const AVStream* s = impl_->stream;
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
        return static_cast<double>(s->duration) * av_q2d(s->time_base);
    if (impl_->fmt->duration != AV_NOPTS_VALUE && impl_->fmt->duration > 0)
        return static_cast<double>(impl_->fmt->duration) / AV_TIME_BASE;
    return std::numeric_limits<double>::quiet_NaN();
}

// Counted at the file's rate, not the output rate, and derived from the header's duration, so it
// is an estimate; 0 means unknown.
std::int64_t AudioReader::lengthFrames() const {
    double d = durationSec();
    if (!std::isfinite(d)) return 0;
    return static_cast<std::int64_t>(std::llround(d * impl_->inRate));
}

// Takes a frame at the file's rate. The seek lands on a packet at or before it, and refill drops
// the decoded frames in between.
bool AudioReader::seekToFileFrame(std::int64_t target) {
    Impl& m = *impl_;
    if (target <= 0) return true;
    m.out.clear();
    m.outPos = 0;
    std::int64_t ts = av_rescale_q(target, AVRational{1, m.inRate}, m.stream->time_base);
    // Stream timestamps need not begin at zero, so the start is added here and taken off again
    // below.
    if (m.stream->start_time != AV_NOPTS_VALUE) ts += m.stream->start_time;
    if (av_seek_frame(m.fmt, m.stream->index, ts, AVSEEK_FLAG_BACKWARD) < 0) {
        // Not seekable: decode from the start and drop.
        m.dropInputFrames = target;
        return true;
    }
    if (m.havePending) av_packet_unref(m.pkt.get());
    m.havePending = false;
    // Clears what the decoder remembers from the old position, which would otherwise mix into the
    // new one.
    avcodec_flush_buffers(m.dec.get());
    // Find where decoding resumes: the next packet's time.
    for (;;) {
        if (av_read_frame(m.fmt, m.pkt.get()) < 0) {
            m.demuxEnded = true;
            avcodec_send_packet(m.dec.get(), nullptr);
            return true;
        }
        if (m.pkt->stream_index != m.stream->index) {
            av_packet_unref(m.pkt.get());
            continue;
        }
        std::int64_t pts = m.pkt->pts != AV_NOPTS_VALUE ? m.pkt->pts : m.pkt->dts;
        if (pts == AV_NOPTS_VALUE) pts = 0;
        if (m.stream->start_time != AV_NOPTS_VALUE) pts -= m.stream->start_time;
        std::int64_t at = av_rescale_q(pts, m.stream->time_base, AVRational{1, m.inRate});
        // For target 44100 at 44100 Hz, a packet at 0.98 s is frame 43218, so 882 frames are
        // dropped. A packet past the target drops none.
        m.dropInputFrames = std::max<std::int64_t>(target - at, 0);
        m.havePending = true;
        return true;
    }
}

// Returns fewer frames than asked only at the end or on failure; dst must hold frames times
// outChannels floats.
std::size_t AudioReader::read(float* dst, std::size_t frames) {
    Impl& m = *impl_;
    std::size_t done = 0;
    const std::size_t ch = static_cast<std::size_t>(m.outChannels);
    while (done < frames) {
        // Does nothing while converted samples are still waiting.
        m.refill();
        std::size_t avail = (m.out.size() - m.outPos) / ch;
        if (avail == 0) break;
        std::size_t n = std::min(avail, frames - done);
        std::copy_n(m.out.data() + m.outPos, n * ch, dst + done * ch);
        m.outPos += n * ch;
        done += n;
    }
    return done;
}

// A read that takes exactly the last frames can leave this false until the next read returns 0.
bool AudioReader::ended() const { return impl_->ended && impl_->outPos >= impl_->out.size(); }
std::optional<AudioFailure> AudioReader::failure() const { return impl_->failure; }

} // namespace tarn::audio

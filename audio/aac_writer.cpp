/*
 * Encodes interleaved float samples at 48 kHz to AAC in an MPEG-4 file through FFmpeg. create()
 * opens the encoder and the file and writes the header; write() cuts the input into encoder-sized
 * frames and keeps the remainder in `pending`; finish() encodes that remainder, flushes the
 * encoder and writes the trailer. Both encode through Impl, which moves finished packets on to the
 * muxer. The file is complete only after finish() succeeds, since destruction alone writes no
 * trailer.
 */
#include "audio/aac_writer.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "audio/ffmpeg_handles.h"

namespace tarn::audio {

struct AacWriter::Impl {
    AVFormatContext* oc = nullptr;
    std::unique_ptr<AVCodecContext, CodecDeleter> enc;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    std::unique_ptr<AVPacket, PacketDeleter> pkt;
    AVStream* stream = nullptr;
    int channels = 0;
    int frameSize = 1024;
    std::vector<float> pending; // interleaved, less than one encoder frame
    std::int64_t pts = 0;
    bool headerWritten = false;
    bool finished = false;

    // Freeing the context does not close its file, so that comes first. After finish() has closed
    // the file, pb is null and the close is skipped. The context also frees `stream`.
    ~Impl() {
        if (oc) {
            if (oc->pb) avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }

    // Moves the packets that are ready to the muxer. EAGAIN means the encoder wants more input and
    // EOF that it is fully flushed; both are normal ends.
    bool drain() {
        for (;;) {
            int rc = avcodec_receive_packet(enc.get(), pkt.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            // The muxer may have changed the stream's time base when the header was written, so it
            // need not equal the encoder's.
            av_packet_rescale_ts(pkt.get(), enc->time_base, stream->time_base);
            pkt->stream_index = stream->index;
            rc = av_interleaved_write_frame(oc, pkt.get());
            if (rc < 0) return false;
        }
    }

    // Splits n interleaved sample frames into one plane per channel: in stereo, sample 3 of
    // channel 1 is interleaved[7]. n must not exceed frameSize, the size the planes were allocated
    // for.
    bool encode(const float* interleaved, int n) {
        // The encoder may still hold a reference to the last frame's buffers; this gives the frame
        // its own before they are overwritten.
        if (av_frame_make_writable(frame.get()) < 0) return false;
        frame->nb_samples = n;
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
            for (int i = 0; i < n; ++i) plane[i] = interleaved[static_cast<std::size_t>(i) * channels + c];
        }
        // The time base is 1/48000, so timestamps count samples: 0, 1024, 2048 for frames of 1024.
        frame->pts = pts;
        pts += n;
        if (avcodec_send_frame(enc.get(), frame.get()) < 0) return false;
        return drain();
    }
};

AacWriter::AacWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AacWriter::~AacWriter() = default;

// Every failure here, opening the file included, comes back as noEncoder.
AudioResult<std::unique_ptr<AacWriter>> AacWriter::create(const std::filesystem::path& path, int channels,
                                                          std::int64_t bitRate) {
    const auto noEncoder = unexpected(AudioFailure::noEncoder);
    auto m = std::make_unique<Impl>();
    m->channels = channels;
    // The "ipod" muxer writes an MPEG-4 audio file branded "M4A ".
    if (avformat_alloc_output_context2(&m->oc, nullptr, "ipod", path.c_str()) < 0 || !m->oc) return noEncoder;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return noEncoder;
    m->enc.reset(avcodec_alloc_context3(codec));
    if (!m->enc) return noEncoder;
    m->enc->sample_rate = 48000;
    m->enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m->enc->bit_rate = bitRate;
    m->enc->time_base = AVRational{1, 48000};
    av_channel_layout_default(&m->enc->ch_layout, channels);
    // Must be set before the encoder opens: its configuration then goes to extradata, which is
    // copied to the stream's parameters below, instead of into the packets.
    if (m->oc->oformat->flags & AVFMT_GLOBALHEADER) m->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m->enc.get(), codec, nullptr) < 0) return noEncoder;
    m->frameSize = m->enc->frame_size > 0 ? m->enc->frame_size : 1024;
    m->stream = avformat_new_stream(m->oc, nullptr);
    if (!m->stream) return noEncoder;
    m->stream->time_base = m->enc->time_base;
    if (avcodec_parameters_from_context(m->stream->codecpar, m->enc.get()) < 0) return noEncoder;

    m->frame.reset(av_frame_alloc());
    m->pkt.reset(av_packet_alloc());
    if (!m->frame || !m->pkt) return noEncoder;
    // av_frame_get_buffer sizes the planes from the format, sample count and channel layout, so
    // all three are set first.
    m->frame->format = AV_SAMPLE_FMT_FLTP;
    m->frame->sample_rate = 48000;
    m->frame->nb_samples = m->frameSize;
    if (av_channel_layout_copy(&m->frame->ch_layout, &m->enc->ch_layout) < 0) return noEncoder;
    if (av_frame_get_buffer(m->frame.get(), 0) < 0) return noEncoder;

    AVDictionary* ioOpts = nullptr;
    // FFmpeg reads the path as a URL; this keeps it to the file protocol.
    av_dict_set(&ioOpts, "protocol_whitelist", "file", 0);
    int rc = avio_open2(&m->oc->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOpts);
    av_dict_free(&ioOpts);
    if (rc < 0) return noEncoder;
    AVDictionary* muxOpts = nullptr;
    // Has the trailer step move the index ahead of the audio, so playback can start before the
    // whole file is read.
    av_dict_set(&muxOpts, "movflags", "+faststart", 0);
    rc = avformat_write_header(m->oc, &muxOpts);
    av_dict_free(&muxOpts);
    if (rc < 0) return noEncoder;
    m->headerWritten = true;
    return std::unique_ptr<AacWriter>(new AacWriter(std::move(m)));
}

// `frames` counts samples per channel. With 1024 to a frame, 1000 pending and 3000 coming in, 24
// complete the pending frame, two frames are encoded straight from `in`, and 928 are kept.
AudioResult<void> AacWriter::write(const float* in, std::size_t frames) {
    Impl& m = *impl_;
    const std::size_t ch = static_cast<std::size_t>(m.channels);
    const std::size_t fs = static_cast<std::size_t>(m.frameSize);
    std::size_t i = 0;
    if (!m.pending.empty()) {
        std::size_t need = fs - m.pending.size() / ch;
        std::size_t take = std::min(need, frames);
        m.pending.insert(m.pending.end(), in, in + take * ch);
        i = take;
        if (m.pending.size() / ch < fs) return {};
        if (!m.encode(m.pending.data(), m.frameSize)) return unexpected(AudioFailure::failed);
        m.pending.clear();
    }
    for (; i + fs <= frames; i += fs)
        if (!m.encode(in + i * ch, m.frameSize)) return unexpected(AudioFailure::failed);
    m.pending.insert(m.pending.end(), in + i * ch, in + frames * ch);
    return {};
}

AudioResult<void> AacWriter::finish() {
    Impl& m = *impl_;
    if (m.finished) return {};
    m.finished = true;
    if (!m.pending.empty()) {
        // The encoder accepts a frame shorter than frameSize only as the last one, so the
        // remainder waits until here.
        if (!m.encode(m.pending.data(), static_cast<int>(m.pending.size() / m.channels)))
            return unexpected(AudioFailure::failed);
        m.pending.clear();
    }
    // A null frame starts the flush; the packets the encoder held back must reach the muxer before
    // the trailer.
    if (avcodec_send_frame(m.enc.get(), nullptr) < 0 || !m.drain()) return unexpected(AudioFailure::failed);
    if (av_write_trailer(m.oc) < 0) return unexpected(AudioFailure::failed);
    // Closing writes out buffered data, so its result can still report a failed write.
    if (avio_closep(&m.oc->pb) < 0) return unexpected(AudioFailure::failed);
    return {};
}

} // namespace tarn::audio

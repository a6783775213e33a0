/*
 * Records from the input device into a raw mono CAF file, then converts the finished take. start()
 * opens a session, whose device callback pushes samples into a ring while a writer thread mixes
 * them down, meters them and writes them out. stop() ends the session, works out from host times
 * how much of the file to skip, and runs a transcode job on it. A take is ended in one routine
 * that runs its closing steps once, whichever of stop(), a failed start or the destructor gets
 * there first. One mutex guards the current session and the anchor time, another the ending of a
 * take.
 */
#include "audio/recorder.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "audio/sample_ring.h"
#include "core/logger.h"

namespace tarn::audio {

namespace {

const Logger& audioLog() {
    static const Logger l("cz.tarn", "PrevisAudio");
    return l;
}

// Raw recordings: 16-bit mono PCM in CAF, written by FFmpeg's muxer.
class CafWriter {
public:
    static std::unique_ptr<CafWriter> create(const fs::path& path, int rate) {
        auto w = std::unique_ptr<CafWriter>(new CafWriter());
        if (avformat_alloc_output_context2(&w->oc_, nullptr, "caf", path.c_str()) < 0 || !w->oc_) return nullptr;
        AVStream* st = avformat_new_stream(w->oc_, nullptr);
        if (!st) return nullptr;
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        st->codecpar->sample_rate = rate;
        av_channel_layout_default(&st->codecpar->ch_layout, 1);
        st->codecpar->bits_per_coded_sample = 16;
        st->codecpar->block_align = 2;
        // One tick per sample frame, so write() can use plain frame counts as timestamps.
        st->time_base = AVRational{1, rate};
        AVDictionary* io = nullptr;
        // Restricts the open to FFmpeg's file protocol, so a path that looks like another
        // protocol's URL is refused.
        av_dict_set(&io, "protocol_whitelist", "file", 0);
        int rc = avio_open2(&w->oc_->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, &io);
        av_dict_free(&io);
        if (rc < 0 || avformat_write_header(w->oc_, nullptr) < 0) return nullptr;
        // Set only once the header is out, so destroying a half-built writer does not write a
        // trailer.
        w->open_ = true;
        return w;
    }
    ~CafWriter() {
        close();
        if (oc_) avformat_free_context(oc_);
    }
    // Converts to 16 bits with clamping first, since an input beyond full scale would not fit: 0.5
    // becomes 16384, and both 1.0 and 2.0 become 32767. Returns false when the packet cannot be
    // allocated or written.
    bool write(const float* mono, std::size_t n) {
        std::vector<std::int16_t> s(n);
        for (std::size_t i = 0; i < n; ++i)
            s[i] = static_cast<std::int16_t>(std::lrint(std::clamp(mono[i], -1.0f, 1.0f) * 32767.0f));
        AVPacket* pkt = av_packet_alloc();
        if (!pkt || av_new_packet(pkt, static_cast<int>(n * 2)) < 0) {
            av_packet_free(&pkt);
            return false;
        }
        std::memcpy(pkt->data, s.data(), n * 2);
        // Timestamps count frames: after a first block of 1024 frames the next one starts at 1024.
        pkt->pts = pkt->dts = pts_;
        pkt->duration = static_cast<std::int64_t>(n);
        pts_ += static_cast<std::int64_t>(n);
        int rc = av_write_frame(oc_, pkt);
        av_packet_free(&pkt);
        return rc >= 0;
    }
    // Called by end() and again by the destructor; the flag makes the second call do nothing.
    void close() {
        if (!open_) return;
        open_ = false;
        av_write_trailer(oc_);
        avio_closep(&oc_->pb);
    }

private:
    CafWriter() = default;
    AVFormatContext* oc_ = nullptr;
    std::int64_t pts_ = 0;
    bool open_ = false;
};

// A take that could not be converted stays, under a name the sweep knows,
// and the log says where.
void keepTake(const fs::path& raw) {
    fs::path kept = raw.parent_path() / (std::string(AudioRecorder::kKeptTakePrefix) + raw.filename().string());
    // RENAME_NOREPLACE keeps an earlier kept take from being overwritten. If the rename fails, the
    // file stays under its raw name and the log gives that path.
    if (::renameat2(AT_FDCWD, raw.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) kept = raw;
    audioLog().error("record: převod záznamu selhal, surový záznam je uložen v ", kept.string());
}

} // namespace

// The state of one take, shared by the start() or stop() call handling it and the writer thread;
// the device callback holds it only weakly.
struct AudioRecorder::Session {
    int rate = 0, channels = 0;
    double inputLatency = 0;
    fs::path raw;
    std::unique_ptr<CafWriter> writer;
    SampleRing ring;
    // NaN until the device delivers its first buffer.
    std::atomic<double> firstHost{std::nan("")};
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> dropped{0};
    std::int64_t maxFrames = 0;
    std::atomic<std::int64_t> framesWritten{0}; // the writer's; read by framesWritten()
    std::optional<double> fileStartHost;        // writer thread until joined
    ResumeFlag firstBuffer;
    MonoMixMeter meter;
    std::thread thread;
    std::mutex endMutex; // one ending, whoever comes first
    bool ended = false;
    explicit Session(std::size_t ringSamples) : ring(ringSamples) {}
};

AudioRecorder::AudioRecorder(std::shared_ptr<AudioInputDevice> device, AudioTranscoder& transcoder, LevelFn onLevel,
                             Clock now)
    : device_(std::move(device)), transcoder_(transcoder), onLevel_(std::move(onLevel)), now_(std::move(now)) {}

AudioRecorder::~AudioRecorder() { teardown(true); }

bool AudioRecorder::isRecording() const {
    std::lock_guard<std::mutex> lock(lock_);
    return session_ != nullptr;
}

// Set when a start succeeds; teardown() does not reset it.
double AudioRecorder::anchorHost() const {
    std::lock_guard<std::mutex> lock(lock_);
    return anchorHost_;
}

std::int64_t AudioRecorder::framesWritten() const {
    std::lock_guard<std::mutex> lock(lock_);
    return session_ ? session_->framesWritten.load() : 0;
}

std::int64_t AudioRecorder::droppedBuffers() const {
    std::lock_guard<std::mutex> lock(lock_);
    return session_ ? session_->dropped.load() : 0;
}

std::int64_t AudioRecorder::maxFrames() const {
    std::lock_guard<std::mutex> lock(lock_);
    return session_ ? session_->maxFrames : 0;
}

// Blocks until the writer thread has handled the first audio, the take is ended, or the timeout
// passes.
AudioResult<double> AudioRecorder::start(double maxSec, double timeout) {
    const int rate = device_->rate(), channels = device_->channels();
    if (rate <= 0 || channels <= 0) return unexpected(AudioFailure::failed); // no capture source
    // Room for four seconds of interleaved samples: 48000 Hz in stereo asks for 384000.
    auto s = std::make_shared<Session>(static_cast<std::size_t>(rate) * static_cast<std::size_t>(channels) * 4);
    s->rate = rate;
    s->channels = channels;
    s->inputLatency = outputLatencyRule(device_->inputLatency());
    s->maxFrames = recordingMaxFrames(rate, maxSec);
    {
        // Marked as starting at once: a second start fails until this one ends.
        std::lock_guard<std::mutex> lock(lock_);
        if (session_) return unexpected(AudioFailure::failed);
        session_ = s;
    }
    auto fail = [&](AudioFailure f) -> AudioResult<double> {
        teardown(true);
        end(*s, true); // also when a teardown took it from us meanwhile
        return unexpected(f);
    };
    auto current = [&] {
        std::lock_guard<std::mutex> lock(lock_);
        return session_ == s;
    };
    auto raw = newLocalFile("caf");
    if (!raw) return fail(raw.error());
    bool endedAlready;
    {
        // A teardown may come at any time: it sees the file and the writer whole, or neither.
        std::lock_guard<std::mutex> end(s->endMutex);
        // If the take has already ended, nobody would join a thread started now, so neither writer
        // nor thread is created and fail() deletes the file.
        endedAlready = s->ended;
        s->raw = *raw; // the name is taken on disk: whoever ends the take deletes it
        if (!endedAlready) {
            s->writer = CafWriter::create(*raw, rate);
            if (s->writer) s->thread = std::thread([this, s] { writerLoop(s); });
        }
    }
    if (endedAlready || !s->writer || !current()) return fail(AudioFailure::failed);
    // A shared pointer in the callback would keep the session alive for as long as the device
    // holds the callback.
    std::weak_ptr<Session> weak = s;
    bool started = device_->start([weak](const float* in, std::size_t frames, double hostSec) {
        auto s = weak.lock();
        if (!s) return;
        double unset = std::nan("");
        // The exchange compares bits, so it matches the initial NaN even though NaN never compares
        // equal to itself. Later buffers leave the first time in place.
        if (std::isnan(s->firstHost.load())) s->firstHost.compare_exchange_strong(unset, hostSec);
        if (!s->ring.push(in, frames * static_cast<std::size_t>(s->channels))) ++s->dropped;
    });
    if (!started) return fail(AudioFailure::failed);
    if (!s->firstBuffer.wait(std::chrono::duration<double>(timeout))) return fail(AudioFailure::failed);
    std::lock_guard<std::mutex> lock(lock_);
    // Returns without fail(), because whoever took the session decides what happens to its file;
    // stop() may be converting it.
    if (session_ != s) return unexpected(AudioFailure::failed); // torn down meanwhile
    anchorHost_ = now_();
    return 0.0;
}

// The ring's only consumer. Holding the session by value keeps it alive until the loop returns.
void AudioRecorder::writerLoop(std::shared_ptr<Session> s) {
    const std::size_t ch = static_cast<std::size_t>(s->channels);
    std::vector<float> in(1024 * ch), mono(1024);
    for (;;) {
        std::size_t got = s->ring.pop(in.data(), in.size());
        std::size_t frames = got / ch;
        if (frames == 0) {
            // Checked only when no whole frame is left, so audio still queued at the stop reaches
            // the file.
            if (s->stopping) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (s->framesWritten >= s->maxFrames) continue; // past the limit: dropped, not metered
        // Cuts the last block at the limit: with a maximum of 48000 and 47104 written, 896 of 1024
        // frames are kept.
        std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(frames), s->maxFrames - s->framesWritten));
        s->meter.mix(in.data(), n, s->channels, mono.data());
        // Host time at which the file's first frame sounded: a first buffer stamped 100.00 with
        // 0.02 s of input latency gives 99.98. The fallback, for a device that reports NaN, counts
        // back the block's length from now_(), which must therefore run on the device's clock.
        if (!s->fileStartHost) {
            double first = s->firstHost.load();
            s->fileStartHost = (std::isnan(first) ? now_() - double(n) / s->rate : first) - s->inputLatency;
        }
        if (s->writer->write(mono.data(), n))
            s->framesWritten += static_cast<std::int64_t>(n);
        else
            audioLog().error("record write: ", "zápis selhal");
        s->firstBuffer.resume(true);
        // Runs on the writer thread, which end() joins, so the callback must not stop the recorder
        // itself.
        if (auto r = s->meter.due(now_()); r && onLevel_) onLevel_(*r);
    }
}

// The swap hands the session to one caller only. end() runs outside lock_, because it joins the
// writer thread, whose level callback may call a getter that takes the same lock.
void AudioRecorder::teardown(bool deleteFile) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::mutex> lock(lock_);
        s.swap(session_);
    }
    if (s) end(*s, deleteFile);
}

// May be called more than once for a session: a later caller waits for the first to finish, then
// at most deletes the file.
void AudioRecorder::end(Session& s, bool deleteFile) {
    s.firstBuffer.resume(false); // a start still waiting fails at once
    std::lock_guard<std::mutex> lock(s.endMutex);
    if (!s.ended) {
        s.ended = true;
        // The order matters: the device stops feeding the ring, the writer drains what is left and
        // exits, and only then does close() write the trailer after the last packet.
        device_->stop();
        s.stopping = true;
        if (s.thread.joinable()) s.thread.join();
        if (s.writer) s.writer->close();
    }
    if (deleteFile && !s.raw.empty()) removeIfPresent(s.raw);
}

// Copies the session and anchor before teardown() clears the session, then blocks until the
// conversion is done.
AudioResult<TranscodeOutput> AudioRecorder::stop(std::optional<PlayStartMark> mark) {
    std::shared_ptr<Session> s;
    double anchor;
    {
        std::lock_guard<std::mutex> lock(lock_);
        s = session_;
        anchor = anchorHost_;
    }
    if (!s) return unexpected(AudioFailure::failed);
    teardown(false);
    // Safe to read without a lock once the writer is joined. Empty means no audio reached the
    // writer, so the file is not worth keeping.
    if (!s->fileStartHost) {
        removeIfPresent(s->raw);
        return unexpected(AudioFailure::failed);
    }
    double skip = recordingSkipSec(recordingReferenceSec(anchor, mark), *s->fileStartHost);
    auto file = resolveLocalURI(fileURL(s->raw));
    if (!file) {
        keepTake(s->raw);
        return unexpected(AudioFailure::failed);
    }
    // Longer takes are cut at the limit rather than lost.
    auto job = std::make_shared<TranscodeJob>(std::move(*file),
                                              TranscodeJob::Options{AudioKindNative::vo, 1200, skip, true}, nullptr);
    std::string id = "rec-" + newUuid();
    // Starts after the four characters of the prefix, so "rec-1a2b" becomes "rec-1A2B".
    std::transform(id.begin() + 4, id.end(), id.begin() + 4,
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Registered under its id before run() blocks and removed whatever the outcome.
    transcoder_.put(id, job);
    auto out = job->run();
    transcoder_.removeJob(id, job);
    // The raw take goes after success, a cancel or an empty take; otherwise
    // (a full disk, a write that failed) it stays, so nothing recorded is lost.
    if (out || out.error() == AudioFailure::aborted || job->sourceTooShort())
        removeIfPresent(s->raw);
    else
        keepTake(s->raw);
    return out;
}

// Deletes kept takes strictly older than the given age: with 86400, a file 86401 s old goes and
// one exactly 86400 s old stays.
void AudioRecorder::sweepKeptTakes(double maxAgeSec) {
    auto dir = localAudioDirectory();
    if (!dir) return;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kKeptTakePrefix) || it->path().extension() != ".caf") continue;
        // Separate from the loop's own error code, so one unreadable entry is skipped without
        // ending the sweep.
        std::error_code entryError;
        // is_regular_file follows links, so symlinks need their own check.
        if (it->is_symlink(entryError) || !it->is_regular_file(entryError)) continue;
        const auto when = it->last_write_time(entryError);
        if (entryError) continue; // counts as new
        if (std::chrono::duration<double>(now - when).count() > maxAgeSec) fs::remove(it->path(), entryError);
    }
}

} // namespace tarn::audio

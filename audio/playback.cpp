#include "audio/playback.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include "audio/audio_reader.h"
#include "audio/local_files.h"
#include "audio/mix_plan.h"
#include "audio/sample_ring.h"
#include "core/logger.h"

namespace tarn::audio {

namespace {
const Logger& audioLog() {
    static const Logger l("cz.tarn", "PrevisAudio");
    return l;
}
constexpr double kGainPeriodSec = 0.01;
constexpr std::size_t kDecodeChunkFrames = 1024;
} // namespace

// One scheduled segment of a clip's file, at 48 kHz stereo.
struct AudioPlayback::Voice {
    // Fixed before the voice is published.
    fs::path path;
    std::int64_t firstFileFrame = 0;
    double startHostSec = 0; // when its first frame leaves the output
    std::int64_t total = 0;  // output frames to play

    std::atomic<float> volume{0};
    SampleRing ring;                // allocated by the feeder before `ready`
    std::atomic<bool> ready{false}; // the ring may be read
    std::atomic<bool> ended{false}; // every frame there will be is in the ring

    // Feeder only.
    std::unique_ptr<AudioReader> reader;
    std::int64_t decoded = 0;

    std::atomic<int>* openDecoders = nullptr;

    // Render callback only.
    std::int64_t played = 0; // frames of the segment gone by, heard or not
    std::int64_t owed = 0;   // frames gone by unheard, dropped from the ring when they arrive
    bool begun = false;

    ~Voice() {
        if (reader) --*openDecoders;
    }
};

struct AudioPlayback::ClipNode {
    PlayClipSpec spec;
    fs::path path;
    double fileRate = 0;
    std::shared_ptr<Voice> voice;
};

AudioPlayback::AudioPlayback(std::shared_ptr<AudioOutputDevice> device, EventFn onEvent, Options options)
    : device_(std::move(device)), onEvent_(std::move(onEvent)) {
    feedBuf_.resize(kDecodeChunkFrames * 2);
    feederWanted_ = options.feederThread; // started with the first voice: an idle engine wakes no thread
}

AudioPlayback::~AudioPlayback() {
    sync([this] {
        stopAll();
        nodes_.clear();
        device_->stop();
    });
    {
        std::lock_guard<std::mutex> lock(feedListMutex_);
        feedStop_ = true;
    }
    feedWake_.notify_all();
    if (feeder_.joinable()) feeder_.join();
    pool_.shutdown();
}

void AudioPlayback::sync(std::function<void()> fn) {
    if (queue_.runsTasksInCurrentSequence()) return fn();
    std::promise<void> done;
    auto f = done.get_future();
    queue_.post([&] {
        fn();
        done.set_value();
    });
    f.wait();
}

void AudioPlayback::flush() {
    sync([] {});
}
void AudioPlayback::tick() {
    sync([this] { applyGains(); });
}

void AudioPlayback::publish(const std::shared_ptr<Voice>& v) {
    {
        std::lock_guard<std::mutex> lock(feedListMutex_);
        feedList_.push_back(v);
        feedKick_ = true;
        if (feederWanted_ && !feedStop_ && !feeder_.joinable()) feeder_ = std::thread([this] { feederLoop(); });
    }
    feedWake_.notify_all();
    for (auto& slot : slots_) {
        if (slot.load() != nullptr) continue;
        slot.store(v.get());
        return;
    }
}

// Takes the voices out of the slots and waits until no render callback that
// may have seen them still runs; then nothing but the feeder holds them.
void AudioPlayback::retire(std::vector<std::shared_ptr<Voice>> voices) {
    if (voices.empty()) return;
    for (auto& slot : slots_) {
        Voice* v = slot.load();
        if (v && std::any_of(voices.begin(), voices.end(), [v](const auto& r) { return r.get() == v; }))
            slot.store(nullptr);
    }
    const std::uint64_t seq = renderSeq_.load();
    if (seq & 1)
        while (renderSeq_.load() == seq) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(feedListMutex_);
    std::erase_if(feedList_, [&](const std::shared_ptr<Voice>& f) {
        return std::find(voices.begin(), voices.end(), f) != voices.end();
    });
}

void AudioPlayback::removeNode(const std::string& id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    if (it->second->voice) retire({it->second->voice});
    nodes_.erase(it);
}

void AudioPlayback::setClips(std::vector<PlayClipSpec> specs) {
    sync([this, &specs] {
        std::vector<PlayClipSpec> kept;
        for (auto& s : specs)
            if (passesPlaybackFilter(s)) kept.push_back(std::move(s));
        std::vector<std::string> gone;
        for (const auto& entry : nodes_) {
            const std::string& id = entry.first;
            if (std::none_of(kept.begin(), kept.end(), [&](const PlayClipSpec& s) { return s.id == id; }))
                gone.push_back(id);
        }
        for (const auto& id : gone) removeNode(id);
        std::optional<PlaySession> session;
        {
            std::lock_guard<std::mutex> lock(sessionLock_);
            session = sessionSnap_;
        }
        for (auto& spec : kept) {
            auto it = nodes_.find(spec.id);
            if (it != nodes_.end() && it->second->spec.uri != spec.uri) {
                removeNode(spec.id);
                it = nodes_.end();
            }
            if (it != nodes_.end()) {
                ClipNode& n = *it->second;
                bool moved = n.spec.startSec != spec.startSec || n.spec.trimInSec != spec.trimInSec ||
                             n.spec.endSec != spec.endSec || n.spec.kind != spec.kind;
                n.spec = spec;
                if (moved && session) schedule(n, *session);
                continue;
            }
            // The file is opened to learn its rate and length, then closed:
            // its decoder comes back only when the clip is about to sound.
            auto file = resolveLocalURI(spec.uri);
            std::unique_ptr<AudioReader> probe;
            fs::path path;
            if (file) {
                path = file->path;
                auto r = AudioReader::open(std::move(*file));
                if (r) probe = std::move(*r);
            }
            if (!probe) {
                audioLog().error("play: soubor klipu nejde otevřít");
                continue;
            }
            auto node = std::make_unique<ClipNode>();
            node->spec = spec;
            node->path = path;
            node->fileRate = probe->fileRate();
            ClipNode& n = *node;
            nodes_[spec.id] = std::move(node);
            if (session) schedule(n, *session);
        }
        applyGains();
    });
}

void AudioPlayback::schedule(ClipNode& node, const PlaySession& s) {
    if (node.voice) {
        retire({node.voice});
        node.voice.reset();
    }
    // The file's real end stops its voice; the container's length is only an estimate.
    auto plan =
        scheduleClip(node.spec, s, device_->nowHostSec(), node.fileRate, std::numeric_limits<std::int64_t>::max());
    if (!plan) return;
    auto v = std::make_shared<Voice>();
    v->openDecoders = &openDecoders_;
    const double r = node.fileRate;
    v->path = node.path;
    v->firstFileFrame = plan->firstFrame;
    // Started at its host second, heard the session's latency later, as the position counts.
    v->startHostSec = plan->startHostSec + static_cast<double>(plan->delayFrames) / r + s.outputLatency;
    v->total = roundFrames(static_cast<double>(plan->frameCount) * kOutputRate / r);
    v->volume = playbackVolume(node.spec.gain(plan->begin), masterGain_, trackMute_[node.spec.kind]);
    node.voice = v;
    publish(v);
}

void AudioPlayback::play(double from) {
    from = playFrom(from);
    queue_.post([this, from] {
        stopAll();
        if (!device_->running()) {
            // A waking output may take a while to start: meanwhile the position holds `from`.
            {
                std::lock_guard<std::mutex> lock(sessionLock_);
                sessionSnap_ = PlaySession{from, std::numeric_limits<double>::infinity(), 0};
            }
            const bool started = device_->start([this](float* out, std::size_t n, double h) { render(out, n, h); });
            if (!started) {
                {
                    std::lock_guard<std::mutex> lock(sessionLock_);
                    sessionSnap_.reset();
                }
                audioLog().error("play: engine nejde spustit: ", "zařízení nelze otevřít");
                if (onEvent_) onEvent_("onInterrupted");
                return;
            }
        }
        const double now = device_->nowHostSec();
        // The start is heard after what the device already holds, however much
        // more that is than its latency estimate: nothing of it is skipped as late.
        const double latency = std::max(outputLatencyRule(device_->outputLatency()), device_->nextFrameHostSec() - now);
        const double start = now + 0.05;
        PlaySession s{from, start, latency};
        {
            std::lock_guard<std::mutex> lock(sessionLock_);
            sessionSnap_ = s;
            lastStartMark_ = PlayStartMark{s.startHostSec, s.outputLatency};
        }
        for (auto& [id, node] : nodes_) schedule(*node, s);
        applyGains();
        startGainTimer();
    });
}

void AudioPlayback::startGainTimer() {
    gainTimer_ = queue_.postDelayed(kGainPeriodSec, [this] {
        applyGains();
        startGainTimer();
    });
}

void AudioPlayback::stopAll() {
    gainTimer_.cancel();
    bool was;
    {
        std::lock_guard<std::mutex> lock(sessionLock_);
        was = sessionSnap_.has_value();
        sessionSnap_.reset();
    }
    std::vector<std::shared_ptr<Voice>> voices;
    for (auto& [id, node] : nodes_)
        if (node->voice) voices.push_back(std::move(node->voice));
    retire(std::move(voices));
    if (was) device_->stop();
}

void AudioPlayback::pause() {
    queue_.post([this] { stopAll(); });
}

void AudioPlayback::interrupt() {
    queue_.post([this] {
        bool was = isPlaying();
        stopAll();
        if (was && onEvent_) onEvent_("onInterrupted");
    });
}

void AudioPlayback::resetEngine() { interrupt(); }

void AudioPlayback::setMasterGain(double gain) {
    double g = masterGainFrom(gain);
    queue_.post([this, g] {
        masterGain_ = g;
        applyGains();
    });
}

void AudioPlayback::setTrackMute(const std::string& kind, bool muted) {
    if (kind != "music" && kind != "vo") return;
    queue_.post([this, kind, muted] {
        trackMute_[kind] = muted;
        applyGains();
    });
}

void AudioPlayback::applyGains() {
    std::optional<PlaySession> s;
    {
        std::lock_guard<std::mutex> lock(sessionLock_);
        s = sessionSnap_;
    }
    if (!s) return;
    double p = audiblePosition(*s, device_->nowHostSec());
    if (p < 0) return;
    for (auto& [id, node] : nodes_)
        if (node->voice)
            node->voice->volume.store(playbackVolume(node->spec.gain(p), masterGain_, trackMute_[node->spec.kind]),
                                      std::memory_order_relaxed);
}

// The device's real-time thread: nothing here locks, allocates or calls the system.
void AudioPlayback::render(float* out, std::size_t frames, double hostSec) {
    renderSeq_.fetch_add(1); // odd: a callback runs
    std::fill(out, out + frames * 2, 0.0f);
    for (auto& slot : slots_)
        if (Voice* v = slot.load()) mixVoice(*v, out, frames, hostSec);
    for (std::size_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    renderSeq_.fetch_add(1);
}

void AudioPlayback::mixVoice(Voice& v, float* out, std::size_t frames, double hostSec) {
    if (v.played >= v.total) return;
    const std::int64_t offset = roundFrames((v.startHostSec - hostSec) * kOutputRate);
    if (offset >= static_cast<std::int64_t>(frames)) return;
    if (!v.begun) {
        v.begun = true;
        if (offset < 0) { // started late: what has passed is skipped
            std::int64_t skip = std::min(-offset, v.total - v.played);
            v.played += skip;
            v.owed += skip;
            lateStartFrames_.fetch_add(skip, std::memory_order_relaxed);
        }
    }
    const std::size_t at = static_cast<std::size_t>(std::max<std::int64_t>(offset, 0));
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(frames - at), v.total - v.played));
    if (n == 0) return;
    // Read before the ring: when it says the feeder is done, the ring holds all there will be.
    const bool endedBefore = v.ended.load(std::memory_order_acquire);
    std::size_t got = 0;
    if (v.ready.load(std::memory_order_acquire)) {
        if (v.owed > 0) v.owed -= static_cast<std::int64_t>(v.ring.discard(static_cast<std::size_t>(v.owed) * 2) / 2);
        if (v.owed == 0) got = v.ring.mixInto(out + at * 2, n * 2, v.volume.load(std::memory_order_relaxed) * 4.0f) / 2;
    }
    v.played += static_cast<std::int64_t>(n);
    if (got == n) return;
    if (endedBefore) {
        v.played = v.total; // the file ended early
        return;
    }
    // The feeder fell behind: silence now, and the clip stays in step with the timeline.
    v.owed += static_cast<std::int64_t>(n - got);
    underrunFrames_.fetch_add(static_cast<std::int64_t>(n - got), std::memory_order_relaxed);
}

void AudioPlayback::feederLoop() {
    std::unique_lock<std::mutex> lock(feedListMutex_);
    while (!feedStop_) {
        lock.unlock();
        feed();
        lock.lock();
        // Far inside the ring's span, so it stays ahead of the output; a new voice wakes it at once.
        feedWake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return feedStop_ || feedKick_; });
        feedKick_ = false;
    }
}

void AudioPlayback::feed() {
    std::lock_guard<std::mutex> pass(feedPassMutex_);
    std::vector<std::shared_ptr<Voice>> voices;
    {
        std::lock_guard<std::mutex> lock(feedListMutex_);
        voices = feedList_;
    }
    const double now = device_->nowHostSec();
    for (auto& v : voices) feedVoice(*v, now);
}

void AudioPlayback::feedVoice(Voice& v, double now) {
    if (v.ended.load(std::memory_order_relaxed)) return;
    auto finish = [&] {
        if (v.reader) --openDecoders_;
        v.reader.reset();
        v.ended.store(true, std::memory_order_release);
    };
    if (!v.reader) {
        if (v.startHostSec - now > kDecodeAheadSec) return; // not yet near the playhead
        std::unique_ptr<AudioReader> reader;
        if (auto file = resolveLocalURI(fileURL(v.path))) {
            auto r = AudioReader::open(std::move(*file), {kOutputRate, 2, true});
            if (r) reader = std::move(*r);
        }
        if (!v.ready.load(std::memory_order_relaxed)) {
            v.ring.allocate(kRingFrames * 2);
            v.ready.store(true, std::memory_order_release);
        }
        if (!reader) return finish();
        v.reader = std::move(reader);
        ++openDecoders_;
        v.reader->seekToFileFrame(v.firstFileFrame);
    }
    while (v.decoded < v.total) {
        const std::size_t room = v.ring.writable() / 2;
        if (room == 0) return;
        const std::size_t want =
            std::min<std::size_t>({room, kDecodeChunkFrames, static_cast<std::size_t>(v.total - v.decoded)});
        const std::size_t got = v.reader->read(feedBuf_.data(), want);
        v.ring.pushSome(feedBuf_.data(), got * 2);
        v.decoded += static_cast<std::int64_t>(got);
        if (got < want) break; // the file ended
    }
    finish();
}

std::vector<std::string> AudioPlayback::clipIds() {
    std::vector<std::string> ids;
    sync([&] {
        for (const auto& [id, node] : nodes_) ids.push_back(id);
    });
    return ids;
}

double AudioPlayback::position() const {
    std::lock_guard<std::mutex> lock(sessionLock_);
    if (!sessionSnap_) return -1;
    return audiblePosition(*sessionSnap_, device_->nowHostSec());
}

std::optional<PlayStartMark> AudioPlayback::lastStartMark() const {
    std::lock_guard<std::mutex> lock(sessionLock_);
    return lastStartMark_;
}

bool AudioPlayback::isPlaying() const {
    std::lock_guard<std::mutex> lock(sessionLock_);
    return sessionSnap_.has_value();
}

} // namespace tarn::audio

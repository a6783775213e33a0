#include "audio/playback.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/audio_reader.h"
#include "audio/local_files.h"
#include "audio/mix_plan.h"
#include "core/logger.h"

namespace tarn::audio {

namespace {
const Logger& audioLog() {
    static const Logger l("cz.tarn", "PrevisAudio");
    return l;
}
} // namespace

// One scheduled segment of a clip's file.
struct AudioPlayback::Voice {
    std::unique_ptr<AudioReader> reader; // 48 kHz stereo
    double startHostSec = 0;             // when its first frame leaves the output
    std::int64_t remaining = 0;          // output frames still to play
    bool begun = false;
    std::atomic<float> volume{0};
};

struct AudioPlayback::ClipNode {
    PlayClipSpec spec;
    fs::path path;
    double fileRate = 0;
    std::int64_t fileFrames = 0;
    std::shared_ptr<Voice> voice;
};

AudioPlayback::AudioPlayback(std::shared_ptr<AudioOutputDevice> device, EventFn onEvent)
    : device_(std::move(device)), onEvent_(std::move(onEvent)) {}

AudioPlayback::~AudioPlayback() {
    queue_.sync([this] {
        stopAll();
        device_->stop();
    });
}

void AudioPlayback::flush() { queue_.sync([] {}); }
void AudioPlayback::tick() { queue_.sync([this] { applyGains(); }); }

void AudioPlayback::removeNode(const std::string& id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    if (it->second->voice) {
        std::lock_guard<std::mutex> lock(mixMutex_);
        std::erase(voices_, it->second->voice);
    }
    nodes_.erase(it);
}

void AudioPlayback::setClips(std::vector<PlayClipSpec> specs) {
    queue_.sync([this, &specs] {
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
            node->fileFrames = probe->lengthFrames();
            ClipNode& n = *node;
            nodes_[spec.id] = std::move(node);
            if (session) schedule(n, *session);
        }
        applyGains();
    });
}

void AudioPlayback::schedule(ClipNode& node, const PlaySession& s) {
    if (node.voice) {
        std::lock_guard<std::mutex> lock(mixMutex_);
        std::erase(voices_, node.voice);
        node.voice.reset();
    }
    std::int64_t frames = node.fileFrames > 0 ? node.fileFrames : std::numeric_limits<std::int64_t>::max();
    auto plan = scheduleClip(node.spec, s, device_->nowHostSec(), node.fileRate, frames);
    if (!plan) return;
    auto file = resolveLocalURI(fileURL(node.path));
    if (!file) return;
    auto reader = AudioReader::open(std::move(*file), {kOutputRate, 2, true});
    if (!reader) return;
    (*reader)->seekToFileFrame(plan->firstFrame);
    auto v = std::make_shared<Voice>();
    v->reader = std::move(*reader);
    const double r = node.fileRate;
    v->startHostSec = plan->startHostSec + static_cast<double>(plan->delayFrames) / r;
    v->remaining = roundFrames(static_cast<double>(plan->frameCount) * kOutputRate / r);
    v->volume = playbackVolume(node.spec.gain(plan->begin), masterGain_, trackMute_[node.spec.kind]);
    node.voice = v;
    std::lock_guard<std::mutex> lock(mixMutex_);
    voices_.push_back(std::move(v));
}

void AudioPlayback::play(double from) {
    from = playFrom(from);
    queue_.post([this, from] {
        stopAll();
        if (!device_->running() &&
            !device_->start([this](float* out, std::size_t n, double h) { render(out, n, h); })) {
            audioLog().error("play: engine nejde spustit: ", "zařízení nelze otevřít");
            if (onEvent_) onEvent_("onInterrupted");
            return;
        }
        PlaySession s{from, device_->nowHostSec() + 0.05, outputLatencyRule(device_->outputLatency())};
        {
            std::lock_guard<std::mutex> lock(sessionLock_);
            sessionSnap_ = s;
            lastStartMark_ = PlayStartMark{s.startHostSec, s.outputLatency};
        }
        for (auto& [id, node] : nodes_) schedule(*node, s);
        applyGains();
        queue_.setTick([this] { applyGains(); });
    });
}

void AudioPlayback::stopAll() {
    queue_.setTick(nullptr);
    bool was;
    {
        std::lock_guard<std::mutex> lock(sessionLock_);
        was = sessionSnap_.has_value();
        sessionSnap_.reset();
    }
    {
        std::lock_guard<std::mutex> lock(mixMutex_);
        voices_.clear();
    }
    for (auto& [id, node] : nodes_) node->voice.reset();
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
        if (node->voice) node->voice->volume = playbackVolume(node->spec.gain(p), masterGain_, trackMute_[node->spec.kind]);
}

void AudioPlayback::render(float* out, std::size_t frames, double hostSec) {
    std::fill(out, out + frames * 2, 0.0f);
    std::lock_guard<std::mutex> lock(mixMutex_);
    std::vector<float> buf;
    for (auto& v : voices_) {
        if (v->remaining <= 0) continue;
        std::int64_t offset = roundFrames((v->startHostSec - hostSec) * kOutputRate);
        if (offset >= static_cast<std::int64_t>(frames)) continue;
        if (offset < 0 && !v->begun) { // started late: skip what has passed
            std::int64_t skip = std::min(-offset, v->remaining);
            buf.resize(static_cast<std::size_t>(skip) * 2);
            v->reader->read(buf.data(), static_cast<std::size_t>(skip));
            v->remaining -= skip;
        }
        v->begun = true;
        std::size_t at = static_cast<std::size_t>(std::max<std::int64_t>(offset, 0));
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(frames - at), v->remaining));
        buf.resize(n * 2);
        std::size_t got = v->reader->read(buf.data(), n);
        v->remaining = got < n ? 0 : v->remaining - static_cast<std::int64_t>(got);
        const float g = v->volume.load() * 4.0f;
        for (std::size_t i = 0; i < got * 2; ++i) out[at * 2 + i] += g * buf[i];
    }
    for (std::size_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

std::vector<std::string> AudioPlayback::clipIds() {
    std::vector<std::string> ids;
    queue_.sync([&] {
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

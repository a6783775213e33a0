#pragma once
// Plays the timeline's clips through our own mixer: each clip sounding is a
// voice decoded to 48 kHz stereo, placed on the host clock to the frame and
// summed by the render callback with the volumes the 10 ms gain tick sets
// (the headroom factor 0.25 and the ×4 boost taken as one factor; the sum
// is clamped to ±1). All state changes run on one serial queue.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "audio/play_clip.h"
#include "audio/serial_queue.h"

namespace tarn::audio {

class AudioEventBridge;

class AudioPlayback {
public:
    using EventFn = std::function<void(const std::string& event)>;
    AudioPlayback(std::shared_ptr<AudioOutputDevice> device, EventFn onEvent);
    ~AudioPlayback();

    // Waits until the clip set is updated.
    void setClips(std::vector<PlayClipSpec> specs);
    void play(double from);
    void pause();
    void setMasterGain(double gain);
    void setTrackMute(const std::string& kind, bool muted);
    void interrupt();
    void resetEngine();
    // Runs what is queued so far (tests).
    void flush();
    // One gain tick now, as the 10 ms timer does (a virtual clock's tests).
    void tick();

    // -1 when nothing plays.
    double position() const;
    std::optional<PlayStartMark> lastStartMark() const;
    bool isPlaying() const;
    std::vector<std::string> clipIds();

    std::function<bool()> isRecording = [] { return false; };

private:
    struct Voice;
    struct ClipNode;

    void stopAll();
    void schedule(ClipNode& node, const PlaySession& s);
    void applyGains();
    void removeNode(const std::string& id);
    void render(float* out, std::size_t frames, double hostSec);

    std::shared_ptr<AudioOutputDevice> device_;
    EventFn onEvent_;

    mutable std::mutex sessionLock_;
    std::optional<PlaySession> sessionSnap_;
    std::optional<PlayStartMark> lastStartMark_;

    // Queue only.
    std::map<std::string, std::unique_ptr<ClipNode>> nodes_;
    double masterGain_ = 1;
    std::map<std::string, bool> trackMute_{{"music", false}, {"vo", false}};

    // Shared with the render callback.
    std::mutex mixMutex_;
    std::vector<std::shared_ptr<Voice>> voices_;

    SerialQueue queue_; // last: stopped first
};

} // namespace tarn::audio

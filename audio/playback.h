#pragma once
// Plays the timeline's clips through our own mixer: each clip sounding is a
// voice decoded to 48 kHz stereo, placed on the host clock to the frame and
// summed by the render callback with the volumes the 10 ms gain tick sets
// (the headroom factor 0.25 and the ×4 boost taken as one factor; the sum
// is clamped to ±1). State changes run on one serial queue.
//
// The render callback runs on the device's real-time thread: it only mixes
// from each voice's lock-free ring (no lock, no allocation, no system call).
// A feeder thread decodes ahead into the rings, opening a clip's decoder only
// once the clip is within a second of sounding.
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "audio/play_clip.h"
#include "core/serial_queue.h"
#include "core/task_handle.h"
#include "core/thread_pool.h"

namespace tarn::audio {

class AudioPlayback {
public:
    using EventFn = std::function<void(const std::string& event)>;
    struct Options {
        // Off: the rings fill only when feed() is called (tests on the virtual clock).
        bool feederThread = true;
    };
    AudioPlayback(std::shared_ptr<AudioOutputDevice> device, EventFn onEvent, Options options);
    AudioPlayback(std::shared_ptr<AudioOutputDevice> device, EventFn onEvent)
        : AudioPlayback(std::move(device), std::move(onEvent), Options{}) {}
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
    // One pass of the feeder now.
    void feed();

    AudioOutputDevice& device() const { return *device_; }

    // -1 when nothing plays.
    double position() const;
    std::optional<PlayStartMark> lastStartMark() const;
    bool isPlaying() const;
    std::vector<std::string> clipIds();
    // Voices whose decoder is open now.
    int openDecoders() const { return openDecoders_.load(); }
    // Output frames a voice had to play but found no decoded audio for.
    std::int64_t underrunFrames() const { return underrunFrames_.load(); }
    // Output frames skipped because a voice's first render came after its start.
    std::int64_t lateStartFrames() const { return lateStartFrames_.load(); }

    std::function<bool()> isRecording = [] { return false; };

    // Decoded audio held ahead per voice, in output frames.
    static constexpr std::size_t kRingFrames = 16384;
    // How long before a clip sounds its decoder opens.
    static constexpr double kDecodeAheadSec = 1.0;

private:
    struct Voice;
    struct ClipNode;

    void stopAll();
    void schedule(ClipNode& node, const PlaySession& s);
    void applyGains();
    void startGainTimer();
    void removeNode(const std::string& id);
    void publish(const std::shared_ptr<Voice>& v);
    void retire(std::vector<std::shared_ptr<Voice>> voices);
    void render(float* out, std::size_t frames, double hostSec);
    void mixVoice(Voice& v, float* out, std::size_t frames, double hostSec);
    void feederLoop();
    void feedVoice(Voice& v, double now);
    void sync(std::function<void()> fn);

    std::shared_ptr<AudioOutputDevice> device_;
    EventFn onEvent_;

    mutable std::mutex sessionLock_;
    std::optional<PlaySession> sessionSnap_;
    std::optional<PlayStartMark> lastStartMark_;

    // Queue only.
    std::map<std::string, std::unique_ptr<ClipNode>> nodes_;
    double masterGain_ = 1;
    std::map<std::string, bool> trackMute_{{"music", false}, {"vo", false}};
    TaskHandle gainTimer_;

    // What the render callback mixes: written on the queue, read by the
    // callback. A voice leaves a slot only once no callback can still see it.
    std::array<std::atomic<Voice*>, kMaxPlayClips> slots_{};
    std::atomic<std::uint64_t> renderSeq_{0}; // odd while a callback runs
    std::atomic<int> openDecoders_{0};
    std::atomic<std::int64_t> underrunFrames_{0};
    std::atomic<std::int64_t> lateStartFrames_{0};

    // The feeder's list of voices, and its thread.
    std::mutex feedListMutex_;
    std::vector<std::shared_ptr<Voice>> feedList_;
    std::mutex feedPassMutex_; // one pass at a time
    std::vector<float> feedBuf_;
    std::condition_variable feedWake_;
    bool feedStop_ = false; // under feedListMutex_
    bool feedKick_ = false; // under feedListMutex_: a voice came
    bool feederWanted_ = false;
    std::thread feeder_; // under feedListMutex_ until the destructor joins it

    ThreadPool pool_{"tarn-audio-play", 1};
    SerialQueue queue_{pool_}; // with pool_ last: joined before the rest goes
};

} // namespace tarn::audio

#pragma once
// TarnAudio: JavaScript's way into the audio engine. Transcoding and
// mixdown run as jobs on threads of their own, keyed by the job id
// JavaScript chooses; failures reach JavaScript as "E_PREVIS_AUDIO_<case>".
#include <memory>
#include <string>

#include "audio/audio_session.h"
#include "audio/mixdown.h"
#include "audio/playback.h"
#include "audio/recorder.h"
#include "audio/transcoder.h"
#include "core/event_bridge.h"
#include "core/thread_pool.h"
#include "host/native_module.h"

namespace tarn::audio {

// Where engines send events; the module attaches itself while it lives.
struct AudioEventTarget {
    std::function<void(const std::string&, const Json&)> send;
};

class AudioEventBridge {
public:
    void attach(std::weak_ptr<AudioEventTarget> t) { bridge_.attach(std::move(t)); }
    void detach() { bridge_.detach(); }
    // Named send: "emit" is a Qt keyword macro.
    void send(const std::string& event, const Json& payload) const {
        bridge_.send([&](AudioEventTarget& t) { t.send(event, payload); });
    }

private:
    EventBridge<AudioEventTarget> bridge_;
};

struct AudioCore {
    AudioCore(std::shared_ptr<AudioOutputDevice> output, std::shared_ptr<AudioInputDevice> input,
              std::shared_ptr<AudioRouteSource> routes);
    ~AudioCore() { observer.stop(); } // no report reaches a playback that is going
    AudioEventBridge bridge;
    AudioTranscoder transcoder;
    AudioMixdown mixdown;
    AudioSessionObserver observer;
    AudioPlayback playback;
    AudioRecorder recorder;
};

Json audioFileRecord(const TranscodeOutput& out);
Json mixResultRecord(const MixOutput& out);

class TarnAudioModule : public host::NativeModule {
public:
    TarnAudioModule(); // plays on the desktop's sound server
    // `routes` none: the desktop's sound server reports the route.
    TarnAudioModule(std::shared_ptr<AudioOutputDevice> output, std::shared_ptr<AudioInputDevice> input,
                    std::shared_ptr<AudioRouteSource> routes = nullptr);
    // Stops every running job; nobody could receive their results.
    ~TarnAudioModule() override;
    host::ModuleDefinition definition() override;

    AudioCore& core() { return *core_; }

private:
    void transcode(const host::Args& a, host::Promise p);
    void renderMix(const host::Args& a, host::Promise p);
    void setClips(const host::Args& a, host::Promise p);
    void stopRecording(host::Promise p);

    std::unique_ptr<AudioCore> core_;
    std::shared_ptr<AudioEventTarget> target_;
    ThreadPool jobs_{"tarn-audio-jobs", 4}; // declared last: joined first
};

} // namespace tarn::audio

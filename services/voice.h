#pragma once
// TarnVoice: a full-duplex voice channel. The microphone is resampled to
// 16 kHz mono s16 and sent as base64 chunks with their level; chunks of
// 24 kHz mono s16 from JavaScript are played on the output.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/audio_input.h"
#include "audio/audio_output.h"
#include "audio/sample_ring.h"
#include "host/native_module.h"

struct SwrContext;

namespace tarn::services {

inline constexpr int kVoiceCaptureRate = 16000;
inline constexpr int kVoicePlaybackRate = 24000;
inline constexpr std::size_t kVoiceTapFrames = 2048;

// min(1, 3 · rms) of samples taken as fractions of full scale.
double voiceLevel(const std::int16_t* samples, std::size_t n);

class TarnVoiceModule : public host::NativeModule {
public:
    // The devices default to the desktop's PulseAudio input and output.
    explicit TarnVoiceModule(std::shared_ptr<audio::AudioInputDevice> input = nullptr,
                             std::shared_ptr<audio::AudioOutputDevice> output = nullptr);
    ~TarnVoiceModule() override;
    host::ModuleDefinition definition() override;
    void willTearDown() override { stop(); }

    // An empty text when started (or already running), else why not.
    std::string start();
    void stop();
    void playChunk(const std::string& base64);
    void clearPlayback();
    bool capturing() const { return capturing_; }

private:
    void handleTap(const float* in, std::size_t frames);
    void render(float* out, std::size_t frames);

    std::shared_ptr<audio::AudioInputDevice> input_;
    std::shared_ptr<audio::AudioOutputDevice> output_;
    std::mutex mutex_; // start, stop, playChunk and clearPlayback
    std::atomic<bool> capturing_{false};
    // The tap's: replaced only by a start, while the input is stopped.
    SwrContext* captureResampler_ = nullptr;
    int inputChannels_ = 1;
    std::vector<float> tap_;
    std::vector<std::int16_t> converted_;
    // Playback: 24 kHz mono to the output's 48 kHz stereo, into a ring the render pulls.
    SwrContext* playbackResampler_ = nullptr;
    audio::SampleRing ring_;
    std::atomic<bool> clearRequested_{false};
};

} // namespace tarn::services

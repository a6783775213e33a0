/*
 * Carries voice both ways between the audio devices and script. Microphone buffers reach
 * handleTap, which gathers fixed blocks, resamples them and sends each as a level event and a
 * base64 event. In the other direction playChunk decodes and resamples script audio into a ring,
 * which render empties on the output's thread. mutex_ orders the control calls, but the two device
 * callbacks run without it, so start prepares what they use before it starts a device, and stop
 * ends both devices before it touches the ring.
 */
#include "services/voice.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "audio/pulse_output_device.h"
#include "core/json_fields.h"
#include "core/logger.h"

namespace tarn::services {

namespace {

const Logger& voiceLog() {
    static const Logger log("cz.tarn", "Voice");
    return log;
}

// The caller owns the result and frees it with swr_free. A failure yields null, since swr_free
// also resets the pointer, so callers need only test for null.
SwrContext* voiceResampler(int inRate, int inChannels, AVSampleFormat inFormat, int outRate, int outChannels,
                           AVSampleFormat outFormat) {
    AVChannelLayout in{}, out{};
    av_channel_layout_default(&in, inChannels);
    av_channel_layout_default(&out, outChannels);
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &out, outFormat, outRate, &in, inFormat, inRate, 0, nullptr) < 0 || swr_init(swr) < 0)
        swr_free(&swr);
    return swr;
}

// The output's ring holds this much playback; what JavaScript sends beyond it is dropped.
constexpr std::size_t kVoiceRingSeconds = 20;

} // namespace

// Full scale is 32768, so -32768 counts as exactly -1. A sine at a tenth of full scale has an rms
// of 0.0707 and gives 0.212; from an rms of one third upwards the result stays at 1.
double voiceLevel(const std::int16_t* samples, std::size_t n) {
    // Without this, an empty input would mean 0 / 0, which is NaN.
    if (n == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = samples[i] / 32768.0;
        sum += s * s;
    }
    return std::min(1.0, 3 * std::sqrt(sum / static_cast<double>(n)));
}

TarnVoiceModule::TarnVoiceModule(std::shared_ptr<audio::AudioInputDevice> input,
                                 std::shared_ptr<audio::AudioOutputDevice> output)
    : input_(std::move(input)), output_(std::move(output)) {
    if (!input_) input_ = std::make_shared<audio::PulseInputDevice>();
    if (!output_) output_ = std::make_shared<audio::PulseOutputDevice>();
}

TarnVoiceModule::~TarnVoiceModule() {
    // The callbacks use the resamplers, so the devices must have stopped before these are freed.
    stop();
    swr_free(&captureResampler_);
    swr_free(&playbackResampler_);
}

std::string TarnVoiceModule::start() {
    std::lock_guard lock(mutex_);
    if (capturing_) return {};
    const int rate = input_->rate(), channels = input_->channels();
    if (channels <= 0 || rate <= 0) return "Nenašel se žádný mikrofon.";
    // The input is stopped here, so the tap sees none of this change.
    swr_free(&captureResampler_);
    // Built anew for each start because the input's rate and channel count may have changed; the
    // playback one has constant rates and is kept.
    captureResampler_ = voiceResampler(rate, channels, AV_SAMPLE_FMT_FLT, kVoiceCaptureRate, 1, AV_SAMPLE_FMT_S16);
    if (!playbackResampler_)
        playbackResampler_ =
            voiceResampler(kVoicePlaybackRate, 1, AV_SAMPLE_FMT_FLT, audio::kOutputRate, 1, AV_SAMPLE_FMT_FLT);
    if (!captureResampler_ || !playbackResampler_) return "Zvuk se nepodařilo převést.";
    inputChannels_ = channels;
    tap_.clear();
    tap_.reserve(kVoiceTapFrames * static_cast<std::size_t>(channels));
    // Room for one converted block plus 256 spare samples for what the resampler held back: at
    // 48000 Hz, 2048 * 16000 / 48000 = 682, so 938 in all.
    converted_.assign(kVoiceTapFrames * kVoiceCaptureRate / static_cast<std::size_t>(rate) + 256, 0);
    if (ring_.capacity() == 0) ring_.allocate(kVoiceRingSeconds * audio::kOutputRate * 2);
    // The output starts first, so when it fails the microphone has not been started and needs no
    // stopping.
    if (!output_->running() && !output_->start([this](float* out, std::size_t frames, double) { render(out, frames); }))
        return "Zvukový výstup se nepodařilo spustit.";
    if (!input_->start([this](const float* in, std::size_t frames, double) { handleTap(in, frames); })) {
        output_->stop();
        return "Mikrofon se nepodařilo spustit.";
    }
    capturing_ = true;
    voiceLog().info("voice engine started; input ", rate, " Hz");
    return {};
}

void TarnVoiceModule::stop() {
    std::lock_guard lock(mutex_);
    if (!capturing_) return;
    capturing_ = false;
    // Returns only when no tap or render call runs any more.
    input_->stop();
    output_->stop();
    ring_.discard(ring_.readable());
    // A clear that render had not yet seen would otherwise discard the first chunks of the next
    // start.
    clearRequested_ = false;
    voiceLog().info("voice engine stopped");
}

// The tap's thread: 2048-frame buffers, as the input delivers them in any size.
void TarnVoiceModule::handleTap(const float* in, std::size_t frames) {
    const std::size_t channels = static_cast<std::size_t>(inputChannels_);
    for (std::size_t at = 0; at < frames;) {
        // tap_ holds interleaved samples, so its size over channels is the frames gathered so far.
        // With buffers of 1000 frames the third gives 48 to fill a block and leaves 952 for the
        // next.
        const std::size_t take = std::min(frames - at, kVoiceTapFrames - tap_.size() / channels);
        tap_.insert(tap_.end(), in + at * channels, in + (at + take) * channels);
        at += take;
        if (tap_.size() < kVoiceTapFrames * channels) continue;
        const auto* src = reinterpret_cast<const std::uint8_t*>(tap_.data());
        auto* dst = reinterpret_cast<std::uint8_t*>(converted_.data());
        const int n = swr_convert(captureResampler_, &dst, static_cast<int>(converted_.size()), &src,
                                  static_cast<int>(kVoiceTapFrames));
        tap_.clear();
        if (n <= 0) continue;
        const auto count = static_cast<std::size_t>(n);
        sendEvent("onInputLevel", Json{{"level", voiceLevel(converted_.data(), count)}});
        const QByteArray bytes(reinterpret_cast<const char*>(converted_.data()), static_cast<qsizetype>(count * 2));
        sendEvent("onAudioChunk", Json{{"data", bytes.toBase64().toStdString()}});
    }
}

// The output's thread: no lock, no allocation.
void TarnVoiceModule::render(float* out, std::size_t frames) {
    // exchange takes the request and resets it in one step, so a clear is carried out once.
    if (clearRequested_.exchange(false)) ring_.discard(ring_.readable());
    const std::size_t got = ring_.pop(out, frames * 2);
    // got counts single samples, not frames; what the ring could not supply becomes silence.
    std::fill(out + got, out + frames * 2, 0.0f);
}

void TarnVoiceModule::playChunk(const std::string& base64) {
    std::lock_guard lock(mutex_);
    if (!capturing_) return;
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64), QByteArray::AbortOnBase64DecodingErrors);
    // Invalid base64 and anything shorter than one sample are ignored without an event.
    if (!decoded || decoded.decoded.size() < 2) return;
    const auto frames = static_cast<std::size_t>(decoded.decoded.size() / 2);
    std::vector<std::int16_t> samples(frames);
    std::vector<float> floats(frames);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(decoded.decoded.constData());
    for (std::size_t i = 0; i < frames; ++i) {
        // Puts the sample together low byte first, whatever the machine's own byte order: 0x00
        // 0x80 becomes -32768, and -1.0 as a float. An odd last byte is not read.
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        floats[i] = samples[i] / 32768.0f;
    }
    sendEvent("onOutputLevel", Json{{"level", voiceLevel(samples.data(), frames)}});
    std::vector<float> mono(frames * audio::kOutputRate / kVoicePlaybackRate + 256);
    const auto* src = reinterpret_cast<const std::uint8_t*>(floats.data());
    auto* dst = reinterpret_cast<std::uint8_t*>(mono.data());
    const int n = swr_convert(playbackResampler_, &dst, static_cast<int>(mono.size()), &src, static_cast<int>(frames));
    if (n <= 0) return;
    // The same voice on both channels (libswresample's upmix would take it down by 3 dB).
    std::vector<float> stereo(static_cast<std::size_t>(n) * 2);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    ring_.pushSome(stereo.data(), stereo.size());
}

void TarnVoiceModule::clearPlayback() {
    std::lock_guard lock(mutex_);
    if (!capturing_) return;
    // Just a request: while the output runs, render does the reading from the ring, so the
    // discarding is left to its thread.
    clearRequested_ = true;
    sendEvent("onOutputLevel", Json{{"level", 0.0}});
}

host::ModuleDefinition TarnVoiceModule::definition() {
    using host::ArgType;
    return host::ModuleDefinition("TarnVoice")
        .events({"onAudioChunk", "onInputLevel", "onOutputLevel", "onError"})
        .asyncFunction(
            "start", {},
            [this](const host::Args&, host::Promise p) {
                const std::string failure = start();
                if (failure.empty()) return p.resolve();
                // Sent before the reject, so that listeners learn of the failure ahead of the
                // script's catch handler.
                sendEvent("onError", Json{{"message", failure}});
                p.reject(host::ModuleError{"start", failure});
            },
            host::Queue::Background)
        .function("stop", {},
                  [this](const host::Args&) -> Expected<Json, host::ModuleError> {
                      stop();
                      return Json();
                  })
        .function("playChunk", {host::arg(ArgType::String)},
                  [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                      playChunk(a.string(0));
                      return Json();
                  })
        .function("clearPlayback", {}, [this](const host::Args&) -> Expected<Json, host::ModuleError> {
            clearPlayback();
            return Json();
        });
}

} // namespace tarn::services

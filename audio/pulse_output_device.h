#pragma once
// The output on the desktop's sound server (PulseAudio, also served by
// PipeWire): a playback stream on libpulse's threaded main loop whose write
// callback has the render callback fill the buffers the server asks for, each
// placed on the host clock by the stream's reported latency. The server's
// request to cork the stream (another stream takes the output) goes to the
// interruption hook.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_output.h"

namespace tarn::audio {

class PulseOutputDevice : public AudioOutputDevice {
public:
    // `server` empty: the desktop's own server.
    explicit PulseOutputDevice(std::string server = {});
    ~PulseOutputDevice() override;
    PulseOutputDevice(const PulseOutputDevice&) = delete;
    PulseOutputDevice& operator=(const PulseOutputDevice&) = delete;
    // Waits until the stream plays or fails.
    bool start(Render render) override;
    // Never from a callback of this device.
    void stop() override;
    bool running() const override { return running_; }
    double outputLatency() const override { return latency_; }
    double nowHostSec() const override { return monotonicHostSec(); }
    double nextFrameHostSec() const override;
    void setOnInterruption(OnInterruption onInterruption) override;

    struct Impl;

private:
    void interrupted();

    std::string server_;
    std::unique_ptr<Impl> impl_;
    std::atomic<bool> running_{false};
    std::atomic<double> latency_{0};
    std::atomic<double> nextFrame_{0}; // where the last buffer written ends; 0 before the first
    std::mutex hookMutex_;             // held while the hook runs, so none runs after it is replaced
    OnInterruption onInterruption_;
};

} // namespace tarn::audio

#pragma once
// The output on the desktop's sound server (PulseAudio, also served by
// PipeWire): a thread writes 1024-frame buffers that the render callback
// fills, each placed on the host clock by the server's reported latency.
#include <atomic>
#include <thread>

#include "audio/audio_output.h"

namespace tarn::audio {

class PulseOutputDevice : public AudioOutputDevice {
public:
    PulseOutputDevice() = default;
    ~PulseOutputDevice() override;
    bool start(Render render) override;
    void stop() override;
    bool running() const override { return running_; }
    double outputLatency() const override { return latency_; }
    double nowHostSec() const override { return monotonicHostSec(); }

private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<double> latency_{0};
};

} // namespace tarn::audio

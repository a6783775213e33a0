#pragma once
// The capture side: a device delivers interleaved float buffers with the
// host second at which their first frame reached the microphone.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace tarn::audio {

class AudioInputDevice {
public:
    using OnBuffer = std::function<void(const float* in, std::size_t frames, double hostSec)>;
    virtual ~AudioInputDevice() = default;
    virtual bool start(OnBuffer onBuffer) = 0;
    virtual void stop() = 0;
    virtual int rate() const = 0;
    virtual int channels() const = 0; // 0 when there is no capture source
    virtual double inputLatency() const = 0;
};

// Tests push buffers themselves.
class VirtualInputDevice : public AudioInputDevice {
public:
    VirtualInputDevice(int rate, int channels) : rate_(rate), channels_(channels) {}
    bool start(OnBuffer onBuffer) override;
    void stop() override;
    int rate() const override { return rate_; }
    int channels() const override { return channels_; }
    double inputLatency() const override { return 0; }
    // Delivers one buffer when started; false otherwise.
    bool push(const float* in, std::size_t frames, double hostSec);

private:
    std::mutex mutex_;
    OnBuffer onBuffer_;
    int rate_, channels_;
};

// The desktop's default capture source through PulseAudio, 48 kHz mono.
class PulseInputDevice : public AudioInputDevice {
public:
    ~PulseInputDevice() override { stop(); }
    bool start(OnBuffer onBuffer) override;
    void stop() override;
    int rate() const override { return 48000; }
    int channels() const override { return 1; }
    double inputLatency() const override { return latency_; }

private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<double> latency_{0};
};

} // namespace tarn::audio

#pragma once
// The output the playback renders into: 48 kHz interleaved stereo, pulled
// by the device, with the host clock (CLOCK_MONOTONIC seconds) the device
// schedules on.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarn::audio {

inline constexpr int kOutputRate = 48000;

class AudioOutputDevice {
public:
    // Fills `frames` frames that leave the output at host second `hostSec`.
    using Render = std::function<void(float* out, std::size_t frames, double hostSec)>;
    // The server asks the stream to stop (another stream takes the output).
    // Runs on the device's own thread, outside the render callback.
    using OnInterruption = std::function<void()>;
    virtual ~AudioOutputDevice() = default;
    virtual bool start(Render render) = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
    virtual double outputLatency() const = 0;
    virtual double nowHostSec() const = 0;
    // The host second at which the next frame the device asks for leaves the
    // output: after everything it already holds, which may be more than its
    // latency says (a stream that has just started holds its whole buffer).
    virtual double nextFrameHostSec() const { return nowHostSec() + outputLatency(); }
    // Replaces the hook; none runs after this returns. A device nothing
    // interrupts ignores it.
    virtual void setOnInterruption(OnInterruption) {}
};

double monotonicHostSec();

// Places a device's consecutive buffers on the host clock. A server's
// latency estimate jitters as timing updates correct its interpolation, so a
// buffer follows the previous one frame for frame and takes the estimate only
// when it is further off than `kResyncSec` (a gap after an underrun, or the two
// clocks drifting apart). Never at or before the previous buffer's start.
class BufferClock {
public:
    static constexpr double kResyncSec = 0.05;
    // The host second the next `frames` frames leave the output at.
    double place(double estimateSec, std::size_t frames);

private:
    bool placed_ = false;
    double last_ = 0;
    double next_ = 0;
};

// A device on a virtual clock: tests pull buffers and move time.
class VirtualOutputDevice : public AudioOutputDevice {
public:
    explicit VirtualOutputDevice(double startHostSec = 100) : now_(startHostSec) {}
    bool start(Render render) override;
    void stop() override;
    bool running() const override;
    double outputLatency() const override { return latency_; }
    double nowHostSec() const override;

    void setFailStart(bool fail) { failStart_ = fail; }
    void setLatency(double l) { latency_ = l; }
    void setOnInterruption(OnInterruption onInterruption) override;
    // Runs the interruption hook, as a server's cork request does.
    void requestInterruption();
    // Renders `frames` frames that leave the output after the latency, then
    // moves the clock past them.
    std::vector<float> pull(std::size_t frames);

private:
    mutable std::mutex mutex_;
    Render render_;
    std::mutex hookMutex_; // held while the hook runs
    OnInterruption onInterruption_;
    bool running_ = false;
    bool failStart_ = false;
    double latency_ = 0;
    double now_;
};

} // namespace tarn::audio

/*
 * Keeps time for audio output and provides a device whose clock moves only when buffers are
 * pulled. BufferClock turns jittery latency estimates into steady start times, and the virtual
 * device renders on the caller's thread, then advances by the length rendered.
 */
#include "audio/audio_output.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarn::audio {

double monotonicHostSec() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double BufferClock::place(double estimateSec, std::size_t frames) {
    double at = estimateSec;
    if (placed_) {
        // After 480 frames placed at 10.000 s the next start is 10.010 s; an estimate of 10.013 is
        // ignored for it, while 10.200 is taken.
        if (std::abs(estimateSec - next_) <= kResyncSec) at = next_;
        at = std::max(at, last_ + 1.0 / kOutputRate);
    }
    placed_ = true;
    last_ = at;
    next_ = at + static_cast<double>(frames) / kOutputRate;
    return at;
}

bool VirtualOutputDevice::start(Render render) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failStart_) return false;
    render_ = std::move(render);
    running_ = true;
    return true;
}

void VirtualOutputDevice::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
}

bool VirtualOutputDevice::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

double VirtualOutputDevice::nowHostSec() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void VirtualOutputDevice::setOnInterruption(OnInterruption onInterruption) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    onInterruption_ = std::move(onInterruption);
}

void VirtualOutputDevice::requestInterruption() {
    // Holding this mutex makes setOnInterruption wait for a running hook. The hook may call stop,
    // which uses the other mutex, but must not replace itself.
    std::lock_guard<std::mutex> lock(hookMutex_);
    if (onInterruption_) onInterruption_();
}

std::vector<float> VirtualOutputDevice::pull(std::size_t frames) {
    std::vector<float> out(frames * 2, 0.0f);
    Render render;
    double at;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) render = render_;
        at = now_ + latency_;
    }
    // Called without the lock, so the callback can query or stop the device.
    if (render) render(out.data(), frames, at);
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = at - latency_ + static_cast<double>(frames) / kOutputRate;
    return out;
}

} // namespace tarn::audio

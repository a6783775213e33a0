/*
 * Delivers captured audio to a callback, either from buffers a caller pushes or from a thread that
 * reads PulseAudio in blocks of 1024 frames. The PulseAudio thread shares just two atomics with
 * its owner, the running flag and the latest latency, and it holds the connection and the callback
 * itself.
 */
#include "audio/audio_input.h"

#include <pulse/simple.h>

#include <memory>
#include <vector>

#include "audio/audio_output.h"

namespace tarn::audio {

bool VirtualInputDevice::start(OnBuffer onBuffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    onBuffer_ = std::move(onBuffer);
    return channels_ > 0;
}

void VirtualInputDevice::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    onBuffer_ = nullptr;
}

// The callback runs under the mutex, so none is running once stop returns; it must not call start,
// stop or push on this device, which would deadlock.
bool VirtualInputDevice::push(const float* in, std::size_t frames, double hostSec) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!onBuffer_) return false;
    onBuffer_(in, frames, hostSec);
    return true;
}

bool PulseInputDevice::start(OnBuffer onBuffer) {
    // Assigning to a thread that is still joinable would terminate the process, so the previous
    // one is joined first.
    stop();
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = 1024 * sizeof(float);
    int err = 0;
    pa_simple* raw = pa_simple_new(nullptr, "Tarn", PA_STREAM_RECORD, nullptr, "voice", &spec, nullptr, &attr, &err);
    if (!raw) return false;
    std::shared_ptr<pa_simple> s(raw, pa_simple_free);
    running_ = true;
    thread_ = std::thread([this, s, onBuffer = std::move(onBuffer)] {
        std::vector<float> buf(1024);
        while (running_) {
            int e = 0;
            if (pa_simple_read(s.get(), buf.data(), buf.size() * sizeof(float), &e) < 0) break;
            pa_usec_t lat = pa_simple_get_latency(s.get(), &e);
            double latency = e == 0 ? static_cast<double>(lat) / 1e6 : 0;
            latency_ = latency;
            // Read as it was filled: its first frame came a buffer's length ago
            // (the recorder takes the input latency off that).
            onBuffer(buf.data(), buf.size(), monotonicHostSec() - 1024.0 / 48000);
        }
        running_ = false;
    });
    return true;
}

void PulseInputDevice::stop() {
    running_ = false;
    // A callback may call stop on the capture thread, and a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

} // namespace tarn::audio

#include "audio/pulse_output_device.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <memory>
#include <vector>

namespace tarn::audio {

namespace {
struct SimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using Simple = std::unique_ptr<pa_simple, SimpleDeleter>;
constexpr std::size_t kBufferFrames = 1024;
} // namespace

PulseOutputDevice::~PulseOutputDevice() { stop(); }

bool PulseOutputDevice::start(Render render) {
    stop();
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kOutputRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(kBufferFrames * 2 * sizeof(float) * 2);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int err = 0;
    Simple s(pa_simple_new(nullptr, "Tarn", PA_STREAM_PLAYBACK, nullptr, "previs", &spec, nullptr, &attr, &err));
    if (!s) return false;
    running_ = true;
    thread_ = std::thread([this, s = std::move(s), render = std::move(render)]() mutable {
        std::vector<float> buf(kBufferFrames * 2);
        while (running_) {
            int e = 0;
            pa_usec_t lat = pa_simple_get_latency(s.get(), &e);
            double latency = e == 0 ? static_cast<double>(lat) / 1e6 : 0;
            latency_ = latency;
            // The buffer starts after everything already queued.
            render(buf.data(), kBufferFrames, monotonicHostSec() + latency);
            if (pa_simple_write(s.get(), buf.data(), buf.size() * sizeof(float), &e) < 0) break;
        }
        running_ = false;
    });
    return true;
}

void PulseOutputDevice::stop() {
    running_ = false;
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

} // namespace tarn::audio

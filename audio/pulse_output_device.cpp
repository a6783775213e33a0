#include "audio/pulse_output_device.h"

#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tarn::audio {

namespace {
constexpr std::size_t kBufferFrames = 1024;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
constexpr double kFirstTakeTimeoutSec = 3;
} // namespace

// Every callback below runs on the main loop's thread, which holds its lock.
struct PulseOutputDevice::Impl {
    PulseOutputDevice* owner = nullptr;
    Render render;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    BufferClock clock;
    bool filled = false; // the first request is answered
    bool taken = false;  // and the server asked for more: the output plays what we write

    ~Impl() {
        if (loop) {
            pa_threaded_mainloop_lock(loop);
            if (stream) {
                pa_stream_set_write_callback(stream, nullptr, nullptr);
                pa_stream_set_event_callback(stream, nullptr, nullptr);
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
            }
            if (context) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
            }
            pa_threaded_mainloop_unlock(loop);
            pa_threaded_mainloop_stop(loop);
        }
        if (stream) pa_stream_unref(stream);
        if (context) pa_context_unref(context);
        if (loop) pa_threaded_mainloop_free(loop);
    }

    static void onContextState(pa_context* c, void* data) {
        auto* self = static_cast<Impl*>(data);
        const auto state = pa_context_get_state(c);
        if (!PA_CONTEXT_IS_GOOD(state)) self->owner->running_ = false;
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onStreamState(pa_stream* s, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) self->owner->running_ = false;
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    // The real-time path: the buffers are libpulse's own; nothing else locks or allocates.
    static void onWrite(pa_stream* s, std::size_t nbytes, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (self->filled && !self->taken) {
            self->taken = true;
            pa_threaded_mainloop_signal(self->loop, 0);
        }
        while (nbytes >= kFrameBytes) {
            void* buf = nullptr;
            std::size_t n = std::min(nbytes, kBufferFrames * kFrameBytes);
            if (pa_stream_begin_write(s, &buf, &n) < 0 || !buf) return;
            n -= n % kFrameBytes;
            if (n == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            pa_usec_t usec = 0;
            int negative = 0;
            if (pa_stream_get_latency(s, &usec, &negative) != 0) {
                // No timing from the server yet: nothing is placed on a guessed clock,
                // nor silence queued ahead of what plays; start() fills the request once it knows.
                pa_stream_cancel_write(s);
                return;
            }
            const double latency = negative ? 0 : static_cast<double>(usec) / 1e6;
            self->owner->latency_ = latency;
            // The buffer starts after everything already queued.
            const std::size_t frames = n / kFrameBytes;
            const double at = self->clock.place(monotonicHostSec() + latency, frames);
            self->render(static_cast<float*>(buf), frames, at);
            if (pa_stream_write(s, buf, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            self->owner->nextFrame_ = at + static_cast<double>(frames) / kOutputRate;
            nbytes -= n;
        }
    }

    static void onTiming(pa_stream*, int, void* data) {
        pa_threaded_mainloop_signal(static_cast<Impl*>(data)->loop, 0);
    }

    static void onEvent(pa_stream*, const char* name, pa_proplist*, void* data) {
        if (std::strcmp(name, PA_STREAM_EVENT_REQUEST_CORK) == 0) static_cast<Impl*>(data)->owner->interrupted();
    }

    // Under the loop's lock: waits while `pending()` holds.
    template <class Pending>
    void waitWhile(Pending pending) {
        while (pending()) pa_threaded_mainloop_wait(loop);
    }
};

PulseOutputDevice::PulseOutputDevice(std::string server) : server_(std::move(server)) {}

PulseOutputDevice::~PulseOutputDevice() { stop(); }

bool PulseOutputDevice::start(Render render) {
    stop();
    auto impl = std::make_unique<Impl>();
    impl->owner = this;
    impl->render = std::move(render);
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return false;
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "Tarn");
    if (!impl->context) return false;
    pa_context_set_state_callback(impl->context, &Impl::onContextState, impl.get());
    if (pa_context_connect(impl->context, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
        return false;
    nextFrame_ = 0;
    pa_threaded_mainloop_lock(impl->loop);
    if (pa_threaded_mainloop_start(impl->loop) < 0) {
        pa_threaded_mainloop_unlock(impl->loop);
        return false;
    }
    impl->waitWhile([&] {
        auto st = pa_context_get_state(impl->context);
        return PA_CONTEXT_IS_GOOD(st) && st != PA_CONTEXT_READY;
    });
    bool ok = pa_context_get_state(impl->context) == PA_CONTEXT_READY;
    if (ok) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kOutputRate, 2};
        // A player of the timeline's sound: the role a phone call corks on the desktop.
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        impl->stream = pa_stream_new_with_proplist(impl->context, "previs", &spec, nullptr, props);
        pa_proplist_free(props);
        ok = impl->stream != nullptr;
    }
    if (ok) {
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(kBufferFrames * kFrameBytes * 2);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        pa_stream_set_state_callback(impl->stream, &Impl::onStreamState, impl.get());
        pa_stream_set_write_callback(impl->stream, &Impl::onWrite, impl.get());
        pa_stream_set_event_callback(impl->stream, &Impl::onEvent, impl.get());
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        running_ = true; // the first write callback may come before the stream reports ready
        ok = pa_stream_connect_playback(impl->stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
        if (ok) {
            impl->waitWhile([&] { return pa_stream_get_state(impl->stream) == PA_STREAM_CREATING; });
            ok = pa_stream_get_state(impl->stream) == PA_STREAM_READY;
        }
        // The latency is known before the caller schedules on it.
        if (ok) {
            if (pa_operation* op = pa_stream_update_timing_info(impl->stream, &Impl::onTiming, impl.get())) {
                impl->waitWhile([&] { return pa_operation_get_state(op) == PA_OPERATION_RUNNING; });
                pa_operation_unref(op);
            }
            pa_usec_t usec = 0;
            int negative = 0;
            if (pa_stream_get_latency(impl->stream, &usec, &negative) == 0 && !negative)
                latency_ = static_cast<double>(usec) / 1e6;
            // What the server asked for before it gave the timing; then playing
            // at once, not when the prebuffer fills (which the server may not
            // ask for soon): buffers leave the output where they were placed.
            if (std::size_t want = pa_stream_writable_size(impl->stream); want != static_cast<std::size_t>(-1))
                Impl::onWrite(impl->stream, want, impl.get());
            impl->filled = true;
            if (pa_operation* op = pa_stream_trigger(impl->stream, nullptr, nullptr)) pa_operation_unref(op);
            // A sink that wakes from idle takes its time (up to seconds) before it
            // plays anything, while the latency it reports says otherwise: the
            // clock starts at the first buffer the output takes, so a start
            // placed now is not already past when it is heard.
            const double until = monotonicHostSec() + kFirstTakeTimeoutSec;
            while (!impl->taken && PA_STREAM_IS_GOOD(pa_stream_get_state(impl->stream)) && monotonicHostSec() < until) {
                pa_threaded_mainloop_unlock(impl->loop);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                pa_threaded_mainloop_lock(impl->loop);
            }
        }
    }
    pa_threaded_mainloop_unlock(impl->loop);
    if (!ok) {
        running_ = false;
        return false;
    }
    impl_ = std::move(impl);
    return true;
}

void PulseOutputDevice::stop() {
    impl_.reset();
    running_ = false;
    nextFrame_ = 0;
}

double PulseOutputDevice::nextFrameHostSec() const {
    return std::max(monotonicHostSec() + latency_.load(), nextFrame_.load());
}

void PulseOutputDevice::setOnInterruption(OnInterruption onInterruption) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    onInterruption_ = std::move(onInterruption);
}

void PulseOutputDevice::interrupted() {
    std::lock_guard<std::mutex> lock(hookMutex_);
    if (onInterruption_) onInterruption_();
}

} // namespace tarn::audio

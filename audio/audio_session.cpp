/*
 * Follows the default output of the PulseAudio server and turns its changes into calls on the
 * playback. On the client library's thread, a subscription event makes refresh() ask for the
 * server info and then for the default sink; update() stores the answer and passes on the pending
 * event. The observer's handle() then interrupts or resets the playback, or reports the headphone
 * state. The stored route and sink index are shared with callers of route() under the source's
 * mutex, which must not be held while an event is delivered, because handle() reads the route
 * again.
 */
#include "audio/audio_session.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "audio/playback.h"

namespace tarn::audio {

bool headphonesConnected(const AudioRoute& r) {
    // Checked first, so leftover port or bus values cannot count without a sink. After that the
    // bus alone is enough: an empty port type on "bluetooth" gives true, while "other" on "usb"
    // gives false.
    if (r.sink.empty()) return false;
    return r.portType == "headphones" || r.portType == "headset" || r.portType == "handsfree" || r.bus == "bluetooth";
}

void AudioSessionObserver::handle(SessionEvent e, AudioPlayback& playback, const AudioRouteSource& source,
                                  const OnRouteChange& onRouteChange) {
    switch (e) {
    case SessionEvent::interruptionBegan: playback.interrupt(); return;
    // The route has already been cleared by the time this arrives, but no headphone report goes
    // out for a lost server.
    case SessionEvent::connectionLost: playback.resetEngine(); return;
    case SessionEvent::oldDeviceUnavailable:
        // The route report first: the interruption is reported from the
        // playback's own queue, which may run before this function returns.
        if (onRouteChange) onRouteChange(headphonesConnected(source.route()));
        playback.interrupt();
        return;
    case SessionEvent::routeChanged:
        if (onRouteChange) onRouteChange(headphonesConnected(source.route()));
        return;
    }
}

void AudioSessionObserver::start(AudioPlayback& playback, OnRouteChange onRouteChange) {
    // A restart undoes the old hooks inline instead of calling stop(), which would lock this same
    // non-recursive mutex again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) {
        source_->stop();
        device_->setOnInterruption(nullptr);
    }
    started_ = true;
    device_ = &playback.device();
    // Both callbacks hold the playback by reference, so it must live until stop(). The source is
    // captured as a raw pointer: a shared one stored in the source's own callback would keep the
    // source alive for good.
    device_->setOnInterruption([&playback, source = source_.get(), onRouteChange] {
        handle(SessionEvent::interruptionBegan, playback, *source, onRouteChange);
    });
    source_->start([&playback, source = source_.get(), onRouteChange = std::move(onRouteChange)](SessionEvent e) {
        handle(e, playback, *source, onRouteChange);
    });
}

void AudioSessionObserver::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    started_ = false;
    source_->stop();
    device_->setOnInterruption(nullptr);
    device_ = nullptr;
}

namespace {
// The first three names must match the strings that headphonesConnected() compares. A type without
// a case of its own becomes "other", which counts as no headphones.
const char* portTypeName(std::uint32_t type) {
    switch (type) {
    case PA_DEVICE_PORT_TYPE_HEADPHONES: return "headphones";
    case PA_DEVICE_PORT_TYPE_HEADSET: return "headset";
    case PA_DEVICE_PORT_TYPE_HANDSFREE: return "handsfree";
    case PA_DEVICE_PORT_TYPE_SPEAKER: return "speaker";
    case PA_DEVICE_PORT_TYPE_UNKNOWN: return "";
    default: return "other";
    }
}
} // namespace

// Every callback below runs on the client library's own thread.
struct PulseRouteSource::Impl {
    // After a lost (or refused) connection: the first retry, doubled up to the last.
    static constexpr pa_usec_t kFirstRetryUsec = 250 * PA_USEC_PER_MSEC;
    static constexpr pa_usec_t kLastRetryUsec = 5 * PA_USEC_PER_SEC;

    PulseRouteSource* owner = nullptr;
    std::string server;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    pa_usec_t retryUsec = kFirstRetryUsec;
    OnEvent onEvent;
    // True from a successful connection until its loss has been reported, so failed attempts in
    // between report no further loss.
    bool ready = false;
    bool wasReady = false;               // a connection before: the route is reported again once connected
    std::optional<SessionEvent> pending; // reported once the refresh in flight answers

    // A new context for every attempt: a failed one cannot connect again.
    bool connect() {
        // The callbacks go before the disconnect: otherwise ending the old context would call
        // onState() with a terminated state and schedule another retry.
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        // Answers to the old context's requests no longer count, so an event waiting for one is
        // dropped.
        pending.reset();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Tarn");
        if (!context) return false;
        pa_context_set_state_callback(context, &Impl::onState, this);
        // Nothing is started in place of a missing server.
        return pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                  nullptr) >= 0;
    }

    void scheduleRetry() {
        // Both a connect() that returns false and a failed state lead here; the check keeps them
        // to one timer.
        if (retry) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timeval tv{};
        pa_timeval_add(pa_gettimeofday(&tv), retryUsec);
        // The pauses run 250 ms, 500 ms, 1 s, 2 s, 4 s and then 5 s, where the cap replaces 8 s. A
        // successful connection starts the row again.
        retryUsec = std::min(retryUsec * 2, kLastRetryUsec);
        retry = api->time_new(api, &tv, &Impl::onRetry, this);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<Impl*>(data);
        api->time_free(e);
        // Cleared before connecting, or scheduleRetry() would take the freed timer for a waiting
        // one and never try again.
        self->retry = nullptr;
        if (!self->connect()) self->scheduleRetry();
    }

    // Reads the default sink; the pending event is reported once it is known,
    // when the route changed (or always, for the sink we played on going away).
    void refresh(std::optional<SessionEvent> event) {
        // A removal that is still waiting is not overwritten by a later plain change, since only
        // the removal stops the playback and is reported even when the route compares equal.
        if (event && pending != SessionEvent::oldDeviceUnavailable) pending = event;
        pa_operation* op = pa_context_get_server_info(context, &Impl::onServerInfo, this);
        // This gives up our reference only; the request goes on and its callback still comes.
        if (op) pa_operation_unref(op);
    }

    static void onServerInfo(pa_context* c, const pa_server_info* info, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (!info || !info->default_sink_name) return self->update(AudioRoute{}, PA_INVALID_INDEX);
        pa_operation* op = pa_context_get_sink_info_by_name(c, info->default_sink_name, &Impl::onSinkInfo, self);
        if (op) pa_operation_unref(op);
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* sink, int eol, void* data) {
        auto* self = static_cast<Impl*>(data);
        // The end-of-list call that follows the sink itself; the route has been stored by then.
        if (eol > 0) return;
        if (eol < 0 || !sink) return self->update(AudioRoute{}, PA_INVALID_INDEX); // gone in between
        AudioRoute r;
        r.sink = sink->name ? sink->name : "";
        if (sink->active_port) r.portType = portTypeName(sink->active_port->type);
        if (const char* bus = pa_proplist_gets(sink->proplist, "device.bus")) r.bus = bus;
        self->update(std::move(r), sink->index);
    }

    void update(AudioRoute r, std::uint32_t index) {
        bool changed;
        {
            // The lock covers only the stored values and ends before onEvent, whose handler calls
            // route() and would deadlock on it.
            std::lock_guard<std::mutex> lock(owner->mutex_);
            changed = !(owner->route_ == r);
            owner->route_ = std::move(r);
            owner->sinkIndex_ = index;
        }
        auto event = pending;
        // Cleared before the callback, so one request for a report yields at most one event even
        // if several refreshes answer.
        pending.reset();
        if (!event || !onEvent) return;
        if (*event == SessionEvent::oldDeviceUnavailable || changed) onEvent(*event);
    }

    static void onState(pa_context* c, void* data) {
        auto* self = static_cast<Impl*>(data);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            self->ready = true;
            self->retryUsec = kFirstRetryUsec;
            // Subscribing comes before reading the route, so that a change made after the read
            // still brings an event.
            pa_context_set_subscribe_callback(c, &Impl::onSubscription, self);
            pa_operation* op = pa_context_subscribe(c,
                                                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                                        PA_SUBSCRIPTION_MASK_SERVER |
                                                                                        PA_SUBSCRIPTION_MASK_CARD),
                                                    nullptr, nullptr);
            if (op) pa_operation_unref(op);
            // Connecting first is no change of route; coming back after a loss is.
            self->refresh(self->wasReady ? std::optional(SessionEvent::routeChanged) : std::nullopt);
            self->wasReady = true;
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            {
                // The route is emptied before the loss is reported, so a listener that asks sees
                // no output. It also makes the first sink found after reconnecting compare as a
                // change.
                std::lock_guard<std::mutex> lock(self->owner->mutex_);
                self->owner->route_ = AudioRoute{};
                self->owner->sinkIndex_ = PA_INVALID_INDEX;
            }
            if (self->ready && self->onEvent) self->onEvent(SessionEvent::connectionLost);
            self->ready = false;
            self->scheduleRetry();
            break;
        }
        default: break;
        }
    }

    static void onSubscription(pa_context*, pa_subscription_event_type_t t, std::uint32_t index, void* data) {
        auto* self = static_cast<Impl*>(data);
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        bool ours;
        {
            std::lock_guard<std::mutex> lock(self->owner->mutex_);
            // Indexes are counted per kind of object, so a card may share the sink's number; the
            // facility test below rules that out.
            ours = index == self->owner->sinkIndex_;
        }
        if (facility == PA_SUBSCRIPTION_EVENT_SINK && type == PA_SUBSCRIPTION_EVENT_REMOVE && ours)
            self->refresh(SessionEvent::oldDeviceUnavailable);
        else
            self->refresh(SessionEvent::routeChanged);
    }
};

PulseRouteSource::PulseRouteSource(std::string server) : server_(std::move(server)) {}

// The client thread must end before the mutex and route it writes to are destroyed.
PulseRouteSource::~PulseRouteSource() { stop(); }

void PulseRouteSource::start(OnEvent onEvent) {
    stop();
    auto impl = std::make_unique<Impl>();
    impl->owner = this;
    impl->server = server_;
    impl->onEvent = std::move(onEvent);
    impl->loop = pa_threaded_mainloop_new();
    // On this and the later failure impl_ stays null, so the source counts as stopped and stop()
    // has nothing to do.
    if (!impl->loop) return;
    // Not reachable now: no route and no events until it is.
    if (!impl->connect()) impl->scheduleRetry();
    if (pa_threaded_mainloop_start(impl->loop) < 0) {
        // The loop's thread never ran, so the timer and context can be released without taking its
        // lock.
        if (impl->retry) pa_threaded_mainloop_get_api(impl->loop)->time_free(impl->retry);
        if (impl->context) pa_context_unref(impl->context);
        pa_threaded_mainloop_free(impl->loop);
        return;
    }
    impl_ = std::move(impl);
}

void PulseRouteSource::stop() {
    if (!impl_) return;
    // Keeps the client thread out of its callbacks while they are removed. This function must not
    // be called from one of them, as it waits for that thread to end.
    pa_threaded_mainloop_lock(impl_->loop);
    impl_->onEvent = nullptr;
    if (impl_->retry) {
        pa_threaded_mainloop_get_api(impl_->loop)->time_free(impl_->retry);
        impl_->retry = nullptr;
    }
    if (impl_->context) {
        pa_context_set_state_callback(impl_->context, nullptr, nullptr);
        pa_context_set_subscribe_callback(impl_->context, nullptr, nullptr);
        pa_context_disconnect(impl_->context);
    }
    pa_threaded_mainloop_unlock(impl_->loop);
    // Called with the lock released, because the thread may need it to finish. Only once the
    // thread has ended are the last context reference, the loop and the Impl let go.
    pa_threaded_mainloop_stop(impl_->loop);
    if (impl_->context) pa_context_unref(impl_->context);
    pa_threaded_mainloop_free(impl_->loop);
    impl_.reset();
}

AudioRoute PulseRouteSource::route() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return route_;
}

} // namespace tarn::audio

#pragma once
// The audio route and what happens to it, as the desktop's sound server
// (PulseAudio, also served by PipeWire) reports it, and the observer that
// turns those reports into playback interruptions and "onRouteChange".
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tarn::audio {

class AudioOutputDevice;
class AudioPlayback;

// The default output.
struct AudioRoute {
    std::string sink;     // the default sink's name; empty: none known
    std::string portType; // of its active port: "headphones", "headset", "handsfree", "speaker", …; empty: unknown
    std::string bus;      // the sink's "device.bus", such as "bluetooth"
    bool operator==(const AudioRoute&) const = default;
};

// A headphone-like output: the active port is headphones, a headset or
// hands-free, or the sink sits on Bluetooth. No outputs: false.
bool headphonesConnected(const AudioRoute& route);

enum class SessionEvent {
    interruptionBegan,    // the server asks our stream to stop (another stream takes the output)
    routeChanged,         // the default output or its port changed
    oldDeviceUnavailable, // the sink we play on went away (the route changed too)
    connectionLost,       // the server is gone
};

class AudioRouteSource {
public:
    using OnEvent = std::function<void(SessionEvent)>;
    virtual ~AudioRouteSource() = default;
    // Events arrive on the source's own thread.
    virtual void start(OnEvent onEvent) = 0;
    // No event arrives after this returns.
    virtual void stop() = 0;
    virtual AudioRoute route() const = 0;
};

// The sound server's client library on a thread of its own. `server`
// empty: the desktop's own server. A lost or missing server is tried again
// on that thread, with a growing pause, and the route reported once it is back.
class PulseRouteSource : public AudioRouteSource {
public:
    explicit PulseRouteSource(std::string server = {});
    ~PulseRouteSource() override;
    void start(OnEvent onEvent) override;
    void stop() override;
    AudioRoute route() const override;

    struct Impl;

private:
    std::string server_;
    mutable std::mutex mutex_; // route_ and sinkIndex_, written on the client's thread
    AudioRoute route_;
    std::uint32_t sinkIndex_ = 0xffffffff;
    std::unique_ptr<Impl> impl_;
};

// Interruptions stop the playback ("onInterrupted" when it was playing): those
// of the route source and the cork requests of the playback's own device; a
// lost server resets it; every route change reports whether headphones are on.
class AudioSessionObserver {
public:
    using OnRouteChange = std::function<void(bool headphones)>;
    explicit AudioSessionObserver(std::shared_ptr<AudioRouteSource> source) : source_(std::move(source)) {}
    ~AudioSessionObserver() { stop(); }
    AudioSessionObserver(const AudioSessionObserver&) = delete;
    AudioSessionObserver& operator=(const AudioSessionObserver&) = delete;

    // Stops first when already started.
    void start(AudioPlayback& playback, OnRouteChange onRouteChange);
    void stop();
    bool isHeadphones() const { return headphonesConnected(source_->route()); }
    // What one report does (the source's thread).
    static void handle(SessionEvent e, AudioPlayback& playback, const AudioRouteSource& source,
                       const OnRouteChange& onRouteChange);

private:
    std::shared_ptr<AudioRouteSource> source_;
    std::mutex mutex_; // start and stop
    bool started_ = false;
    AudioOutputDevice* device_ = nullptr; // the started playback's, whose hook is ours
};

} // namespace tarn::audio

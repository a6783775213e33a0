#pragma once
// The process's one meeting point between the live-view transport and the
// device's tiles. Tiles register the camera and layer they show; the bus keeps
// the layer the device wants per camera, tells the transport when that
// changes, forwards decoders' keyframe needs, and hands frames to tiles.
//
// Lock rule: one mutex guards the whole State and is held only for map work.
// Every sink and callable is copied out under it and called after unlocking,
// on the calling thread, so any of them may call back into the bus.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "transport/lv_clock.h"
#include "transport/lv_frame.h"
#include "transport/lv_layer.h"

namespace tarn::liveview {

class LvFrameBus {
public:
    using Sink = std::function<void(const LvFrame&)>;
    using SinkRef = std::shared_ptr<const Sink>;
    using SubscriptionChanged = std::function<void(std::uint32_t camera, std::optional<LvLayer> layer)>;
    using KeyframeNeeded = std::function<void(std::uint32_t camera, LvLayer layer)>;

    struct Registration {
        std::uint32_t camera = 0;
        LvLayer layer = LvLayer::preview;
        SinkRef sink;
    };

    struct Timing {
        std::optional<LvLayer> aggregate;
        std::optional<std::uint64_t> subscribedSince;
        std::optional<std::uint64_t> lastFrameNanos;
        std::optional<double> lastFrameUnixMs;
        bool operator==(const Timing&) const = default;
    };

    struct State {
        std::uint64_t nextToken = 1; // 0 is never a token; tokens are never reused
        std::map<std::uint64_t, Registration> tiles;
        std::map<std::uint32_t, LvLayer> manual;
        std::map<std::uint32_t, LvLayer> aggregate;
        std::map<std::uint32_t, std::uint64_t> lastFrameNanos;
        std::map<std::uint32_t, double> lastFrameUnixMs;
        std::map<std::uint32_t, std::uint64_t> subscribedSince;
        std::shared_ptr<const SubscriptionChanged> onSubscriptionChanged;
        std::shared_ptr<const KeyframeNeeded> onKeyframeNeeded;

        // Records the frame's times and returns the sinks of every tile of its camera, whatever their layer.
        std::vector<SinkRef> recordFrame(const LvFrame& frame, std::uint64_t nanos, double unixMs);
    };

    explicit LvFrameBus(LvClock clock = LvClock::system()) : clock_(std::move(clock)) {}
    LvFrameBus(const LvFrameBus&) = delete;
    LvFrameBus& operator=(const LvFrameBus&) = delete;

    std::uint64_t registerTile(std::uint32_t camera, LvLayer layer, Sink sink);
    void update(std::uint64_t token, std::uint32_t camera, LvLayer layer);
    void unregister(std::uint64_t token);
    void setManualSubscription(std::uint32_t camera, std::optional<LvLayer> layer);

    std::optional<LvLayer> aggregateLayer(std::uint32_t camera);
    std::map<std::uint32_t, LvLayer> aggregateSnapshot();
    // None for both detaches the transport.
    void setHandlers(SubscriptionChanged onSubscriptionChanged, KeyframeNeeded onKeyframeNeeded);

    void requestKeyframe(std::uint32_t camera, LvLayer layer);
    void deliver(const LvFrame& frame);
    void resetFrameTimes(std::uint64_t now);
    Timing timing(std::uint32_t camera);

    // Runs fn on the state under the lock. fn must not call back into the bus
    // or run anything of the tiles' (the hub records its local frames here).
    template <class F>
    decltype(auto) withState(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(state_);
    }

private:
    struct Change {
        std::uint32_t camera = 0;
        std::optional<LvLayer> layer;
    };
    // Under the lock: the aggregate of one camera from the manual entry and the tiles.
    std::optional<Change> recompute(std::uint32_t camera, std::uint64_t now);
    void notify(const std::shared_ptr<const SubscriptionChanged>& handler, const std::vector<Change>& changes);

    const LvClock clock_;
    std::mutex mutex_;
    State state_;
};

} // namespace tarn::liveview

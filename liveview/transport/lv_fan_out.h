#pragma once
// The hub's bookkeeping of who watches which camera in which layer: per
// camera and subscriber the layer wanted and the layer being forwarded, the
// switch at the first keyframe of the new layer, and per camera the layers a
// sender must encode. Plain values: no clock, no I/O; the caller passes time.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transport/lv_layer.h"
#include "transport/lv_snapshot.h"

namespace tarn::liveview {

struct LvFanOutEffect {
    enum class Kind : std::uint8_t { requestKeyframe, demandChanged };
    Kind kind = Kind::requestKeyframe;
    std::uint32_t camera = 0;
    LvLayer layer = LvLayer::preview; // requestKeyframe only
    LvLayerSet demand;                // demandChanged only

    static LvFanOutEffect requestKeyframe(std::uint32_t camera, LvLayer layer) {
        return {Kind::requestKeyframe, camera, layer, {}};
    }
    static LvFanOutEffect demandChanged(std::uint32_t camera, LvLayerSet demand) {
        return {Kind::demandChanged, camera, LvLayer::preview, demand};
    }
    bool operator==(const LvFanOutEffect&) const = default;
};

using LvFanOutEffects = std::vector<LvFanOutEffect>;

// The hub device's own tiles subscribe under this name.
inline constexpr std::string_view kLvLocalSubscriber = "local";

class LvFanOut {
public:
    struct Subscription {
        LvLayer target = LvLayer::preview;
        std::optional<LvLayer> active; // none until a keyframe of the target arrived
        bool operator==(const Subscription&) const = default;
    };

    // A layer sets or changes the subscription; none ends it.
    LvFanOutEffects subscribe(const std::string& subscriber, std::uint32_t camera, std::optional<LvLayer> layer);
    // The subscriber lost its picture: held back until the next keyframe of its target.
    LvFanOutEffects needsKeyframe(const std::string& subscriber, std::uint32_t camera);
    // Who receives one frame, in ascending text order, and the effects to apply first.
    std::pair<std::vector<std::string>, LvFanOutEffects> route(std::uint32_t camera, LvLayer layer, bool isKeyframe);
    // Only demand changes, in ascending camera order.
    LvFanOutEffects removeSubscriber(const std::string& subscriber);
    void removeCamera(std::uint32_t camera);

    std::optional<Subscription> subscription(std::uint32_t camera, const std::string& subscriber) const;
    // The layers that must be encoded for the camera (empty when none).
    LvLayerSet demand(std::uint32_t camera) const;
    // Subscriptions of the camera, whoever the subscriber.
    std::size_t subscriberCount(std::uint32_t camera) const;
    bool empty() const { return subs_.empty() && demands_.empty(); }

private:
    std::optional<LvFanOutEffect> recomputeDemand(std::uint32_t camera);

    // Per camera, subscriptions ordered by subscriber text, so route's receivers come out sorted.
    std::map<std::uint32_t, std::map<std::string, Subscription, std::less<>>> subs_;
    std::map<std::uint32_t, LvLayerSet> demands_;
};

// Limits keyframe requests to one per interval per camera and layer.
class LvKeyframeThrottle {
public:
    explicit LvKeyframeThrottle(std::uint64_t intervalNanos = 400'000'000ULL) : intervalNanos_(intervalNanos) {}

    bool allow(std::uint32_t camera, LvLayer layer, std::uint64_t now);
    // Nanoseconds until allow() would pass (0: now).
    std::uint64_t waitNanos(std::uint32_t camera, LvLayer layer, std::uint64_t now) const;
    void forget(std::uint32_t camera);
    void clear() { last_.clear(); }

private:
    std::uint64_t intervalNanos_;
    std::map<std::pair<std::uint32_t, LvLayer>, std::uint64_t> last_;
};

// What a tile shows of a camera, from whether it is wanted, whether its source
// works, when the demand began, its last frame and now (monotonic nanoseconds).
struct LvTileTiming {
    bool wanted = false;
    bool sourceOk = true;
    std::uint64_t demandSince = 0;
    std::optional<std::uint64_t> lastFrame;
};
LvTileState lvTileState(const LvTileTiming& timing, std::uint64_t now);

} // namespace tarn::liveview

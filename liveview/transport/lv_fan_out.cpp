/*
 * Decides which subscribers get a frame and which layers a camera has to send. A subscription has
 * a target layer and an active one that flows now: subscribe sets the target, and route makes it
 * active at its next keyframe. The calls change the state first and return effects, demand changes
 * and keyframe requests, for the caller to carry out. LvKeyframeThrottle spaces requests per
 * camera and layer, and lvTileState judges a tile by the age of its frames; both take the time as
 * an argument and read no clock.
 */
#include "transport/lv_fan_out.h"

namespace tarn::liveview {

// The demand is the union of target and active layers over the camera's subscribers, so both
// layers stay in demand during a switch. An effect comes back only when the union changed,
// including a change to empty; empty sets are erased, not stored.
std::optional<LvFanOutEffect> LvFanOut::recomputeDemand(std::uint32_t camera) {
    LvLayerSet d;
    if (auto it = subs_.find(camera); it != subs_.end()) {
        for (const auto& [subscriber, sub] : it->second) {
            d.insert(sub.target);
            if (sub.active) d.insert(*sub.active);
        }
    }
    auto old = demands_.find(camera);
    if (old != demands_.end()) {
        if (old->second == d) return std::nullopt;
        if (d.empty()) {
            demands_.erase(old);
        } else {
            old->second = d;
        }
        return LvFanOutEffect::demandChanged(camera, d);
    }
    if (d.empty()) return std::nullopt;
    demands_.emplace(camera, d);
    return LvFanOutEffect::demandChanged(camera, d);
}

LvFanOutEffects LvFanOut::subscribe(const std::string& subscriber, std::uint32_t camera, std::optional<LvLayer> layer) {
    LvFanOutEffects effects;
    if (!layer) {
        auto cam = subs_.find(camera);
        if (cam == subs_.end()) return effects;
        auto sub = cam->second.find(subscriber);
        if (sub == cam->second.end()) return effects;
        cam->second.erase(sub);
        // A camera without subscribers keeps no entry. This comes before the recompute, which
        // looks the camera up again and then finds an empty demand.
        if (cam->second.empty()) subs_.erase(cam);
        if (auto e = recomputeDemand(camera)) effects.push_back(*e);
        return effects;
    }
    auto& cam = subs_[camera];
    auto sub = cam.find(subscriber);
    if (sub != cam.end()) {
        // Repeating the current target has no effects, not even a keyframe request; needsKeyframe
        // serves a subscriber that has to start afresh.
        if (sub->second.target == *layer) return effects;
        sub->second.target = *layer; // the old layer flows on until the switch
    } else {
        cam.emplace(subscriber, Subscription{*layer, std::nullopt});
    }
    if (auto e = recomputeDemand(camera)) effects.push_back(*e);
    // Comes after any demand change, so a caller that works in order announces the layer before it
    // asks for its keyframe.
    effects.push_back(LvFanOutEffect::requestKeyframe(camera, *layer));
    return effects;
}

LvFanOutEffects LvFanOut::needsKeyframe(const std::string& subscriber, std::uint32_t camera) {
    auto cam = subs_.find(camera);
    if (cam == subs_.end()) return {};
    auto sub = cam->second.find(subscriber);
    if (sub == cam->second.end()) return {};
    // With no active layer nothing flows to this subscriber until route sees a keyframe of the
    // target.
    sub->second.active.reset();
    return {LvFanOutEffect::requestKeyframe(camera, sub->second.target)};
}

// With target full and active preview, preview frames are delivered and full frames held back
// until a full keyframe arrives. That keyframe is delivered and makes full active, and later
// preview frames no longer go to this subscriber.
std::pair<std::vector<std::string>, LvFanOutEffects> LvFanOut::route(std::uint32_t camera, LvLayer layer,
                                                                     bool isKeyframe) {
    std::pair<std::vector<std::string>, LvFanOutEffects> result;
    auto cam = subs_.find(camera);
    if (cam == subs_.end()) return result;
    bool recompute = false;
    for (auto& [subscriber, sub] : cam->second) {
        bool receives = false;
        if (sub.target == layer) {
            if (sub.active == layer) {
                receives = true;
            } else if (isKeyframe) {
                // A first keyframe needs no recompute, because the target was already part of the
                // demand.
                if (sub.active) recompute = true; // switched away from the other layer
                sub.active = layer;
                receives = true;
            }
        } else {
            receives = sub.active == layer;
        }
        if (receives) result.first.push_back(subscriber);
    }
    // Done once after the loop, so several subscribers switching on one keyframe give at most one
    // effect.
    if (recompute)
        if (auto e = recomputeDemand(camera)) result.second.push_back(*e);
    return result;
}

LvFanOutEffects LvFanOut::removeSubscriber(const std::string& subscriber) {
    LvFanOutEffects effects;
    for (auto cam = subs_.begin(); cam != subs_.end();) {
        // Copied because the erase below invalidates the iterator, while the recompute still needs
        // the camera.
        const auto camera = cam->first;
        const bool had = cam->second.erase(subscriber) > 0;
        if (cam->second.empty())
            cam = subs_.erase(cam);
        else
            ++cam;
        if (had)
            if (auto e = recomputeDemand(camera)) effects.push_back(*e);
    }
    return effects;
}

// Returns no effects: the demand goes without a demandChanged.
void LvFanOut::removeCamera(std::uint32_t camera) {
    subs_.erase(camera);
    demands_.erase(camera);
}

std::optional<LvFanOut::Subscription> LvFanOut::subscription(std::uint32_t camera,
                                                             const std::string& subscriber) const {
    auto cam = subs_.find(camera);
    if (cam == subs_.end()) return std::nullopt;
    auto sub = cam->second.find(subscriber);
    if (sub == cam->second.end()) return std::nullopt;
    return sub->second;
}

LvLayerSet LvFanOut::demand(std::uint32_t camera) const {
    auto it = demands_.find(camera);
    return it == demands_.end() ? LvLayerSet{} : it->second;
}

std::size_t LvFanOut::subscriberCount(std::uint32_t camera) const {
    auto it = subs_.find(camera);
    return it == subs_.end() ? 0 : it->second.size();
}

// The time is recorded only when a request passes, so refused ones do not prolong the wait. With
// an interval of 500 and a pass at 1000, 1300 is refused and 1500 passes.
bool LvKeyframeThrottle::allow(std::uint32_t camera, LvLayer layer, std::uint64_t now) {
    auto [it, inserted] = last_.try_emplace({camera, layer}, now);
    if (inserted) return true;
    if (now - it->second < intervalNanos_) return false; // unsigned: wraps like the clock
    it->second = now;
    return true;
}

// Records nothing. In the same example the wait at 1300 is 200; it is 0 once allow would pass.
std::uint64_t LvKeyframeThrottle::waitNanos(std::uint32_t camera, LvLayer layer, std::uint64_t now) const {
    auto it = last_.find({camera, layer});
    if (it == last_.end()) return 0;
    const std::uint64_t since = now - it->second; // unsigned: wraps like the clock
    return since >= intervalNanos_ ? 0 : intervalNanos_ - since;
}

// Keys sort by camera, then layer, so this range covers the camera's entries as long as preview
// sorts first and full last.
void LvKeyframeThrottle::forget(std::uint32_t camera) {
    last_.erase(last_.lower_bound({camera, LvLayer::preview}), last_.upper_bound({camera, LvLayer::full}));
}

// A tile wanted since second 10 without a frame is connecting until 14, stalled until 18, then
// unresponsive. Once frames arrive it is live while the last is under 1.5 s old, and unresponsive
// from 8 s.
LvTileState lvTileState(const LvTileTiming& timing, std::uint64_t now) {
    constexpr std::uint64_t kConnecting = 4'000'000'000ULL;
    constexpr std::uint64_t kLive = 1'500'000'000ULL;
    constexpr std::uint64_t kUnresponsive = 8'000'000'000ULL;
    // A time later than now counts as age zero; plain unsigned subtraction would wrap to a huge
    // age.
    auto since = [now](std::uint64_t t) { return now > t ? now - t : 0; };
    if (!timing.sourceOk) return LvTileState::unresponsive;
    // A tile nobody wants gets no frames, so their age is not held against it.
    if (!timing.wanted) return LvTileState::live;
    // A frame from before the current demand does not count, so a tile wanted again starts over as
    // connecting.
    if (!timing.lastFrame || *timing.lastFrame < timing.demandSince) {
        const auto e = since(timing.demandSince);
        if (e < kConnecting) return LvTileState::connecting;
        return e >= kUnresponsive ? LvTileState::unresponsive : LvTileState::stalled;
    }
    const auto e = since(*timing.lastFrame);
    if (e < kLive) return LvTileState::live;
    return e >= kUnresponsive ? LvTileState::unresponsive : LvTileState::stalled;
}

} // namespace tarn::liveview

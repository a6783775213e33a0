/*
 * Keeps one wanted layer per camera, the highest asked for by its tiles and its manual entry, and
 * hands frames to tiles. Registering, updating, unregistering and manual entries share one path:
 * change the map, recompute the cameras touched and copy the handler in one locked block, then
 * notify after unlocking. deliver and requestKeyframe copy and call in the same way. recompute
 * adds and removes aggregate and subscribedSince entries together, so a camera has both or
 * neither.
 */
#include "transport/lv_frame_bus.h"

namespace tarn::liveview {

// The caller must hold the bus's lock. The returned references share ownership, so a sink outlives
// the unregistering of its tile until delivery is done.
std::vector<LvFrameBus::SinkRef> LvFrameBus::State::recordFrame(const LvFrame& frame, std::uint64_t nanos,
                                                                double unixMs) {
    lastFrameNanos[frame.camera] = nanos;
    lastFrameUnixMs[frame.camera] = unixMs;
    std::vector<SinkRef> sinks;
    for (const auto& [token, tile] : tiles)
        if (tile.camera == frame.camera) sinks.push_back(tile.sink);
    return sinks;
}

// Takes the maximum of the manual entry and the tiles' layers: manual 0 and a tile at 1 give 1. A
// nullopt result means nothing to report, while a Change without a layer reports that the last
// demand has ended.
std::optional<LvFrameBus::Change> LvFrameBus::recompute(std::uint32_t camera, std::uint64_t now) {
    std::optional<LvLayer> want;
    if (auto it = state_.manual.find(camera); it != state_.manual.end()) want = it->second;
    for (const auto& [token, tile] : state_.tiles)
        if (tile.camera == camera && (!want || *want < tile.layer)) want = tile.layer;
    auto old = state_.aggregate.find(camera);
    if (!want) {
        if (old == state_.aggregate.end()) return std::nullopt;
        state_.aggregate.erase(old);
        state_.subscribedSince.erase(camera);
        return Change{camera, std::nullopt};
    }
    if (old != state_.aggregate.end()) {
        if (old->second == *want) return std::nullopt;
        old->second = *want;
    } else {
        // The demand's start is set only when a camera goes from unwanted to wanted; a change of
        // layer above keeps the old start.
        state_.aggregate.emplace(camera, *want);
        state_.subscribedSince[camera] = now;
    }
    return Change{camera, want};
}

// Call without the lock: the handler may re-enter the bus, and std::mutex is not recursive.
void LvFrameBus::notify(const std::shared_ptr<const SubscriptionChanged>& handler, const std::vector<Change>& changes) {
    if (!handler) return;
    for (const auto& change : changes) (*handler)(change.camera, change.layer);
}

// The handler runs before the token is returned, so a callback made during registration cannot
// know it yet.
std::uint64_t LvFrameBus::registerTile(std::uint32_t camera, LvLayer layer, Sink sink) {
    const auto now = clock_.nanos();
    std::uint64_t token = 0;
    std::vector<Change> changes;
    std::shared_ptr<const SubscriptionChanged> handler;
    {
        std::lock_guard lock(mutex_);
        token = state_.nextToken++;
        state_.tiles[token] = Registration{camera, layer, std::make_shared<const Sink>(std::move(sink))};
        if (auto change = recompute(camera, now)) changes.push_back(*change);
        handler = state_.onSubscriptionChanged;
    }
    notify(handler, changes);
    return token;
}

void LvFrameBus::update(std::uint64_t token, std::uint32_t camera, LvLayer layer) {
    const auto now = clock_.nanos();
    std::vector<Change> changes;
    std::shared_ptr<const SubscriptionChanged> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = state_.tiles.find(token);
        if (it == state_.tiles.end()) return;
        const auto oldCamera = it->second.camera;
        it->second.camera = camera;
        it->second.layer = layer;
        // The tile has already moved, so this sees the old camera without it, and that camera's
        // change is reported first. If the camera stayed the same, the recompute below is enough.
        if (oldCamera != camera)
            if (auto change = recompute(oldCamera, now)) changes.push_back(*change);
        if (auto change = recompute(camera, now)) changes.push_back(*change);
        handler = state_.onSubscriptionChanged;
    }
    notify(handler, changes);
}

// A deliver on another thread may already have copied the sink, so the tile can still receive that
// frame after this returns.
void LvFrameBus::unregister(std::uint64_t token) {
    const auto now = clock_.nanos();
    std::vector<Change> changes;
    std::shared_ptr<const SubscriptionChanged> handler;
    SinkRef released; // the sink is dropped after unlocking: its destructor is the tile's code
    {
        std::lock_guard lock(mutex_);
        auto it = state_.tiles.find(token);
        if (it == state_.tiles.end()) return;
        const auto camera = it->second.camera;
        released = std::move(it->second.sink);
        state_.tiles.erase(it);
        if (auto change = recompute(camera, now)) changes.push_back(*change);
        handler = state_.onSubscriptionChanged;
    }
    notify(handler, changes);
}

// The manual entry stands beside the tiles and does not override them: a tile with a higher layer
// still wins, and clearing an entry that does not exist reports nothing.
void LvFrameBus::setManualSubscription(std::uint32_t camera, std::optional<LvLayer> layer) {
    const auto now = clock_.nanos();
    std::vector<Change> changes;
    std::shared_ptr<const SubscriptionChanged> handler;
    {
        std::lock_guard lock(mutex_);
        if (layer)
            state_.manual[camera] = *layer;
        else
            state_.manual.erase(camera);
        if (auto change = recompute(camera, now)) changes.push_back(*change);
        handler = state_.onSubscriptionChanged;
    }
    notify(handler, changes);
}

std::optional<LvLayer> LvFrameBus::aggregateLayer(std::uint32_t camera) {
    std::lock_guard lock(mutex_);
    auto it = state_.aggregate.find(camera);
    if (it == state_.aggregate.end()) return std::nullopt;
    return it->second;
}

std::map<std::uint32_t, LvLayer> LvFrameBus::aggregateSnapshot() {
    std::lock_guard lock(mutex_);
    return state_.aggregate;
}

// An empty function is stored as a null pointer, which is what notify and requestKeyframe test.
// Existing demand is not reported to the new handler; it has to be read from aggregateSnapshot. A
// call already under way may still finish on the replaced callable.
void LvFrameBus::setHandlers(SubscriptionChanged onSubscriptionChanged, KeyframeNeeded onKeyframeNeeded) {
    std::shared_ptr<const SubscriptionChanged> newChanged;
    std::shared_ptr<const KeyframeNeeded> newKeyframe;
    if (onSubscriptionChanged)
        newChanged = std::make_shared<const SubscriptionChanged>(std::move(onSubscriptionChanged));
    if (onKeyframeNeeded) newKeyframe = std::make_shared<const KeyframeNeeded>(std::move(onKeyframeNeeded));
    {
        std::lock_guard lock(mutex_);
        std::swap(state_.onSubscriptionChanged, newChanged);
        std::swap(state_.onKeyframeNeeded, newKeyframe);
    }
    // The replaced callables are released here, after unlocking.
}

// With no handler attached the request is dropped, not kept for later.
void LvFrameBus::requestKeyframe(std::uint32_t camera, LvLayer layer) {
    std::shared_ptr<const KeyframeNeeded> handler;
    {
        std::lock_guard lock(mutex_);
        handler = state_.onKeyframeNeeded;
    }
    if (handler) (*handler)(camera, layer);
}

void LvFrameBus::deliver(const LvFrame& frame) {
    const auto nanos = clock_.nanos();
    const auto unixMs = clock_.unixMillis();
    std::vector<SinkRef> sinks;
    {
        std::lock_guard lock(mutex_);
        sinks = state_.recordFrame(frame, nanos, unixMs);
    }
    // Sinks run one after another on this thread, so a slow one delays the rest.
    for (const auto& sink : sinks) (*sink)(frame);
}

// Demands stay in place but restart at now, so that time before the reset does not count as
// waiting for a frame.
void LvFrameBus::resetFrameTimes(std::uint64_t now) {
    std::lock_guard lock(mutex_);
    state_.lastFrameNanos.clear();
    state_.lastFrameUnixMs.clear();
    for (auto& [camera, since] : state_.subscribedSince) since = now;
}

// All four values are read under one lock and belong to the same moment. A camera that gets frames
// but is not wanted has only the two frame times.
LvFrameBus::Timing LvFrameBus::timing(std::uint32_t camera) {
    std::lock_guard lock(mutex_);
    Timing t;
    if (auto it = state_.aggregate.find(camera); it != state_.aggregate.end()) t.aggregate = it->second;
    if (auto it = state_.subscribedSince.find(camera); it != state_.subscribedSince.end())
        t.subscribedSince = it->second;
    if (auto it = state_.lastFrameNanos.find(camera); it != state_.lastFrameNanos.end()) t.lastFrameNanos = it->second;
    if (auto it = state_.lastFrameUnixMs.find(camera); it != state_.lastFrameUnixMs.end())
        t.lastFrameUnixMs = it->second;
    return t;
}

} // namespace tarn::liveview

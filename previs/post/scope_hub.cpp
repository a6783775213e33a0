/*
 * Moves measured frames from the GPU to the scope views. A tap starts with a granted claim() and a
 * buffer from acquire(); once the GPU is done, finish() turns the bytes into bins and publish()
 * stores the frame and queues its delivery on the main thread. Hub entries exist only while a key
 * has subscribers, whereas buffers outlive a tap for reuse. Each successful acquire() needs a
 * release(), or the key stays busy and gets no further tap.
 */
#include "post/scope_hub.h"

#include <cassert>
#include <cstring>

#include "core/json_fields.h"
#include "core/notification_center.h"
#include "core/scheduler.h"

namespace tarn {

namespace {
// Seconds between two granted claims of a key; a gap of exactly this length is enough.
constexpr double kSpacing = 0.1;
} // namespace

ScopeHub& ScopeHub::shared() {
    static ScopeHub hub;
    return hub;
}

// Ids come from one counter for all keys and start at 1, so a default Token never matches a
// subscriber. The notification is posted after the callback is stored, so an observer already
// finds the key watched.
ScopeHub::Token ScopeHub::subscribe(const std::string& key, Callback callback) {
    assert(mainQueue().isMainThread());
    Token token;
    {
        std::lock_guard guard(lock_);
        token.id = nextToken_++;
        Entry& entry = entries_[key];
        entry.subscribers[token.id] = std::move(callback);
        entry.lastFrameAt.reset(); // the next claim is granted at once
    }
    NotificationCenter::defaultCenter().post(didSubscribeNotification, Json{{"key", key}});
    return token;
}

// An unknown key or token changes nothing. Removing the last subscriber erases the entry along
// with its latest frame and claim time. A delivery already queued still reaches the removed
// callback.
void ScopeHub::unsubscribe(const std::string& key, Token token) {
    Callback dropped; // destroyed after the lock is released
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    auto sub = it->second.subscribers.find(token.id);
    if (sub == it->second.subscribers.end()) return;
    // Objects captured by the callback may call the hub from their destructors, which would lock
    // the mutex twice on this thread.
    dropped = std::move(sub->second);
    it->second.subscribers.erase(sub);
    if (it->second.subscribers.empty()) entries_.erase(it);
}

std::optional<ScopeFrame> ScopeHub::latest(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    return it == entries_.end() ? std::nullopt : it->second.latest;
}

bool ScopeHub::hasSubscribers(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    return it != entries_.end() && !it->second.subscribers.empty();
}

// The time is stored when the claim is granted, so a tap that later fails still uses up its
// interval. With a grant at 0, a call at 0.05 is refused and one at 0.1 passes.
bool ScopeHub::claim(const std::string& key) {
    const double now = mainQueue().now();
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.subscribers.empty()) return false;
    if (it->second.lastFrameAt && now - *it->second.lastFrameAt < kSpacing) return false;
    it->second.lastFrameAt = now;
    return true;
}

void ScopeHub::publish(const std::string& key, const ScopeFrame& frame) {
    std::vector<Callback> callbacks;
    {
        std::lock_guard guard(lock_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        it->second.latest = frame;
        // Copies let the delivery run without the lock and survive an unsubscribe() made
        // meanwhile, even by one of these callbacks. The map is ordered by id, so they run in
        // order of subscription.
        for (const auto& [id, callback] : it->second.subscribers) callbacks.push_back(callback);
    }
    if (callbacks.empty()) return;
    onMain([callbacks = std::move(callbacks), frame] {
        for (const auto& callback : callbacks) callback(frame);
    });
}

// Subscribers stay, and the next claim passes at once. A tap still in flight can publish
// afterwards and set the latest frame again.
void ScopeHub::clear(const std::string& key) {
    {
        std::lock_guard guard(lock_);
        if (auto it = entries_.find(key); it != entries_.end()) {
            it->second.latest.reset();
            it->second.lastFrameAt.reset();
        }
    }
    ScopeTaps::shared()->dropIdle(key);
}

const std::shared_ptr<ScopeTaps>& ScopeTaps::shared() {
    static const std::shared_ptr<ScopeTaps> taps = std::make_shared<ScopeTaps>();
    return taps;
}

// A held buffer is reused if it belongs to the same device and is long enough, so the result may
// be longer than asked for. Otherwise the new one replaces it.
gpu::BufferRef ScopeTaps::acquire(const std::string& key, gpu::Device& device, std::size_t length) {
    const auto id = device.registryId();
    {
        std::lock_guard guard(lock_);
        if (busy_.count(key)) return nullptr;
        if (auto it = buffers_.find(key);
            it != buffers_.end() && it->second.registryId == id && it->second.buffer->length() >= length) {
            busy_.insert(key);
            return it->second.buffer;
        }
    }
    // Made outside the lock: the allocation waits for the device's GPU thread.
    auto made = device.makeBuffer(length);
    // The key has not been marked busy yet, so a failure leaves nothing to release.
    if (!made) return nullptr;
    std::lock_guard guard(lock_);
    if (busy_.count(key)) return nullptr; // another tap of the key won the race
    buffers_[key] = {id, *made};
    busy_.insert(key);
    return *made;
}

void ScopeTaps::release(const std::string& key) {
    std::lock_guard guard(lock_);
    busy_.erase(key);
}

void ScopeTaps::dropIdle(const std::string& key) {
    // Declared before the guard so that the buffer is let go after the mutex is unlocked.
    gpu::BufferRef dropped;
    std::lock_guard guard(lock_);
    if (busy_.count(key)) return;
    if (auto it = buffers_.find(key); it != buffers_.end()) {
        dropped = std::move(it->second.buffer);
        buffers_.erase(it);
    }
}

bool ScopeTaps::isBusy(const std::string& key) const {
    std::lock_guard guard(lock_);
    return busy_.count(key) > 0;
}

void ScopeTap::finish(bool completed) {
    const auto* bytes = buffer ? static_cast<const std::uint8_t*>(buffer->contents()) : nullptr;
    if (completed && bytes) {
        // A row is 256 cells of 4 bytes, so height 144 needs 147456 bytes. The smaller of the two
        // lengths keeps the copy inside the buffer.
        const std::size_t length = std::min(static_cast<std::size_t>(height) * 1024, buffer->length());
        std::vector<std::uint8_t> cells(bytes, bytes + length);
        ScopeFrame frame;
        frame.mode = std::string(ScopeMath::rawValue(mode));
        frame.bins = ScopeMath::waveformBins(cells, width, height, mode);
        const auto clip = ScopeMath::clipPercentages(cells, width, height);
        frame.sampleHeight = height;
        frame.blackPct = clip.blackPct;
        frame.whitePct = clip.whitePct;
        ScopeHub::shared().publish(key, frame);
    }
    // Runs after failure too, so the owner can always free the key. By now the cells have been
    // copied, and the buffer may be reused.
    if (onDone) onDone();
}

} // namespace tarn

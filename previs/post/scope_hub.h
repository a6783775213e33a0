#pragma once
// Waveform scopes: the hub between the look pass, which takes "taps" of a
// frame's measured signal, and the scope views that subscribe to a key. At
// most one tap per key every 0.1 s, and only while somebody watches the key.
//
// Locking: the hub and the taps each have one mutex, taken once per public
// call and never nested; callbacks, notifications and GPU allocations happen
// with no lock held, so re-entering the hub from a callback cannot deadlock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gpu/device.h"
#include "post/scope_math.h"

namespace tarn {

struct ScopeFrame {
    std::string mode; // "luma" or "rgb"
    std::vector<std::uint16_t> bins;
    int sampleHeight = 0;
    double blackPct = 0;
    double whitePct = 0;

    bool operator==(const ScopeFrame&) const = default;
};

class ScopeHub {
public:
    struct Token {
        std::uint64_t id = 0;
        bool operator==(const Token&) const = default;
    };
    using Callback = std::function<void(const ScopeFrame&)>;

    static ScopeHub& shared();

    // Main thread only. Posts "TarnScopeHubDidSubscribe" with {"key": key}.
    Token subscribe(const std::string& key, Callback callback);
    void unsubscribe(const std::string& key, Token token);
    std::optional<ScopeFrame> latest(const std::string& key) const;
    bool hasSubscribers(const std::string& key) const;
    // Whether a tap may be taken now; a true answer starts the key's 0.1 s spacing.
    bool claim(const std::string& key);
    // Stores the frame and delivers it to the key's subscribers on the main thread.
    void publish(const std::string& key, const ScopeFrame& frame);
    void clear(const std::string& key);

    static constexpr const char* didSubscribeNotification = "TarnScopeHubDidSubscribe";

private:
    struct Entry {
        std::optional<ScopeFrame> latest;
        std::optional<double> lastFrameAt; // seconds of the main queue's monotonic clock
        std::map<std::uint64_t, Callback> subscribers;
    };

    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::uint64_t nextToken_ = 1;
};

// The read-back buffers of the taps, one per key, reused per device.
class ScopeTaps {
public:
    static const std::shared_ptr<ScopeTaps>& shared();

    // The key's buffer, marked busy; none while a tap of the key is in flight
    // or when no buffer can be made.
    gpu::BufferRef acquire(const std::string& key, gpu::Device& device, std::size_t length);
    void release(const std::string& key);
    // Drops the key's buffer unless a tap is in flight.
    void dropIdle(const std::string& key);
    bool isBusy(const std::string& key) const;

    static constexpr std::size_t bufferLength = 256 * 256 * 4;

private:
    struct Held {
        std::uint64_t registryId = 0;
        gpu::BufferRef buffer;
    };
    mutable std::mutex lock_;
    std::map<std::string, Held> buffers_;
    std::set<std::string> busy_;
};

// One granted tap: turns the read-back grid into a frame when the GPU is done.
class ScopeTap {
public:
    ScopeTap(std::string key, gpu::BufferRef buffer, int height, ScopeMath::WaveformMode mode,
             std::function<void()> onDone)
        : key(std::move(key)), buffer(std::move(buffer)), height(height), mode(mode), onDone(std::move(onDone)) {}

    // completed: the command buffer ended without error.
    void finish(bool completed);

    std::string key;
    gpu::BufferRef buffer;
    int width = 256;
    int height;
    ScopeMath::WaveformMode mode;
    std::function<void()> onDone;
};

} // namespace tarn

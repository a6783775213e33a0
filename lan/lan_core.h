#pragma once
// The transfer core of the TarnLan module: a pool of pinned sessions (one per
// pin, never dropped before shutdown), the registry of running transfers by
// the id JavaScript chose (so a transfer can be cancelled by id, also before
// it starts), and the interface watcher.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lan/lan_path_watcher.h"
#include "lan/lan_session.h"

namespace tarn::lan {

class LanCore {
public:
    using Completion = LanSession::Completion;
    static constexpr std::size_t kCancelledEarlyKept = 64;

    // `watcherQueue` runs path reports and waiting limits.
    LanCore(TaskQueue& watcherQueue, std::unique_ptr<LanPathSource> source);
    ~LanCore();
    LanCore(const LanCore&) = delete;
    LanCore& operator=(const LanCore&) = delete;

    // Runs the request on the pin's session. With a transfer id: an id
    // cancelled before it started fails at once with E_LAN_CANCELLED, an id
    // already running with E_LAN_INVALID_ARGUMENT. `done` runs once, on the
    // session's thread or, for a failure before the start, on the caller's.
    void perform(PinnedRequest request, const LanPin& pin, std::optional<std::string> transferId, Completion done);
    // Never fails; from any thread.
    void cancel(const std::string& transferId);
    // Cancels every session's transfers, empties the registry, stops the watcher.
    void shutdown();

    LanPathWatcher& watcher() { return *watcher_; }
    std::size_t sessionCount() const;
    long connectionsOpened(const LanPin& pin) const;

private:
    struct Entry {
        std::shared_ptr<LanSession> session;
        std::uint64_t task = 0;       // 0 until started
        bool cancelRequested = false; // cancel came before the task had an id
    };
    std::shared_ptr<LanSession> session(const LanPin& pin);
    void finished(const std::string& transferId, std::uint64_t generation);

    mutable std::mutex poolMutex_;
    std::map<std::string, std::shared_ptr<LanSession>> sessions_;
    std::mutex registryMutex_;
    std::map<std::string, std::pair<std::uint64_t, Entry>> running_; // id → (generation, entry)
    std::deque<std::string> cancelledEarly_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<LanPathWatcher> watcher_;
};

} // namespace tarn::lan

#pragma once
// One pooled HTTPS session per pin: a curl multi handle on a thread of its
// own, so transfers with the same pin share connections and TLS sessions
// (at most 4 connections to a host). Callbacks of its transfers (progress,
// completion) run on that thread, one at a time.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "lan/pinned_request.h"

namespace tarn::lan {

class LanSession {
public:
    using Completion = std::function<void(LanResult<LanHTTPResult>)>;
    static constexpr long kConnectionsPerHost = 4;

    LanSession();
    // Cancels what still runs (each completion gets E_LAN_CANCELLED) and joins.
    ~LanSession();
    LanSession(const LanSession&) = delete;
    LanSession& operator=(const LanSession&) = delete;

    // Starts the transfer; `done` runs once on the session's thread. After
    // shutdown, `done` runs at once on the caller's thread with E_LAN_CANCELLED.
    std::uint64_t start(std::unique_ptr<PinnedTransfer> transfer, Completion done);
    // Ends a running transfer with E_LAN_CANCELLED; unknown or finished ids do nothing.
    void cancel(std::uint64_t task);
    // Cancels every transfer and stops the thread; later starts are refused.
    void shutdown();

    // Connections opened so far (the bench and tests check reuse).
    long connectionsOpened() const;

private:
    struct Running {
        std::unique_ptr<PinnedTransfer> transfer;
        Completion done;
    };
    void loop();
    void wake();

    void* multi_ = nullptr; // CURLM*
    mutable std::mutex mutex_;
    std::deque<std::pair<std::uint64_t, Running>> pending_;
    std::deque<std::uint64_t> cancels_;
    bool stopping_ = false;
    std::uint64_t nextTask_ = 1;
    long connectionsOpened_ = 0;
    // Touched only on the session thread.
    std::map<std::uint64_t, Running> running_;
    std::thread thread_;
};

} // namespace tarn::lan

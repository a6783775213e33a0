/*
 * Starts pinned transfers, tracks those with an id, and carries cancels to the right session.
 * perform() builds the transfer, picks the pin's session, admits the id, then starts the transfer
 * with a wrapped completion that frees the id through finished(). cancel() reaches a running task,
 * leaves a flag for perform() to act on, or remembers the id for a later perform(). One mutex
 * guards the session pool and another the registry; neither is held while a transfer is started or
 * cancelled or a completion runs.
 */
#include "lan/lan_core.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarn::lan {

LanCore::LanCore(TaskQueue& watcherQueue, std::unique_ptr<LanPathSource> source)
    : watcher_(std::make_shared<LanPathWatcher>(watcherQueue, std::move(source))) {}

LanCore::~LanCore() { shutdown(); }

std::shared_ptr<LanSession> LanCore::session(const LanPin& pin) {
    std::lock_guard lock(poolMutex_);
    // Keyed by the parsed pin's hex, so every spelling that parses to the same hex gets the same
    // session.
    auto& slot = sessions_[pin.hex];
    if (!slot) slot = std::make_shared<LanSession>();
    return slot;
}

std::size_t LanCore::sessionCount() const {
    std::lock_guard lock(poolMutex_);
    return sessions_.size();
}

long LanCore::connectionsOpened(const LanPin& pin) const {
    std::shared_ptr<LanSession> s;
    {
        std::lock_guard lock(poolMutex_);
        auto it = sessions_.find(pin.hex);
        if (it == sessions_.end()) return 0;
        s = it->second;
    }
    return s->connectionsOpened();
}

void LanCore::perform(PinnedRequest request, const LanPin& pin, std::optional<std::string> transferId,
                      Completion done) {
    // Checked before the registry is touched: a request that cannot be built neither occupies its
    // id nor uses up an early cancel.
    auto transfer = PinnedTransfer::make(std::move(request), pin);
    if (!transfer) return done(unexpected(transfer.error()));
    auto s = session(pin);
    if (!transferId) {
        s->start(std::move(*transfer), std::move(done));
        return;
    }
    const std::string id = *transferId;
    enum class Admission { cancelledEarly, duplicate, admitted } admission;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(registryMutex_);
        if (auto early = std::find(cancelledEarly_.begin(), cancelledEarly_.end(), id);
            early != cancelledEarly_.end()) {
            // An early cancel is spent by the one transfer it stops, so the next use of the id
            // runs.
            cancelledEarly_.erase(early);
            admission = Admission::cancelledEarly;
        } else if (running_.count(id)) {
            admission = Admission::duplicate;
        } else {
            admission = Admission::admitted;
            // The generation tells this use of the id from a later one, since the transfer may end
            // and the id be taken again before start() returns.
            generation = ++generation_;
            running_[id] = {generation, Entry{s, 0, false}};
        }
    }
    if (admission == Admission::cancelledEarly) return done(unexpected(failure(kCancelled, msg::kCancelledText)));
    if (admission == Admission::duplicate) return done(unexpected(invalidArgument(msg::kDuplicateId)));

    // Captures a bare this, so the core must outlive the completion. The id is freed before done
    // runs, which lets the caller reuse it as soon as it has the result.
    auto wrapped = [this, id, generation, done = std::move(done)](LanResult<LanHTTPResult> result) {
        finished(id, generation);
        done(std::move(result));
    };
    std::uint64_t task = s->start(std::move(*transfer), std::move(wrapped));
    bool cancelNow = false;
    {
        std::lock_guard lock(registryMutex_);
        auto it = running_.find(id);
        if (it != running_.end() && it->second.first == generation) {
            it->second.second.task = task;
            cancelNow = it->second.second.cancelRequested;
        }
    }
    // Delivers a cancel that arrived while the entry still had task 0.
    if (cancelNow && task != 0) s->cancel(task);
}

void LanCore::finished(const std::string& transferId, std::uint64_t generation) {
    std::lock_guard lock(registryMutex_);
    auto it = running_.find(transferId);
    if (it != running_.end() && it->second.first == generation) running_.erase(it);
}

void LanCore::cancel(const std::string& transferId) {
    std::shared_ptr<LanSession> s;
    std::uint64_t task = 0;
    {
        std::lock_guard lock(registryMutex_);
        auto it = running_.find(transferId);
        if (it != running_.end()) {
            // The entry stays until the transfer ends.
            s = it->second.second.session;
            task = it->second.second.task;
            if (task == 0) it->second.second.cancelRequested = true;
        } else {
            cancelledEarly_.push_back(transferId);
            while (cancelledEarly_.size() > kCancelledEarlyKept) cancelledEarly_.pop_front();
        }
    }
    if (s && task != 0) s->cancel(task);
}

void LanCore::shutdown() {
    std::map<std::string, std::shared_ptr<LanSession>> sessions;
    {
        std::lock_guard lock(poolMutex_);
        sessions.swap(sessions_);
    }
    // Runs without either lock, because completions take registryMutex_ in finished().
    for (auto& [pin, s] : sessions) s->shutdown();
    {
        std::lock_guard lock(registryMutex_);
        running_.clear();
        cancelledEarly_.clear();
    }
    watcher_->stop();
}

} // namespace tarn::lan

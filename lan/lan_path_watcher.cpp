/*
 * Turns path reports into one link value, remembers it, and hands it to waiting questions and to
 * the change listener. Reports arrive on the source's thread and are posted to the queue, where
 * report() stores the link. The mutex guards the shared state, and callbacks run after it is
 * released so that they may call back into the watcher. A waiter leaves the map under the lock
 * before it is answered, so report, timeout and stop cannot answer it twice.
 */
#include "lan/lan_path_watcher.h"

#include <utility>
#include <vector>

namespace tarn::lan {

// Wired wins over wifi and wifi over cellular, but the kinds count only when the path is
// satisfied.
LanLink linkOfPath(const LanPath& path) {
    if (!path.satisfied) return LanLink::none;
    if (path.wired) return LanLink::wired;
    if (path.wifi) return LanLink::wifi;
    if (path.cellular) return LanLink::cellular;
    return LanLink::other;
}

LanPathWatcher::LanPathWatcher(TaskQueue& queue, std::unique_ptr<LanPathSource> source)
    : queue_(queue), source_(std::move(source)) {}

LanPathWatcher::~LanPathWatcher() { stop(); }

void LanPathWatcher::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_ || stopped_) return;
        started_ = true;
    }
    // The source is owned by the watcher, so a strong reference here would keep the watcher alive
    // through its own callback. The watcher must be held by a shared_ptr, or the weak pointer is
    // empty and reports are dropped.
    std::weak_ptr<LanPathWatcher> weak = weak_from_this();
    TaskQueue* queue = &queue_;
    source_->start([weak, queue](LanPath path) {
        queue->post([weak, path] {
            if (auto self = weak.lock()) self->report(path);
        });
    });
}

void LanPathWatcher::stop() {
    std::map<std::uint64_t, std::function<void(LanLink)>> waiters;
    bool wasStarted;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        wasStarted = started_;
        onChange_ = nullptr;
        waiters.swap(waiters_);
        limits_.clear();
    }
    for (auto& [id, answer] : waiters) answer(LanLink::other);
    if (wasStarted) source_->stop();
}

void LanPathWatcher::report(const LanPath& path) {
    LanLink link = linkOfPath(path);
    std::map<std::uint64_t, std::function<void(LanLink)>> waiters;
    std::function<void(LanLink)> onChange;
    bool changed;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        // An unknown link differs from any value, so the first report counts as a change.
        changed = current_ != link;
        current_ = link;
        waiters.swap(waiters_);
        limits_.clear();
        onChange = onChange_;
    }
    for (auto& [id, answer] : waiters) answer(link);
    if (changed && onChange) onChange(link);
}

void LanPathWatcher::current(std::function<void(LanLink)> answer) {
    std::optional<LanLink> known;
    {
        std::lock_guard lock(mutex_);
        known = current_;
    }
    if (known) return answer(*known);
    start();
    {
        std::lock_guard lock(mutex_);
        // A report or stop() may have come between the first check and this lock. Without this
        // second look the waiter would miss that report.
        if (current_ || stopped_) {
            known = current_.value_or(LanLink::other);
        } else {
            std::uint64_t id = nextWaiter_++;
            waiters_.emplace(id, std::move(answer));
            std::weak_ptr<LanPathWatcher> weak = weak_from_this();
            // The handle is stored under the lock that expireWaiter() takes, so the timeout finds
            // it in place.
            limits_[id] = queue_.postDelayed(kWaitSeconds, [weak, id] {
                if (auto self = weak.lock()) self->expireWaiter(id);
            });
        }
    }
    if (known) answer(*known);
}

void LanPathWatcher::expireWaiter(std::uint64_t id) {
    std::function<void(LanLink)> waiter;
    TaskHandle limit;
    {
        std::lock_guard lock(mutex_);
        if (auto it = limits_.find(id); it != limits_.end()) {
            limit = std::move(it->second);
            limits_.erase(it);
        }
        auto it = waiters_.find(id);
        // No waiter means report() or stop() has already taken it.
        if (it == waiters_.end()) return;
        waiter = std::move(it->second);
        waiters_.erase(it);
    }
    waiter(LanLink::other);
}

void LanPathWatcher::setOnChange(std::function<void(LanLink)> onChange) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(onChange);
}

} // namespace tarn::lan

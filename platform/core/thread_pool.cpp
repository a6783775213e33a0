#include "core/thread_pool.h"

#include <pthread.h>

#include <algorithm>

#include "core/check.h"

namespace tarn {

ThreadPool::ThreadPool(std::string name, unsigned threads, double idleSeconds)
    : name_(std::move(name)),
      limit_(threads ? threads : std::clamp(std::thread::hardware_concurrency(), 1u, 4u)),
      idleSeconds_(idleSeconds),
      anchor_(std::make_shared<Anchor>()) {
    name_.resize(std::min<std::size_t>(name_.size(), 15)); // the kernel's limit for thread names
    anchor_->pool = this;
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> fn) {
    // Queued and, when no thread waits for it, given one, as one step: a
    // thread ending for want of work decides under the same lock.
    std::lock_guard lock(mutex_);
    if (shut_ || !loop_.tryPost(std::move(fn))) return;
    if (loop_.unclaimed() > 0) startThread();
}

TaskHandle ThreadPool::postDelayed(double seconds, std::function<void()> fn) {
    std::weak_ptr<Anchor> weak = anchor_;
    return postDelayedThroughMain(
        seconds,
        [weak](std::function<void()> task) {
            auto anchor = weak.lock();
            if (!anchor) return;
            std::lock_guard lock(anchor->mutex);
            if (anchor->pool) anchor->pool->post(std::move(task));
        },
        std::move(fn));
}

void ThreadPool::startThread() {
    if (live_ >= limit_) return;
    // Threads that ended for want of work are let go here.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!it->ended) {
            ++it;
            continue;
        }
        it->thread.join(); // it holds no lock any more and only returns
        it = workers_.erase(it);
    }
    Worker& w = workers_.emplace_back();
    ++live_;
    w.thread = std::thread([this, worker = &w] { serve(worker); });
    pthread_setname_np(w.thread.native_handle(), name_.c_str());
}

void ThreadPool::serve(Worker* worker) {
    for (;;) {
        const bool closed = loop_.runUntilIdle(idleSeconds_);
        std::lock_guard lock(mutex_);
        // Work posted while this thread was leaving keeps it; post() sees it gone otherwise.
        if (!closed && loop_.hasTasks()) continue;
        --live_;
        worker->ended = true;
        return;
    }
}

bool ThreadPool::runsTasksInCurrentSequence() const { return loop_.runsTasksInCurrentSequence(); }

std::size_t ThreadPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return live_;
}

void ThreadPool::shutdown() {
    TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(owner_);
    TARN_DCHECK(!runsTasksInCurrentSequence()); // a pool cannot join itself
    {
        std::lock_guard lock(anchor_->mutex);
        anchor_->pool = nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        shut_ = true; // workers_ changes no more
    }
    loop_.close();
    for (auto& w : workers_)
        if (w.thread.joinable()) w.thread.join();
}

} // namespace tarn

#include "core/thread_pool.h"

#include <pthread.h>

#include <algorithm>

#include "core/check.h"

namespace tarn {

ThreadPool::ThreadPool(std::string name, unsigned threads)
    : name_(std::move(name)), limit_(threads ? threads : std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) {
    name_.resize(std::min<std::size_t>(name_.size(), 15)); // the kernel's limit for thread names
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> fn) {
    // Queued and, when no thread waits for it, given one, as one step: shutdown joins whatever that started.
    std::lock_guard lock(mutex_);
    if (shut_ || !loop_.tryPost(std::move(fn))) return;
    if (loop_.unclaimed() > 0) startThread();
}

TaskHandle ThreadPool::postDelayed(double seconds, std::function<void()> fn) {
    {
        // The task reaches the loop later, past post(): one thread is there to take it.
        std::lock_guard lock(mutex_);
        if (!shut_ && threads_.empty()) startThread();
    }
    return loop_.postDelayed(seconds, std::move(fn));
}

void ThreadPool::startThread() {
    if (threads_.size() >= limit_) return;
    threads_.emplace_back([this] { loop_.run(); });
    pthread_setname_np(threads_.back().native_handle(), name_.c_str());
}

bool ThreadPool::runsTasksInCurrentSequence() const { return loop_.runsTasksInCurrentSequence(); }

std::size_t ThreadPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ThreadPool::shutdown() {
    TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(owner_);
    TARN_DCHECK(!runsTasksInCurrentSequence()); // a pool cannot join itself
    {
        std::lock_guard lock(mutex_);
        shut_ = true; // threads_ changes no more
    }
    loop_.close();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

} // namespace tarn

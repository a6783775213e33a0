#include "core/thread_pool.h"

#include <pthread.h>

#include <algorithm>

#include "core/check.h"

namespace tarn {

ThreadPool::ThreadPool(std::string name, unsigned threads) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    name.resize(std::min<std::size_t>(name.size(), 15)); // the kernel's limit for thread names
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { loop_.run(); });
        pthread_setname_np(threads_.back().native_handle(), name.c_str());
    }
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> fn) { loop_.post(std::move(fn)); }

TaskHandle ThreadPool::postDelayed(double seconds, std::function<void()> fn) {
    return loop_.postDelayed(seconds, std::move(fn));
}

bool ThreadPool::runsTasksInCurrentSequence() const { return loop_.runsTasksInCurrentSequence(); }

void ThreadPool::shutdown() {
    TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(owner_);
    TARN_DCHECK(!runsTasksInCurrentSequence()); // a pool cannot join itself
    loop_.close();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

} // namespace tarn

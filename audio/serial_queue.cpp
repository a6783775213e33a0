/*
 * Runs posted closures one at a time on a single worker, with the mutex released during each so
 * that they may post more themselves. The loop takes queued work first, then checks for stopping,
 * then the tick, so destruction drains the queue and a busy queue delays ticks.
 */
#include "audio/serial_queue.h"

#include <future>

namespace tarn::audio {

SerialQueue::SerialQueue() : thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        tick_ = nullptr;
    }
    cv_.notify_all();
    thread_.join();
}

void SerialQueue::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(work));
    }
    cv_.notify_all();
}

void SerialQueue::sync(std::function<void()> work) {
    // On the worker itself, waiting would block the only thread able to run the work.
    if (isCurrent()) return work();
    std::promise<void> done;
    auto f = done.get_future();
    post([&] {
        work();
        done.set_value();
    });
    f.wait();
}

void SerialQueue::setTick(std::function<void()> tick, std::chrono::milliseconds period) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tick_ = std::move(tick);
        period_ = period;
        nextTick_ = std::chrono::steady_clock::now(); // fires at once
    }
    cv_.notify_all();
}

void SerialQueue::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!work_.empty()) {
            auto w = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            w();
            lock.lock();
            continue;
        }
        if (stopping_) return;
        if (tick_) {
            if (std::chrono::steady_clock::now() >= nextTick_) {
                nextTick_ += period_;
                // Missed ticks are skipped, not made up: with a 10 ms period, one due at 100 but
                // reached at 135 is next due at 145.
                if (nextTick_ < std::chrono::steady_clock::now()) nextTick_ = std::chrono::steady_clock::now() + period_;
                // Copied because setTick may replace tick_ while the lock is released; a tick
                // already copied still runs once after being cleared.
                auto t = tick_;
                lock.unlock();
                t();
                lock.lock();
                continue;
            }
            cv_.wait_until(lock, nextTick_);
        } else {
            cv_.wait(lock);
        }
    }
}

} // namespace tarn::audio

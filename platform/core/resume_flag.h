#pragma once
// A one-shot boolean outcome that one waiter awaits with a timeout: the
// first of resume(true), resume(false) or the timeout decides it, once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/exactly_once.h"

namespace tarn {

class ResumeFlag {
public:
    ResumeFlag() : decide_([this](bool v) { publish(v); }) {}
    ResumeFlag(const ResumeFlag&) = delete;
    ResumeFlag& operator=(const ResumeFlag&) = delete;

    // Any thread; only the first call counts.
    void resume(bool value) { decide_(value); }

    // The outcome; false when nothing decided it within `timeout` (which
    // then decides it as false for everyone).
    bool wait(std::chrono::duration<double> timeout) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (cv_.wait_for(lock, timeout, [this] { return result_.has_value(); })) return *result_;
        }
        resume(false);
        std::lock_guard<std::mutex> lock(mutex_);
        return *result_;
    }

private:
    void publish(bool v) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            result_ = v;
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<bool> result_;
    ExactlyOnce<bool> decide_;
};

} // namespace tarn

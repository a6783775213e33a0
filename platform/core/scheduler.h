#pragma once
// The main queue: work posted to the main thread, after a delay, or
// repeatedly. Handles cancel on destruction; a callback whose handle is gone
// never runs. Tests install a VirtualClock in place of the Qt event loop.
// Its clock times the delays of every other queue too (task_queue.h).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/sequence_checker.h"
#include "core/task_queue.h"

namespace tarn {

class MainQueue : public TaskQueue {
public:
    // Runs fn on the main thread, after work already posted.
    void post(std::function<void()> fn) override = 0;
    virtual TaskHandle after(double seconds, std::function<void()> fn) = 0;
    virtual TaskHandle every(double seconds, std::function<void()> fn) = 0;
    // Monotonic seconds.
    virtual double now() const = 0;
    virtual bool isMainThread() const = 0;

    TaskHandle postDelayed(double seconds, std::function<void()> fn) final { return after(seconds, std::move(fn)); }
    bool runsTasksInCurrentSequence() const final { return isMainThread(); }
};

// The process's main queue. Defaults to the Qt event loop of the QCoreApplication.
MainQueue& mainQueue();

inline void onMain(std::function<void()> fn) { mainQueue().post(std::move(fn)); }
inline TaskHandle afterOnMain(double seconds, std::function<void()> fn) {
    return mainQueue().after(seconds, std::move(fn));
}
inline TaskHandle repeatOnMain(double seconds, std::function<void()> fn) {
    return mainQueue().every(seconds, std::move(fn));
}

// Debug check at the entry of a main-thread-only API.
#define TARN_DCHECK_ON_MAIN_THREAD() TARN_DCHECK(::tarn::mainQueue().isMainThread())

// Installs another queue for its lifetime (tests).
class ScopedMainQueue {
public:
    explicit ScopedMainQueue(MainQueue& q);
    ~ScopedMainQueue();
    ScopedMainQueue(const ScopedMainQueue&) = delete;
    ScopedMainQueue& operator=(const ScopedMainQueue&) = delete;

private:
    MainQueue* previous_;
};

// Backed by the QCoreApplication event loop; safe to call from any thread.
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    void post(std::function<void()> fn) override;
    TaskHandle after(double seconds, std::function<void()> fn) override;
    TaskHandle every(double seconds, std::function<void()> fn) override;
    double now() const override;
    bool isMainThread() const override;

private:
    std::chrono::steady_clock::time_point start_;
};

// A clock that moves only when told to. Work runs on the thread that calls
// advance()/runPending(), which counts as the main thread.
class VirtualClock final : public MainQueue {
public:
    VirtualClock();
    void post(std::function<void()> fn) override;
    TaskHandle after(double seconds, std::function<void()> fn) override;
    TaskHandle every(double seconds, std::function<void()> fn) override;
    double now() const override;
    bool isMainThread() const override;

    // Runs everything due up to now + seconds, in time order, moving the clock.
    void advance(double seconds);
    // Runs posted work and timers due at the current time.
    void runPending();
    std::size_t pendingCount() const;

private:
    struct Entry {
        std::shared_ptr<detail::TaskState> state;
        std::function<void()> fn;
        double interval = 0; // > 0: repeating
    };
    bool runOneDue(double limit);

    mutable std::mutex mutex_;
    double now_ = 0;
    std::uint64_t seq_ = 0;
    std::multimap<std::pair<double, std::uint64_t>, Entry> queue_;
    std::thread::id owner_;
    TARN_SEQUENCE_CHECKER(sequence_); // advance() and runPending() run on the owner thread
};

} // namespace tarn

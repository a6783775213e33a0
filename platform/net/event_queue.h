#pragma once
// A serial queue with a thread of its own on epoll: posted work, timers with
// leeway and file descriptors watched for readiness all run there, one at a
// time. The network's objects live on one such queue each, so their
// callbacks need no locks. Unlike the other TaskQueue backends, delays run
// on the queue's own clock: the monotonic clock, or a ManualClock in tests.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/task_queue.h"

struct epoll_event;
struct timespec;

namespace tarn::net {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t nowNanos() const = 0;
};

// CLOCK_MONOTONIC.
const Clock& monotonicClock();
std::uint64_t monotonicNanos();

// Time that moves only when a test says so; queues on it wake to run what became due.
class ManualClock final : public Clock {
public:
    std::uint64_t nowNanos() const override { return now_.load(); }
    void advance(double seconds);

private:
    friend class EventQueue;
    void addWaker(const void* owner, std::function<void()> wake);
    void removeWaker(const void* owner);

    std::atomic<std::uint64_t> now_{1'000'000'000};
    std::mutex mutex_;
    std::map<const void*, std::function<void()>> wakers_;
};

class EventQueue final : public TaskQueue {
public:
    // Readiness bits are epoll's (EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP, ...).
    using WatchFn = std::function<void(std::uint32_t events)>;
    using WatchId = std::uint64_t;

    // The thread starts with the first work posted: a queue nothing uses costs none.
    explicit EventQueue(std::string name, ManualClock* manualClock = nullptr);
    // Stops the thread and joins it; work not yet run is dropped. Not from the queue itself.
    ~EventQueue() override;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    void post(std::function<void()> fn) override;
    TaskHandle postDelayed(double seconds, std::function<void()> fn) override;
    // May run up to `leeway` seconds late, so nearby timers share one wake-up.
    TaskHandle postDelayed(double seconds, double leeway, std::function<void()> fn);
    bool runsTasksInCurrentSequence() const override;

    // On the queue only. The callback runs on the queue until unwatch().
    WatchId watch(int fd, std::uint32_t events, WatchFn fn);
    void modify(WatchId id, std::uint32_t events);
    void unwatch(WatchId id);

    // On the queue only: a wake-up on the monotonic clock (whatever the
    // queue's own clock) that its owner may move after every read or write
    // without a system call; the queue only sleeps up to the earliest one.
    using DeadlineId = std::uint64_t;
    DeadlineId addDeadline(std::function<void()> fn);
    // `fn` runs once on the queue at or after `monotonicNanos` (0: never).
    void setDeadline(DeadlineId id, std::uint64_t monotonicNanos);
    void removeDeadline(DeadlineId id);

    std::uint64_t nowNanos() const;
    const std::string& name() const { return name_; }

private:
    struct Timer {
        std::shared_ptr<detail::TaskState> state;
        std::function<void()> fn;
        std::uint64_t latest = 0; // deadline plus leeway
    };
    struct Watch {
        int fd = -1;
        WatchFn fn;
    };
    struct Deadline {
        std::uint64_t at = 0;
        std::function<void()> fn;
    };

    void run();
    void startLocked(); // under mutex_: the thread, unless it runs or the queue stops
    void wake();
    void armTimer(); // under mutex_
    std::uint64_t nextWakeLocked() const;
    void runDue();
    std::uint64_t nextDeadline() const;
    void runDeadlines();
    int waitForEvents(std::vector<epoll_event>& events, const timespec* timeout);

    const std::string name_;
    ManualClock* const manual_;
    int epoll_ = -1;
    int wakeFd_ = -1;
    int timerFd_ = -1;
    std::uint64_t armedAt_ = ~std::uint64_t{0}; // what the timer fd is set to (none: never), under mutex_
    std::atomic<std::thread::id> threadId_{};
    std::thread thread_; // under mutex_ until the destructor

    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::function<void()>> posted_;
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, Timer> timers_; // (deadline, sequence)
    std::uint64_t timerSeq_ = 0;

    // Queue thread only.
    std::map<WatchId, Watch> watches_;
    WatchId nextWatch_ = 16;
    std::map<DeadlineId, Deadline> deadlines_;
    DeadlineId nextDeadline_ = 1;
    std::vector<DeadlineId> dueDeadlines_;
};

} // namespace tarn::net

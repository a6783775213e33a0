/*
 * Runs posted tasks, timers, descriptor callbacks and deadlines on one thread that sleeps in
 * epoll. Other threads may post; they put work under mutex_ and write to an eventfd to wake the
 * loop, and the first post starts the thread. Each turn of run() takes the posted batch, runs the
 * due timers, waits, dispatches the ready descriptors and then the deadlines. Watches and
 * deadlines are touched only on the queue's thread and so need no lock. Callbacks run with mutex_
 * released, so they may post again.
 */
#include "net/event_queue.h"

#include <pthread.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "core/check.h"

namespace tarn::net {
namespace {

// Epoll hands back one number per event: one of these two or a watch id. Watch ids must therefore
// differ from both, and from 0, which watch() returns on failure.
constexpr std::uint64_t kWakeId = 1;
constexpr std::uint64_t kTimerId = 2;
constexpr std::uint64_t kNever = ~std::uint64_t{0};

// The negated test also sends NaN to 0. Very long delays become half the range, which leaves room
// to add the current time without wrapping round.
std::uint64_t toNanos(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds > 1e9) return kNever / 2;
    return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

class Monotonic final : public Clock {
public:
    std::uint64_t nowNanos() const override { return monotonicNanos(); }
};

} // namespace

std::uint64_t monotonicNanos() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

const Clock& monotonicClock() {
    static const Monotonic clock;
    return clock;
}

// The time moves before the wakers run, so a queue that wakes sees the new time. They run under
// mutex_, so once removeWaker() returns, that owner's waker is neither running nor called again; a
// waker must not add or remove wakers itself.
void ManualClock::advance(double seconds) {
    now_.fetch_add(toNanos(seconds));
    std::lock_guard lock(mutex_);
    for (auto& [owner, wake] : wakers_) wake();
}

void ManualClock::addWaker(const void* owner, std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wakers_[owner] = std::move(wake);
}

void ManualClock::removeWaker(const void* owner) {
    std::lock_guard lock(mutex_);
    wakers_.erase(owner);
}

EventQueue::EventQueue(std::string name, ManualClock* manualClock) : name_(std::move(name)), manual_(manualClock) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (epoll_ < 0 || wakeFd_ < 0 || timerFd_ < 0) std::abort(); // out of descriptors at start-up
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
    ev.data.u64 = kTimerId;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, timerFd_, &ev);
    if (manual_) manual_->addWaker(this, [this] { wake(); });
}

// Called with mutex_ held. Starting on first use means a queue that never gets work has no thread.
void EventQueue::startLocked() {
    if (stopping_ || thread_.joinable()) return;
    // The thread waits for mutex_ before its first look, so its id is set by then.
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
}

EventQueue::~EventQueue() {
    // The queue's own thread cannot join itself, so the last owner must let go elsewhere. The
    // order matters: the clock's waker goes first because it writes to wakeFd_, and the
    // descriptors are closed only after the thread has ended. Tasks and timers not yet taken are
    // dropped.
    TARN_DCHECK(!runsTasksInCurrentSequence());
    if (manual_) manual_->removeWaker(this);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    ::close(timerFd_);
    ::close(wakeFd_);
    ::close(epoll_);
}

// Timers go by this clock; deadlines use monotonicNanos() even when a manual clock is set.
std::uint64_t EventQueue::nowNanos() const { return manual_ ? manual_->nowNanos() : monotonicNanos(); }

void EventQueue::wake() {
    const std::uint64_t one = 1;
    // The eventfd adds up writes, so several wakes before the next read count as one. A write can
    // be refused only when the counter is full, and then the loop is due to wake anyway.
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void EventQueue::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        posted_.push_back(std::move(fn));
        startLocked();
    }
    // The queue's own thread looks at posted work before it waits again.
    if (!runsTasksInCurrentSequence()) wake();
}

TaskHandle EventQueue::postDelayed(double seconds, std::function<void()> fn) {
    return postDelayed(seconds, 0.0, std::move(fn));
}

TaskHandle EventQueue::postDelayed(double seconds, double leeway, std::function<void()> fn) {
    auto state = std::make_shared<detail::TaskState>();
    // The sequence number in the key keeps timers with equal deadlines in posting order. With a
    // delay of 1 s and a leeway of 0.5 s the timer may run from 1 s on, and the queue wakes for it
    // by 1.5 s at the latest.
    const std::uint64_t deadline = nowNanos() + toNanos(seconds);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return TaskHandle(state);
        timers_.emplace(std::make_pair(deadline, timerSeq_++), Timer{state, std::move(fn), deadline + toNanos(leeway)});
        armTimer();
        startLocked();
    }
    if (!runsTasksInCurrentSequence()) wake();
    return TaskHandle(state);
}

// False everywhere until the first post has started the thread, so watches and deadlines have to
// be set up from a posted task.
bool EventQueue::runsTasksInCurrentSequence() const { return std::this_thread::get_id() == threadId_; }

EventQueue::WatchId EventQueue::watch(int fd, std::uint32_t events, WatchFn fn) {
    TARN_DCHECK(runsTasksInCurrentSequence());
    // A fresh id instead of the descriptor number: an event still in the current batch for a
    // removed watch then finds nothing, even if the number has been reused.
    const WatchId id = nextWatch_++;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
    watches_[id] = Watch{fd, std::move(fn)};
    return id;
}

void EventQueue::modify(WatchId id, std::uint32_t events) {
    TARN_DCHECK(runsTasksInCurrentSequence());
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, it->second.fd, &ev);
}

// Call this before closing the descriptor; afterwards its number may belong to another file.
void EventQueue::unwatch(WatchId id) {
    TARN_DCHECK(runsTasksInCurrentSequence());
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    watches_.erase(it);
}

EventQueue::DeadlineId EventQueue::addDeadline(std::function<void()> fn) {
    TARN_DCHECK(runsTasksInCurrentSequence());
    const DeadlineId id = nextDeadline_++;
    // A time of 0 means not set: the entry stays registered but idle until setDeadline() gives it
    // a time, and setting 0 again disarms it.
    deadlines_[id] = Deadline{0, std::move(fn)};
    return id;
}

void EventQueue::setDeadline(DeadlineId id, std::uint64_t monotonicNanos) {
    TARN_DCHECK(runsTasksInCurrentSequence());
    if (auto it = deadlines_.find(id); it != deadlines_.end()) it->second.at = monotonicNanos;
}

void EventQueue::removeDeadline(DeadlineId id) {
    TARN_DCHECK(runsTasksInCurrentSequence());
    deadlines_.erase(id);
}

std::uint64_t EventQueue::nextDeadline() const {
    std::uint64_t at = kNever;
    for (const auto& [id, d] : deadlines_)
        if (d.at != 0) at = std::min(at, d.at);
    return at;
}

void EventQueue::runDeadlines() {
    if (deadlines_.empty()) return;
    const std::uint64_t now = monotonicNanos();
    // The due ids are collected first because callbacks may add or remove deadlines, which would
    // upset a walk over the map itself.
    dueDeadlines_.clear();
    for (const auto& [id, d] : deadlines_)
        if (d.at != 0 && d.at <= now) dueDeadlines_.push_back(id);
    for (const DeadlineId id : dueDeadlines_) {
        auto it = deadlines_.find(id);
        // An earlier one may have moved or removed it.
        if (it == deadlines_.end() || it->second.at == 0 || it->second.at > now) continue;
        // Cleared before the call, so a deadline fires once and its callback can set the next
        // time.
        it->second.at = 0;
        auto fn = it->second.fn; // the callback may remove its own deadline
        fn();
    }
}

// The earliest time by which some timer must have run.
std::uint64_t EventQueue::nextWakeLocked() const {
    std::uint64_t wakeAt = kNever;
    // Lets timers share a wake-up. With deadlines 10, 12 and 15 and latest times 20, 13 and 30,
    // the result goes to 20, then 13, and stops at 15; at 13 the first two run together.
    for (const auto& [key, timer] : timers_) {
        if (key.first >= wakeAt) break; // later deadlines cannot have an earlier latest time
        wakeAt = std::min(wakeAt, timer.latest);
    }
    return wakeAt;
}

// Called with mutex_ held. With no timers left the zeroed spec disarms the timerfd.
void EventQueue::armTimer() {
    if (manual_) return; // a manual clock wakes the queue itself
    const std::uint64_t at = nextWakeLocked();
    if (at == armedAt_) return; // one system call per change, not per timer or loop
    armedAt_ = at;
    itimerspec spec{};
    if (at != kNever) {
        spec.it_value.tv_sec = static_cast<time_t>(at / 1'000'000'000ULL);
        spec.it_value.tv_nsec = static_cast<long>(at % 1'000'000'000ULL);
        // An all-zero time would disarm the timer instead of firing it, so time 0 becomes 1 ns.
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void EventQueue::runDue() {
    for (;;) {
        Timer timer;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || timers_.empty() || timers_.begin()->first.first > nowNanos()) {
                if (!stopping_) armTimer();
                return;
            }
            // Timers are taken one at a time and run unlocked, so one may post or cancel others,
            // and one that falls due meanwhile runs in the same pass.
            timer = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
        }
        // Reads and sets the flag in one step: a timer cancelled earlier is dropped here, having
        // kept its place until due, and one that runs is marked as spent.
        if (!timer.state->cancelled.exchange(true)) timer.fn();
    }
}

int EventQueue::waitForEvents(std::vector<epoll_event>& events, const timespec* timeout) {
    const int size = static_cast<int>(events.size());
    static std::atomic<bool> nanoseconds{true};
    if (nanoseconds) {
        const int n = ::epoll_pwait2(epoll_, events.data(), size, timeout, nullptr);
        if (n >= 0 || errno != ENOSYS) return n;
        nanoseconds = false; // a kernel before 5.11: whole milliseconds, rounded up so a deadline is never early
    }
    int ms = -1;
    if (timeout) {
        const auto nanos = static_cast<std::uint64_t>(timeout->tv_sec) * 1'000'000'000ULL +
                           static_cast<std::uint64_t>(timeout->tv_nsec);
        // 1,200,000 ns becomes 2 ms. The cap keeps the value within an int; a wait cut short by it
        // just returns no events, and run() works out the rest anew.
        ms = static_cast<int>(std::min<std::uint64_t>((nanos + 999'999) / 1'000'000, 1'000'000));
    }
    return ::epoll_wait(epoll_, events.data(), size, ms);
}

void EventQueue::run() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str()); // the kernel's limit for thread names
    std::vector<epoll_event> events(64);
    for (;;) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // Taking the whole batch lets tasks run unlocked; what they post goes into the next
            // batch, so this loop ends.
            work.swap(posted_);
        }
        for (auto& fn : work) fn();
        runDue();
        bool morePosted = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            morePosted = !posted_.empty();
        }
        // With work waiting, only look at what is ready: a queue that keeps posting must not starve its sockets.
        // Otherwise sleep until the earliest deadline: the kernel arms a timer only if the thread does sleep.
        timespec wait{};
        // A zero wait only polls, while a null timeout sleeps until a descriptor, the wake eventfd
        // or the timerfd is ready.
        const timespec* timeout = morePosted ? &wait : nullptr;
        if (const std::uint64_t at = morePosted ? kNever : nextDeadline(); at != kNever) {
            const std::uint64_t now = monotonicNanos();
            const std::uint64_t in = at > now ? at - now : 0;
            wait.tv_sec = static_cast<time_t>(in / 1'000'000'000ULL);
            wait.tv_nsec = static_cast<long>(in % 1'000'000'000ULL);
            timeout = &wait;
        }
        const int n = waitForEvents(events, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
            if (id == kWakeId) {
                std::uint64_t count = 0;
                // Empties the counter; otherwise epoll would report the descriptor ready again at
                // once and the loop would spin.
                [[maybe_unused]] auto r = ::read(wakeFd_, &count, sizeof count);
            } else if (id == kTimerId) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto r = ::read(timerFd_, &count, sizeof count);
                std::lock_guard lock(mutex_);
                // Without this, armTimer() could take the spent time for one still armed and skip
                // the system call.
                armedAt_ = kNever; // it fired, so it is disarmed
            } else if (auto it = watches_.find(id); it != watches_.end()) {
                auto fn = it->second.fn; // the callback may unwatch itself
                fn(events[static_cast<std::size_t>(i)].events);
            }
        }
        // Deadlines come after the events, so a callback that has just moved its deadline on is
        // not timed out by the old time.
        runDeadlines();
    }
}

} // namespace tarn::net

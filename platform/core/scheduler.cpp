/*
 * Runs work on the main thread, soon, later or repeatedly, behind one queue interface with two
 * backends: Qt's event loop and a clock advanced by hand. A timed task shares a state with its
 * handle; cancelling sets the state's flag, which is checked before the task runs. A one-shot task
 * sets the same flag when it fires, so a later cancel does nothing. mainQueue() picks the queue in
 * force, which a scoped override can replace.
 */
#include "core/scheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace tarn {

void TaskHandle::cancel() {
    if (!state_) return;
    if (!state_->cancelled.exchange(true)) {
        // The backend's hook stops the timer; it is set and run on the main thread only.
        auto stop = [s = state_] {
            TARN_DCHECK_ON_MAIN_THREAD();
            if (auto hook = std::move(s->onCancel)) {
                s->onCancel = nullptr;
                hook();
            }
        };
        if (mainQueue().isMainThread())
            stop();
        else
            mainQueue().post(stop);
    }
    state_.reset();
}

namespace {
std::atomic<MainQueue*> gQueue{nullptr};

MainQueue& defaultQueue() {
    // Never destroyed: handles held by other statics cancel through it at exit.
    static auto* q = new QtMainQueue;
    return *q;
}

// Zero, negatives and NaN give 0; the rest round up so a timer is not set short (0.0015 s becomes
// 2 ms), with a cap that fits an int.
int toMs(double seconds) {
    if (!(seconds > 0)) return 0;
    double ms = std::ceil(seconds * 1000.0);
    return ms > 2e9 ? 2000000000 : static_cast<int>(ms);
}
} // namespace

MainQueue& mainQueue() {
    MainQueue* q = gQueue.load();
    return q ? *q : defaultQueue();
}

// The queue is not owned and must outlive the scope; nested overrides have to end in reverse
// order, since a scope restores what it found.
ScopedMainQueue::ScopedMainQueue(MainQueue& q) : previous_(gQueue.exchange(&q)) {}
ScopedMainQueue::~ScopedMainQueue() { gQueue.store(previous_); }

// Times the delay on the main queue, then hands the work to postHere, which decides where it runs.
// The flag is checked on both sides of that hop, so a cancel between them still counts.
TaskHandle postDelayedThroughMain(double seconds, std::function<void(std::function<void()>)> postHere,
                                  std::function<void()> fn) {
    auto state = std::make_shared<detail::TaskState>();
    auto timer = std::make_shared<TaskHandle>();
    *timer = afterOnMain(seconds, [state, postHere = std::move(postHere), fn = std::move(fn)]() mutable {
        if (state->cancelled) return;
        postHere([state, fn = std::move(fn)] {
            if (state->cancelled.exchange(true)) return; // cancelled, or run already
            fn();
        });
    });
    state->onCancel = [timer] { timer->cancel(); };
    return TaskHandle(std::move(state));
}

// ---- Qt backend

QtMainQueue::QtMainQueue() : start_(std::chrono::steady_clock::now()) {}

void QtMainQueue::post(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

TaskHandle QtMainQueue::after(double seconds, std::function<void()> fn) {
    auto state = std::make_shared<detail::TaskState>();
    auto strong = state;
    int ms = toMs(seconds);
    // The timer is created from a posted task because a QTimer must be started in the thread it
    // belongs to, and after() may be called from another one.
    post([s = strong, ms, fn = std::move(fn)]() mutable {
        if (s->cancelled) return;
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QPointer<QTimer> guard(timer);
        s->onCancel = [guard] {
            if (guard) guard->deleteLater();
        };
        QObject::connect(timer, &QTimer::timeout, timer, [s, timer, fn = std::move(fn)] {
            timer->deleteLater();
            if (s->cancelled.exchange(true)) return; // done: a later cancel() is a no-op
            fn();
        });
        timer->start(ms);
    });
    return TaskHandle(std::move(state));
}

TaskHandle QtMainQueue::every(double seconds, std::function<void()> fn) {
    auto state = std::make_shared<detail::TaskState>();
    auto strong = state;
    // A zero interval would make Qt fire on every pass of the event loop.
    int ms = std::max(1, toMs(seconds));
    post([s = strong, ms, fn = std::move(fn)]() mutable {
        if (s->cancelled) return;
        auto* timer = new QTimer(QCoreApplication::instance());
        QPointer<QTimer> guard(timer);
        s->onCancel = [guard] {
            // deleteLater() rather than delete, as the cancel may come from inside this timer's
            // own callback.
            if (guard) guard->deleteLater();
        };
        QObject::connect(timer, &QTimer::timeout, timer, [s, timer, fn] {
            if (s->cancelled) {
                timer->deleteLater();
                return;
            }
            fn();
        });
        timer->start(ms);
    });
    return TaskHandle(std::move(state));
}

double QtMainQueue::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool QtMainQueue::isMainThread() const {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// ---- virtual clock

VirtualClock::VirtualClock() : owner_(std::this_thread::get_id()) {}

void VirtualClock::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    // The sequence number breaks ties, so tasks due at the same time run in the order they were
    // added.
    queue_.emplace(std::make_pair(now_, seq_++), Entry{nullptr, std::move(fn), 0});
}

TaskHandle VirtualClock::after(double seconds, std::function<void()> fn) {
    auto state = std::make_shared<detail::TaskState>();
    std::lock_guard lock(mutex_);
    double at = now_ + (seconds > 0 ? seconds : 0);
    queue_.emplace(std::make_pair(at, seq_++), Entry{state, std::move(fn), 0});
    return TaskHandle(state);
}

TaskHandle VirtualClock::every(double seconds, std::function<void()> fn) {
    auto state = std::make_shared<detail::TaskState>();
    // The floor matters twice: an interval of 0 marks a one-shot entry, and a repeat that never
    // moved time on would keep advance() from ending.
    double interval = seconds > 1e-6 ? seconds : 1e-6;
    std::lock_guard lock(mutex_);
    queue_.emplace(std::make_pair(now_ + interval, seq_++), Entry{state, std::move(fn), interval});
    return TaskHandle(state);
}

double VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool VirtualClock::isMainThread() const { return std::this_thread::get_id() == owner_; }

bool VirtualClock::runOneDue(double limit) {
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        // Drop cancelled entries first so they do not hold the clock back.
        auto it = queue_.begin();
        while (it != queue_.end() && it->second.state && it->second.state->cancelled) it = queue_.erase(it);
        // The tolerance absorbs rounding: starting from 0, the third repeat of 0.1 falls due at
        // 0.30000000000000004, just past the limit of advance(0.3).
        if (it == queue_.end() || it->first.first > limit + 1e-12) return false;
        if (it->first.first > now_) now_ = it->first.first;
        entry = std::move(it->second);
        queue_.erase(it);
        if (entry.interval > 0) {
            // Re-arm before running so the callback may cancel it.
            queue_.emplace(std::make_pair(now_ + entry.interval, seq_++), Entry{entry.state, entry.fn, entry.interval});
        } else if (entry.state) {
            entry.state->cancelled = true; // fired
        }
    }
    // The lock is released by now, so the callback may schedule, cancel or read the time.
    entry.fn();
    return true;
}

void VirtualClock::advance(double seconds) {
    TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_);
    double limit;
    {
        std::lock_guard lock(mutex_);
        limit = now_ + (seconds > 0 ? seconds : 0);
    }
    // Tasks added by callbacks run too if due by the limit. From 0, every(0.5) and then
    // advance(1.2) run the task at 0.5 and 1.0 and leave the clock at 1.2.
    while (runOneDue(limit)) {}
    std::lock_guard lock(mutex_);
    now_ = limit;
}

void VirtualClock::runPending() { advance(0); }

std::size_t VirtualClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Plain posts have no state and count as pending; cancelled entries can linger until
    // runOneDue() reaches them, so they are filtered out.
    for (const auto& [k, e] : queue_)
        if (!e.state || !e.state->cancelled) ++n;
    return n;
}

} // namespace tarn

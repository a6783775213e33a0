/*
 * Puts a serial queue, a one-thread pool and a task loop through the same checks of order, delay
 * and cancelling, then tests thread counts and shutdown of the pool and the exclusivity of the
 * serial queue. Tests with delays install a VirtualClock as the main queue and advance it by hand;
 * that hands due tasks to the backend, whose thread must still run them, so a flush or shutdown
 * comes before the results are read. Promises serve as gates that hold pool threads in a known
 * state.
 */
#include "core/task_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/scheduler.h"
#include "core/serial_queue.h"
#include "core/task_loop.h"
#include "core/thread_pool.h"

using namespace tarn;

namespace {
// Every backend but the main queue, each behind the same interface.
struct Backend {
    std::string name;
    // Only the serial queue uses the pool passed in; the other two bring a thread of their own.
    std::function<std::unique_ptr<TaskQueue>(ThreadPool& pool)> make;
};

// A TaskLoop served by a thread of its own, as the GPU device runs one.
class LoopThread final : public TaskQueue {
public:
    LoopThread() : thread_([this] { loop_.run(); }) {}
    ~LoopThread() override {
        // run() returns only after a close, so without this the join would wait forever.
        loop_.close();
        thread_.join();
    }
    void post(std::function<void()> fn) override { loop_.post(std::move(fn)); }
    TaskHandle postDelayed(double s, std::function<void()> fn) override { return loop_.postDelayed(s, std::move(fn)); }
    bool runsTasksInCurrentSequence() const override { return loop_.runsTasksInCurrentSequence(); }

private:
    // Declared before thread_, so it exists when the new thread enters run().
    TaskLoop loop_;
    std::thread thread_;
};

const std::vector<Backend>& backends() {
    static const std::vector<Backend> all{
        {"serial queue on a pool", [](ThreadPool& pool) { return std::make_unique<SerialQueue>(pool); }},
        {"single-thread pool", [](ThreadPool&) { return std::make_unique<ThreadPool>("test-one", 1); }},
        {"task loop thread", [](ThreadPool&) { return std::make_unique<LoopThread>(); }},
    };
    return all;
}

// Waits until everything posted to q so far has run.
void flush(TaskQueue& q) {
    // The marker task runs last among those posted so far, because each backend keeps posting
    // order. Delayed tasks not yet due are not waited for. Calling this from a task of q itself
    // would block on a marker that cannot start.
    std::promise<void> done;
    q.post([&] { done.set_value(); });
    done.get_future().wait();
}

struct Recorder {
    std::mutex mutex;
    std::vector<int> order;
    // The task keeps a pointer to this recorder, so a test flushes the queue before the recorder
    // goes out of scope.
    std::function<void()> add(int i) {
        return [this, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        };
    }
    std::vector<int> get() {
        std::lock_guard lock(mutex);
        return order;
    }
};
} // namespace

TEST(TaskQueue, EveryBackendRunsInOrderOnItsOwnSequence) {
    for (const auto& b : backends()) {
        SCOPED_TRACE(b.name);
        ThreadPool pool("test-pool", 4);
        // Declared after pool, so the queue built on it is destroyed first.
        auto q = b.make(pool);
        Recorder rec;
        std::vector<int> expected;
        for (int i = 0; i < 500; ++i) {
            q->post(rec.add(i));
            expected.push_back(i);
        }
        // A plain bool is enough: the promise in flush() orders the write on the queue's thread
        // before the read here.
        bool inside = false;
        q->post([&] { inside = q->runsTasksInCurrentSequence(); });
        flush(*q);
        EXPECT_EQ(rec.get(), expected);
        EXPECT_TRUE(inside);
        EXPECT_FALSE(q->runsTasksInCurrentSequence());
    }
}

TEST(TaskQueue, DelaysRunOnTheVirtualClockAndCancelStopsThem) {
    for (const auto& b : backends()) {
        SCOPED_TRACE(b.name);
        VirtualClock clock;
        ScopedMainQueue use(clock);
        ThreadPool pool("test-pool", 4);
        auto q = b.make(pool);
        Recorder rec;
        // Posted before the shorter delay, so the final order {1, 2} comes from the due times and
        // not from the order of posting.
        auto late = q->postDelayed(2.0, rec.add(2));
        auto early = q->postDelayed(1.0, rec.add(1));
        auto cancelled = q->postDelayed(1.5, rec.add(99));
        { auto dropped = q->postDelayed(0.5, rec.add(98)); }
        cancelled.cancel();
        // At 0.9 s the dropped task's 0.5 s have passed and the 1.0 s task is not due, so an empty
        // record shows that losing the handle stopped 98.
        clock.advance(0.9);
        flush(*q);
        EXPECT_TRUE(rec.get().empty());
        // Now at 1.1 s: past 1, short of 2.
        clock.advance(0.2);
        flush(*q);
        EXPECT_EQ(rec.get(), std::vector<int>{1});
        // A task that has run sets the same flag as a cancelled one, so its handle stops being
        // pending.
        EXPECT_FALSE(early.pending());
        EXPECT_TRUE(late.pending());
        // At 6.1 s the cancelled task's 1.5 s are long past too; 99 must still be absent.
        clock.advance(5);
        flush(*q);
        EXPECT_EQ(rec.get(), (std::vector<int>{1, 2}));
    }
}

TEST(TaskQueue, CancelAfterTheDelayStillStopsAWaitingTask) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    ThreadPool pool("test-pool", 1);
    std::promise<void> gate;
    pool.post([f = gate.get_future().share()] { f.wait(); }); // holds the only thread
    bool ran = false;
    auto h = pool.postDelayed(1.0, [&] { ran = true; });
    clock.advance(1.0); // handed to the pool, queued behind the gate
    // The timer has already fired, so the cancel has to take effect when the pool thread reaches
    // the task.
    h.cancel();
    gate.set_value();
    // Drains the queue and joins, so a false flag below means the task was skipped, not that it is
    // still waiting.
    pool.shutdown();
    EXPECT_FALSE(ran);
}

TEST(ThreadPool, ShutdownFinishesQueuedWorkJoinsAndDropsLaterWork) {
    std::atomic<int> done{0};
    // Starts true and is only ever cleared, so a single task on a foreign thread is enough to fail
    // the check.
    std::atomic<bool> onPoolThread{true};
    ThreadPool pool("test-pool", 3);
    for (int i = 0; i < 300; ++i)
        pool.post([&] {
            if (!pool.runsTasksInCurrentSequence()) onPoolThread = false;
            ++done;
        });
    pool.shutdown();
    EXPECT_EQ(done, 300); // joined: nothing still running
    EXPECT_TRUE(onPoolThread);
    pool.post([&] { ++done; });
    pool.shutdown(); // twice is fine
    EXPECT_EQ(done, 300);
}

// Threads come with work: none for an idle pool, one per task that holds
// one, never more than the pool's size; a delayed task gets a thread too.
TEST(ThreadPool, StartsThreadsAsWorkArrivesUpToItsSize) {
    struct Case {
        unsigned size;
        int heldTasks;
        std::size_t threads;
    };
    // Size, held tasks, expected threads: in {3, 8, 3} eight tasks ask for a thread but the size
    // caps them at three.
    for (const Case& c : {Case{4, 0, 0}, Case{4, 1, 1}, Case{4, 3, 3}, Case{3, 8, 3}, Case{1, 5, 1}}) {
        SCOPED_TRACE(testing::Message() << c.size << " threads, " << c.heldTasks << " held tasks");
        ThreadPool pool("test-pool", c.size);
        EXPECT_EQ(pool.threadCount(), 0u);
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        std::atomic<int> started{0}, done{0};
        for (int i = 0; i < c.heldTasks; ++i)
            pool.post([&, open] {
                ++started;
                open.wait();
                ++done;
            });
        // Every task that can hold a thread does so before the count is read.
        const int holding = std::min<int>(c.heldTasks, static_cast<int>(c.size));
        while (started < holding) std::this_thread::yield();
        // For {3, 8, 3} the wait above stops at min(8, 3) = 3 started tasks; the other five cannot
        // start until the gate opens.
        EXPECT_EQ(pool.threadCount(), c.threads);
        // Must come before shutdown(), which joins threads that are blocked on this gate.
        gate.set_value();
        pool.shutdown();
        EXPECT_EQ(done, c.heldTasks);
    }
    VirtualClock clock;
    ScopedMainQueue use(clock);
    ThreadPool delayed("test-pool", 2);
    std::atomic<bool> ran{false};
    auto handle = delayed.postDelayed(1.0, [&] { ran = true; });
    EXPECT_EQ(delayed.threadCount(), 0u); // the thread comes with the task, when it is due
    clock.advance(1.0);
    delayed.shutdown();
    EXPECT_TRUE(ran);
}

// A thread left without work ends; work that comes later gets a new one.
TEST(ThreadPool, ThreadsWithoutWorkEndAndComeBackWithWork) {
    // An idle limit of 0.01 s replaces the default of 10 s, so threads end within the test.
    ThreadPool pool("test-pool", 2, 0.01);
    for (int round = 0; round < 3; ++round) {
        std::promise<void> ran;
        pool.post([&] { ran.set_value(); });
        ran.get_future().wait();
        // The deadline only bounds a failing run; normally the loop below stops as soon as the
        // count reaches 0.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pool.threadCount() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        EXPECT_EQ(pool.threadCount(), 0u) << "round " << round;
    }
    pool.shutdown();
}

TEST(SerialQueue, NeverRunsTwoTasksAtOnce) {
    ThreadPool pool("test-pool", 4);
    SerialQueue serial(pool);
    std::atomic<int> running{0}, overlaps{0};
    for (int i = 0; i < 400; ++i)
        serial.post([&] {
            // fetch_add returns the value before the addition: anything but 0 means another task
            // is between the two counters' steps. The yield widens that window for an overlap to
            // show.
            if (running.fetch_add(1) != 0) ++overlaps;
            std::this_thread::yield();
            running.fetch_sub(1);
        });
    flush(serial);
    EXPECT_EQ(overlaps, 0);
}

TEST(SerialQueue, PostedWorkRunsEvenWhenTheQueueObjectGoesFirst) {
    ThreadPool pool("test-pool", 2);
    std::atomic<int> ran{0};
    {
        // The inner block destroys the queue while some of its 50 tasks may still be waiting; the
        // pool outlives it and finishes them in shutdown().
        SerialQueue serial(pool);
        for (int i = 0; i < 50; ++i) serial.post([&] { ++ran; });
    }
    pool.shutdown();
    EXPECT_EQ(ran, 50);
}

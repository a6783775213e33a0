#include "net/event_queue.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_util.h"

namespace tarn::net {
namespace {

using testing::runOn;
using testing::waitFor;

TEST(EventQueue, RunsPostedWorkInOrderOnItsThread) {
    EventQueue queue("test");
    std::vector<int> seen; // queue only
    for (int i = 0; i < 100; ++i) queue.post([&seen, i] { seen.push_back(i); });
    EXPECT_FALSE(queue.runsTasksInCurrentSequence());
    EXPECT_TRUE(runOn(queue, [&] { return queue.runsTasksInCurrentSequence(); }));
    auto copy = runOn(queue, [&] { return seen; });
    ASSERT_EQ(copy.size(), 100U);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(copy[static_cast<std::size_t>(i)], i);
}

// The process's threads named `name`.
int threadsNamed(const std::string& name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

// A queue nothing uses has no thread; posted work or a timer starts it.
TEST(EventQueue, StartsItsThreadWithTheFirstWork) {
    for (const bool timer : {false, true}) {
        const std::string name = timer ? "test-lazy-timer" : "test-lazy-post";
        EventQueue queue(name);
        EXPECT_EQ(threadsNamed(name), 0);
        std::promise<void> ran;
        auto handle = timer ? queue.postDelayed(0.0, [&] { ran.set_value(); }) : TaskHandle();
        if (!timer) queue.post([&] { ran.set_value(); });
        ran.get_future().wait();
        EXPECT_EQ(threadsNamed(name), 1);
    }
    { EventQueue unused("test-unused"); } // goes without ever starting
}

TEST(EventQueue, ManualClockRunsTimersInDeadlineOrderAndHonoursCancel) {
    ManualClock clock;
    EventQueue queue("manual", &clock);
    std::vector<std::string> fired; // queue only
    auto record = [&](std::string what) { return [&fired, what] { fired.push_back(what); }; };
    TaskHandle late = queue.postDelayed(2.0, record("2s"));
    TaskHandle early = queue.postDelayed(1.0, record("1s"));
    TaskHandle cancelled = queue.postDelayed(1.5, record("cancelled"));
    TaskHandle withLeeway = queue.postDelayed(3.0, 0.5, record("3s"));
    cancelled.cancel();

    clock.advance(0.999);
    EXPECT_TRUE(runOn(queue, [&] { return fired.empty(); }));
    clock.advance(0.001);
    EXPECT_TRUE(waitFor(queue, [&] { return fired.size() == 1; }));
    clock.advance(5.0);
    EXPECT_TRUE(waitFor(queue, [&] { return fired.size() == 3; }));
    EXPECT_EQ(runOn(queue, [&] { return fired; }), (std::vector<std::string>{"1s", "2s", "3s"}));
    EXPECT_FALSE(late.pending());
}

TEST(EventQueue, DroppedHandleStopsTheTimer) {
    EventQueue queue("drop");
    // The thread runs before the timers are set: starting it (slow under
    // ThreadSanitizer) is no part of the time the handle has to be dropped in.
    runOn(queue, [] { return 0; });
    std::atomic<int> dropped{0}, kept{0};
    {
        TaskHandle h = queue.postDelayed(0.1, [&] { ++dropped; });
    }
    TaskHandle later = queue.postDelayed(0.2, [&] { ++kept; });
    // The kept timer is due after the dropped one: once it has run, the dropped one would have.
    EXPECT_TRUE(waitFor(
        queue, [&] { return kept.load() == 1; }, 5.0));
    EXPECT_EQ(dropped.load(), 0);
}

// Deadlines run once each, at the time they were last moved to, never before it,
// and not at all once cleared or removed; a callback may remove its own.
TEST(EventQueue, DeadlinesRunOnceAtTheirLastTime) {
    EventQueue queue("deadlines");
    struct Fired {
        std::string name;
        std::uint64_t at = 0, due = 0;
    };
    std::vector<Fired> fired; // queue only
    const std::uint64_t ms = 1'000'000;
    runOn(queue, [&] {
        const std::uint64_t now = monotonicNanos();
        struct Case {
            const char* name;
            std::uint64_t first, last; // offsets in ms; last 0: cleared; ~0: removed
            bool removesItself;
        };
        const Case cases[] = {
            {"past", 0, 0, false}, // set to a time already gone
            {"earlier", 60, 10, false}, {"later", 5, 80, false},
            {"cleared", 15, 0, false},  {"removed", 20, ~std::uint64_t{0}, false},
            {"self", 30, 30, true},
        };
        for (const auto& c : cases) {
            auto id = std::make_shared<EventQueue::DeadlineId>();
            const std::string name = c.name;
            const bool past = name == "past";
            const std::uint64_t due = past ? 1 : now + c.last * ms;
            *id = queue.addDeadline([&, name, due, id, c] {
                fired.push_back({name, monotonicNanos(), due});
                if (c.removesItself) queue.removeDeadline(*id);
            });
            queue.setDeadline(*id, past ? 1 : now + c.first * ms);
            if (c.last == ~std::uint64_t{0})
                queue.removeDeadline(*id);
            else if (!past)
                queue.setDeadline(*id, c.last == 0 ? 0 : due);
        }
    });
    EXPECT_TRUE(waitFor(queue, [&] { return fired.size() >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto seen = runOn(queue, [&] { return fired; });
    std::vector<std::string> names;
    for (const auto& f : seen) {
        names.push_back(f.name);
        EXPECT_GE(f.at, f.due) << f.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"past", "earlier", "self", "later"}));
}

TEST(EventQueue, WatchesReportReadinessUntilUnwatched) {
    EventQueue queue("watch");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int reads = 0; // queue only
    EventQueue::WatchId id = runOn(queue, [&] {
        return queue.watch(fds[0], EPOLLIN, [&](std::uint32_t) {
            char c;
            if (::read(fds[0], &c, 1) == 1) ++reads;
        });
    });
    ASSERT_NE(id, 0U);
    ASSERT_EQ(::write(fds[1], "ab", 2), 2);
    EXPECT_TRUE(waitFor(queue, [&] { return reads == 2; }));
    runOn(queue, [&] { queue.unwatch(id); });
    ASSERT_EQ(::write(fds[1], "c", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runOn(queue, [&] { return reads; }), 2);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(EventQueue, WorkThatKeepsPostingDoesNotStarveWatches) {
    EventQueue queue("busy");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::atomic<bool> seen{false};
    std::atomic<bool> stop{false};
    std::function<void()> spin = [&] {
        if (!stop) queue.post(spin);
    };
    runOn(queue, [&] {
        queue.watch(fds[0], EPOLLIN, [&](std::uint32_t) {
            char c;
            if (::read(fds[0], &c, 1) == 1) seen = true;
        });
        queue.post(spin);
    });
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    for (int i = 0; i < 2000 && !seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    EXPECT_TRUE(seen.load());
    // A spin that read `stop` just before it was set posts one more behind the
    // first barrier; the second lets it run before the locals it uses go.
    runOn(queue, [] {});
    runOn(queue, [] {});
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(EventQueue, WorkPostedFromManyThreadsAllRuns) {
    EventQueue queue("many");
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) queue.post([&] { ++count; });
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(waitFor(queue, [&] { return count.load() == 4000; }));
}

} // namespace
} // namespace tarn::net

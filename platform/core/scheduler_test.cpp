/*
 * Exercises the main queue in two forms, plus the probe that measures how long the event loop is
 * held up. The VirtualClock tests install the clock with ScopedMainQueue, queue work through the
 * free functions and then move time by hand, so they need no real waiting. The Qt tests pump
 * QCoreApplication events themselves against real timers, so they wait in bounded loops and
 * compare with some slack.
 */
#include "core/scheduler.h"

#include "core/main_loop_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace tarn;

TEST(VirtualClock, RunsDelaysAndRepeatsInTimeOrder) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    std::vector<std::string> log;
    // Each entry records the clock in hundredths of a second, so 1.0 logs as 100.
    auto once = afterOnMain(1.0, [&] { log.push_back("1.0@" + std::to_string(int(clock.now() * 100))); });
    auto rep = repeatOnMain(0.4, [&] { log.push_back("rep@" + std::to_string(int(clock.now() * 100))); });
    onMain([&] { log.push_back("now"); });
    // The limit is inclusive: repeats fall due at 0.4, 0.8 and 1.2, and the last still runs in
    // this call.
    clock.advance(1.2);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "rep@40", "rep@80", "1.0@100", "rep@120"}));
    EXPECT_DOUBLE_EQ(clock.now(), 1.2);
    EXPECT_FALSE(once.pending());
    rep.cancel();
    clock.advance(5);
    EXPECT_EQ(log.size(), 5u);
}

TEST(VirtualClock, DestroyedHandleCancelsAndDetachKeepsRunning) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    int fired = 0, kept = 0;
    {
        // The handle dies at the closing brace, before the clock moves, so the callback must never
        // fire.
        auto h = afterOnMain(0.25, [&] { ++fired; });
    }
    afterOnMain(0.25, [&] { ++kept; }).detach();
    auto self = std::make_shared<TaskHandle>();
    int count = 0;
    *self = repeatOnMain(1.0, [&] {
        if (++count == 2) self->cancel(); // a repeating task may cancel itself
    });
    // Ten periods fit into this advance, but the cancel inside the second run leaves count at 2.
    clock.advance(10);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(count, 2);
}

TEST(VirtualClock, WorkPostedFromAnotherThreadRunsOnTheClockThread) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    std::thread::id ranOn;
    std::thread t([&] { onMain([&] { ranOn = std::this_thread::get_id(); }); });
    // Joining first guarantees the work is queued before runPending() looks for it.
    t.join();
    clock.runPending();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtMainQueue, RunsOnTheEventLoopAndCancels) {
    QtMainQueue q;
    ScopedMainQueue use(q);
    bool posted = false, delayed = false, cancelled = false;
    int repeats = 0;
    std::thread([&] { onMain([&] { posted = true; }); }).join();
    auto d = afterOnMain(0.01, [&] { delayed = true; });
    auto c = afterOnMain(0.01, [&] { cancelled = true; });
    c.cancel();
    auto r = repeatOnMain(0.005, [&] { ++repeats; });
    QElapsedTimer t;
    t.start();
    while ((!delayed || repeats < 3) && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    r.cancel();
    // Snapshot taken after the cancel: the 50 ms pumped below would hold about ten 5 ms periods,
    // so any further run would show.
    int after = repeats;
    QElapsedTimer t2;
    t2.start();
    while (t2.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(posted);
    EXPECT_TRUE(delayed);
    EXPECT_FALSE(cancelled);
    EXPECT_GE(after, 3);
    EXPECT_EQ(repeats, after);
}

TEST(MainLoopProbe, MeasuresTheLongestStretchTheLoopWaitsFor) {
    QtMainQueue q;
    ScopedMainQueue use(q);
    auto spin = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    MainLoopProbe probe(0.005);
    onMain([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    spin(60);
    // The sleep blocks the loop for at least 400 ms; 10 ms are left as measuring slack.
    EXPECT_GE(probe.longestBlockMs(), 390);
    // A reset forgets it.
    probe.reset();
    spin(30);
    EXPECT_LT(probe.longestBlockMs(), 390);
}

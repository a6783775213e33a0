/*
 * Runs the queue against a real QThread while a virtual clock decides when delays end, checking
 * order, thread, cancellation and dropped work.
 */
#include "host/js_queue.h"

#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "core/scheduler.h"
#include "host/js_bridge.h"

using namespace tarn;
using namespace tarn::host;

namespace {
// A JavaScript-like thread: an event loop with an object living on it.
struct JsThread {
    QThread thread;
    QObject* anchor = new QObject();
    JsQueue queue;
    JsThread() {
        anchor->moveToThread(&thread);
        thread.start();
        queue.attach(threadTargetOf(anchor));
    }
    // Detaching first keeps new tasks away from the anchor. The anchor is then deleted on its own
    // thread, which needs the event loop still running, so quit() comes after.
    ~JsThread() {
        queue.detach();
        QObject* a = anchor;
        QMetaObject::invokeMethod(
            a, [a] { delete a; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    // Tasks run in the order posted, so when this one has run, those before it have too. On a
    // detached queue the task is dropped and the wait never ends.
    void flush() {
        std::promise<void> done;
        queue.post([&] { done.set_value(); });
        done.get_future().wait();
    }
};
} // namespace

TEST(JsQueue, RunsInOrderOnTheJavaScriptThreadAndDelaysOnTheMainClock) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    JsThread js;
    std::vector<int> order; // touched on the JavaScript thread only until flushed
    bool inside = false;
    for (int i = 0; i < 100; ++i) js.queue.post([&order, i] { order.push_back(i); });
    js.queue.post([&] { inside = js.queue.runsTasksInCurrentSequence(); });
    auto delayed = js.queue.postDelayed(1.0, [&order] { order.push_back(1000); });
    auto cancelled = js.queue.postDelayed(1.0, [&order] { order.push_back(2000); });
    cancelled.cancel();
    js.flush();
    EXPECT_EQ(order.size(), 100u);
    EXPECT_EQ(order.back(), 99);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(js.queue.runsTasksInCurrentSequence());
    // The due task is only handed to the other thread here, so a second flush must come before
    // reading `order`: 100 entries plus the 1000, without the cancelled 2000.
    clock.advance(1.0);
    js.flush();
    EXPECT_EQ(order.size(), 101u);
    EXPECT_EQ(order.back(), 1000);
}

TEST(JsQueue, WorkAfterShutdownIsDropped) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    std::atomic<int> ran{0};
    TaskHandle late;
    {
        JsThread js;
        js.queue.detach(); // the context shuts down
        js.queue.post([&] { ++ran; });
        // Attached again so that flush() can finish; the task posted while detached was not kept
        // and does not run now.
        js.queue.attach(threadTargetOf(js.anchor));
        js.flush();
        late = js.queue.postDelayed(1.0, [&] { ++ran; });
    }
    clock.advance(2.0); // the queue is gone: its timer finds nothing to post to
    EXPECT_EQ(ran, 0);
}

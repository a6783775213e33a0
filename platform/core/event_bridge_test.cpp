/*
 * Checks that a bridge delivers to its target only while one is attached and alive, and that
 * delivery runs outside the lock. The target counts its calls, so a lost or doubled event shows in
 * the total.
 */
#include "core/event_bridge.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarn {

// Atomic because deliveries from several threads can overlap: the bridge's lock does not cover
// them.
struct Counter {
    std::atomic<int> n{0};
};

TEST(EventBridge, DeliversWhileAttachedAndDropsAfter) {
    EventBridge<Counter> bridge;
    EXPECT_FALSE(bridge.send([](Counter& c) { ++c.n; }));
    auto target = std::make_shared<Counter>();
    bridge.attach(target);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 100; ++k) bridge.send([](Counter& c) { ++c.n; });
        });
    for (auto& t : threads) t.join();
    // 4 threads times 100 sends; the sends before attach() and after detach() add nothing.
    EXPECT_EQ(target->n, 400); // once each
    bridge.detach();
    EXPECT_FALSE(bridge.send([](Counter& c) { ++c.n; }));
    EXPECT_EQ(target->n, 400);
}

TEST(EventBridge, HoldsItsTargetWeakly) {
    EventBridge<Counter> bridge;
    auto target = std::make_shared<Counter>();
    bridge.attach(target);
    std::weak_ptr<Counter> w = target;
    // Drops the only strong reference, so the bridge's own must be weak for `w` to expire.
    target.reset();
    EXPECT_TRUE(w.expired());
    EXPECT_FALSE(bridge.send([](Counter&) { ADD_FAILURE(); }));
}

TEST(EventBridge, TheLockIsNotHeldWhileDelivering) {
    EventBridge<Counter> bridge;
    auto target = std::make_shared<Counter>();
    bridge.attach(target);
    // Detaching from inside a delivery would deadlock if the lock were held.
    EXPECT_TRUE(bridge.send([&](Counter&) { bridge.detach(); }));
    EXPECT_FALSE(bridge.target());
}

} // namespace tarn

/*
 * Checks the delivery order, filtering by sender, removal while a post is being delivered and
 * delivery through the main queue. For the last of these a virtual clock stands in as the main
 * queue, so queued handlers run only when the test asks.
 */
#include "core/notification_center.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/scheduler.h"

using namespace tarn;

TEST(NotificationCenter, DeliversInRegistrationOrderAndFiltersBySender) {
    NotificationCenter center;
    std::vector<std::string> seen;
    int senderA = 0, senderB = 0;
    auto t1 = center.addObserver("cz.tarn.menuAction", Delivery::Immediate, [&](const Notification& n) {
        seen.push_back("1:" + n.userInfo->at("id").get<std::string>());
    });
    auto t2 = center.addObserver(
        "cz.tarn.menuAction", Delivery::Immediate, [&](const Notification&) { seen.push_back("2"); }, &senderA);
    auto other = center.addObserver("other", Delivery::Immediate, [&](const Notification&) { seen.push_back("x"); });

    // Sender B passes the unfiltered first observer but not the second, which accepts sender A
    // alone; hence no "2" follows "1:a".
    center.post("cz.tarn.menuAction", Json{{"id", "a"}}, {}, &senderB);
    center.post("cz.tarn.menuAction", Json{{"id", "b"}}, {}, &senderA);
    EXPECT_EQ(seen, (std::vector<std::string>{"1:a", "1:b", "2"}));
}

TEST(NotificationCenter, RemovedObserversStopReceiving) {
    NotificationCenter center;
    int a = 0, b = 0;
    // Declared before the first handler, which captures it by reference, and filled once the
    // second observer is registered.
    ObserverToken tb;
    auto ta = center.addObserver("n", Delivery::Immediate, [&](const Notification&) {
        ++a;
        tb.reset(); // removing a later observer during delivery skips it
    });
    tb = center.addObserver("n", Delivery::Immediate, [&](const Notification&) { ++b; });
    center.post("n");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    ta.reset();
    center.post("n");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(center.observerCount("n"), 0u);
}

TEST(NotificationCenter, MainQueueDeliveryWaitsForTheQueueAndHonoursRemoval) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    NotificationCenter center;
    std::vector<std::string> got;
    auto t = center.addObserver("n", Delivery::MainQueue,
                                [&](const Notification& n) { got.push_back(std::any_cast<std::string>(n.object)); });
    center.post("n", nullptr, std::string("first"));
    center.post("n", nullptr, std::string("second"));
    EXPECT_TRUE(got.empty());
    clock.runPending();
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));

    center.post("n", nullptr, std::string("late"));
    // The "late" delivery is already queued, so only the check made when it runs can drop it.
    t.reset();
    clock.runPending();
    EXPECT_EQ(got.size(), 2u);
}

/*
 * Checks that one call wins, however many threads compete, and that the callback runs with the
 * lock released.
 */
#include "core/exactly_once.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarn {

TEST(ExactlyOnce, OnlyTheFirstCallRunsEvenAcrossThreads) {
    std::atomic<int> runs{0};
    std::atomic<int> winners{0};
    // A plain int is enough: one call writes it, and the joins come before the read. Any thread's
    // number from 0 to 7 may win.
    int seen = -1;
    ExactlyOnce<int> once([&](int v) {
        ++runs;
        seen = v;
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (once(i)) ++winners;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(winners, 1);
    EXPECT_GE(seen, 0);
    EXPECT_TRUE(once.fired());
    EXPECT_FALSE(once(99));
}

TEST(ExactlyOnce, TheCallbackMayCallItsOwnerAgain) {
    int runs = 0;
    // The callback needs the object's address before the object exists, so it is filled in
    // afterwards.
    ExactlyOnce<>* self = nullptr;
    ExactlyOnce<> once([&] {
        ++runs;
        EXPECT_FALSE((*self)()); // no deadlock, no second run
    });
    self = &once;
    EXPECT_TRUE(once());
    EXPECT_EQ(runs, 1);
}

TEST(OnceFlag, FirstSetWins) {
    OnceFlag f;
    EXPECT_FALSE(f.isSet());
    EXPECT_TRUE(f.set());
    EXPECT_FALSE(f.set());
    EXPECT_TRUE(f.isSet());
}

} // namespace tarn

#include "core/resume_flag.h"

#include <thread>

#include <gtest/gtest.h>

namespace tarn {

TEST(ResumeFlag, TheFirstDecisionWins) {
    ResumeFlag a;
    a.resume(true);
    a.resume(false);
    EXPECT_TRUE(a.wait(std::chrono::seconds(0)));

    ResumeFlag b;
    std::thread t([&] { b.resume(false); }); // a teardown during the wait
    EXPECT_FALSE(b.wait(std::chrono::seconds(30)));
    t.join();

    ResumeFlag c; // nobody answers: the timeout decides, and a late answer changes nothing
    EXPECT_FALSE(c.wait(std::chrono::milliseconds(1)));
    c.resume(true);
    EXPECT_FALSE(c.wait(std::chrono::seconds(0)));
}

TEST(ResumeFlag, AnswerFromAnotherThreadWakesTheWaiter) {
    ResumeFlag f;
    std::thread t([&] { f.resume(true); });
    EXPECT_TRUE(f.wait(std::chrono::seconds(30)));
    t.join();
}

} // namespace tarn

/*
 * Checks that a SequenceChecker follows the logical sequence rather than the thread. Failures are
 * counted through a test hook, so a wrong call can be provoked and the test goes on. The cases
 * cover rebinding after a detach, a serial queue spread over pool threads, and the abort in builds
 * with checks on.
 */
#include "core/sequence_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/serial_queue.h"
#include "core/thread_pool.h"

using namespace tarn;

namespace {
// Counts failed checks instead of aborting.
struct CheckFailures {
    // Atomic because checks fail on other threads; declared before the hook so that it outlives
    // it.
    std::atomic<int> count{0};
    ScopedCheckFailureHandlerForTesting hook{
        [](void* self, std::string_view) { ++static_cast<CheckFailures*>(self)->count; }, this};
};

void onOtherThread(const std::function<void()>& fn) { std::thread(fn).join(); }
} // namespace

TEST(SequenceChecker, BindsToItsCreatorAndRebindsAfterDetach) {
    CheckFailures failures;
    SequenceChecker checker;
    EXPECT_TRUE(checker.calledOnValidSequence());
    onOtherThread([&] { checker.checkCalledOnValidSequence(); });
    EXPECT_EQ(failures.count, 1);

    checker.detach();
    onOtherThread([&] { checker.checkCalledOnValidSequence(); }); // binds to that thread
    EXPECT_EQ(failures.count, 1);
    // The checker now belongs to the finished thread, so its creator has become the wrong caller.
    checker.checkCalledOnValidSequence();
    EXPECT_EQ(failures.count, 2);
}

TEST(SequenceChecker, SerialQueueIsOneSequenceAcrossPoolThreads) {
    CheckFailures failures;
    ThreadPool pool("test-pool", 4);
    SerialQueue serial(pool);
    auto checker = std::make_unique<SequenceChecker>();
    // Detached so that the first serial task binds it, not the test's thread.
    checker->detach();
    for (int i = 0; i < 200; ++i)
        serial.post([&] {
            EXPECT_TRUE(serial.runsTasksInCurrentSequence());
            checker->checkCalledOnValidSequence();
        });
    EXPECT_FALSE(serial.runsTasksInCurrentSequence());
    // Shut down before the count is read, while the objects the tasks capture by reference still
    // exist.
    pool.shutdown();
    EXPECT_EQ(failures.count, 0);
    // Plain pool work is not the serial queue's sequence.
    ThreadPool other("test-other", 1);
    other.post([&] { checker->checkCalledOnValidSequence(); });
    other.shutdown();
    EXPECT_EQ(failures.count, 1);
}

#if TARN_DCHECK_IS_ON()
TEST(SequenceCheckerDeathTest, WrongThreadAbortsInCheckedBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Bound {
        void touch() { TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_); }
        TARN_SEQUENCE_CHECKER(sequence_);
    };
    EXPECT_DEATH(
        {
            Bound b;
            std::thread([&] { b.touch(); }).join();
        },
        "called on the wrong sequence");
}
#endif

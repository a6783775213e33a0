/*
 * Drives ProgressThrottle with a simulated transfer on a made-up clock, so nothing sleeps. run
 * feeds it one report per step and returns those that passed; the tests then check the gaps and
 * whether the 1,000-byte report came through.
 */
#include "lan/progress_throttle.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarn::lan {
namespace {

struct Report {
    std::int64_t bytes;
    std::uint64_t atNs;
};

// The loop stops at 1,000 bytes whatever total says, so total -1 sends the same reports with none
// counted as last.
std::vector<Report> run(std::int64_t total, std::int64_t step, std::uint64_t startNs) {
    ProgressThrottle t;
    std::vector<Report> passed;
    std::uint64_t now = startNs;
    for (std::int64_t bytes = step; bytes <= 1000; bytes += step, now += 10'000'000)
        if (t.pass(bytes, total, now)) passed.push_back({bytes, now});
    return passed;
}

TEST(ProgressThrottle, KnownTotalSpacedAndLastAlwaysDelivered) {
    // 1,000 bytes in steps of 10 every 10 ms.
    for (std::uint64_t start : {0ull, 5ull, 1'000'000'000ull}) {
        auto passed = run(1000, 10, start);
        ASSERT_GE(passed.size(), 2u);
        EXPECT_EQ(passed.front().bytes, 10);
        EXPECT_EQ(passed.back().bytes, 1000);
        // The final gap is left out: the last report comes 90 ms after the one before it.
        for (std::size_t i = 1; i + 1 < passed.size(); ++i)
            EXPECT_GE(passed[i].atNs - passed[i - 1].atNs, ProgressThrottle::kSpacingNs);
    }
}

TEST(ProgressThrottle, UnknownTotalIsNeverForced) {
    auto passed = run(-1, 10, 0);
    for (std::size_t i = 1; i < passed.size(); ++i)
        EXPECT_GE(passed[i].atNs - passed[i - 1].atNs, ProgressThrottle::kSpacingNs);
    // The report of 1,000 bytes at 990 ms falls 90 ms after the one at 900 ms.
    EXPECT_NE(passed.back().bytes, 1000);
}

} // namespace
} // namespace tarn::lan

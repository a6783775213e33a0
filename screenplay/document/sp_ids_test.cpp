/*
 * Pins the id format and the base 36 digits with fixed clocks, so that the expected strings can be
 * exact.
 */
#include "document/sp_ids.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

std::chrono::system_clock::time_point at(std::int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

TEST(SPIds, KnownValue) {
    // 2025-03-01T12:00:00Z
    SPIdGenerator ids(50000, [] { return at(1740830400000); });
    EXPECT_EQ(ids.nextElementId(), "el_m7q5h1c0_50001");
    EXPECT_EQ(ids.n, 50001);
    EXPECT_EQ(ids.nextNoteId(), "nt_m7q5h1c0_50002");
}

TEST(SPIds, SameMillisecondDiffersByTheCounter) {
    // The clock stands still at 1 ms, so the counter alone tells the two ids apart.
    SPIdGenerator ids(7, [] { return at(1); });
    EXPECT_EQ(ids.next("x_"), "x_1_8");
    EXPECT_EQ(ids.next("x_"), "x_1_9");
}

TEST(SPIds, Base36) {
    EXPECT_EQ(spBase36(0), "0");
    EXPECT_EQ(spBase36(35), "z");
    EXPECT_EQ(spBase36(36), "10");
    EXPECT_EQ(spBase36(-36), "-10");
    // The magnitude of this value does not fit in a signed 64-bit integer.
    EXPECT_EQ(spBase36(INT64_MIN), "-1y2p0ij32e8e8");
}

TEST(SPIds, SystemGeneratorStartsInItsRange) {
    // The start is random, so one draw would prove little.
    for (int k = 0; k < 20; ++k) {
        const SPIdGenerator ids = SPIdGenerator::system();
        EXPECT_GE(ids.n, 50000);
        EXPECT_LE(ids.n, 89999);
    }
}

} // namespace
} // namespace tarn

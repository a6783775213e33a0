/*
 * Tests the small helpers of the transport layer: rate meter, CPU sampler, failures, enumeration
 * texts, locked value and session snapshot. Times are passed in as plain numbers, so bucket and
 * window edges are hit exactly, without waiting.
 */
#include <gtest/gtest.h>

#include "transport/lv_failure.h"
#include "transport/lv_locked.h"
#include "transport/lv_rate_meter.h"
#include "transport/lv_snapshot.h"
#include "transport/lv_values.h"

namespace tarn::liveview {
namespace {

// Nanoseconds in a millisecond.
constexpr std::uint64_t kMs = 1'000'000;

TEST(LvRateMeter, BucketsAndWindow) {
    LvRateMeter m;
    m.add(1000, 0);
    // 50 ms after the first add, so it joins that bucket.
    m.add(1000, 50 * kMs);
    ASSERT_EQ(m.buckets().size(), 1u);
    EXPECT_EQ(m.buckets()[0].bytes, 2000);
    EXPECT_EQ(m.kbps(3000 * kMs), 0);
    EXPECT_TRUE(m.buckets().empty());

    LvRateMeter spread;
    for (int i = 0; i < 10; ++i) spread.add(25000, 10'000 * kMs + static_cast<std::uint64_t>(i) * 200 * kMs);
    // Ten adds of 25,000 bytes are 2,000,000 bits; 1000 kbit/s means they are divided by 2
    // seconds, not by the 1.8 between first and last add.
    EXPECT_DOUBLE_EQ(spread.kbps(10'000 * kMs + 1800 * kMs), 1000.0);
}

TEST(LvRateMeter, EdgesOfBucketAndWindow) {
    LvRateMeter m;
    m.add(1, 1000 * kMs);
    // The last nanosecond of a 100 ms bucket; the add one nanosecond later opens a second one.
    m.add(1, 1000 * kMs + 99'999'999);
    EXPECT_EQ(m.buckets().size(), 1u);
    m.add(1, 1000 * kMs + 100 * kMs);
    EXPECT_EQ(m.buckets().size(), 2u);

    LvRateMeter w(1000 * kMs);
    w.add(1, 5000 * kMs);
    w.add(1, 6000 * kMs); // front started exactly the window before: stays
    EXPECT_EQ(w.buckets().size(), 2u);
    // One nanosecond more puts the 5000 ms bucket outside the window, and the new byte joins the
    // 6000 ms one.
    w.add(1, 6000 * kMs + 1);
    EXPECT_EQ(w.buckets().front().t, 6000 * kMs);
    // A bucket from "after" now counts as very old.
    w.kbps(10);
    EXPECT_TRUE(w.buckets().empty());
}

TEST(LvCpuSampler, PercentBetweenSamples) {
    LvCpuSampler s;
    // A first sample has nothing to be compared with, so it gives no value.
    EXPECT_FALSE(s.sampleWith(1'000 * kMs, 1.0));
    // 0.25 CPU seconds over one second of clock.
    EXPECT_EQ(s.sampleWith(2'000 * kMs, 1.25), 25.0);
    EXPECT_FALSE(s.sampleWith(2'000 * kMs, 2.0)); // clock did not advance
    // The sample without a result still became the baseline: 4.0 less 2.0 over one second is 200,
    // where 1.25 would have given 275.
    EXPECT_EQ(s.sampleWith(3'000 * kMs, 4.0), 200.0);
    LvCpuSampler real;
    EXPECT_FALSE(real.sample(5));
}

TEST(LvFailure, ValuesAndCodes) {
    // The message counts in the comparison, not just the code.
    EXPECT_NE((LvFailure{"E_LV_NETWORK", "a"}), (LvFailure{"E_LV_NETWORK", "b"}));
    EXPECT_EQ(LvFailure::hubFull().message, "Hub je plný (12 diváků / 8 kamer).");
    EXPECT_EQ(LvFailure::knownCodes().size(), 11u);
    EXPECT_TRUE(LvFailure::knownCodes().contains("E_LV_PASS_REVOKED"));
    EXPECT_FALSE(LvFailure::knownCodes().contains("E_LV_SONY_AUTH"));
}

TEST(LvValues, RawTexts) {
    EXPECT_EQ(lvRoleFromRaw("viewer"), LvRole::viewer);
    EXPECT_FALSE(lvThermalFromRaw("hot"));
    EXPECT_EQ(rawValue(LvSourceKind::sony), "sony");
    EXPECT_EQ(lvSourceKindFromRaw("external"), LvSourceKind::external);
    EXPECT_EQ(lvTileStateFromRaw("unresponsive"), LvTileState::unresponsive);
    // Matching is case-sensitive.
    EXPECT_FALSE(lvTileStateFromRaw("Live"));
    LvLocked<int> locked(1);
    // The lambda changes the value in place, and its result is passed back.
    EXPECT_EQ(locked.withLock([](int& v) { return ++v; }), 2);
}

TEST(LvSessionSnapshot, DefaultsAndComparison) {
    LvSessionSnapshot a;
    EXPECT_EQ(a.role, LvRole::idle);
    EXPECT_EQ(a.thermal, LvThermal::nominal);
    EXPECT_FALSE(a.stats.rttMs);
    EXPECT_FALSE(a.hub);
    EXPECT_TRUE(a.deviceId.empty());
    LvSessionSnapshot b = a;
    // One differing optional field is enough to make snapshots unequal, and clearing it makes them
    // equal again.
    b.error = LvFailure{"E_LV_NETWORK", "x"};
    EXPECT_NE(a, b);
    b.error.reset();
    EXPECT_EQ(a, b);
}

} // namespace
} // namespace tarn::liveview

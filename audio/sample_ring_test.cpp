/*
 * Tests the ring first on one thread, with counts small enough to follow by hand across the wrap,
 * then with a real producer and consumer running at once. Ascending sample values make a lost,
 * repeated or reordered sample show up.
 */
#include "audio/sample_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace tarn::audio {
namespace {

TEST(SampleRing, RunsAcrossTheWrapInOrder) {
    SampleRing ring(8);
    float in[8], out[8];
    std::iota(in, in + 8, 1.0f);
    EXPECT_TRUE(ring.push(in, 6));
    EXPECT_FALSE(ring.push(in, 3)); // all or nothing
    EXPECT_EQ(ring.pop(out, 4), 4u);
    EXPECT_EQ(out[3], 4.0f);
    // Two samples remain and six slots are free: 1 and 2 fill the last two slots, 3 to 6 go to the
    // front.
    EXPECT_EQ(ring.pushSome(in, 8), 6u); // as many as fit, across the end
    EXPECT_EQ(ring.readable(), 8u);
    EXPECT_EQ(ring.discard(1), 1u);
    float mixed[7] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(ring.mixInto(mixed, 9, 0.5f), 7u);
    // The discard dropped the 5, leaving 6, 1, 2 up to 6; the first sum is 1 + 0.5 × 6.
    const float want[7] = {1 + 3, 1 + 0.5f, 1 + 1, 1 + 1.5f, 1 + 2, 1 + 2.5f, 1 + 3};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(mixed[i], want[i]) << i;
    EXPECT_EQ(ring.pop(out, 8), 0u);
    EXPECT_EQ(ring.writable(), 8u);
}

TEST(SampleRing, OneProducerOneConsumerLoseNothing) {
    SampleRing ring(1000);
    constexpr int kTotal = 200000;
    std::thread producer([&] {
        float chunk[64];
        for (int sent = 0; sent < kTotal;) {
            int n = std::min(64, kTotal - sent);
            for (int i = 0; i < n; ++i) chunk[i] = static_cast<float>(sent + i);
            // A full ring may take fewer than n, even none, so the next round rebuilds the chunk
            // from the first sample not taken.
            sent += static_cast<int>(ring.pushSome(chunk, static_cast<std::size_t>(n)));
        }
    });
    float buf[97];
    int next = 0;
    bool inOrder = true;
    while (next < kTotal) {
        std::size_t got = ring.pop(buf, 97);
        for (std::size_t i = 0; i < got; ++i) inOrder = inOrder && buf[i] == static_cast<float>(next++);
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}

} // namespace
} // namespace tarn::audio

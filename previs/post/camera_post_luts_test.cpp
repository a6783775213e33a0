/*
 * Exercises the LUT cache through its public methods: refusal, shared ownership, eviction,
 * filtering, replacement, separate devices and concurrent use. Each test that needs a cache makes
 * its own instead of using shared(), so keys and owner numbers start fresh. Textures come from the
 * common test device, and one test creates a second device beside it. Uniform LUTs are used
 * throughout, so reading a single texel is enough to tell which data a texture was built from.
 */
#include "post/camera_post_luts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "post/post_test_support.h"

namespace tarn {
namespace {

// Fills the exact word count for edge n, 19652 for 17, so a test can make data too short or too
// long by a single word.
std::vector<std::uint16_t> filled(int n, std::uint16_t word) {
    return std::vector<std::uint16_t>(4 * static_cast<std::size_t>(n) * n * n, word);
}

// The first texel's red of a key's texture on the test device (NaN: no texture).
float firstRed(CameraPostLuts& luts, const std::string& key) {
    auto found = luts.texture(key, posttest::device());
    // NaN equals nothing, so a missing texture fails whatever value the caller expects.
    if (!found.texture) return std::nanf("");
    float texel[4] = {};
    EXPECT_TRUE(found.texture->getBytes(texel, 16, {{0, 0, 0}, {1, 1, 1}}, 16));
    return texel[0];
}

TEST(CameraPostLuts, RefusesBadData) {
    CameraPostLuts luts;
    const auto owner = luts.makeOwner();
    EXPECT_EQ(owner, 1u);
    EXPECT_EQ(luts.makeOwner(), 2u);
    // The data have the right length for edge 32, which leaves the size itself as the only ground
    // for refusal.
    EXPECT_FALSE(luts.registerLut(owner, "a", 32, filled(32, 0)));
    auto short33 = filled(33, 0);
    short33.pop_back();
    EXPECT_FALSE(luts.registerLut(owner, "a", 33, short33));
    EXPECT_FALSE(luts.registerLut(owner, "", 17, filled(17, 0)));
    EXPECT_FALSE(luts.contains("a"));
    EXPECT_TRUE(luts.keysOf(owner).empty());
    // Three keys stay below the limit of four per owner, so none of these registrations evicts
    // another.
    for (int size : {17, 33, 65})
        EXPECT_TRUE(luts.registerLut(owner, "s" + std::to_string(size), size, filled(size, 0)));
}

TEST(CameraPostLuts, OwnersShareAKeyUntilTheLastLetsGo) {
    CameraPostLuts luts;
    const auto a = luts.makeOwner(), b = luts.makeOwner();
    ASSERT_TRUE(luts.registerLut(a, "shared", 17, filled(17, 0x3C00)));
    ASSERT_TRUE(luts.registerLut(b, "shared", 17, filled(17, 0x3C00)));
    auto before = luts.texture("shared", posttest::device());
    ASSERT_TRUE(before.texture);
    EXPECT_EQ(before.size, 17);
    // b still holds the key, so the entry and its texture must survive a letting go.
    EXPECT_TRUE(luts.registerLut(a, "shared", 17, std::nullopt));
    EXPECT_EQ(luts.texture("shared", posttest::device()).texture, before.texture) << "same data keeps its texture";
    // Letting go of a key that was never registered succeeds and changes nothing.
    EXPECT_TRUE(luts.registerLut(b, "never-held", 17, std::nullopt));
    luts.release(b);
    auto after = luts.texture("shared", posttest::device());
    // b was the last owner, so the entry is gone and the result is the default one, although
    // before still keeps the old texture object alive.
    EXPECT_FALSE(after.texture);
    EXPECT_EQ(after.size, 0);
}

TEST(CameraPostLuts, AnOwnerKeepsItsFourNewestKeys) {
    CameraPostLuts luts;
    const auto owner = luts.makeOwner(), other = luts.makeOwner();
    ASSERT_TRUE(luts.registerLut(other, "b", 17, filled(17, 0)));
    // The fifth key, "e", pushes out "a", the oldest. No other owner holds "a", so it leaves the
    // cache as well.
    for (const char* key : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(luts.registerLut(owner, key, 17, filled(17, 0)));
    EXPECT_EQ(luts.keysOf(owner), (std::vector<std::string>{"b", "c", "d", "e"}));
    EXPECT_FALSE(luts.contains("a"));
    ASSERT_TRUE(luts.registerLut(owner, "b", 17, filled(17, 0)));
    EXPECT_EQ(luts.keysOf(owner), (std::vector<std::string>{"c", "d", "e", "b"}));
    // Registering "b" again made it the newest, so "c" is now the oldest and is the one to go.
    ASSERT_TRUE(luts.registerLut(owner, "f", 17, filled(17, 0)));
    EXPECT_FALSE(luts.contains("c"));
    EXPECT_TRUE(luts.contains("b"));
}

TEST(CameraPostLuts, InfinityAndNaNWordsBecomeZero) {
    struct Case {
        std::uint16_t in, out;
    };
    // Positive infinity, negative infinity and a NaN become zero; 65504, the largest finite half,
    // and -1 must come through bit for bit.
    for (const auto& c :
         {Case{0x7C00, 0}, Case{0xFC00, 0}, Case{0x7E00, 0}, Case{0x7BFF, 0x7BFF}, Case{0xBC00, 0xBC00}}) {
        auto words = filled(17, c.in);
        words.push_back(0x7C00); // past the LUT: dropped
        const auto clean = CameraPostLuts::sanitise(words, 17);
        EXPECT_EQ(clean.size(), 4u * 17 * 17 * 17);
        EXPECT_EQ(clean.front(), c.out) << std::hex << c.in;
    }
}

// Fixed fault: a second upload under a cached key used to report success
// while keeping the old data; it now replaces data and size everywhere.
TEST(CameraPostLuts, UploadingAgainUnderAKeyReplacesItsData) {
    CameraPostLuts luts;
    const auto a = luts.makeOwner(), b = luts.makeOwner();
    ASSERT_TRUE(luts.registerLut(a, "grade", 17, filled(17, 0x3800))); // 0.5
    ASSERT_TRUE(luts.registerLut(b, "grade", 17, filled(17, 0x3800)));
    // This read also builds the 17-edge texture, so the next upload has a cached texture to
    // discard.
    EXPECT_EQ(firstRed(luts, "grade"), 0.5f);                          // the half 0x3800
    // Only a uploads, yet b shares the entry and must see the new size and data once a has
    // released.
    ASSERT_TRUE(luts.registerLut(a, "grade", 33, filled(33, 0x3C00))); // 1.0, another size
    auto found = luts.texture("grade", posttest::device());
    ASSERT_TRUE(found.texture);
    EXPECT_EQ(found.size, 33);
    EXPECT_EQ(found.texture->width(), 33);
    EXPECT_EQ(firstRed(luts, "grade"), 1.0f); // the half 0x3C00
    luts.release(a);
    EXPECT_EQ(luts.texture("grade", posttest::device()).size, 33) << "b still holds the key, with the new data";
}

TEST(CameraPostLuts, EachDeviceGetsItsOwnTexture) {
    CameraPostLuts luts;
    const auto owner = luts.makeOwner();
    ASSERT_TRUE(luts.registerLut(owner, "two", 17, filled(17, 0)));
    auto second = gpu::Device::create();
    ASSERT_TRUE(second);
    auto one = luts.texture("two", posttest::device());
    auto two = luts.texture("two", **second);
    ASSERT_TRUE(one.texture && two.texture);
    EXPECT_NE(one.texture, two.texture);
    EXPECT_EQ(two.texture->deviceRegistryId(), (*second)->registryId());
    // Weak pointers watch the textures without owning them. Once one and two are cleared, the
    // cache holds the remaining references, so expiry shows that releasing the owner freed both
    // textures.
    std::weak_ptr<gpu::Texture> w1 = one.texture, w2 = two.texture;
    one = {};
    two = {};
    luts.release(owner);
    EXPECT_TRUE(w1.expired());
    EXPECT_TRUE(w2.expired());
}

// A deadlock would show as a join that never returns. The threads walk six keys, each one step
// ahead of the last, so they meet on a key with different data: thread 1 uploads 0 under "k1" in
// round 0, thread 0 uploads 1 under it in round 1. Entries can thus be replaced or dropped while
// another thread is building a texture.
TEST(CameraPostLuts, ConcurrentUseNeverDeadlocks) {
    CameraPostLuts luts;
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const auto owner = luts.makeOwner();
            for (int i = 0; i < 20; ++i) {
                const std::string key = "k" + std::to_string((i + t) % 6);
                luts.registerLut(owner, key, 17, filled(17, static_cast<std::uint16_t>(i)));
                luts.texture(key, posttest::device());
                if (i % 7 == 0) luts.registerLut(owner, key, 17, std::nullopt);
            }
            luts.release(owner);
        });
    }
    for (auto& t : threads) t.join();
    // Each thread released its owner before ending, so any key left here would mean that the two
    // maps had drifted apart.
    for (int k = 0; k < 6; ++k) EXPECT_FALSE(luts.contains("k" + std::to_string(k)));
}

} // namespace
} // namespace tarn

#include "core/url_cache.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"

using namespace tarn;

TEST(URLCache, KeepsResponsesWithinItsCapacities) {
    URLCache cache(10, 64, "url_cache_test");
    EXPECT_EQ(cache.directory(), AppPaths::caches() / "url_cache_test");
    cache.removeAll();
    cache.store("https://a", "12345");
    cache.store("https://b", "67890");
    EXPECT_EQ(cache.currentMemoryUsage(), 10u);
    EXPECT_EQ(cache.cachedData("https://a"), "12345"); // a is now the most recent
    cache.store("https://c", "abc");                   // memory over: b goes
    EXPECT_EQ(cache.currentMemoryUsage(), 8u);
    // b is still on disk.
    EXPECT_EQ(cache.cachedData("https://b"), "67890");
    EXPECT_LE(cache.currentDiskUsage(), 64u);
    // The disk keeps within its capacity too.
    for (int i = 0; i < 10; ++i) cache.store("https://x" + std::to_string(i), "0123456789");
    EXPECT_LE(cache.currentDiskUsage(), 64u);
    EXPECT_EQ(cache.cachedData("https://nothing"), std::nullopt);
    cache.removeAll();
    EXPECT_EQ(cache.cachedData("https://x9"), std::nullopt);
}

/*
 * Checks keys, path extensions and cache file names against literal values. The file name cases
 * join the pieces: the key is hashed, and an extension is added to form a name inside the
 * downloader's cache folder. Nothing is fetched here.
 */
#include "assets/asset_key.h"

#include <gtest/gtest.h>

#include "assets/asset_downloader.h"
#include "assets/sha256.h"
#include "testing/temp_dir.h"

namespace tarn::previs {
namespace {

TEST(AssetKeyTest, DropsQueryAndFragmentOnly) {
    EXPECT_EQ(assetKey("https://cdn.example.com/m/chair.usdz?sig=1&exp=2"), "https://cdn.example.com/m/chair.usdz");
    EXPECT_EQ(assetKey("https://cdn.example.com/m/chair.usdz#part"), "https://cdn.example.com/m/chair.usdz");
    // Two signatures of one URL must meet in one key, or each newly signed link would miss the
    // cache.
    EXPECT_EQ(assetKey("https://cdn.example.com/m/chair.usdz?sig=1"),
              assetKey("https://cdn.example.com/m/chair.usdz?sig=2"));
    EXPECT_NE(assetKey("https://cdn.example.com/a.usdz"), assetKey("https://cdn.example.com/b.usdz"));
}

// Pins the hash itself, because the file name cases below compute their expected names with the
// same function and would not notice it changing.
TEST(AssetKeyTest, KnownDigest) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AssetKeyTest, CacheFileNames) {
    testutil::TempDir dir;
    AssetDownloader::Options o;
    o.cacheDirectory = dir.path();
    AssetDownloader d(o);
    // `key` is the text that gets hashed and `ext` the suffix of the file name. Letter case
    // survives in both, and a path without an extension is stored as "usdz".
    struct Case {
        const char* url;
        const char* key;
        const char* ext;
    } cases[] = {
        {"https://h.example/m/chair.usdz?sig=abc", "https://h.example/m/chair.usdz", "usdz"},
        {"https://h.example/m/CHAIR.USDZ", "https://h.example/m/CHAIR.USDZ", "USDZ"},
        {"https://h.example/m/model?sig=1", "https://h.example/m/model", "usdz"},
        {"https://h.example/t/wood_color.jpg?x=y#f", "https://h.example/t/wood_color.jpg", "jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(d.cacheFileURL(c.url), dir.path() / (sha256Hex(c.key) + "." + c.ext));
    }
    EXPECT_EQ(redactedURL("https://h.example/a.usdz?sig=secret"), "https://h.example/a.usdz");
}

} // namespace
} // namespace tarn::previs

namespace tarn::previs {
namespace {

// Dots count in the last path component only: those in a query, a fragment, the host or a folder
// such as "dir.v2" are ignored, and of "a.tar.gz" just "gz" remains.
TEST(AssetKeyTest, PathExtensions) {
    struct Case {
        const char* url;
        const char* ext;
    } cases[] = {
        {"https://h.example/a/b.usdz?x=1.jpg", "usdz"},
        {"https://h.example/a/B.USDZ#frag.png", "USDZ"},
        {"https://h.example/model", ""},
        {"https://h.example/dir.v2/model", ""},
        {"https://h.example/.hidden", ""},
        {"https://h.example/a.", ""},
        {"https://h.example", ""},
        {"https://h.example.com?q=a.b", ""},
        {"https://h.example/a.tar.gz", "gz"},
    };
    for (const auto& c : cases) EXPECT_EQ(urlPathExtension(c.url), c.ext) << c.url;
}

} // namespace
} // namespace tarn::previs

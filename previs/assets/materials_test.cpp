/*
 * Checks Materials in two ways: the static colour, fabric and weathering helpers are called
 * directly, and the fixture tests run whole texture loads against a loopback HTTP server. A
 * VirtualClock stands in for the main queue, so back-off waits pass when a test advances the
 * clock, while sockets and decoder threads progress in real time. The fixture tests therefore pump
 * the clock until a condition holds, then check server hit counts, captured logs and the pending
 * table. Each of them gets its own cache directory, hub, downloader and Materials.
 */
#include "assets/materials.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <fstream>
#include <thread>

#include "assets/loopback_http_server.h"
#include "assets/puddle_mask.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "testing/temp_dir.h"

namespace tarn::previs {
namespace {

using scene::PhysicallyBasedMaterial;
using Response = testing::LoopbackHttpServer::Response;

// The routes serve these same bytes for different paths, so the tests tell images apart by URL and
// hit count, not by pixels.
std::string png() {
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(QColor(10, 200, 30));
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes.toStdString();
}

// Expected values follow the sRGB curve: 1.055 × 0.5^(1/2.4) − 0.055 ≈ 0.7354, and on the linear
// part near black 0.002 × 12.92 = 0.02584. Out-of-range input is clamped to 0…1, NaN becomes 0,
// and two values are too few, so the fallback comes back unencoded.
TEST(MaterialsColours, UiColor) {
    const glm::vec4 fb{0.1f, 0.2f, 0.3f, 1};
    struct Case {
        std::optional<std::vector<float>> in;
        glm::vec3 out;
    } cases[] = {
        {std::vector<float>{0.5f, 0.5f, 0.5f}, {0.7354f, 0.7354f, 0.7354f}},
        {std::vector<float>{2, -1, 0.002f}, {1, 0, 0.02584f}},
        {std::vector<float>{NAN, 0, 1}, {0, 0, 1}},
        {std::vector<float>{0.5f, 0.5f}, {0.1f, 0.2f, 0.3f}},
        {std::nullopt, {0.1f, 0.2f, 0.3f}},
    };
    for (const auto& c : cases) {
        const auto v = Materials::uiColor(c.in, fb);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.out[i], 1e-4);
        EXPECT_EQ(v.a, 1.0f);
    }
}

TEST(MaterialsColours, UnlitFabricHighlight) {
    // One value is not a colour, so white is used and scaled by the brightness of 3.
    EXPECT_EQ(Materials::unlit(std::vector<float>{0.5f}, 3).color, glm::vec4(3, 3, 3, 1));
    // Products above 1 are kept, not clamped: 1 × 2 stays 2, which lets an emitter be brighter
    // than white.
    EXPECT_EQ(Materials::unlit(std::vector<float>{0.5f, 0.25f, 1}, 2).color, glm::vec4(1, 0.5f, 2, 1));
    // A negative brightness counts as 0 and gives black; alpha stays 1.
    EXPECT_EQ(Materials::unlit(std::nullopt, -1).color, glm::vec4(0, 0, 0, 1));
    struct Case {
        const char* kind;
        bool transparent;
        float opacity;
    } cases[] = {{"black", false, 1}, {"silk", true, 0.75f}, {"net", true, 0.45f}, {"other", true, 0.82f}};
    for (const auto& c : cases) {
        const auto f = Materials::fabric(c.kind);
        EXPECT_EQ(f.blending.transparent, c.transparent) << c.kind;
        EXPECT_FLOAT_EQ(f.blending.opacity, c.opacity) << c.kind;
        EXPECT_FLOAT_EQ(f.roughness, 0.95f);
        EXPECT_EQ(f.faceCulling, scene::FaceCulling::none);
    }
    const auto h = Materials::highlightMaterial();
    // With neither depth test nor depth write, the highlight shows through whatever stands in
    // front and leaves the depth buffer as it was.
    EXPECT_FALSE(h.readsDepth);
    EXPECT_FALSE(h.writesDepth);
    EXPECT_FLOAT_EQ(h.emissiveIntensity, 1.5f);
    EXPECT_FLOAT_EQ(h.blending.opacity, 0.85f);
}

TEST(MaterialsColours, Weathered) {
    PhysicallyBasedMaterial m;
    m.baseColorTint = {0.5f, 0.5f, 0.5f, 0.9f};
    m.roughness = 0.5f;
    // Amounts this close to zero must return the material untouched, hence the exact comparisons.
    const auto same = Materials::weathered(m, 0.0005f, 0, 0);
    EXPECT_EQ(same.baseColorTint, m.baseColorTint);
    EXPECT_EQ(same.roughness, m.roughness);
    // Snow decides the result even at full wetness: roughness rises from 0.5 to 0.8, where wetness
    // alone lowers it to 0.2 below, and the tint becomes opaque.
    const auto snow = Materials::weathered(m, 1, 0, 0.5f);
    EXPECT_FLOAT_EQ(snow.roughness, 0.8f);
    EXPECT_FLOAT_EQ(snow.baseColorTint.a, 1.0f);
    const auto wet = Materials::weathered(m, 2, 0, 0);
    // The darkening factor 0.7 is raised to 1/2.2 before it meets the tint: 0.5 × 0.850 ≈ 0.425.
    EXPECT_NEAR(wet.baseColorTint.r, 0.5f * std::pow(0.7f, 1 / 2.2f), 1e-5);
    EXPECT_FLOAT_EQ(wet.baseColorTint.a, 0.9f);
    EXPECT_NEAR(wet.roughness, 0.2f, 1e-6);
}

TEST(MaterialsColours, PuddleMaskTilesAndPuddleTexturesAreCached) {
    EXPECT_TRUE(puddleMask(1, 0).empty());
    const int n = 128;
    const auto mask = puddleMask(1488430880u, n);
    ASSERT_EQ(mask.size(), std::size_t(n * n));
    EXPECT_EQ(mask, puddleMask(1488430880u, n));
    // Tiling: the last row/column step into the first like any neighbours do.
    int seam = 0, inner = 0;
    // The seam is the step between the first and last rows; the yardstick is the step between rows
    // 0 and 1.
    for (int j = 0; j < n; ++j) {
        seam = std::max(seam, std::abs(mask[j] - mask[(n - 1) * n + j]));
        inner = std::max(inner, std::abs(mask[n + j] - mask[j]));
    }
    // The floor of 1 keeps the limit at 2 even when the first two rows are identical.
    EXPECT_LE(seam, std::max(inner, 1) * 2);
    // A mask of zeros would pass the seam check too, so some puddle must exist.
    EXPECT_GT(*std::max_element(mask.begin(), mask.end()), 0);

    const auto a = Materials::puddleTexture(0.5f, 0.4f);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width(), 128);
    EXPECT_EQ(a->semantic(), scene::TextureSemantic::raw);
    EXPECT_EQ(Materials::puddleTexture(0.49f, 0.41f), a); // the same key, 25|20
    // Amounts 0.62 to 0.78 in steps of 1/50 make nine further keys, enough to push a cache of at
    // most nine past its limit.
    for (int k = 1; k <= 9; ++k) Materials::puddleTexture(k / 50.0f + 0.6f, 0.9f);
    EXPECT_NE(Materials::puddleTexture(0.5f, 0.4f), a); // the cache was emptied meanwhile

    PhysicallyBasedMaterial m;
    m.roughness = 0.5f;
    const auto puddled = Materials::weathered(m, 0.5f, 0.8f, 0);
    EXPECT_TRUE(puddled.roughnessTexture);
    // Wetness 0.5 lands halfway between the dry 0.5 and the fully wet 0.2 of the previous test.
    EXPECT_NEAR(puddled.roughness, 0.35f, 1e-6);
}

TEST(MaterialsKeys, TextureSetKey) {
    // The query is dropped, so a URL signed anew still finds the same set. A missing roughness is
    // written as 1.0, and whole numbers keep one decimal.
    EXPECT_EQ(Materials::textureSetKey("https://t/a.jpg?sig=1", 0.5f, std::nullopt), "https://t/a.jpg@0.5@1.0");
    EXPECT_EQ(Materials::textureSetKey("https://t/a.jpg", 2, 0.3f), "https://t/a.jpg@2.0@0.3");
}

// Member order matters. options() reads dir_ while downloader_ is being built, and materials_
// keeps references to downloader_ and hub_, so it is declared last and destroyed first, with the
// clock and server still alive.
class MaterialsTest : public ::testing::Test {
protected:
    MaterialsTest() : downloader_(options()), materials_(downloader_, hub_) {
        // A fixed factor of 1 makes the back-off waits exact, so tests can stop just before and
        // just after them.
        materials_.setJitter([] { return 1.0; });
        server_.route("/t/c.png", Response(200, png()));
        server_.route("/t/n.png", Response(200, png()));
        server_.route("/t/n2.png", Response(200, png()));
    }
    AssetDownloader::Options options() {
        AssetDownloader::Options o;
        o.cacheDirectory = dir_.path() / "previs-assets";
        return o;
    }
    NativeMaterial textured(const std::string& color, std::optional<std::string> normal = std::nullopt) {
        NativeMaterial m;
        m.textures = NativeTextures{server_.url(color), normal ? std::optional(server_.url(*normal)) : std::nullopt,
                                    std::nullopt};
        return m;
    }
    // Alternates main-queue work with 5 ms real sleeps, giving up after 2000 rounds, about 10 s. A
    // failed ASSERT here leaves only this helper; the calling test carries on.
    void pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            clock_.runPending();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done());
    }

    VirtualClock clock_;
    ScopedMainQueue useClock_{clock_};
    testutil::TempDir dir_;
    testing::LoopbackHttpServer server_;
    NotificationCenter center_;
    AssetRetryHub hub_{nullptr, center_};
    AssetDownloader downloader_;
    Materials materials_;
};

TEST_F(MaterialsTest, OneLoadServesEveryWaiterThenTheTableAnswers) {
    int calls = 0;
    std::vector<PhysicallyBasedMaterial> got;
    auto cb = [&](const PhysicallyBasedMaterial& m) {
        ++calls;
        got.push_back(m);
    };
    const auto first = materials_.material(textured("/t/c.png", "/t/n.png"), std::nullopt, 2, cb);
    materials_.material(textured("/t/c.png", "/t/n.png"), std::nullopt, 2, cb);
    // The immediate answer is flat; the textures arrive through the callback.
    EXPECT_FALSE(first.baseColorTexture);
    pumpUntil([&] { return calls == 2; });
    EXPECT_EQ(server_.hits("/t/c.png"), 1);
    EXPECT_EQ(got[0].baseColorTexture, got[1].baseColorTexture);
    ASSERT_TRUE(got[0].normalTexture);
    EXPECT_EQ(got[0].textureCoordinateTransform.scale, glm::vec2(2, 2));
    EXPECT_FLOAT_EQ(got[0].roughness, 0.8f);
    // A loaded set is returned at once and the callback is not used. Draining the queue below
    // would expose a call that had been posted anyway.
    const auto third = materials_.material(textured("/t/c.png", "/t/n.png"), std::nullopt, 2, cb);
    EXPECT_TRUE(third.baseColorTexture);
    clock_.runPending();
    EXPECT_EQ(calls, 2);

    // Another normal map is another set, though the colour image is shared.
    int other = 0;
    materials_.material(textured("/t/c.png", "/t/n2.png"), std::nullopt, 2, [&](const auto&) { ++other; });
    pumpUntil([&] { return other == 1; });
    EXPECT_EQ(server_.hits("/t/n2.png"), 1);
}

TEST_F(MaterialsTest, PresetsNeedATextureBase) {
    NativeMaterial m;
    m.preset = "plaster";
    m.rgb = std::vector<float>{0.5f, 0.5f, 0.5f};
    int calls = 0;
    // Without a base the preset cannot form URLs, so just the flat colour is returned. The count
    // of 1 awaited at the end belongs to the second call.
    const auto flat = materials_.material(m, std::nullopt, 1, [&](const auto&) { ++calls; });
    EXPECT_NEAR(flat.baseColorTint.r, 0.5f, 1e-4);
    server_.route("/base/Plaster001/Plaster001_1K-JPG_Color.jpg", Response(200, png()));
    server_.route("/base/Plaster001/Plaster001_1K-JPG_NormalGL.jpg", Response(200, png()));
    server_.route("/base/Plaster001/Plaster001_1K-JPG_Roughness.jpg", Response(200, png()));
    materials_.material(m, server_.url("/base"), 1, [&](const auto& loaded) {
        ++calls;
        EXPECT_TRUE(loaded.roughnessTexture);
        EXPECT_FLOAT_EQ(loaded.roughness, 1.0f);
    });
    pumpUntil([&] { return calls == 1; });
}

TEST_F(MaterialsTest, TransientFailuresBackOffThenStallAtTheEighth) {
    server_.route("/t/busy.png", Response(503, "busy"));
    ScopedLogCapture logs;
    materials_.material(textured("/t/busy.png"), std::nullopt, 1, [](const auto&) {});
    // Eight attempts have seven waits between them. They double from 1 to 32 s, and the next is 60
    // rather than 64 because of the cap.
    const double waits[] = {1, 2, 4, 8, 16, 32, 60};
    pumpUntil([&] { return server_.hits("/t/busy.png") == 1; });
    for (int i = 0; i < 7; ++i) {
        // Logged as the wait is set, at the clock's present time.
        pumpUntil([&] { return logs.count("busy.png (pokus") == static_cast<std::size_t>(i + 1); });
        // Stops 10 ms short to show that nothing is sent early, then steps a microsecond past the
        // deadline.
        clock_.advance(waits[i] - 0.01);
        EXPECT_EQ(server_.hits("/t/busy.png"), i + 1);
        clock_.advance(0.01 + 1e-6);
        pumpUntil([&] { return server_.hits("/t/busy.png") == i + 2; });
    }
    pumpUntil([&] { return !materials_.pending().empty(); });
    // Stalled is not failed: an ordinary retry, such as the hub's below, may pick the set up
    // again.
    EXPECT_FALSE(materials_.pending().begin()->second.failed);
    EXPECT_TRUE(logs.contains("busy.png: 8 pokusů nevyšlo, čekám na síť / retryAssets"));
    EXPECT_TRUE(logs.contains("(pokus 2): HTTP 503 → znovu za 1"));

    // The hub's retry restarts stalled sets.
    server_.route("/t/busy.png", Response(200, png()));
    hub_.trigger("síť");
    // The ninth hit is the eight attempts plus the one restarted by the hub.
    pumpUntil([&] { return materials_.pending().empty() && server_.hits("/t/busy.png") == 9; });
}

TEST_F(MaterialsTest, ExpiredURLsAreReportedAndPermanentOnesParkAsFailed) {
    struct Store : AssetRetryListener {
        void retryAssets(bool) override {}
        WeakPtrFactory<AssetRetryListener> weak{this};
    } store;
    std::vector<std::string> expired;
    store.onAssetExpired = [&](const std::string& url) { expired.push_back(url); };
    hub_.registerListener(store.weak.getWeakPtr());

    server_.route("/t/old.png", Response(403, ""));
    auto m = textured("/t/old.png");
    m.textures->color = server_.url("/t/old.png?sig=old");
    materials_.material(m, std::nullopt, 1, [](const auto&) {});
    pumpUntil([&] { return !expired.empty(); });
    // The report carries the full URL with its query, unlike the set key.
    EXPECT_EQ(expired[0], server_.url("/t/old.png?sig=old"));

    server_.route("/t/gone.png", Response(404, ""));
    materials_.material(textured("/t/gone.png"), std::nullopt, 1, [](const auto&) {});
    // The expired set may be pending as well, so look for a failed entry instead of a non-empty
    // table.
    pumpUntil([&] {
        for (const auto& [k, p] : materials_.pending())
            if (p.failed) return true;
        return false;
    });
    const int before = server_.hits("/t/gone.png");
    // Failed sets are skipped unless the caller asks for them; the second call passes true and
    // causes exactly one more request.
    materials_.retryPending(false);
    clock_.runPending();
    EXPECT_EQ(server_.hits("/t/gone.png"), before);
    materials_.retryPending(true);
    pumpUntil([&] { return server_.hits("/t/gone.png") == before + 1; });
}

TEST_F(MaterialsTest, UndecodableCachedImageIsFetchedAgainOnce) {
    const std::string url = server_.url("/t/c.png");
    ASSERT_TRUE(ensureDirectory(options().cacheDirectory));
    // Plants a broken file where the downloader keeps this URL. The temporary stream closes at the
    // end of the statement, so the file is complete before the load starts.
    std::ofstream(downloader_.cacheFileURL(url)) << "not an image";
    int calls = 0;
    ScopedLogCapture logs;
    materials_.material(textured("/t/c.png"), std::nullopt, 1, [&](const auto&) { ++calls; });
    // Waiting for the log line alone is not enough: the retry must already be on the clock, or
    // advancing would miss it.
    pumpUntil([&] { return logs.contains("smazán z cache (poškozený)") && clock_.pendingCount() > 0; });
    EXPECT_EQ(server_.hits("/t/c.png"), 0);
    // The retry is due after 0.5 s, so 0.49 is too early and 0.51 is past it.
    clock_.advance(0.49);
    EXPECT_EQ(server_.hits("/t/c.png"), 0);
    clock_.advance(0.02);
    pumpUntil([&] { return calls == 1; });
    EXPECT_EQ(server_.hits("/t/c.png"), 1);
}

} // namespace
} // namespace tarn::previs

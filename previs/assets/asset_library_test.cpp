/*
 * Runs the library against real file reads on its worker threads, while main-queue work waits for
 * a virtual clock that the tests drive by hand. Models come from a loopback HTTP server that
 * counts hits, or from files written into the caches folder. A typical test starts a load, pumps
 * until its outcome is set, then checks the result, the number of templates and the cache. The
 * static helpers are tested without a library, and the last test quits a child process in the
 * middle of a read.
 */
#include "assets/asset_library.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "assets/asset_failure.h"
#include "assets/loopback_http_server.h"
#include "assets/model_fixtures.h"
#include "core/app_paths.h"
#include "core/scheduler.h"
#include "scene/components.h"
#include "scene/visual_bounds.h"
#include "testing/temp_dir.h"
#include "usd/usd_test_support.h"

namespace tarn::previs {
namespace {

using namespace tarn::scene;
namespace fs = std::filesystem;

class AssetLibraryTest : public ::testing::Test {
protected:
    AssetLibraryTest() : downloader_(options()), library_(downloader_) {
        const auto glb = testing::makeSkinnedGltf(true);
        server_.route("/m/body.glb", {200, std::string(glb.begin(), glb.end())});
    }
    // Called while downloader_ is being initialised, which works because dir_ is declared earlier
    // and already exists.
    AssetDownloader::Options options() {
        AssetDownloader::Options o;
        o.cacheDirectory = dir_.path() / "previs-assets";
        return o;
    }
    struct Outcome {
        bool done = false;
        // Starts as an error, so an outcome nobody has filled in cannot pass for a loaded model.
        LoadResult result = unexpected(AssetError{});
    };
    std::shared_ptr<Outcome> load(const std::string& url, std::vector<std::string> fixups, const void* owner) {
        // Shared with the callback, so the outcome stays valid for whichever of the two, test or
        // callback, lasts longer.
        auto out = std::make_shared<Outcome>();
        library_.load(url, fixups, owner, [out](LoadResult r) {
            out->result = std::move(r);
            out->done = true;
        });
        return out;
    }
    void pumpUntil(const std::function<bool()>& done) {
        // Sleeps in real time because the readers are real threads that the virtual clock does not
        // drive. 2000 rounds of 5 ms give a load about 10 s before the check below fails.
        for (int i = 0; i < 2000 && !done(); ++i) {
            clock_.runPending();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done());
    }
    // A model file inside the caches folder, fetched without network.
    std::string localModel(const std::string& name) {
        const fs::path file = AppPaths::caches() / name;
        EXPECT_TRUE(ensureDirectory(AppPaths::caches()));
        const auto bytes = testing::makeSkinnedGltf(true);
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before its URL is handed out.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return "file://" + file.string();
    }

    // The order of these members matters. The library goes first on destruction, then the
    // downloader it refers to, and both go while the server, the folder and the main queue still
    // exist.
    VirtualClock clock_;
    ScopedMainQueue useClock_{clock_};
    testutil::TempDir dir_;
    testing::LoopbackHttpServer server_;
    AssetDownloader downloader_;
    AssetLibrary library_;
    // Only the addresses serve, as owner identities; the values are never read.
    int ownerA_ = 0, ownerB_ = 0;
};

// Signature and fix-up order leave the key unchanged, and an empty list still ends in the bar.
TEST(AssetLibraryKeys, TemplateKeysSortFixups) {
    EXPECT_EQ(AssetLibrary::templateKey("https://h/m.usdz?sig=1", {"b", "a"}), "https://h/m.usdz|a,b");
    EXPECT_EQ(AssetLibrary::templateKey("https://h/m.usdz?sig=2", {"a", "b"}), "https://h/m.usdz|a,b");
    EXPECT_EQ(AssetLibrary::templateKey("https://h/m.usdz", {}), "https://h/m.usdz|");
}

TEST_F(AssetLibraryTest, ConcurrentLoadsReadOnceAndGetDistinctClones) {
    // Both loads start before anything is pumped, so the second finds the first in flight and
    // joins it despite its other signature.
    auto a = load(server_.url("/m/body.glb?sig=1"), {}, &ownerA_);
    auto b = load(server_.url("/m/body.glb?sig=2"), {}, &ownerB_);
    // However fast the reader is, finish has to wait for the main queue, so there can be no
    // template yet.
    EXPECT_FALSE(library_.cachedInstance(server_.url("/m/body.glb"), {}, &ownerA_));
    pumpUntil([&] { return a->done && b->done; });
    ASSERT_TRUE(a->result) << a->result.error().description();
    ASSERT_TRUE(b->result);
    // Each waiter gets a clone of its own, so changing one instance leaves the other alone.
    EXPECT_NE(a->result->get(), b->result->get());
    EXPECT_EQ(server_.hits("/m/body.glb"), 1);
    EXPECT_EQ(library_.templateCount(), 1u);

    // Another fix-up list makes another template from the same file.
    auto c = load(server_.url("/m/body.glb?sig=3"), {"emissiveAsBase"}, &ownerA_);
    pumpUntil([&] { return c->done; });
    ASSERT_TRUE(c->result);
    EXPECT_EQ(library_.templateCount(), 2u);
    // The fix-up changes the template key but not the asset key, so the file is read a second time
    // without being requested again.
    EXPECT_EQ(server_.hits("/m/body.glb"), 1);
    // The fix-up ran before the template was stored, so the clone already has the texture moved
    // from emissive to base.
    const auto* glow =
        std::get_if<PhysicallyBasedMaterial>(&(*c->result)->findEntity("body")->get<ModelComponent>()->materials[1]);
    ASSERT_TRUE(glow);
    EXPECT_TRUE(glow->baseColorTexture);
    EXPECT_FALSE(glow->emissiveTexture);

    // A signature never loaded before still finds the template, again as a separate clone.
    auto cached = library_.cachedInstance(server_.url("/m/body.glb?sig=9"), {}, &ownerB_);
    ASSERT_TRUE(cached);
    EXPECT_NE(cached.get(), a->result->get());
}

TEST_F(AssetLibraryTest, UnreadableFileIsDiscardedAndReported) {
    // Starts with the signature of a zip file but holds no complete archive, so the library
    // discards it. The space after \x04 also ends the hex escape.
    server_.route("/bad.usdz", {200, "PK\x03\x04 not a model"});
    const std::string url = server_.url("/bad.usdz?sig=x");
    auto r = load(url, {}, &ownerA_);
    pumpUntil([&] { return r->done; });
    ASSERT_FALSE(r->result);
    // The argument tells whether the file came from the cache; this one was just downloaded.
    EXPECT_EQ(AssetFailure::classify(r->result.error()), AssetFailure::unreadable(false));
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(r->result.error().description().rfind("Soubor nejde přečíst: ", 0), 0u);
    EXPECT_FALSE(fs::exists(downloader_.cacheFileURL(url)));
    EXPECT_EQ(library_.templateCount(), 0u);
}

// A package that arrived whole but does not read would only arrive the same
// again: it stays in the cache, and the next load reads it from there.
TEST_F(AssetLibraryTest, WholeButUnreadablePackageIsNotDownloadedAgain) {
    // The entry is flagged `true`, unlike the one in UsdzModelLoads, and the reader refuses the
    // package with a message that speaks of compression.
    server_.route("/packed.usdz", {200, usd::testing::makeUsdz({{"box.usda", usd::testing::texturedBoxUsda(), true}})});
    const std::string url = server_.url("/packed.usdz?sig=1");
    auto first = load(url, {}, &ownerA_);
    pumpUntil([&] { return first->done; });
    ASSERT_FALSE(first->result);
    EXPECT_EQ(AssetFailure::classify(first->result.error()), AssetFailure::unreadable(false));
    EXPECT_NE(first->result.error().description().find("komprimovaný"), std::string::npos);
    EXPECT_TRUE(fs::exists(downloader_.cacheFileURL(url)));
    // The failed load left neither a template nor a waiting list, so this one goes through the
    // downloader again and finds the file kept under the same key.
    auto second = load(server_.url("/packed.usdz?sig=2"), {}, &ownerA_);
    pumpUntil([&] { return second->done; });
    ASSERT_FALSE(second->result);
    // The same failure, now marked as coming from the cache; together with the single hit it shows
    // that nothing was downloaded twice.
    EXPECT_EQ(AssetFailure::classify(second->result.error()), AssetFailure::unreadable(true));
    EXPECT_EQ(server_.hits("/packed.usdz"), 1);
}

TEST_F(AssetLibraryTest, UsdzModelLoads) {
    // The path has no extension, so urlPathExtension gives the reader an empty one, and the
    // package has to load all the same.
    server_.route("/m/strip", {200, usd::testing::makeUsdz({{"strip.usda", usd::testing::subsetsMeshUsda()}})});
    auto r = load(server_.url("/m/strip?sig=1"), {}, &ownerA_);
    pumpUntil([&] { return r->done; });
    ASSERT_TRUE(r->result) << r->result.error().description();
    EXPECT_TRUE((*r->result)->findEntity("Quads"));
}

TEST_F(AssetLibraryTest, LocalModelsInTextFormatsRead) {
    // A local file is read through its descriptor's /proc name, which has no extension.
    const auto gltf = testing::makeSkinnedGltf(false);
    ASSERT_TRUE(ensureDirectory(AppPaths::caches()));
    ASSERT_TRUE(writeFileAtomically(AppPaths::caches() / "text.gltf", std::string(gltf.begin(), gltf.end())));
    ASSERT_TRUE(writeFileAtomically(AppPaths::caches() / "quad.obj", testing::makeObjQuad()));
    // The extension has to reach the reader from the URL, so one format of each kind is tried:
    // "gltf" and "obj".
    for (const char* name : {"text.gltf", "quad.obj"}) {
        SCOPED_TRACE(name);
        auto r = load("file://" + (AppPaths::caches() / name).string(), {}, &ownerA_);
        pumpUntil([&] { return r->done; });
        ASSERT_TRUE(r->result) << r->result.error().description();
        int models = 0;
        AssetLibrary::forEachModel(**r->result, [&](Entity&) { ++models; });
        EXPECT_EQ(models, 1);
    }
}

TEST_F(AssetLibraryTest, NoTemplateWhenTheOwnerLetGoDuringTheLoad) {
    auto r = load(localModel("gone.glb"), {}, &ownerA_);
    // Lets go after load has recorded the use but before finish can run. The waiter still gets its
    // model, while finish finds no owner and stores nothing.
    library_.removeOwner(&ownerA_);
    pumpUntil([&] { return r->done; });
    ASSERT_TRUE(r->result);
    EXPECT_EQ(library_.templateCount(), 0u);
}

TEST_F(AssetLibraryTest, SweepRunsOnce20SecondsAfterTheLastCall) {
    const std::string kept = localModel("kept.glb");
    const std::string dropped = localModel("dropped.glb");
    auto a = load(kept, {}, &ownerA_);
    auto b = load(dropped, {}, &ownerB_);
    pumpUntil([&] { return a->done && b->done; });
    ASSERT_EQ(library_.templateCount(), 2u);
    library_.removeOwner(&ownerB_);
    library_.scheduleSweep();
    // The requests fall at 0, 2 and 4 s, so the one sweep left is due at 24 s. At 23.9 s both
    // templates are still there, which also shows that the sweeps due at 20 and 22 s were
    // replaced; 0.2 s later the sweep has run.
    clock_.advance(2);
    library_.scheduleSweep();
    clock_.advance(2);
    library_.scheduleSweep();
    clock_.advance(19.9);
    EXPECT_EQ(library_.templateCount(), 2u);
    clock_.advance(0.2);
    // Only the template ownerB_ had asked for is gone; ownerA_ still lists the other.
    EXPECT_EQ(library_.templateCount(), 1u);
    EXPECT_TRUE(library_.hasTemplate(AssetLibrary::templateKey(kept, {})));
}

// One triangle spanning x from -1 to 3 and z from 2 to 4. Its centre lies off the origin on both
// axes, so a wrap that forgets to centre it is noticed.
EntityRef slab(float minY, float maxY) {
    MeshPart part;
    part.positions = {{-1, minY, 2}, {3, minY, 2}, {3, maxY, 4}};
    part.indices = {0, 1, 2};
    auto mesh = MeshResource::generate("slab", {part});
    auto e = Entity::make("model");
    e->set(ModelComponent{*mesh, {PhysicallyBasedMaterial{}}});
    return e;
}

TEST(AssetLibraryWrap, ScalesToHeightAndRestsOnTheGround) {
    struct Case {
        float minY, maxY;
        float scale;
    } cases[] = {{0.1f, 0.6f, 4.0f}, {0.1f, 0.10005f, 1.0f}};
    // The first case is 0.5 high, and 2 / 0.5 gives the scale 4. The second is 0.00005 high, below
    // the 0.0001 limit, so it keeps scale 1 but is still centred and set on the ground.
    for (const auto& c : cases) {
        auto model = slab(c.minY, c.maxY);
        auto wrapper = AssetLibrary::wrapModel(model, 2.0f);
        EXPECT_EQ(wrapper->name(), "asset");
        EXPECT_NEAR(model->scale().y, c.scale, 1e-4);
        const auto b = visualBounds(*model, wrapper.get(), true);
        EXPECT_NEAR(b.min.y, 0.0f, 1e-5);
        // Minimum and maximum add up to zero exactly when the box is centred on that axis.
        EXPECT_NEAR(b.min.x + b.max.x, 0.0f, 1e-4);
        EXPECT_NEAR(b.min.z + b.max.z, 0.0f, 1e-4);
    }
    // Without a height the model is only put under the wrapper and keeps its scale.
    auto plain = slab(0.1f, 0.6f);
    auto wrapper = AssetLibrary::wrapModel(plain, std::nullopt);
    EXPECT_EQ(plain->scale(), glm::vec3(1.0f));
    EXPECT_EQ(plain->parent(), wrapper.get());
}

TEST(AssetLibraryFixups, EmissiveAsBase) {
    auto texture = *TextureResource::makeRgba8(1, 1, {1, 2, 3, 255}, TextureSemantic::color, false);
    auto other = *TextureResource::makeRgba8(1, 1, {9, 9, 9, 255}, TextureSemantic::color, false);
    PhysicallyBasedMaterial withBase;
    withBase.baseColorTexture = other;
    withBase.emissiveTexture = texture;
    withBase.emissiveColor = {1, 1, 1};
    PhysicallyBasedMaterial withoutBase;
    withoutBase.baseColorTint = {0.2f, 0.2f, 0.2f, 1};
    withoutBase.emissiveTexture = texture;
    auto e = slab(0, 1);
    // One material for each path: with a base texture it keeps `other`, without one it takes the
    // emissive texture and a white tint instead of 0.2, and the unlit one is passed over.
    e->get<ModelComponent>()->materials = {withBase, withoutBase, UnlitMaterial{}};
    AssetLibrary::applyEmissiveAsBase(*e);
    const auto& m = e->get<ModelComponent>()->materials;
    const auto& a = std::get<PhysicallyBasedMaterial>(m[0]);
    EXPECT_EQ(a.baseColorTexture, other);
    const auto& b = std::get<PhysicallyBasedMaterial>(m[1]);
    EXPECT_EQ(b.baseColorTexture, texture);
    EXPECT_EQ(b.baseColorTint, glm::vec4(1.0f));
    for (const auto* p : {&a, &b}) {
        EXPECT_FALSE(p->emissiveTexture);
        EXPECT_EQ(p->emissiveColor, glm::vec3(0.0f));
        EXPECT_EQ(p->emissiveIntensity, 0.0f);
        EXPECT_FLOAT_EQ(p->roughness, 0.6f);
    }
    EXPECT_TRUE(std::holds_alternative<UnlitMaterial>(m[2]));
}

// Quitting while a model is read: the library closes at exit and cancels the
// read, so the process ends at once instead of when the read would have.
TEST(AssetLibraryDeathTest, QuittingDuringASlowReadEndsTheProcessAtOnce) {
    // This style runs the test binary anew for the child, which suits a test that starts threads,
    // as a bare fork would copy only the calling one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using Clock = std::chrono::steady_clock;
    // Where the quitting process notes when it called exit: beside this one, by its id.
    auto stampOf = [](pid_t pid) { return fs::temp_directory_path() / ("tarn-quit-" + std::to_string(pid)); };
    // The child's downloader and library are static because exit destroys statics but not locals,
    // and closing the library at exit is what is being tested. Exit code 2 sets a missing caches
    // folder apart from a clean quit.
    EXPECT_EXIT(
        {
            // A DAE that keeps assimp busy for minutes (cut off after 20 s).
            const fs::path model = AppPaths::caches() / "slow.dae";
            if (!ensureDirectory(AppPaths::caches())) std::exit(2);
            std::ofstream(model) << testing::makeInstancingDae(24);
            static AssetDownloader downloader(AssetDownloader::Options{});
            static AssetLibrary library(downloader);
            static int owner = 0;
            library.load("file://" + model.string(), {}, &owner, [](LoadResult) {});
            std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the read is under way
            std::ofstream(stampOf(::getppid())) << Clock::now().time_since_epoch().count();
            // The quitting process's own home goes with it; exit() does not unwind main.
            fs::remove_all(testutil::testHome());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const fs::path stamp = stampOf(::getpid());
    // Stays 0 if the child never wrote its stamp, which the assertion below reports before any
    // time is compared.
    long long called = 0;
    std::ifstream(stamp) >> called;
    // Removed ahead of the assertions, so a failing run leaves no stamp behind.
    fs::remove(stamp);
    ASSERT_GT(called, 0);
    // The steady clock has one time base for all processes on Linux, so the child's reading can be
    // subtracted here. The span runs from just before exit was called until the parent saw the
    // child end.
    EXPECT_LT(Clock::now() - Clock::time_point(Clock::duration(called)), std::chrono::seconds(2));
}

} // namespace
} // namespace tarn::previs

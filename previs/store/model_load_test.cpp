// Model loads with back-off, retries and swap-in, and the HDRI, on the
// virtual clock.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "core/logger.h"
#include "core/scheduler.h"
#include "scene/components.h"
#include "store/scene_store.h"
#include "store/store_test_support.h"
#include "testing/temp_dir.h"

#include <thread>

#include "scene/feature_level.h"

namespace tarn::previs {
namespace {

using namespace storetest;

// Tests vary the query to stand for a re-signed link to the same model, and vary the path to ask
// for another model.
const std::string kUrl = "https://cdn.example.cz/m/chair.usdz?sig=1";

// Runs a real SceneStore against fakes, with time moving just when a test advances the clock. The
// store takes the addresses of the clock and the fakes, so it must stay declared after them: it is
// then built later and destroyed earlier than they are.
class ModelLoadTest : public ::testing::Test {
protected:
    ModelLoadTest() {
        store_.onError = [this](const std::string& m) { errors_.push_back(m); };
        store_.onAssetExpired = [this](const std::string& u) { expired_.push_back(u); };
    }
    NativeObject modelObject(const std::string& id, const std::string& url = kUrl) {
        NativeObject o = box(id);
        o.assetUrl = url;
        return o;
    }
    // at() throws on an unknown id, so a node missing from the store ends the test instead of
    // being dereferenced as null.
    SceneNode& node(const std::string& id) { return *store_.nodes.at(id); }
    // Answers the next load of kUrl with a model whose node "Arm" holds a mesh.
    void loadArmModel() {
        // Call this after the upsert that queues the load: the script is read when runPending
        // starts the load, and the same call installs the model. The mesh hangs below Arm instead
        // of being Arm, because NodeRig::Binding takes pivots from named entities without a
        // ModelComponent.
        auto model = scene::Entity::make("m");
        auto arm = scene::Entity::make("Arm");
        arm->addChild(makeBox("mesh", {1, 1, 1}));
        model->addChild(arm);
        models_.script(kUrl, {LoadResult(model)});
        clock_.runPending();
    }
    AssetPhaseKind phase(const std::string& id) { return node(id).assetPhase.kind; }

    VirtualClock clock_;
    ScopedMainQueue useClock_{clock_};
    FakeEntityKit kit_;
    FakeModelSource models_;
    FakeFileSource files_;
    // The middle of the jitter range: 0 shortens a delay by a fifth, 1 lengthens it by a fifth,
    // and 0.5 leaves it at its nominal length.
    double random_ = 0.5;
    // The lambda reads random_ at each draw, so a test can change the jitter after the store is
    // built. The fourth service is the retry hub; it is null here and the tests call retryAssets
    // themselves.
    SceneStore store_{StoreServices{&kit_, &models_, &files_, nullptr, nullptr, &clock_, [this] { return random_; }}};
    std::vector<std::string> errors_;
    std::vector<std::string> expired_;
};

// Seven failures and one success make eight loads. The nominal delays add up to 1+2+4+8+16+32+60 =
// 123 s, or 147.6 s with a fifth more on each, so 200 s covers the whole run.
TEST_F(ModelLoadTest, TransientFailuresBackOffThenLoad) {
    ScopedLogCapture logs;
    models_.failTimes(kUrl, 7, AssetError::http(503, kUrl));
    store_.upsert({modelObject("a")});
    clock_.advance(200);
    ASSERT_EQ(models_.loadTimes.size(), 8u);
    // The delay doubles with each failure up to a cap: the seventh would be 64 s and is held at
    // 60.
    const double nominal[] = {1, 2, 4, 8, 16, 32, 60};
    for (int i = 0; i < 7; ++i) {
        const double gap = models_.loadTimes[i + 1] - models_.loadTimes[i];
        EXPECT_NEAR(gap, nominal[i], nominal[i] * 0.2) << i;
    }
    // Seven failures in a row give one message, so a long outage does not repeat it to the user.
    EXPECT_EQ(errors_, std::vector<std::string>{"Model chair.usdz se nenačetl, zkouším znovu"});
    EXPECT_EQ(phase("a"), AssetPhaseKind::loaded);
    EXPECT_TRUE(logs.contains("Model chair.usdz načten po 7 opakováních"));
    EXPECT_TRUE(logs.contains("Model chair.usdz (pokus 1): HTTP 503 → znovu za 1.000000 s"));
    // Log lines name the model by its file name; the signed query must stay out of them.
    EXPECT_FALSE(logs.contains("sig=1"));
}

TEST_F(ModelLoadTest, JitterStaysWithinAFifth) {
    // The two ends of the draw turn the nominal first delay of 1 s into 0.8 s and 1.2 s.
    for (double r : {0.0, 1.0}) {
        random_ = r;
        models_.failTimes(kUrl, 1, AssetError::http(503, kUrl));
        // Loading an empty snapshot drops the node of the previous round. Without it the second
        // upsert would find the model already loaded and start nothing. Clearing loadTimes then
        // makes index 0 the first attempt of this round.
        store_.load(NativeSnapshot{});
        models_.loadTimes.clear();
        store_.upsert({modelObject("a")});
        clock_.advance(5);
        ASSERT_EQ(models_.loadTimes.size(), 2u);
        EXPECT_NEAR(models_.loadTimes[1] - models_.loadTimes[0], r == 0 ? 0.8 : 1.2, 1e-9);
    }
}

// The eighth failure in a row ends the automatic retries. The seven delays before it take about
// 123 s, so at 300 s a ninth attempt would already show in loadTimes.
TEST_F(ModelLoadTest, EightFailuresStall) {
    ScopedLogCapture logs;
    models_.failTimes(kUrl, 8, AssetError::urlError(url_error::kTimedOut, "timed out"));
    store_.upsert({modelObject("a")});
    clock_.advance(300);
    EXPECT_EQ(models_.loadTimes.size(), 8u);
    EXPECT_EQ(phase("a"), AssetPhaseKind::stalled);
    // A stalled node holds no task, so nothing is left running that could restart it by itself.
    EXPECT_FALSE(node("a").assetTask);
    EXPECT_EQ(errors_,
              (std::vector<std::string>{"Model chair.usdz se nenačetl, zkouším znovu",
                                        "Model chair.usdz se nenačetl, zkusím to znovu po obnovení připojení"}));
    EXPECT_TRUE(logs.contains("Model chair.usdz: 8 pokusů nevyšlo, čekám na síť / retryAssets"));

    // The network is back: a retry restarts it.
    store_.retryAssets(false);
    // The phase changes inside retryAssets, while the load itself waits for the clock. The eight
    // scripted failures are used up by then, so the fake answers with a model.
    EXPECT_EQ(phase("a"), AssetPhaseKind::retrying);
    clock_.advance(2);
    EXPECT_EQ(phase("a"), AssetPhaseKind::loaded);
}

// HTTP 403 is handled as an expired link: the store asks for a new one through onAssetExpired and
// waits, with no timed retry of the old link. The true in AssetPhase::retrying marks this wait.
TEST_F(ModelLoadTest, ExpiredLinkWaitsForANewOne) {
    models_.script(kUrl, {unexpected(AssetError::http(403, kUrl))});
    store_.upsert({modelObject("a")});
    clock_.runPending();
    EXPECT_EQ(expired_, std::vector<std::string>{kUrl});
    EXPECT_EQ(node("a").assetPhase, AssetPhase::retrying(true));
    // The same link upserted again changes nothing; a re-signed one loads at once.
    store_.upsert({modelObject("a")});
    EXPECT_EQ(models_.loadTimes.size(), 1u);
    const int generation = node("a").generation;
    store_.upsert({modelObject("a", "https://cdn.example.cz/m/chair.usdz?sig=2")});
    // An unchanged generation means the node was kept and just its link replaced, so requests made
    // for this generation stay valid.
    EXPECT_EQ(node("a").generation, generation); // no rebuild
    clock_.runPending();
    ASSERT_EQ(models_.loadTimes.size(), 2u);
    // runPending does not move the clock, so equal times prove that the new link was loaded
    // without any back-off delay.
    EXPECT_EQ(models_.loadTimes[1], models_.loadTimes[0]);
    EXPECT_EQ(phase("a"), AssetPhaseKind::loaded);
}

// A file that cannot be read gets one more attempt after about half a second. A second unreadable
// result is final, unlike the eight attempts allowed for network errors.
TEST_F(ModelLoadTest, CorruptCacheRetriedOnceThenFails) {
    models_.script(kUrl, {unexpected(AssetError::unreadable(true, "bad zip")),
                          unexpected(AssetError::unreadable(true, "bad zip"))});
    store_.upsert({modelObject("a")});
    clock_.runPending();
    EXPECT_EQ(node("a").assetPhase, AssetPhase::retrying(false));
    // The two steps bracket the delay: nothing has been loaded again at 0.49 s, and the second
    // load has happened by 0.51 s.
    clock_.advance(0.49);
    EXPECT_EQ(models_.loadTimes.size(), 1u);
    clock_.advance(0.02);
    EXPECT_EQ(models_.loadTimes.size(), 2u);
    EXPECT_EQ(phase("a"), AssetPhaseKind::failed);
    // The first unreadable result is retried silently; the user hears about it once the node has
    // failed.
    EXPECT_EQ(errors_, std::vector<std::string>{"Model chair.usdz nejde načíst"});
    clock_.advance(100);
    EXPECT_EQ(models_.loadTimes.size(), 2u);

    // A plain retry leaves a failed node alone, since it is meant for stalled loads. The forced
    // one restarts it, and succeeds because both scripted errors are spent.
    store_.retryAssets(false);
    EXPECT_EQ(phase("a"), AssetPhaseKind::failed);
    store_.retryAssets(true);
    clock_.advance(2);
    EXPECT_EQ(phase("a"), AssetPhaseKind::loaded);
}

// A cancelled result counts as temporary. The node goes to retrying(false), which waits for the
// timer and not for a new link, and loads within 2 s.
TEST_F(ModelLoadTest, CancelledSharedDownloadIsRetried) {
    models_.script(kUrl, {unexpected(AssetError::cancelled())});
    store_.upsert({modelObject("a")});
    clock_.runPending();
    EXPECT_EQ(node("a").assetPhase, AssetPhase::retrying(false));
    clock_.advance(2);
    EXPECT_EQ(phase("a"), AssetPhaseKind::loaded);
}

TEST_F(ModelLoadTest, SwapInKeepsTheOldModelUntilTheNewOneArrives) {
    store_.upsert({modelObject("a")});
    clock_.runPending();
    ASSERT_EQ(phase("a"), AssetPhaseKind::loaded);
    // Holding a reference keeps the old content alive after the swap, so its parent can still be
    // checked and its address cannot be reused by the new content.
    const auto oldContent = node("a").content;
    models_.latency = 3;
    store_.upsert({modelObject("a", "https://cdn.example.cz/m/table.usdz")});
    // With a latency of 3 s the new model is still on its way at 1 s and has arrived by 4 s. In
    // between, the old content must stay attached and assetSwapIn marks the replacement under way.
    clock_.advance(1);
    EXPECT_EQ(node("a").content, oldContent);
    EXPECT_EQ(oldContent->parent(), node("a").entity.get());
    EXPECT_TRUE(node("a").assetSwapIn);
    clock_.advance(3);
    EXPECT_NE(node("a").content, oldContent);
    // The old content is detached in the swap, so the two models are not shown together.
    EXPECT_EQ(oldContent->parent(), nullptr);
    EXPECT_TRUE(node("a").content->findEntity("asset"));
    EXPECT_EQ(phase("a"), AssetPhaseKind::loaded);
}

TEST_F(ModelLoadTest, CachedTemplateInstallsAtOnce) {
    // The template key is built from the link and an empty list of options, matching what
    // modelObject asks for. A key for other options would not match this request.
    models_.cachedTemplates.insert(AssetLibrary::templateKey(kUrl, {}));
    store_.upsert({modelObject("a")});
    // The clock has not run yet, so the model was installed inside upsert, without a task or a
    // load.
    EXPECT_EQ(phase("a"), AssetPhaseKind::loaded);
    EXPECT_FALSE(node("a").assetTask);
    EXPECT_TRUE(models_.loadTimes.empty());
    // The visual key now counts the model, so the same object does not rebuild.
    const int generation = node("a").generation;
    store_.upsert({modelObject("a")});
    EXPECT_EQ(node("a").generation, generation);
}

// Three loads are in flight at once: one for the removed a, one for b before its rebuild and one
// for b after it. The first two answers have no matching node and generation any more and must be
// ignored.
TEST_F(ModelLoadTest, StaleResultsAreDropped) {
    models_.latency = 1;
    store_.upsert({modelObject("a"), modelObject("b")});
    clock_.runPending();
    store_.remove({"a"});
    auto rebuilt = modelObject("b");
    // Changing the kind forces a rebuild, which gives b a new generation and starts its second
    // load.
    rebuilt.kind = "actor";
    store_.upsert({rebuilt});
    // Taken after the rebuild: a first load puts the model into this content and does not replace
    // it, so the pointer must be the same at the end.
    const auto bContent = node("b").content;
    clock_.advance(0.5);
    EXPECT_EQ(phase("b"), AssetPhaseKind::loading);
    clock_.advance(1);
    EXPECT_EQ(phase("b"), AssetPhaseKind::loaded);
    EXPECT_EQ(models_.loadTimes.size(), 3u);
    EXPECT_EQ(node("b").content, bContent);
}

TEST_F(ModelLoadTest, ReleaseAndRetry) {
    // The latency is 5 s for a and 0 for done, which leaves one load in flight and one finished
    // when releaseAssets is called. Releasing stalls the first and keeps the second.
    models_.latency = 5;
    auto plain = box("plain");
    store_.upsert({modelObject("a"), plain});
    clock_.runPending();
    models_.latency = 0;
    store_.upsert({modelObject("done", "https://x.cz/done.usdz")});
    clock_.runPending();
    EXPECT_EQ(phase("a"), AssetPhaseKind::loading);
    store_.releaseAssets();
    EXPECT_EQ(phase("a"), AssetPhaseKind::stalled);
    EXPECT_EQ(phase("done"), AssetPhaseKind::loaded);
    EXPECT_EQ(models_.removedOwners.back(), &store_);
    clock_.advance(10);
    EXPECT_EQ(phase("a"), AssetPhaseKind::stalled); // the old answer is dropped
    // Set by hand on a node without an assetUrl: retryAssets must skip it even though its phase
    // says stalled.
    node("plain").assetPhase = AssetPhase::of(AssetPhaseKind::stalled);
    store_.retryAssets(false);
    EXPECT_EQ(phase("plain"), AssetPhaseKind::stalled);
    clock_.advance(2);
    EXPECT_EQ(phase("a"), AssetPhaseKind::loaded);
}

// The store is destroyed at the end of the inner block with its load still pending. The answer
// falls due 1 s later and must not reach the dead store; the single load shows that the request
// had really started.
TEST_F(ModelLoadTest, StoreGoneBeforeTheAnswer) {
    models_.latency = 1;
    {
        SceneStore other{StoreServices{&kit_, &models_, &files_, nullptr, nullptr, &clock_, {}}};
        other.upsert({modelObject("a")});
        clock_.runPending();
    }
    clock_.advance(2);
    EXPECT_EQ(models_.loadTimes.size(), 1u);
}

// ---- HDRI ----

class HdriLoadTest : public ModelLoadTest {
protected:
    // The files are real because the store decodes what the fetched path points to. Both streams
    // close before the constructor returns, so the tests read complete files.
    HdriLoadTest() {
        std::ofstream f(dir_.path() / "sky.hdr", std::ios::binary);
        f << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 4\n";
        // The header announces 2 rows of 4 pixels, hence eight identical pixels of four bytes.
        // Identical pixels make the mean equal to the value of one, which the test expects to be
        // 1.
        for (int i = 0; i < 8; ++i) f.write("\x80\x80\x80\x81", 4);
        std::ofstream(dir_.path() / "note.txt") << "not an image";
    }
    FetchResult file(const char* name) { return FetchedAsset{dir_.path() / name, true, nullptr}; }
    NativeEnv withHdri(const std::string& url, std::optional<float> yaw = std::nullopt) {
        NativeEnv env;
        env.hdriUrl = url;
        env.hdriYawDeg = yaw;
        return env;
    }
    testutil::TempDir dir_;
};

TEST_F(HdriLoadTest, LoadsOnceAndInstallsTheLight) {
    const std::string url = "https://x.cz/sky.hdr?sig=1";
    files_.scripted[url].push_back(file("sky.hdr"));
    store_.upsert({box("a")});
    store_.applyEnv(withHdri(url, 10.04f));
    // Read after applyEnv, so that the difference of one below counts just the installation of the
    // finished image.
    const long rev = store_.envRevision();
    clock_.runPending();
    ASSERT_TRUE(store_.environment);
    EXPECT_EQ(store_.envRevision(), rev + 1);
    EXPECT_NEAR(store_.hdriMean, 1.0f, 1e-5f);
    const auto* ibl = store_.iblEntity->get<scene::ImageBasedLightComponent>();
    ASSERT_TRUE(ibl);
    EXPECT_EQ(ibl->source, *store_.environment);
    // The box was built before the light existed, so installing the light must also mark the
    // content already in the scene as a receiver.
    EXPECT_TRUE(node("a").content->findEntity("box")->has<scene::ImageBasedLightReceiverComponent>());

    // A re-signed link and a yaw equal to one decimal keep the key.
    store_.applyEnv(withHdri("https://x.cz/sky.hdr?sig=2", 10.01f));
    clock_.runPending();
    // 10.04 and 10.01 both round to 10.0 and the query is not part of the key, so the second
    // applyEnv fetches nothing.
    EXPECT_EQ(files_.fetched.size(), 1u);

    // An environment without a link takes the light down again.
    store_.applyEnv(NativeEnv{});
    EXPECT_FALSE(store_.environment);
    EXPECT_FALSE(store_.iblEntity->has<scene::ImageBasedLightComponent>());
}

// The fetch succeeds and the decoding fails. This is reported, but leaves no hdriFailure, which is
// kept for failed fetches.
TEST_F(HdriLoadTest, NotAnImage) {
    files_.scripted["https://x.cz/a.hdr"].push_back(file("note.txt"));
    store_.applyEnv(withHdri("https://x.cz/a.hdr"));
    clock_.runPending();
    EXPECT_EQ(errors_, std::vector<std::string>{"HDRI se nepodařilo přečíst"});
    EXPECT_FALSE(store_.hdriFailure);
}

TEST_F(HdriLoadTest, SupersededLoadIsDropped) {
    // The old link leads to a file that cannot be decoded, so decoding it by mistake would show up
    // in errors_.
    files_.scripted["https://x.cz/old.hdr"].push_back(file("note.txt"));
    files_.scripted["https://x.cz/new.hdr"].push_back(file("sky.hdr"));
    // Both answers are held back until the second link has been applied, then released together;
    // the first is by then out of date.
    files_.hold = true;
    store_.applyEnv(withHdri("https://x.cz/old.hdr"));
    clock_.runPending();
    store_.applyEnv(withHdri("https://x.cz/new.hdr"));
    clock_.runPending();
    files_.release();
    clock_.runPending();
    EXPECT_TRUE(errors_.empty()); // the old one is neither decoded nor reported
    ASSERT_TRUE(store_.environment);
    EXPECT_EQ(store_.hdriLoadedUrl, "https://x.cz/new.hdr|yaw=0.0");
}

// The attempts start from applyEnv or retryAssets here. The first fetch fails at 0 s and the next
// is due at 1 s, so the call at 0.5 s does nothing and the one at 1.1 s makes attempt 2, which
// sets the next wait to 2 s.
TEST_F(HdriLoadTest, FailuresBackOff) {
    const std::string url = "https://x.cz/sky.hdr";
    for (int i = 0; i < 3; ++i) files_.scripted[url].push_back(unexpected(AssetError::http(503, url)));
    files_.scripted[url].push_back(file("sky.hdr"));
    store_.applyEnv(withHdri(url));
    clock_.runPending();
    ASSERT_TRUE(store_.hdriFailure);
    EXPECT_EQ(store_.hdriFailure->attempt, 1);
    EXPECT_EQ(errors_, std::vector<std::string>{"HDRI se nenačetlo"});
    clock_.advance(0.5);
    store_.applyEnv(withHdri(url)); // not due yet
    clock_.runPending();
    EXPECT_EQ(files_.fetched.size(), 1u);
    clock_.advance(0.6);
    store_.applyEnv(withHdri(url));
    clock_.runPending();
    EXPECT_EQ(store_.hdriFailure->attempt, 2);
    EXPECT_NEAR(store_.hdriFailure->notBefore - clock_.now(), 2.0, 1e-9);
    EXPECT_EQ(errors_.size(), 1u);
    store_.retryAssets(false); // ignores the back-off
    clock_.runPending();
    // The retry also restarts the count: the third failure is attempt 1 again, not 3. The fourth
    // fetch then gets the image, which clears the failure.
    EXPECT_EQ(store_.hdriFailure->attempt, 1);
    store_.retryAssets(false);
    clock_.runPending();
    EXPECT_TRUE(store_.environment);
    EXPECT_FALSE(store_.hdriFailure);
}

// A 404 is permanent: neither the passing of time, nor the same environment applied again, nor a
// plain retry fetches it. A forced retry does.
TEST_F(HdriLoadTest, PermanentFailureOnlyForcedRetry) {
    const std::string url = "https://x.cz/missing.hdr";
    store_.applyEnv(withHdri(url)); // unscripted: 404
    clock_.runPending();
    ASSERT_TRUE(store_.hdriFailure);
    EXPECT_TRUE(store_.hdriFailure->permanent);
    clock_.advance(100);
    store_.applyEnv(withHdri(url));
    store_.retryAssets(false);
    clock_.runPending();
    EXPECT_EQ(files_.fetched.size(), 1u);
    store_.retryAssets(true);
    clock_.runPending();
    EXPECT_EQ(files_.fetched.size(), 2u);
}

} // namespace
} // namespace tarn::previs

namespace tarn::previs {
namespace {

using namespace storetest;

// Drops the handler it is given, so no network change can reach the hub and the test alone decides
// when it triggers.
class NoMonitor final : public PathMonitor {
public:
    void start(Handler) override {}
};

TEST(StoreRetryHub, StoresRegisterOnceAndLeaveWhenGone) {
    VirtualClock clock;
    ScopedMainQueue useClock(clock);
    NotificationCenter center;
    AssetRetryHub hub([] { return std::make_unique<NoMonitor>(); }, center);
    FakeEntityKit kit;
    FakeModelSource models;
    FakeFileSource files;
    StoreServices services{&kit, &models, &files, &hub, nullptr, &clock, {}};
    auto a = std::make_unique<SceneStore>(services);
    {
        SceneStore gone(services);
        EXPECT_EQ(hub.liveListeners().size(), 2u);
    }
    EXPECT_EQ(hub.liveListeners().size(), 1u);
    SceneStore b(services);
    // Two entries, for a and b: the one of the destroyed store has not stayed behind, or there
    // would be three.
    EXPECT_EQ(hub.entryCount(), 2u);

    // The hub's trigger reaches the store's retry.
    NativeObject o = box("x");
    o.assetUrl = "https://x.cz/x.usdz";
    models.failTimes(*o.assetUrl, 8, AssetError::http(503, *o.assetUrl));
    a->upsert({o});
    clock.advance(300);
    ASSERT_EQ(a->nodes.at("x")->assetPhase.kind, AssetPhaseKind::stalled);
    hub.trigger("test");
    // The clock has not run since the trigger, so the hub calls the store directly.
    EXPECT_EQ(a->nodes.at("x")->assetPhase, AssetPhase::retrying(false));
}

TEST(StoreTeardown, ReleasedOffTheMainThreadTearsDownOnIt) {
    VirtualClock clock;
    ScopedMainQueue useClock(clock);
    FakeEntityKit kit;
    FakeModelSource models;
    FakeFileSource files;
    SceneStorePtr store(new SceneStore(StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, {}}));
    // Kept for comparison, because store is empty after the move and the object is gone by the
    // last check.
    const void* owner = store.get();
    std::thread([s = std::move(store)]() mutable { s.reset(); }).join();
    // The other thread has finished, yet nothing is torn down: its reset just queued the work,
    // which runs with the main queue in runPending.
    EXPECT_TRUE(models.removedOwners.empty());
    clock.runPending();
    ASSERT_EQ(models.removedOwners.size(), 1u);
    EXPECT_EQ(models.removedOwners[0], owner);
}

// A request is built from the current node, and refused for an unknown id, a link that is not a
// URL or a generation other than the node's own. Options left out give empty fixups and no height.
TEST_F(ModelLoadTest, RequestsFollowTheNodeAndItsGeneration) {
    auto o = modelObject("a");
    o.assetFixups = std::vector<std::string>{"emissiveAsBase"};
    o.assetHeight = 1.8f;
    auto plain = modelObject("b");
    auto bad = modelObject("c", "not a url");
    store_.upsert({o, plain, bad});
    const auto ra = store_.assetRequest("a", node("a").generation);
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra->fixups, std::vector<std::string>{"emissiveAsBase"});
    EXPECT_EQ(ra->height, 1.8f);
    const auto rb = store_.assetRequest("b", node("b").generation);
    ASSERT_TRUE(rb);
    EXPECT_TRUE(rb->fixups.empty());
    EXPECT_FALSE(rb->height);
    EXPECT_FALSE(store_.assetRequest("a", node("a").generation - 1));
    EXPECT_FALSE(store_.assetRequest("c", node("c").generation));
    EXPECT_FALSE(store_.assetRequest("nobody", 1));
    EXPECT_EQ(phase("c"), AssetPhaseKind::idle);
}

TEST_F(ModelLoadTest, SuspendAndResume) {
    int ended = 0;
    store_.hooks.endInteractions = [&](const std::set<std::string>*) { ++ended; };
    const long rev = store_.envRevision();
    // Set by hand so that resumeUpdates finds updates already running; it must then leave the
    // revision alone. After a suspend it raises the revision by one.
    store_.updateSubscription = true;
    store_.resumeUpdates();
    EXPECT_EQ(store_.envRevision(), rev);
    store_.suspendUpdates();
    EXPECT_FALSE(store_.updateSubscription);
    EXPECT_EQ(ended, 1);
    store_.resumeUpdates();
    EXPECT_EQ(store_.envRevision(), rev + 1);
}

TEST_F(ModelLoadTest, NodePosesReachTheRig) {
    auto o = modelObject("crane");
    o.nodes = LossyList<NativeNodePose>{};
    store_.upsert({o});
    loadArmModel();
    ASSERT_TRUE(node("crane").rig);
    NativeNodeUpdate update;
    update.id = "crane";
    update.nodes.items.push_back(NativeNodePose{"Arm", Vec3f{0, 2, 0}, std::nullopt, std::nullopt, std::nullopt});
    // The unknown id comes first, to show that it is skipped without stopping the update after it.
    NativeNodeUpdate nobody;
    nobody.id = "nobody";
    store_.applyNodePoses({nobody, update});
    const auto pivot = node("crane").rig->pivots().at("Arm").entity;
    EXPECT_EQ(pivot->position(), glm::vec3(0, 2, 0));
    // The pose is also stored in the node's object, not just applied to the entity.
    EXPECT_EQ(node("crane").object.nodes->items.size(), 1u);
    store_.refreshViewHiding("nobody"); // no node: nothing happens
}

TEST_F(ModelLoadTest, ExposureChangeRelightsOnlyOnOlderSystems) {
    auto light = spot("l");
    store_.upsert({light});
    // Looks the component up on each call, so it reads the current value even if relighting has
    // replaced the component.
    auto intensity = [&] { return node("l").lightSource->get<scene::SpotLightComponent>()->intensity; };
    const float base = intensity();
    NativeEnv env;
    env.exposureBias = 1;
    store_.applyEnv(env);
    EXPECT_EQ(intensity(), base);
    scene::setFeatureLevel(scene::FeatureLevel::os26);
    env.exposureBias = 2;
    store_.applyEnv(env);
    // Two steps of exposure bias scale the light by 2^2 = 4 at this feature level, while at the
    // newer one the light keeps its intensity.
    EXPECT_EQ(intensity(), base * 4);
    // The level is set through a free function and outlives the fixture, so it must be put back
    // for the tests that follow.
    scene::setFeatureLevel(scene::FeatureLevel::os27);
}

} // namespace
} // namespace tarn::previs

namespace tarn::previs {
namespace {

using namespace storetest;

TEST_F(ModelLoadTest, PovHideWhileLookingThroughACameraOnTheRig) {
    auto crane = modelObject("crane");
    crane.povHide = std::vector<std::string>{"Arm"};
    auto cam = box("cam");
    cam.kind = "camera";
    cam.parentId = "crane";
    auto other = box("other");
    other.kind = "camera";
    store_.upsert({crane, cam, other});
    loadArmModel();
    const auto pivot = node("crane").rig->pivots().at("Arm").entity;
    std::map<const scene::Entity*, bool> depthOff;
    store_.hooks.suppressDepthWrites = [&](bool suppressed, scene::Entity& e) { depthOff[&e] = suppressed; };

    // The hidden case stands between two visible ones, so both hiding and restoring are exercised.
    // Arm is hidden just when the view is a camera view and that camera is a child of the crane.
    struct Step {
        std::string viewMode;
        std::optional<std::string> cameraModeId;
        bool hidden;
    } steps[] = {{"camera", "other", false}, {"camera", "cam", true}, {"orbit", "cam", false}};
    for (const auto& s : steps) {
        store_.setViewMode(s.viewMode);
        store_.cameraModeId = s.cameraModeId;
        // cameraModeId is assigned directly after setViewMode, so the hiding is refreshed for the
        // new pair of values.
        store_.refreshViewHiding("cam");
        EXPECT_EQ(pivot->has<scene::OpacityComponent>(), s.hidden) << s.viewMode << " " << *s.cameraModeId;
        // Depth writes of the pivot and its models go off with it and come back.
        EXPECT_EQ(depthOff[pivot.get()], s.hidden) << s.viewMode << " " << *s.cameraModeId;
    }
    // One entry means the hook was called for the Arm pivot and for no other entity.
    EXPECT_EQ(depthOff.size(), 1u);
}

} // namespace
} // namespace tarn::previs

/*
 * Drives a SceneStore through its public calls and checks the entities, revisions, notifications
 * and callbacks that come out. The store runs on fake kit, model and file services, and its time
 * moves only when a test advances the virtual clock, so throttling and adaptive scaling can be
 * checked to the step. Records go in through upsert, load or applyEnv, and the results are read
 * back from the nodes, the entity tree and the counters in the fakes. FrameStats is also tested
 * alone, without a store.
 */
#include "store/scene_store.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/scheduler.h"
#include "scene/components.h"
#include "scene/feature_level.h"
#include "scene/visual_bounds.h"
#include "store/store_test_support.h"

namespace tarn::previs {
namespace {

using namespace storetest;

// gtest builds a new fixture for each test, so every test starts with an empty store and zero
// notification counts.
class SceneStoreTest : public ::testing::Test {
public:
    // The feature level is set through a free function and outlives the store. A test that leaves
    // it at os26 would change what later tests see.
    ~SceneStoreTest() override { scene::setFeatureLevel(scene::FeatureLevel::os27); }

protected:
    SceneStoreTest() {
        // The body runs after all members are built, so notes_ already exists when the observer is
        // added.
        store_.addObserver([this](Observed o) { ++notes_[o]; });
    }

    // The call to at() throws on an unknown id, so a mistyped id fails the test instead of adding
    // an empty node.
    SceneNode& node(const std::string& id) { return *store_.nodes.at(id); }
    // The node must have a light. A light without the spot component gives false, and so does a
    // spot whose shadow is unset.
    bool castsShadow(const std::string& id) {
        const auto* s = node(id).lightSource->get<scene::SpotLightComponent>();
        return s && s->shadow.has_value();
    }

    // The order of these members matters: the clock and the fakes come before store_, which holds
    // their addresses, so they are built first and destroyed last.
    VirtualClock clock_;
    ScopedMainQueue useClock_{clock_};
    FakeEntityKit kit_;
    FakeModelSource models_;
    FakeFileSource files_;
    SceneStore store_{StoreServices{&kit_, &models_, &files_, nullptr, nullptr, &clock_, [] { return 0.5; }}};
    // Reading a kind that never fired creates an entry of 0, so tests can compare with 0 directly.
    std::map<Observed, int> notes_;
};

TEST_F(SceneStoreTest, NewStoreStartValuesAndTree) {
    EXPECT_EQ(store_.viewMode(), "orbit");
    EXPECT_EQ(store_.mode(), "edit");
    EXPECT_TRUE(store_.msaa());
    EXPECT_EQ(store_.renderScale(), 1.0);
    EXPECT_FALSE(store_.ready());
    EXPECT_TRUE(store_.nodes.empty());
    std::vector<std::string> names;
    // The names are compared in child order, so adding or reordering a top-level entity in the
    // store fails this test.
    for (const auto& c : store_.root->children()) names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{"scene", "viewCamera", "ibl", "roomReflections", "editor"}));
    std::vector<std::string> editor;
    for (const auto& c : store_.editorRoot->children()) editor.push_back(c->name());
    EXPECT_EQ(editor, (std::vector<std::string>{"gizmo", "ghosts", "peers"}));
    const auto* cam = store_.viewCamera->get<scene::PerspectiveCameraComponent>();
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->near, 0.05f);
    EXPECT_EQ(cam->far, 300.0f);
    EXPECT_EQ(cam->fieldOfViewInDegrees, 50.0f);
    const glm::vec3 eye = store_.viewCamera->position();
    EXPECT_NEAR(eye.x, 3.545f, 1e-3f);
    EXPECT_NEAR(eye.y, 4.186f, 1e-3f);
    EXPECT_NEAR(eye.z, 5.063f, 1e-3f);
    // The camera looks along its negative z axis. A dot product of 1 between two unit vectors
    // means that it points straight at the orbit target.
    const glm::vec3 look = store_.viewCamera->orientation() * glm::vec3(0, 0, -1);
    EXPECT_NEAR(glm::dot(look, glm::normalize(store_.orbit.target - eye)), 1.0f, 1e-5f);
}

// In each case, same repeats the value a new store starts with and must stay silent. The changed
// call runs twice and must notify once, so the second run shows that the new value was kept and
// compared.
TEST_F(SceneStoreTest, ObservedPropertiesNotifyOnlyOnChange) {
    struct Case {
        Observed what;
        std::function<void()> same;
        std::function<void()> changed;
    } cases[] = {
        {Observed::renderScale, [&] { store_.setRenderScale(1.0); }, [&] { store_.setRenderScale(0.7); }},
        {Observed::msaa, [&] { store_.setMsaa(true); }, [&] { store_.setMsaa(false); }},
        {Observed::ready, [&] { store_.setReady(false); }, [&] { store_.setReady(true); }},
        {Observed::showsHud, [&] { store_.setShowsHud(false); }, [&] { store_.setShowsHud(true); }},
        {Observed::envRevision, [&] { store_.setEnvRevision(0); }, [&] { store_.setEnvRevision(3); }},
        {Observed::viewMode, [&] { store_.setViewMode("orbit"); }, [&] { store_.setViewMode("top"); }},
        {Observed::cameraViewport, [&] { store_.setCameraViewport(std::nullopt); },
         [&] {
             store_.setCameraViewport(CameraViewport{{0, 0, 10, 10}, {0, 0, 10, 10}, 40});
         }},
    };
    for (const auto& c : cases) {
        c.same();
        EXPECT_EQ(notes_[c.what], 0);
        c.changed();
        c.changed();
        EXPECT_EQ(notes_[c.what], 1);
    }
    // This viewport is a new object with equal numbers, so the comparison has to be by value.
    store_.setCameraViewport(CameraViewport{{0, 0, 10, 10}, {0, 0, 10, 10}, 40});
    EXPECT_EQ(notes_[Observed::cameraViewport], 1);
    // NaN is not equal to itself, so both calls count as changes: one from the table above plus
    // two makes 3.
    store_.setRenderScale(NAN);
    store_.setRenderScale(NAN);
    EXPECT_EQ(notes_[Observed::renderScale], 3);
}

// The scale is held between 0.5 and 1.5: 0.2 becomes 0.5, 2.0 becomes 1.5, and NaN ends at the
// lower bound. The post name is case-sensitive, so "Bloom" does nothing, and "native" turns bloom
// on at os26 but not at os27. The last scale is written 1.2f because a float widened to double
// differs from the double 1.2.
TEST_F(SceneStoreTest, EnvironmentScaleMsaaAndBloom) {
    struct Case {
        std::optional<float> scale;
        std::optional<bool> msaa;
        std::optional<std::string> post;
        scene::FeatureLevel level;
        double wantScale;
        bool wantMsaa, wantBloom;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, scene::FeatureLevel::os27, 1.0, true, false},
        {0.2f, false, "bloom", scene::FeatureLevel::os27, 0.5, false, true},
        {2.0f, true, "Bloom", scene::FeatureLevel::os27, 1.5, true, false},
        {NAN, true, "native", scene::FeatureLevel::os27, 0.5, true, false},
        {1.2f, true, "native", scene::FeatureLevel::os26, 1.2f, true, true},
    };
    for (const auto& c : cases) {
        // The level is set before applyEnv because the same post name gives a different result on
        // each level.
        scene::setFeatureLevel(c.level);
        NativeEnv env;
        env.renderScale = c.scale;
        env.msaa = c.msaa;
        env.post = c.post;
        const long rev = store_.envRevision();
        store_.applyEnv(env);
        EXPECT_DOUBLE_EQ(store_.renderScale(), c.wantScale);
        EXPECT_EQ(store_.msaa(), c.wantMsaa);
        const auto bloom = store_.post->bloom();
        EXPECT_EQ(bloom.enabled, c.wantBloom) << c.post.value_or("none");
        EXPECT_EQ(bloom.strength, 0.6f);
        EXPECT_EQ(bloom.threshold, 0.85f);
        // Each apply raises the revision by exactly one, even in the first case, which sets none
        // of the three values.
        EXPECT_EQ(store_.envRevision(), rev + 1);
        EXPECT_EQ(store_.needsPostEffect(), c.wantBloom);
    }
}

TEST_F(SceneStoreTest, SunComesAndGoes) {
    NativeEnv env;
    env.sun = NativeSun{};
    store_.applyEnv(env);
    ASSERT_TRUE(store_.sunEntity);
    // This extra reference keeps the sun entity alive after the store drops it, so its parent can
    // still be checked at the end.
    const auto first = store_.sunEntity;
    EXPECT_EQ(first->parent(), store_.root.get());
    env.sun->lux = 5000;
    store_.applyEnv(env);
    // Only the brightness changed, so the entity is reused, and sunAims stays at the 1 counted for
    // the first apply.
    EXPECT_EQ(store_.sunEntity, first);
    EXPECT_EQ(kit_.sunAims, 1);
    store_.applyEnv(NativeEnv{});
    EXPECT_FALSE(store_.sunEntity);
    EXPECT_EQ(first->parent(), nullptr);
}

TEST_F(SceneStoreTest, ShadowBudget) {
    std::vector<NativeObject> lights;
    for (int i = 1; i <= 9; ++i) lights.push_back(spot("s" + std::to_string(i)));
    store_.upsert(lights);
    // Eight lights may cast shadows. With equal priority the ids decide the order, so s9 is the
    // one left out.
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(castsShadow("s" + std::to_string(i)), i <= 8) << i;
    EXPECT_EQ(store_.shadowedLightCount(), 8);

    store_.upsert({spot("s9", 1)}); // priority wins over id order
    EXPECT_TRUE(castsShadow("s9"));
    EXPECT_FALSE(castsShadow("s8"));

    // The sun takes one of the eight shadows, which leaves seven for the spots: s9 by priority,
    // then s1 to s6. It also counts as a light, so nine spots and the sun make 10.
    NativeEnv env;
    env.sun = NativeSun{};
    store_.applyEnv(env);
    int shadowed = 0;
    for (int i = 1; i <= 9; ++i) shadowed += castsShadow("s" + std::to_string(i));
    EXPECT_EQ(shadowed, 7);
    EXPECT_EQ(store_.shadowedLightCount(), 8);
    EXPECT_EQ(store_.lightCount(), 10);

    // A hidden light gives up its shadow, and s7, the next in order, takes the free place.
    auto hidden = spot("s1");
    hidden.hidden = true;
    store_.upsert({hidden});
    EXPECT_FALSE(castsShadow("s1"));
    EXPECT_TRUE(castsShadow("s7"));

    // The point light gets no spot component and takes no shadow, so the count stays at 8.
    auto point = spot("p");
    point.light->type = "point";
    store_.upsert({point});
    EXPECT_FALSE(node("p").lightSource->has<scene::SpotLightComponent>());
    EXPECT_EQ(store_.shadowedLightCount(), 8);
}

TEST_F(SceneStoreTest, ParentingOrphansAndRemoval) {
    auto child = box("child", {1, 0, 0});
    child.parentId = "parent";
    // The child comes before its parent in the same batch and must still end up under it, so
    // parents cannot be resolved record by record.
    store_.upsert({child, box("parent", {0, 0, 2})});
    EXPECT_EQ(node("child").entity->parent(), node("parent").entity.get());
    EXPECT_EQ(node("parent").entity->parent(), store_.sceneRoot.get());
    // Passing nullptr asks for the position in world space. The child's own (1, 0, 0) is relative
    // to the parent at (0, 0, 2), which gives (1, 0, 2).
    const glm::vec3 world = node("child").entity->position(nullptr);
    EXPECT_EQ(world, glm::vec3(1, 0, 2));

    // A child arriving alone before its parent waits under the scene.
    auto late = box("late");
    late.parentId = "later";
    store_.upsert({late});
    EXPECT_EQ(node("late").entity->parent(), store_.sceneRoot.get());
    store_.upsert({box("later")});
    EXPECT_EQ(node("late").entity->parent(), node("later").entity.get());

    // Removing a parent does not remove its children. The child moves to the scene root, and its
    // local position is adjusted so that it stays at the same place in the world.
    store_.remove({"parent"});
    EXPECT_FALSE(store_.nodes.count("parent"));
    EXPECT_EQ(node("child").entity->parent(), store_.sceneRoot.get());
    EXPECT_EQ(node("child").entity->position(nullptr), world);
    // The child is not sent again: its record still names the parent, so it is hung back as soon
    // as that id returns.
    store_.upsert({box("parent", {0, 0, 2})});
    EXPECT_EQ(node("child").entity->parent(), node("parent").entity.get());
    EXPECT_EQ(node("child").entity->position(nullptr), world);
}

// The batch holds loops of one, two and three objects. Each member has to fall back to the scene
// root, since an entity tree with a loop could not be walked to an end.
TEST_F(SceneStoreTest, ParentCyclesNeverEnterTheTree) {
    auto self = box("self");
    self.parentId = "self";
    auto a = box("a"), b = box("b"), x = box("x"), y = box("y"), z = box("z");
    a.parentId = "b";
    b.parentId = "a";
    x.parentId = "y";
    y.parentId = "z";
    z.parentId = "x";
    store_.upsert({self, a, b, x, y, z});
    for (const char* id : {"self", "a", "b", "x", "y", "z"})
        EXPECT_EQ(node(id).entity->parent(), store_.sceneRoot.get()) << id;
    // Breaking the loop lets the others hang where they belong.
    z.parentId.reset();
    // Here x comes before its parent y, so the chain from z to y to x must not depend on the order
    // of the records.
    store_.upsert({z, x, y});
    EXPECT_EQ(node("y").entity->parent(), node("z").entity.get());
    EXPECT_EQ(node("x").entity->parent(), node("y").entity.get());
}

TEST_F(SceneStoreTest, DuplicateIdsLastRecordWins) {
    NativeSnapshot snap;
    auto first = box("dup", {1, 0, 0});
    first.parentId = "p";
    snap.objects = {box("p"), first, box("dup", {5, 0, 0})};
    store_.load(snap);
    EXPECT_EQ(store_.nodes.size(), 2u);
    // The first "dup" named a parent and the last did not. Ending at the scene root shows that
    // nothing of the earlier record was merged in.
    EXPECT_EQ(node("dup").entity->parent(), store_.sceneRoot.get());
    EXPECT_EQ(node("dup").entity->position(), glm::vec3(5, 0, 0));
    int nodeEntities = 0;
    // Calling rfind with position 0 tests for a prefix. Counting the entities themselves shows
    // that the dropped record left no stray one in the tree: just p and dup.
    store_.sceneRoot->visit([&](scene::Entity& e) { nodeEntities += e.name().rfind("node:", 0) == 0; });
    EXPECT_EQ(nodeEntities, 2);
}

TEST_F(SceneStoreTest, MovesDoNotRebuild) {
    store_.upsert({box("a")});
    const int built = kit_.contentsBuilt;
    const int generation = node("a").generation;
    auto moved = box("a", {3, 0, 1});
    moved.transform.yaw = 45;
    store_.upsert({moved});
    // A new position and yaw only move the entity, so no content is built. A change of kind does
    // rebuild, and generation goes up by one to mark it.
    EXPECT_EQ(kit_.contentsBuilt, built);
    EXPECT_EQ(node("a").generation, generation);
    EXPECT_EQ(node("a").entity->position(), glm::vec3(3, 0, 1));
    moved.kind = "actor";
    store_.upsert({moved});
    EXPECT_EQ(node("a").generation, generation + 1);
}

TEST_F(SceneStoreTest, SelectionAndRing) {
    auto thin = box("thin");
    thin.parametric = NativeParametric{};
    thin.parametric->width = 0.1f;
    store_.upsert({thin, box("wide")});
    // No node is called "ghost", so selection() leaves it out, while menuSelection keeps the ids
    // exactly as given.
    store_.setSelection({"thin", "ghost"});
    EXPECT_EQ(store_.selection(), std::vector<std::string>{"thin"});
    EXPECT_EQ(store_.menuSelection, (std::vector<std::string>{"thin", "ghost"}));
    ASSERT_TRUE(store_.selectionEntity);
    EXPECT_FLOAT_EQ(store_.selectionEntity->get<RingRadius>()->radius, 0.18f);
    // The ring hangs under the selected node's entity, so it follows when that node moves.
    EXPECT_EQ(store_.selectionEntity->parent(), node("thin").entity.get());
    // After the unknown id was dropped, this is the same selection as before, so the count stays
    // at 1.
    store_.setSelection({"thin"});
    EXPECT_EQ(notes_[Observed::selection], 1);

    store_.setSelection({"wide"});
    EXPECT_FLOAT_EQ(store_.selectionEntity->get<RingRadius>()->radius, 0.6f);
    store_.setViewMode("camera");
    store_.refreshSelectionRing();
    // In the camera view the ring is switched off but kept, so the entity must still exist here.
    EXPECT_FALSE(store_.selectionEntity->isEnabled());

    // Removing the selected node has to clear the selection and the ring too, or both would refer
    // to a node that is gone.
    store_.remove({"wide"});
    EXPECT_TRUE(store_.selection().empty());
    EXPECT_FALSE(store_.selectionEntity);
}

TEST_F(SceneStoreTest, ModeEndsInteractionsOutsideEdit) {
    int ended = 0;
    // Only calls with a null pointer are counted, that is, those that pass no set of ids.
    store_.hooks.endInteractions = [&](const std::set<std::string>* ids) { ended += ids == nullptr; };
    store_.drag = DragState{};
    // The store is already in edit mode, so this neither calls the hook nor notifies, yet it still
    // drops a drag in progress.
    store_.setMode("edit");
    EXPECT_FALSE(store_.drag);
    EXPECT_EQ(ended, 0);
    store_.setMode("view");
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(notes_[Observed::mode], 1);
}

TEST_F(SceneStoreTest, EmptySnapshotLoads) {
    int readies = 0;
    store_.onReady = [&] { ++readies; };
    store_.setSelection({});
    store_.load(NativeSnapshot{});
    EXPECT_TRUE(store_.ready());
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(store_.renderRevision, 1);
    EXPECT_TRUE(store_.cutaway.dirty);
    // A second load calls onReady, raises renderRevision and sweeps the models again. The ready
    // property was already true, so its observers hear of it only once.
    store_.load(NativeSnapshot{});
    EXPECT_EQ(readies, 2);
    EXPECT_EQ(store_.renderRevision, 2);
    EXPECT_EQ(notes_[Observed::ready], 1);
    EXPECT_EQ(models_.sweeps, 2);
}

TEST_F(SceneStoreTest, ReloadBuildsEveryNodeAnew) {
    NativeSnapshot snap;
    snap.objects = {box("a")};
    store_.load(snap);
    // Holding the old entity keeps its memory in use, so the new one cannot get the same address
    // and the comparison below means something.
    const auto entity = node("a").entity;
    store_.load(snap);
    EXPECT_NE(node("a").entity, entity);
    EXPECT_EQ(entity->parent(), nullptr);
}

TEST(FrameStats, Summary) {
    FrameStats stats;
    EXPECT_EQ(stats.summary(2).frames, 0);
    stats.record(0.0);
    stats.record(0.1);
    EXPECT_EQ(stats.summary(2).frames, 2);
    // Two stamps are too few for a rate, so fps is 0 although both frames are counted.
    EXPECT_EQ(stats.summary(2).fps, 0);
    stats.record(std::vector<double>{0.2, 0.3});
    const auto s = stats.summary(2);
    EXPECT_EQ(s.frames, 4);
    // Four stamps from 0.0 to 0.3 have three gaps of 0.1 s, which gives 10 frames per second and
    // 100 ms a frame.
    EXPECT_NEAR(s.fps, 10, 1e-9);
    EXPECT_NEAR(s.low1, 10, 1e-6);
    EXPECT_NEAR(s.frameMs, 100, 1e-9);
    // This makes 2504 stamps with the four above. The oldest 104 are dropped, leaving 101.0 to
    // 2500.0, so the capacity works out at 2400.
    for (int i = 0; i < 2500; ++i) stats.record(1.0 + i);
    EXPECT_EQ(stats.stamps().size(), FrameStats::kCapacity);
    EXPECT_EQ(stats.stamps().front(), 101.0);
}

TEST_F(SceneStoreTest, StatsRecord) {
    std::vector<NativeStats> sent;
    store_.onStats = [&](const NativeStats& s) { sent.push_back(s); };
    store_.upsert({box("a"), spot("l")});
    for (double t : {0.0, 0.1, 0.2, 0.3}) store_.frameStats.record(t);
    // One call must both reach the onStats callback and notify the observers of the stats
    // property, once each.
    store_.emitStats();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].fps, 10, 1e-9);
    EXPECT_NEAR(sent[0].low1, 10, 1e-6);
    EXPECT_NEAR(sent[0].frameMs, 100, 1e-9);
    EXPECT_EQ(sent[0].entities, 2);
    EXPECT_EQ(sent[0].triangles, 24);
    EXPECT_EQ(sent[0].lights, 1);
    EXPECT_EQ(sent[0].post, "none");
    EXPECT_EQ(sent[0].quality, "custom");
    EXPECT_FALSE(sent[0].gpuMs);
    EXPECT_EQ(notes_[Observed::stats], 1);
}

TEST_F(SceneStoreTest, UpdateClampsFrameTimeAndThrottlesStats) {
    std::vector<float> dts;
    store_.hooks.stepFly = [&](float dt) { dts.push_back(dt); };
    int stats = 0;
    store_.onStats = [&](const NativeStats&) { ++stats; };
    clock_.advance(1);
    // The frame time passed on is kept between 0 and 0.1 s: -1 and NaN become 0, and 1.0 becomes
    // 0.1. The clock stands still during the five updates, so stats go out only once.
    for (double d : {-1.0, 0.0, 0.05, 1.0, static_cast<double>(NAN)}) store_.update(d);
    EXPECT_EQ(dts, (std::vector<float>{0, 0, 0.05f, 0.1f, 0}));
    EXPECT_EQ(stats, 1);
    // The throttle follows the clock, not the frame times passed in. At 0.4 s after the last
    // report nothing is sent; at 0.6 s the next one goes out.
    clock_.advance(0.4);
    store_.update(0.016);
    EXPECT_EQ(stats, 1);
    clock_.advance(0.2);
    store_.update(0.016);
    EXPECT_EQ(stats, 2);
}

// Frames at a steady rate for `seconds`; returns the scales reported.
std::vector<double> runFrames(VirtualClock& clock, SceneStore& store, double fps, double seconds) {
    std::vector<double> reported;
    store.onQuality = [&](double s) { reported.push_back(s); };
    // The cast cuts off a part frame; 20 seconds at 30 frames per second make 600 updates.
    const int n = static_cast<int>(seconds * fps);
    for (int i = 0; i < n; ++i) {
        // The clock moves before each update by the same amount as the frame time, so both ways of
        // measuring time agree.
        clock.advance(1.0 / fps);
        store.update(1.0 / fps);
    }
    return reported;
}

TEST_F(SceneStoreTest, AdaptiveScale) {
    NativeEnv env;
    env.adaptive = true;
    store_.applyEnv(env);
    // At 30 frames per second the scale goes down in steps of 0.15, from 1.0 to 0.55, and nothing
    // more is reported in the 20 seconds.
    auto down = runFrames(clock_, store_, 30, 20);
    ASSERT_EQ(down.size(), 3u);
    EXPECT_NEAR(down[0], 0.85, 1e-9);
    EXPECT_NEAR(down[1], 0.7, 1e-9);
    EXPECT_NEAR(down[2], 0.55, 1e-9);
    EXPECT_NEAR(store_.renderScale(), 0.55, 1e-9);

    store_.setRenderScale(0.7);
    // The slow frames of the first run are cleared, so the climb is judged on the 60 frames per
    // second alone.
    store_.frameStats.clear();
    // The way up uses smaller steps of 0.1, from 0.7 to 1.0.
    auto up = runFrames(clock_, store_, 60, 40);
    ASSERT_EQ(up.size(), 3u);
    EXPECT_NEAR(up[0], 0.8, 1e-9);
    EXPECT_NEAR(up[1], 0.9, 1e-9);
    EXPECT_NEAR(up[2], 1.0, 1e-9);
    // This compares exactly: the climb must end at 1.0 itself, not at a sum of tenths just below
    // it.
    EXPECT_EQ(store_.renderScale(), 1.0);

    // With adaptive off, even 20 frames per second must leave the scale alone.
    env.adaptive = false;
    store_.applyEnv(env);
    EXPECT_TRUE(runFrames(clock_, store_, 20, 10).empty());
}

TEST_F(SceneStoreTest, IblExponentAndPostNeeds) {
    NativeEnv env;
    env.iblRadiance = 2;
    store_.applyEnv(env);
    // A mean of zero must not lead to a division by zero. The expected 14.29 equals log2(2 /
    // 0.0001), as if the mean were 0.0001.
    store_.hdriMean = 0;
    EXPECT_NEAR(store_.iblExponent(), 14.29f, 0.01f);
    env.iblRadiance.reset();
    env.iblExponent = 1;
    env.exposureBias = 2;
    store_.applyEnv(env);
    EXPECT_EQ(store_.iblExponent(), 1);
    scene::setFeatureLevel(scene::FeatureLevel::os26);
    // At os26 the exposure bias is added to the exponent: 1 + 2 = 3. The level is read on each
    // call, so no new applyEnv is needed.
    EXPECT_EQ(store_.iblExponent(), 3);
    // No bloom is set here, so live depth of field alone is enough to need the post effect.
    store_.dofLiveApplied = true;
    EXPECT_TRUE(store_.needsPostEffect());
}

TEST_F(SceneStoreTest, TheStoresCameraLookReachesThePostEffectInTheCameraView) {
    NativePostChain slog;
    slog.log = NativePostChain::Log{"slog3", "sgamut3cine", 6};
    const long revision = store_.renderRevision;
    store_.setPostChain(slog);
    // The revision goes up even though the main view shows nothing yet; previewScene hands the
    // same counter to the preview renderer.
    EXPECT_EQ(store_.renderRevision, revision + 1);
    // Outside the camera view the main view shows no look.
    EXPECT_FALSE(store_.cameraPostChainForRole());
    EXPECT_FALSE(store_.post->postChain());
    EXPECT_FALSE(store_.needsPostEffect());

    const long env = store_.envRevision();
    store_.setViewMode("camera");
    store_.refreshCameraPost();
    EXPECT_EQ(store_.post->postChain(), slog);
    EXPECT_EQ(store_.post->logSource(), CameraPostState::kLogSource);
    EXPECT_TRUE(store_.needsPostEffect());
    // The switch to the camera view and the refresh together raise the environment revision by
    // one.
    EXPECT_EQ(store_.envRevision(), env + 1);
    // The log signal wants scene-linear light from the renderer.
    EXPECT_TRUE(store_.cameraPost->linearToneMapping());
    EXPECT_FALSE(store_.viewCamera->get<scene::ToneMappingComponent>()->filmic);

    // An environment apply keeps that tone mapping instead of resetting it.
    store_.applyEnv(NativeEnv{});
    EXPECT_FALSE(store_.viewCamera->get<scene::ToneMappingComponent>()->filmic);
    EXPECT_TRUE(store_.cameraPost->linearToneMapping());

    store_.setScopeKey(std::string("view-1"));
    EXPECT_EQ(store_.post->scopeKey(), "view-1");
    store_.setScopeKey(std::string());
    EXPECT_FALSE(store_.post->scopeKey());

    // A refused LUT is reported; a preview store shows its chain in any view mode.
    std::vector<std::string> errors;
    store_.onError = [&](const std::string& m) { errors.push_back(m); };
    // Three values cannot fill a table of size 17, so the data is refused.
    store_.setLut("broken", 17, std::vector<std::uint16_t>(3));
    EXPECT_EQ(errors, std::vector<std::string>{"LUT se nepodařilo načíst"});
    // Leaving the camera view has to undo the look: no post effect is needed, and the filmic curve
    // comes back.
    store_.setViewMode("orbit");
    store_.refreshCameraPost();
    EXPECT_FALSE(store_.needsPostEffect());
    EXPECT_TRUE(store_.viewCamera->get<scene::ToneMappingComponent>()->filmic);
    store_.sceneRole = SceneRole::preview;
    // The chain closure in previewScene calls this same method, so this is the look a preview
    // renderer gets.
    EXPECT_EQ(store_.cameraPostChainForRole(), slog);
}

TEST_F(SceneStoreTest, AFreshAutofocusReachesTheStoresEvent) {
    std::vector<std::pair<std::string, float>> events;
    store_.onAutoFocus = [&](const std::string& id, float m) { events.emplace_back(id, m); };
    // The last value marks the reading as fresh. The update takes it from the post effect and
    // passes it on through the store's event.
    store_.post->setAutoFocus(PostEffectResources::AutoFocus{"cam", 3.2f, true});
    store_.update(1.0 / 60);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<std::string, float>{"cam", 3.2f}));
    ASSERT_TRUE(store_.lastAutoFocus());
    EXPECT_EQ(store_.lastAutoFocus()->cameraId, "cam");
    EXPECT_FALSE(store_.post->takeFreshAutoFocus()) << "taken, so the next frame does not report it again";
    store_.update(1.0 / 60);
    EXPECT_EQ(events.size(), 1u);

    // Within 0.2 s, or moved by less than 1 %, the same camera is not reported again.
    clock_.advance(0.1);
    // This moved far enough, but only 0.1 s have passed since the report of 3.2.
    store_.reportAutoFocus("cam", 4.0f);
    clock_.advance(0.2);
    // By now 0.3 s have passed, but 3.21 is only about 0.3 % from 3.2. The refused 4.0 did not
    // become the new base, or this would have counted as a large move.
    store_.reportAutoFocus("cam", 3.21f);
    EXPECT_EQ(events.size(), 1u);
    store_.reportAutoFocus("cam", 4.5f);
    // The limits apply within one camera, so another id is reported at the same instant: one event
    // before plus these two makes 3.
    store_.reportAutoFocus("other", 4.5f);
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(SceneStoreTest, RigDataOnModelInstall) {
    auto onlyNoShadow = box("a");
    onlyNoShadow.noShadow = std::vector<std::string>{"x"};
    auto withPov = onlyNoShadow;
    withPov.id = "b";
    withPov.povHide = std::vector<std::string>{"x"};
    store_.upsert({onlyNoShadow, withPov});
    // Each call builds a separate tree, because an entity can have only one parent and every node
    // needs its own model.
    auto model = [] {
        auto m = scene::Entity::make("m");
        auto x = scene::Entity::make("x");
        x->addChild(makeBox("mesh", {1, 1, 1}));
        m->addChild(x);
        return m;
    };
    store_.attachModelRig(node("a"), model());
    // A noShadow list alone creates no rig; the node that also has povHide gets one.
    EXPECT_FALSE(node("a").rig);
    auto mb = model();
    store_.attachModelRig(node("b"), mb);
    ASSERT_TRUE(node("b").rig);
    // The list names "x", but the setting is checked on the mesh below it, so it has to reach the
    // descendants.
    EXPECT_FALSE(mb->findEntity("mesh")->get<scene::DynamicLightShadowComponent>()->castsShadow);

    // Turning back from yaw 90 to none keeps the offset.
    auto turned = box("c");
    turned.modelYaw = 90;
    turned.modelOffset = NativeVec3{1, 2, 3};
    store_.upsert({turned});
    store_.attachModelRig(node("c"), model());
    turned.modelYaw.reset();
    store_.upsert({turned});
    // The constructor takes w first, so this is the identity rotation. The model is already
    // attached, so the update has to reset the yaw on modelRoot without losing the offset.
    EXPECT_EQ(node("c").modelRoot->orientation(), glm::quat(1, 0, 0, 0));
    EXPECT_EQ(node("c").modelRoot->position(), glm::vec3(1, 2, 3));
}

TEST_F(SceneStoreTest, PartsPickTheirParentOnlyWhenAsked) {
    auto part = box("arm");
    part.kind = "part";
    part.parentId = "crane";
    store_.upsert({box("crane"), part});
    // Without pickParent a part gets no collision shape, so it cannot be hit by a collision test.
    EXPECT_FALSE(node("arm").content->has<scene::CollisionComponent>());
    part.pickParent = true;
    store_.upsert({part});
    store_.refreshPickCollision(node("arm"));
    ASSERT_TRUE(node("arm").content->has<PickId>());
    // The arm carries the parent's id, so a hit on the arm picks the crane, just as a hit on the
    // crane's own content does.
    EXPECT_EQ(node("arm").content->get<PickId>()->id, "crane");
    EXPECT_EQ(node("crane").content->get<PickId>()->id, "crane");
}

} // namespace
} // namespace tarn::previs

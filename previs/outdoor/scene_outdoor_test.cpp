/*
 * Checks the outdoor formulas with worked cases and the outdoor state through a SceneStore with
 * fake model and file sources. The first four tests call the free functions directly. The others
 * build a Stage, push a NativeEnv with applyEnv and read what the hooks did to the store, the
 * floors or the particle layer. Time moves through the Stage's virtual clock, while update plays
 * one frame and does not advance the outdoor time by itself.
 */
#include "outdoor/scene_outdoor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/scheduler.h"
#include "outdoor/fog_kernels.h"
#include "post/post_test_support.h"
#include "scene/components.h"
#include "store/factory_entity_kit.h"
#include "store/scene_store.h"
#include "store/store_test_support.h"

namespace tarn::previs {
namespace {

// The member order matters: the clock becomes the main queue before the store and the outdoor
// state are built on it. Destruction runs the other way round, so SceneOutdoor can still clear its
// hooks in a living store.
struct Stage {
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    FactoryEntityKit kit;
    storetest::FakeModelSource models;
    storetest::FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, [] { return 0.5; }}};
    SceneOutdoor outdoor{store};
};

NativeObject floorObject(const std::string& id) {
    NativeObject o;
    o.id = id;
    o.kind = "floor";
    o.geom = NativeGeom{};
    o.geom->polygon = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    return o;
}

// An unknown id throws from at(); a node without content, floor entity, model or physically based
// first material gives null. The pointer leads into the floor's component, so a value needed after
// another applyEnv has to be copied.
const scene::PhysicallyBasedMaterial* floorMaterial(Stage& s, const std::string& id) {
    auto& node = *s.store.nodes.at(id);
    auto floor = node.content ? node.content->findEntity("floor") : nullptr;
    const auto* model = floor ? floor->get<scene::ModelComponent>() : nullptr;
    if (!model || model->materials.empty()) return nullptr;
    return std::get_if<scene::PhysicallyBasedMaterial>(&model->materials.front());
}

TEST(Outdoor, SurfaceWeatherKey) {
    struct Case {
        NativeSurface surface;
        const char* key;
    };
    // 0.125 is exact in binary, so 12.5 is a true half and shows the rounding away from zero: 13,
    // and -13 for the negative. 0.349 gives 34.9 and so 35, while NaN and infinity count as 0.
    const Case cases[] = {
        {{0.349f, 0, 0.6f}, "35|0|60"},
        {{0.125f, 1, 0}, "13|100|0"},
        {{-0.125f, 0.5f, 0}, "-13|50|0"},
        {{NAN, INFINITY, 0.2f}, "0|0|20"},
    };
    for (const auto& c : cases) EXPECT_EQ(Outdoor::surfaceWeatherKey(c.surface), c.key);
}

TEST(Outdoor, LightningFlashLevels) {
    struct Case {
        std::vector<float> starts;
        float ms;
        double t;
        double level;
    };
    // At age 0.05 of 0.1 s the exponent is -3 * 0.5 = -1.5. The end itself still counts: 2.1 - 2.0
    // in double precision is a hair above 0.1, but below 0.1 held as a float. At 2.1001 the flash
    // is over. The two overlapping flashes have ages 0.1 and 0.05 of 0.2 s, and the younger,
    // brighter one is expected.
    const Case cases[] = {
        {{2.0f}, 100, 2.0, 1.0},
        {{2.0f}, 100, 2.05, std::exp(-1.5)},
        {{2.0f}, 100, 2.1, std::exp(-3.0)},
        {{2.0f}, 100, 2.1001, 0},
        {{2.0f}, 100, 1.99, 0},
        {{1.0f, 1.05f}, 200, 1.1, std::exp(-0.75)},
        {{2.0f}, 0, 2.005, std::exp(-1.5)}, // no length: 0.01 s
        {{}, 100, 2.0, 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(Outdoor::lightningFlashLevel(c.starts, c.ms, c.t), c.level, 1e-5) << c.t;
}

TEST(Outdoor, PrecipitationShareByViewMode) {
    struct Case {
        const char* mode;
        bool inside;
        float share;
    };
    // From the top the answer is 0 even with the eye inside a room; that flag matters in the orbit
    // view alone.
    const Case cases[] = {{"top", false, 0},  {"top", true, 0},     {"orbit", false, 0.3f},
                          {"orbit", true, 1}, {"camera", false, 1}, {"camera", true, 1}};
    for (const auto& c : cases) EXPECT_EQ(Outdoor::precipitationShare(c.mode, c.inside), c.share) << c.mode;
}

TEST(Outdoor, FogSpecFromTheEnvironment) {
    NativeEnv env;
    EXPECT_FALSE(Outdoor::fogSpecFor(env, 1));
    env.fog = NativeFog{0.02f, 1, 30, {0.5f, 0.5f, 0.5f}, std::vector<float>{0, 0, 0, 1, 1, 1}};
    const auto grey = Outdoor::fogSpecFor(env, 2);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->extinction, 0.02f);
    EXPECT_EQ(grey->heightFalloffM, 30);
    // The luminance of grey 0.5 is 0.5, so at ambient 2 the linear colour is 0.5 / 0.5 * 2 = 2.
    EXPECT_NEAR(grey->linearColor[0], 2.0, 1e-5); // (r / L) * ambient
    const float x = grey->linearColor[0];
    EXPECT_FLOAT_EQ(grey->color[0], std::min((2.51f * x + 0.03f) * x / ((2.43f * x + 0.59f) * x + 0.14f), 1.0f));
    EXPECT_EQ(grey->interiorClip.size(), 6u);
    EXPECT_FALSE(grey->hazeLinear);

    // Black tests the lower limit on the luminance: 0 / 0.0001 is 0, where a plain division would
    // give NaN.
    env.fog->rgb = {0, 0, 0};
    const auto black = Outdoor::fogSpecFor(env, 1);
    EXPECT_EQ(black->color, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(black->linearColor, (std::array<float, 3>{0, 0, 0}));
    // One value stands for red and the rest are zero. The luminance is 0.2126 * 0.3 = 0.064, so
    // red becomes about 4.7 at ambient 1.
    env.fog->rgb = {0.3f};
    const auto red = Outdoor::fogSpecFor(env, 1);
    EXPECT_GT(red->linearColor[0], 1);
    EXPECT_EQ(red->linearColor[1], 0);

    // Extinction 0 with a usable haze: a haze-only fog; a five-value box is no haze.
    env.fog->extinction = 0;
    env.haze = NativeHaze{};
    env.haze->extinction = 0.05f;
    env.haze->box = {0, 0, 0, 1, 1, 1};
    const auto haze = Outdoor::fogSpecFor(env, 1);
    ASSERT_TRUE(haze);
    EXPECT_EQ(haze->extinction, 0);
    EXPECT_EQ(haze->heightFalloffM, 200);
    EXPECT_TRUE(haze->haze);
    // The fog's extinction is still 0 here, so once the haze is unusable nothing is left to draw.
    env.haze->box.pop_back();
    EXPECT_FALSE(Outdoor::fogSpecFor(env, 1));
}

TEST(SceneOutdoor, FogIsHandedToThePostChainAndPresenceBumpsTheRevision) {
    Stage s;
    NativeEnv env;
    // Without a sky key the ambient level comes from this value: 1 * 1.086, the figure the colour
    // check further down passes to fogSpecFor.
    env.iblRadiance = 1;
    s.store.applyEnv(env);
    EXPECT_FALSE(s.outdoor.appliedFog());
    EXPECT_FALSE(s.store.post->fog());
    EXPECT_FALSE(s.store.needsPostEffect());

    env.fog = NativeFog{0.02f, 0, 20, {1, 1, 1}, std::nullopt};
    long before = s.store.envRevision();
    s.store.applyEnv(env);
    ASSERT_TRUE(s.outdoor.appliedFog());
    const auto* pass = dynamic_cast<const FogPass*>(s.store.post->fog().get());
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->spec(), *s.outdoor.appliedFog());
    EXPECT_EQ(s.store.envRevision(), before + 2) << "the apply's own bump and the fog's";
    EXPECT_TRUE(s.store.needsPostEffect());

    env.fog->rgb = {1, 0.9f, 0.8f};
    before = s.store.envRevision();
    s.store.applyEnv(env);
    EXPECT_EQ(s.store.envRevision(), before + 1) << "a colour change alone adds nothing";
    EXPECT_EQ(s.outdoor.appliedFog()->linearColor, Outdoor::fogSpecFor(env, 1.086f)->linearColor);

    // The per-frame update hands the view camera over for the fog.
    s.store.viewCamera->setPosition({1, 2, 3}, nullptr);
    s.store.update(1.0 / 60);
    // Elements 12 and 14 are x and z of the translation in the column-major camera matrix, from
    // the position (1, 2, 3).
    EXPECT_EQ(s.store.post->fogCamera()[12], 1);
    EXPECT_EQ(s.store.post->fogCamera()[14], 3);

    env.fog.reset();
    before = s.store.envRevision();
    s.store.applyEnv(env);
    EXPECT_FALSE(s.store.post->fog());
    // Removing the fog changes its presence just as adding it did, so the revision again rises by
    // two.
    EXPECT_EQ(s.store.envRevision(), before + 2);
}

TEST(SceneOutdoor, ClockLightningAndCapture) {
    Stage s;
    NativeEnv env;
    env.timeSec = 2;
    // Two flashes of 100 ms that overlap, starting at 2.0 and 2.02 s with azimuths 10 and 20, so
    // the tests below can tell the brightest and the latest start apart from the first.
    env.lightning = NativeLightning{{2.0f, 2.02f}, 1000, 100, {10, 20}, 0};
    s.store.applyEnv(env);
    s.clock.advance(5);
    EXPECT_EQ(s.outdoor.outdoorTime(), 2) << "animation off: the clock stands";
    s.store.update(1.0 / 60);
    EXPECT_EQ(s.outdoor.flash(), 0) << "and lightning never flashes";
    EXPECT_FALSE(s.outdoor.outdoorIsAnimating());

    env.animate = true;
    s.store.applyEnv(env);
    EXPECT_TRUE(s.outdoor.outdoorIsAnimating());
    s.clock.advance(0.05);
    EXPECT_NEAR(s.outdoor.outdoorTime(), 2.05, 1e-9);
    s.store.update(1.0 / 60);
    // At 2.05 s the second flash is 0.03 s old and gives exp(-0.9) = 0.41, above the first one's
    // exp(-1.5) = 0.22.
    EXPECT_NEAR(s.outdoor.flash(), std::exp(-3 * 0.03 / 0.1), 1e-4);
    EXPECT_EQ(s.outdoor.flashIndex(), 1);

    // A capture freezes the clock at timeSec; steps without an eye change nothing.
    s.outdoor.prepareOutdoorForCapture({0, 1, 0}, 40);
    EXPECT_TRUE(s.outdoor.capturing());
    // No time was passed, so the capture takes the environment's 2 s and not the 2.05 s the clock
    // had reached.
    EXPECT_EQ(s.outdoor.outdoorTime(), 2);
    EXPECT_EQ(s.outdoor.flashIndex(), 0) << "at 2.0 s only the first flash has started";
    EXPECT_EQ(s.outdoor.flash(), 1);
    const float atCapture = s.outdoor.flash();
    s.clock.advance(0.02);
    // This frame steps without an eye and stops at the capture guard, so flash and index keep the
    // captured values.
    s.store.update(1.0 / 60);
    EXPECT_EQ(s.outdoor.flash(), atCapture);
    EXPECT_EQ(s.outdoor.flashIndex(), 0);
    s.outdoor.refreshOutdoor();
    EXPECT_FALSE(s.outdoor.capturing());
    // The 0.02 s that passed during the capture count as well: 2 + 0.05 + 0.02.
    EXPECT_NEAR(s.outdoor.outdoorTime(), 2.07, 1e-9);

    env.lightning.reset();
    s.store.applyEnv(env);
    EXPECT_EQ(s.outdoor.flashIndex(), -1);

    // An export frame poses the store through its hooks: the clock stands at the frame's time until the export ends.
    CaptureCamera camera;
    camera.position = {0, 1, 0};
    s.store.prepareCapture(camera, std::nullopt, 7.5);
    EXPECT_TRUE(s.outdoor.capturing());
    EXPECT_EQ(s.outdoor.outdoorTime(), 7.5);
    s.store.endExportCapture();
    EXPECT_FALSE(s.outdoor.capturing());
}

TEST(SceneOutdoor, PrecipitationFollowsTheViewModeAndACaptureDrawsOnce) {
    Stage s;
    // Without a device there is no layer, and precipitation() would return null.
    s.outdoor.setDevice(&posttest::device());
    auto* layer = s.outdoor.precipitation();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->root->parent(), s.store.root.get());
    NativeEnv env;
    env.animate = true;
    env.precip = NativePrecip{};
    env.precip->kind = "snow";
    env.precip->count = 1000;
    env.precip->velocity = {0, -1, 0};
    s.store.applyEnv(env);
    EXPECT_EQ(layer->liveCount, 300) << "the orbit view draws 0.3 of them";
    // From inside a room (the cut-away's answer) the orbit view draws them all.
    std::optional<glm::vec3> asked;
    s.store.hooks.insideRoom = [&](const glm::vec3& p) {
        asked = p;
        return true;
    };
    s.clock.advance(0.1);
    s.store.update(1.0 / 60);
    EXPECT_EQ(layer->liveCount, 1000);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, s.store.viewCamera->position(nullptr)) << "asked about the eye";
    s.store.hooks.insideRoom = [](const glm::vec3&) { return false; };
    s.clock.advance(0.1);
    s.store.update(1.0 / 60);
    EXPECT_EQ(layer->liveCount, 300);
    // With no hook installed the eye counts as outside; stepOutdoor checks the hook before calling
    // it.
    s.store.hooks.insideRoom = nullptr;
    s.store.setViewMode("top");
    s.store.update(1.0 / 60);
    EXPECT_FALSE(layer->root->isEnabled()) << "none from the top";
    s.store.setViewMode("camera");
    s.clock.advance(0.1);
    s.store.update(1.0 / 60);
    EXPECT_EQ(layer->liveCount, 1000);

    // A capture freezes the clock and draws once more (committed before the
    // capture's render, which the GPU runs after it); later frames without an
    // eye change nothing.
    const int before = layer->dispatches;
    s.outdoor.prepareOutdoorForCapture({0, 1, 0}, 40);
    // One more dispatch comes from the capture's own step. The frame after it adds none, and
    // refreshOutdoor adds the next one.
    EXPECT_EQ(layer->dispatches, before + 1);
    EXPECT_NE(layer->lastCommandBuffer->status(), gpu::CommandBufferStatus::notEnqueued);
    s.clock.advance(0.1);
    s.store.update(1.0 / 60);
    EXPECT_EQ(layer->dispatches, before + 1);
    s.outdoor.refreshOutdoor();
    EXPECT_EQ(layer->dispatches, before + 2);

    env.precip.reset();
    s.store.applyEnv(env);
    EXPECT_FALSE(layer->root->isEnabled());
    EXPECT_EQ(layer->liveCount, 0);
    // Lets the GPU finish the last dispatch before the Stage, and the layer with it, is torn down.
    layer->lastCommandBuffer->waitUntilCompleted();
}

TEST(SceneOutdoor, FloorsWeatherAndComeBackDryExactly) {
    Stage s;
    s.store.applyEnv(NativeEnv{});
    s.store.upsert({floorObject("f1")});
    const auto* m = floorMaterial(s, "f1");
    ASSERT_TRUE(m);
    // Copied by value, because the next applyEnv writes new materials to the floor.
    const auto dry = *m;

    NativeEnv env;
    env.surface = NativeSurface{0.8f, 0, 0};
    s.store.applyEnv(env);
    EXPECT_EQ(s.outdoor.surfaceKey(), "80|0|0");
    const auto* wet = floorMaterial(s, "f1");
    EXPECT_LT(wet->roughness, dry.roughness);
    EXPECT_LT(wet->baseColorTint.r, dry.baseColorTint.r);

    // Goes from wet to snow with no dry step in between, so snow laid over the wet material would
    // show up in the roughness.
    env.surface = NativeSurface{0, 0, 0.9f};
    s.store.applyEnv(env);
    EXPECT_FLOAT_EQ(floorMaterial(s, "f1")->roughness, 0.8f) << "snow from the dry base";

    env.surface.reset();
    s.store.applyEnv(env);
    const auto* back = floorMaterial(s, "f1");
    // Exact equality is meant: the kept dry material is put back as it was, not calculated back
    // from the weathered one.
    EXPECT_EQ(back->roughness, dry.roughness);
    EXPECT_EQ(back->baseColorTint, dry.baseColorTint);
    EXPECT_EQ(back->baseColorTexture, dry.baseColorTexture);
    EXPECT_EQ(back->roughnessTexture, dry.roughnessTexture);
}

} // namespace
} // namespace tarn::previs

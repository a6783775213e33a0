/*
 * Tests the sky rig, the room reflections and their way through the scene store. The stage structs
 * pass one VirtualClock as both main queue and worker, so a posted generation waits until
 * runPending and a test can look at the state in between. One test uses the real shared worker
 * instead and therefore polls against a deadline. Pictures are mostly a few pixels of one colour,
 * which makes the expected means, gains and sizes easy to work out by hand.
 */
#include "outdoor/sky_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "assets/asset_library.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "outdoor/room_reflections.h"
#include "outdoor/scene_outdoor.h"
#include "post/post_test_support.h"
#include "scene/components.h"
#include "store/factory_entity_kit.h"
#include "store/scene_store.h"
#include "store/store_test_support.h"

namespace tarn::previs {
namespace {

// w × h pixels of one colour, as the script layer sends them.
std::vector<std::uint16_t> skyHalves(int w, int h, float r, float g, float b) {
    std::vector<std::uint16_t> out;
    out.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (int i = 0; i < w * h; ++i)
        for (float v : {r, g, b}) out.push_back(posttest::toHalf(v));
    return out;
}

// Carries a sky key and nothing about sun, moon or lightning, so an update with it exercises the
// dome and the image-based light.
NativeEnv skyEnv(const std::string& key) {
    NativeEnv env;
    env.skyKey = key;
    return env;
}

// Member order matters: the clock must be the main queue before the rig exists, and the rig is
// destroyed before the queue it posts to.
struct SkyStage {
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    SkyRig rig{&clock};
};

TEST(SkyRig, ImagesAreCheckedBeforeAnythingIsRead) {
    struct Case {
        int w, h;
        std::size_t values;
        bool accepted;
    };
    // A 2×2 picture needs 2·2·3 = 12 values, so 11 fail. 1×100 and 4×1 bring enough values and
    // fail for their one-pixel side.
    const Case cases[] = {
        {2, 2, 12, true},
        {2, 2, 11, false},
        {1, 100, 300, false},
        {4, 1, 12, false},
        {SkyRig::kMaxSide + 1, 2, 12, false}, // too wide, whatever the data
        {65536, 65536, 12, false},            // w·h·3 overflows 32 bits
        {-2, -2, 12, false},
    };
    for (const auto& c : cases) {
        SkyStage s;
        ScopedLogCapture logs;
        // The vector has the stated length and not the length the sizes call for, so reading
        // before checking would run past its end.
        s.rig.setSkyTexture("A", c.w, c.h, std::vector<std::uint16_t>(c.values, posttest::toHalf(0.5f)));
        EXPECT_EQ(s.rig.hasTexture("A"), c.accepted) << c.w << "×" << c.h;
        // The message must appear exactly when the picture is refused, with the received count and
        // both sides in it.
        EXPECT_EQ(logs.contains("Obloha A: špatná délka dat " + std::to_string(c.values) + " pro " +
                                std::to_string(c.w) + "×" + std::to_string(c.h)),
                  !c.accepted);
    }
}

TEST(SkyRig, HalvesAreDecodedCleanAndCapped) {
    // In order: 1, +inf, −inf, NaN, −1, the largest finite half 65504, and 0.5.
    const std::vector<std::uint16_t> data = {0x3C00, 0x7C00, 0xFC00, 0x7E00, 0xBC00, 0x7BFF, 0x3800};
    // Asks for 6 of the 7 values, so the trailing 0.5 must not appear in the result.
    const auto v = SkyRig::decodeHalves(data, 6, 65000.0f);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 0.0f); // +inf
    EXPECT_EQ(v[2], 0.0f); // −inf
    EXPECT_EQ(v[3], 0.0f); // NaN
    EXPECT_EQ(v[4], 0.0f); // −1
    // 65504 is finite but above the cap given here.
    EXPECT_EQ(v[5], 65000.0f);
}

TEST(SkyRig, KeepsTheTwoNewestImages) {
    SkyStage s;
    // The third key goes over the limit of two and pushes out A, the oldest.
    for (const char* k : {"A", "B", "C"}) s.rig.setSkyTexture(k, 2, 2, skyHalves(2, 2, 1, 1, 1));
    EXPECT_EQ(s.rig.textureOrder(), (std::vector<std::string>{"B", "C"}));
    EXPECT_FALSE(s.rig.hasTexture("A"));
    // A key sent again moves to the newest place without evicting anything, so C is now next to
    // go.
    s.rig.setSkyTexture("B", 2, 2, skyHalves(2, 2, 1, 1, 1));
    EXPECT_EQ(s.rig.textureOrder(), (std::vector<std::string>{"C", "B"}));
}

TEST(SkyRig, ReducesForTheImageBasedLight) {
    struct Case {
        int w, h, w2, h2;
    };
    // The factors are 1024/256 = 4, 300/256 = 1, 2048/256 = 8 and 513/256 = 2. The last two have
    // fewer rows than would fill two blocks and end with a single row; 513 also loses its odd
    // column.
    const Case cases[] = {{1024, 512, 256, 128}, {300, 150, 300, 150}, {2048, 4, 256, 1}, {513, 3, 256, 1}};
    for (const auto& c : cases) {
        SkyTextureData in{c.w, c.h, std::vector<float>(static_cast<std::size_t>(c.w * c.h * 3))};
        // Each value is its row's number, so a block's mean shows which rows went into it.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w * 3; ++x)
                in.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(c.w) * 3) +
                       static_cast<std::size_t>(x)] = float(y);
        const auto out = SkyRig::downsample(in, 256);
        EXPECT_EQ(out.w, c.w2) << c.w;
        EXPECT_EQ(out.h, c.h2) << c.w;
        ASSERT_EQ(out.rgb.size(), static_cast<std::size_t>(c.w2 * c.h2 * 3));
        // Row means: a picture less tall than the factor averages the rows it has.
        const int n = c.w / c.w2;
        // Rows 0 to rows − 1 have the mean (rows − 1)/2: 1.5 for 1024×512 and for 2048×4, 0 for
        // 300×150 and 0.5 for 513×3. Dividing 2048×4 by all 8 rows of the factor would give 0.75.
        const int rows = std::min(n, c.h);
        EXPECT_FLOAT_EQ(out.rgb[0], float(rows - 1) / 2) << c.w;
    }
}

TEST(SkyRig, HalfTurnPutsTheDomesFrontWhereTheRendererLooks) {
    // Each pixel holds its column number, so the result can be read as the new column order.
    SkyTextureData image{4, 1, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}};
    SkyRig::halfTurn(image);
    EXPECT_EQ(image.rgb, (std::vector<float>{2, 2, 2, 3, 3, 3, 0, 0, 0, 1, 1, 1}));
    SkyTextureData odd{3, 1, {0, 0, 0, 1, 1, 1, 2, 2, 2}};
    SkyRig::halfTurn(odd); // r = 1: column c takes c − 1
    EXPECT_EQ(odd.rgb, (std::vector<float>{2, 2, 2, 0, 0, 0, 1, 1, 1}));
}

TEST(SkyRig, MeansWeighRowsByTheirSolidAngle) {
    // Upper half 2, lower half 0 (luminance of grey v is v).
    SkyTextureData image{8, 4, std::vector<float>(8 * 4 * 3, 0.0f)};
    // Two of the four rows, 8 pixels wide with three values each: the rows centred at 67.5° and
    // 22.5°.
    std::fill(image.rgb.begin(), image.rgb.begin() + 8 * 2 * 3, 2.0f);
    const auto m = SkyRig::skyMeans(image);
    // Both rows above the horizon hold 2, so their weights cancel out.
    EXPECT_NEAR(m.upper, 2.0, 1e-6);
    // The rows below mirror those above and have equal cosine weights, so 2 and 0 average to 1.
    EXPECT_NEAR(m.sphere, 1.0, 1e-6);
    SkyTextureData black{8, 4, std::vector<float>(8 * 4 * 3, 0.0f)};
    // A black sky gets the floor instead of 0, which keeps the flash term in update from dividing
    // by nothing.
    EXPECT_FLOAT_EQ(SkyRig::skyMeans(black).sphere, 0.000001f);
}

TEST(SkyRig, DomeShowsTheNamedImageOnceItArrives) {
    SkyStage s;
    // The key is named before its picture exists. The root must follow the eye all the same.
    s.rig.update(skyEnv("A"), 1, 0, {1, 2, 3});
    EXPECT_FALSE(s.rig.dome->isEnabled()); // not received yet
    EXPECT_EQ(s.rig.root->position(nullptr), glm::vec3(1, 2, 3));
    s.rig.setSkyTexture("A", 4, 2, skyHalves(4, 2, 0.5f, 0.5f, 0.5f));
    // The same environment again: the rig looks for a missing picture on each update, so the late
    // arrival needs no further signal.
    s.rig.update(skyEnv("A"), 1, 0, {});
    EXPECT_TRUE(s.rig.dome->isEnabled());
    EXPECT_EQ(s.rig.installedKey(), "A");
    ASSERT_TRUE(s.rig.domeTexture());
    EXPECT_EQ(s.rig.domeTexture()->width(), 4);
    // Another key not received: the dome stays on A.
    s.rig.update(skyEnv("B"), 1, 0, {});
    // The last picture stays up while the next one is awaited, so the sky does not go blank
    // between two keys.
    EXPECT_EQ(s.rig.installedKey(), "A");
    EXPECT_TRUE(s.rig.dome->isEnabled());
    // An HDRI turns the dome off.
    NativeEnv hdri = skyEnv("A");
    // The sky key is still set and its picture installed; the HDRI alone must hide the dome.
    hdri.hdriUrl = "https://x/y.hdr";
    s.rig.update(hdri, 1, 0, {});
    EXPECT_FALSE(s.rig.dome->isEnabled());
}

TEST(SkyRig, DomeGainIgnoresChangesWithinATenthOfAPercent) {
    SkyStage s;
    s.rig.setSkyTexture("A", 4, 2, skyHalves(4, 2, 1, 1, 1));
    s.rig.update(skyEnv("A"), 1, 0, {});
    // Scale 1 without lightning gives a gain of 1. The steps below are measured from it.
    ASSERT_FLOAT_EQ(s.rig.domeGain(), 1.0f);
    // Reads the colour from the material itself, so the test sees whether it was replaced and not
    // just what domeGain() reports.
    auto tint = [&] {
        const auto* model = s.rig.dome->get<scene::ModelComponent>();
        return std::get<scene::UnlitMaterial>(model->materials.at(0)).color.r;
    };
    // A step of 0.0005 is inside the tolerance of 0.001 at gain 1; the next one, 0.002, is
    // outside.
    s.rig.setDomeGain(1.0005f);
    EXPECT_FLOAT_EQ(s.rig.domeGain(), 1.0f);
    EXPECT_FLOAT_EQ(tint(), 1.0f);
    s.rig.setDomeGain(1.002f);
    EXPECT_FLOAT_EQ(s.rig.domeGain(), 1.002f);
    EXPECT_FLOAT_EQ(tint(), 1.002f);
    // Lightning brightens the dome by the flash over the sky's mean.
    NativeEnv storm = skyEnv("A");
    storm.lightning = NativeLightning{{1.0f}, 1000, 100, {}, 0};
    s.rig.update(storm, 1, 0.5f, {});
    // The picture's mean is 1, so the flash adds 1000·0.0016276/π·0.5 ≈ 0.259 to the scale of 1.
    EXPECT_NEAR(s.rig.domeGain(), 1 + 1000 * 0.0016276041 / 3.1415925 * 0.5, 1e-5);
}

TEST(SkyRig, SunAndMoonDisks) {
    SkyStage s;
    NativeEnv env;
    // A radius of 0.1° is below what the rig draws, so the minimum diameter of 0.5° comes into
    // play.
    env.sunDisk = NativeSunDisk{0.1f, true};
    env.sun = NativeSun{};
    env.sun->lux = 100000;
    env.sun->rgb = std::vector<float>{1, 0.95f, 0.9f};
    // The same tangent rule placeSkyDisk uses, at a distance of 144: twice that is 288.
    auto scaleFor = [](float deg) { return 288 * std::tan(deg * 3.1415925f / 360); };
    struct Case {
        float y, radius;
        bool shown;
        float diameter;
    };
    // The sun hides at y = −0.03 and shows at −0.01, either side of the limit −0.02. Radius 0.1°
    // is widened to a diameter of 0.5°, while 0.4° keeps its 0.8°.
    for (const Case& c : {Case{-0.03f, 0.1f, false, 0}, Case{-0.01f, 0.1f, true, 0.5f}, Case{0.5f, 0.4f, true, 0.8f}}) {
        env.sun->direction = std::vector<float>{0, c.y, -1};
        env.sunDisk->angularRadiusDeg = c.radius;
        s.rig.update(env, 1, 0, {});
        EXPECT_EQ(s.rig.sunDisk->isEnabled(), c.shown) << c.y;
        if (c.shown) {
            EXPECT_NEAR(s.rig.sunDisk->scale().x, scaleFor(c.diameter), 1e-4) << c.radius;
        }
    }
    EXPECT_EQ(s.rig.sunKey(), "2400|[1000, 950, 900]"); // 100 000 lux: the gain is capped at 24
    // Zero-length: no sun, never NaN.
    env.sun->direction = std::vector<float>{0, 0, 0};
    s.rig.update(env, 1, 0, {});
    // Normalizing this direction would divide by zero, so the disk has to go before it is placed.
    EXPECT_FALSE(s.rig.sunDisk->isEnabled());

    env.moon = NativeMoon{{0, 1, -1}, 0.1f, {0.8f, 0.85f, 1}, true, "m"};
    s.rig.update(env, 1, 0, {});
    // Light and disk are separate: the moon shines as soon as its values are known, even when its
    // picture has not come.
    EXPECT_TRUE(s.rig.moonLight->isEnabled());
    EXPECT_FALSE(s.rig.moonDisk->isEnabled());                     // no disk picture yet
    // A 2×2 RGBA picture takes 16 bytes, so 15 are one short.
    s.rig.setMoonDisk("m", 2, std::vector<std::uint8_t>(15, 255)); // short: ignored
    EXPECT_EQ(s.rig.moonTextureCount(), 0u);
    s.rig.setMoonDisk("m", 2, std::vector<std::uint8_t>(16, 255));
    s.rig.update(env, 1, 0, {});
    EXPECT_TRUE(s.rig.moonDisk->isEnabled());
    EXPECT_EQ(s.rig.moonKey(), "m|" + std::to_string(std::lround(100 * 0.1 * 0.0016276041 / 0.000064195425)));
    // 0.1 lux gives a gain of about 2.535, which is 254 in hundredths. That is under the cap, so
    // the key follows the lux.
    EXPECT_EQ(s.rig.moonKey(), "m|254");
    EXPECT_NEAR(s.rig.moonDisk->scale().x, scaleFor(0.518f), 1e-4);
    const auto* light = s.rig.moonLight->get<scene::DirectionalLightComponent>();
    ASSERT_TRUE(light);
    EXPECT_FLOAT_EQ(light->intensity, 0.1f);
    // The light shines from the moon towards the origin.
    const glm::vec3 forward = s.rig.moonLight->orientation(s.rig.root.get()) * glm::vec3(0, 0, -1);
    EXPECT_NEAR(glm::dot(forward, glm::normalize(glm::vec3(0, -1, 1))), 1.0f, 1e-5);
    env.moon->lux = 10;
    s.rig.update(env, 1, 0, {});
    // 10 lux would give a gain of about 254, so the cap of 24 sets the key.
    EXPECT_EQ(s.rig.moonKey(), "m|2400");
    // A sixth moon picture clears the five before it.
    for (int i = 0; i < 5; ++i) s.rig.setMoonDisk("k" + std::to_string(i), 2, std::vector<std::uint8_t>(16, 9));
    // "m" and k0 to k3 make five; k4 finds the cache full, empties it and is left alone.
    EXPECT_EQ(s.rig.moonTextureCount(), 1u);
}

TEST(SkyRig, LightningShinesOnlyWhileAFlashIsUnderWay) {
    SkyStage s;
    NativeEnv env;
    env.lightning = NativeLightning{{1.0f}, 2000, 100, {90}, 0};
    env.animate = true;
    // Aimed once before the updates, because update does not turn this light.
    s.rig.aimLightning(90, 0);
    s.rig.update(env, 1, 0.5f, {});
    ASSERT_TRUE(s.rig.lightningLight->isEnabled());
    // Half of the 2000 lux flash.
    EXPECT_FLOAT_EQ(s.rig.lightningLight->get<scene::DirectionalLightComponent>()->intensity, 1000);
    // From 30° up, the azimuth's side (θ = −90°: +x), pointing at the origin.
    const glm::vec3 p = s.rig.lightningLight->position(s.rig.root.get());
    EXPECT_NEAR(p.x, 0.8660254f * 20, 1e-4);
    // 20·sin 30°: the height that belongs to the 17.32 along x.
    EXPECT_NEAR(p.y, 10, 1e-4);
    // Below the limit of 0.001, where a flash counts as over.
    s.rig.update(env, 1, 0.0005f, {});
    EXPECT_FALSE(s.rig.lightningLight->isEnabled());
    env.animate = false;
    // The flash is at full strength here, so animate alone must keep the light off.
    s.rig.update(env, 1, 1, {});
    EXPECT_FALSE(s.rig.lightningLight->isEnabled());
}

TEST(SkyRig, OneGenerationRunsTheLatestRequestWaits) {
    SkyStage s;
    // The widths tell the pictures apart: A arrives reduced to 256, B would arrive as 300 and C as
    // 4.
    std::vector<int> widths;
    s.rig.onEnvironment = [&](const SkyRig::Environment& e) { widths.push_back(e->width()); };
    s.rig.setSkyTexture("A", 1024, 512, skyHalves(1024, 512, 1, 1, 1));
    s.rig.setSkyTexture("B", 300, 150, skyHalves(300, 150, 1, 1, 1));
    s.rig.update(skyEnv("A"), 1, 0, {});
    EXPECT_EQ(s.rig.generating(), "A");
    // A's job has been posted but not run, so B has to wait.
    s.rig.update(skyEnv("B"), 1, 0, {});
    EXPECT_EQ(s.rig.queuedIbl(), "B");
    s.rig.setSkyTexture("C", 4, 2, skyHalves(4, 2, 1, 1, 1)); // evicts A; A's run keeps its own copy
    s.rig.update(skyEnv("C"), 1, 0, {});
    EXPECT_EQ(s.rig.queuedIbl(), "C"); // replaces B
    // Each generation takes a worker step and a main-queue step, both on this clock; four calls
    // leave room for the two generations.
    s.clock.runPending();
    s.clock.runPending();
    s.clock.runPending();
    s.clock.runPending();
    // No 300: B was replaced while waiting, so its light was not made.
    EXPECT_EQ(widths, (std::vector<int>{256, 4}));
    EXPECT_EQ(s.rig.environmentKey(), "C");
    EXPECT_FALSE(s.rig.generating());
    EXPECT_FALSE(s.rig.queuedIbl());
    // The light is made from the reduced, half-turned copy: 256 × 128.
    s.rig.setSkyTexture("D", 1024, 512, skyHalves(1024, 512, 2, 2, 2));
    s.rig.update(skyEnv("D"), 1, 0, {});
    s.clock.runPending();
    s.clock.runPending();
    ASSERT_TRUE(s.rig.environment());
    EXPECT_EQ((*s.rig.environment())->width(), 256);
    EXPECT_EQ((*s.rig.environment())->height(), 128);
    // Block means and the half turn leave a single-colour picture as it was.
    EXPECT_FLOAT_EQ((*s.rig.environment())->floats()[0], 2.0f);
    // Re-sending the installed key changes neither the dome nor the light.
    const auto dome = s.rig.domeTexture();
    // The new pixels are stored, but the rig compares keys and D is already installed.
    s.rig.setSkyTexture("D", 4, 2, skyHalves(4, 2, 1, 1, 1));
    s.rig.update(skyEnv("D"), 1, 0, {});
    EXPECT_EQ(s.rig.domeTexture(), dome);
    EXPECT_FALSE(s.rig.generating());
}

TEST(SkyRig, TheSharedWorkerHandsTheLightBackToTheMainQueue) {
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    // The job runs on a real thread here, while its result still lands on the virtual clock's
    // queue.
    SkyRig rig; // the shared image worker
    rig.setSkyTexture("A", 512, 256, skyHalves(512, 256, 1, 1, 1));
    rig.update(skyEnv("A"), 1, 0, {});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The clock must be run inside the loop, as nothing else delivers the result. The 20 seconds
    // turn a lost result into a failed test instead of a hang.
    while (!rig.environment() && std::chrono::steady_clock::now() < until) {
        clock.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(rig.environment());
    // 512 columns at a factor of 2.
    EXPECT_EQ((*rig.environment())->width(), 256);
    EXPECT_FALSE(rig.generating());
}

// ---- room reflections ----

struct RoomStage {
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    RoomReflections room{scene::Entity::make("room"), &clock};
};

TEST(RoomReflections, ImagesAreBounded) {
    struct Case {
        int w, h;
        std::size_t values;
        bool accepted;
    };
    // 1025×2 brings all of its 1025·6 values and is refused for its width; 2×1 and 1×4 are refused
    // for their one-pixel side. 1024×512 comes with 3 values, far too few.
    const Case cases[] = {{2, 2, 12, true},  {1025, 2, 1025 * 6, false}, {2, 1, 6, false},     {1, 4, 12, false},
                          {2, 2, 11, false}, {1024, 1025, 3, false},     {1024, 512, 3, false}};
    for (const auto& c : cases) {
        RoomStage s;
        s.room.setTexture("r", c.w, c.h, std::vector<std::uint16_t>(c.values, posttest::toHalf(1)));
        // The clock has not run, so an accepted picture is still being made at this point.
        EXPECT_EQ(s.room.generating(), c.accepted) << c.w << "×" << c.h;
    }
}

TEST(RoomReflections, TheNewestImageWaitsAndTheLightFollowsTheEnvironment) {
    RoomStage s;
    int ready = 0;
    s.room.onReady = [&] { ++ready; };
    s.room.setTexture("a", 4, 2, skyHalves(4, 2, 1, 1, 1));
    // "a" is running, so these three wait in turn, each taking the place of the one before.
    for (const char* k : {"b", "c", "d"}) s.room.setTexture(k, 4, 2, skyHalves(4, 2, 2, 2, 2));
    EXPECT_EQ(s.room.queuedKey(), "d");
    for (int i = 0; i < 6; ++i) s.clock.runPending();
    // One for "a" and one for "d": "b" and "c" were replaced before their turn.
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(s.room.key(), "d");
    s.room.setTexture("d", 4, 2, skyHalves(4, 2, 1, 1, 1)); // the current image: nothing
    EXPECT_FALSE(s.room.generating());

    NativeEnv env;
    env.roomKey = "d";
    EXPECT_FALSE(s.room.apply(env)); // no exponent
    env.roomExponent = 1;
    EXPECT_TRUE(s.room.apply(env));
    const auto* ibl = s.room.entity->get<scene::ImageBasedLightComponent>();
    ASSERT_TRUE(ibl);
    EXPECT_EQ(ibl->intensityExponent, 1);
    env.roomExponent = 2;
    // A new exponent on the same picture must reach the component already in place.
    EXPECT_TRUE(s.room.apply(env));
    EXPECT_EQ(s.room.entity->get<scene::ImageBasedLightComponent>()->intensityExponent, 2);
    env.roomExponent = NAN;
    EXPECT_FALSE(s.room.apply(env));
    // An unusable exponent takes the light away; keeping the last good one would fail here.
    EXPECT_FALSE(s.room.entity->has<scene::ImageBasedLightComponent>());
}

TEST(RoomReflections, RoomAssets) {
    // The first three differ in the folder before the file name. The fourth ends at the folder
    // with no file after it, and the last has no address at all.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"https://cdn/lib/md/sofa.usdz", true},
        {"https://cdn/lib/ln/lamp.glb", true},
        {"https://cdn/lib/xx/car.glb", false},
        {"https://cdn/lib/gp", false},
        {std::nullopt, false},
    };
    for (const auto& [url, room] : cases) EXPECT_EQ(RoomReflections::isRoomAsset(url), room) << url.value_or("none");
}

// ---- through the store ----

struct OutdoorSkyStage {
    // Declared in order of need: the store takes the kit, the fakes and the clock by pointer, and
    // the outdoor part is built on the store.
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    FactoryEntityKit kit;
    storetest::FakeModelSource models;
    storetest::FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, [] { return 0.5; }}};
    SceneOutdoor outdoor{store, nullptr, &clock};
};

TEST(OutdoorSky, TheSkysLightReachesTheStoreAndTheAmbient) {
    OutdoorSkyStage s;
    NativeEnv env = skyEnv("A");
    env.skyScale = 2;
    env.iblRadiance = 5;
    s.store.applyEnv(env);
    // Before a picture arrives the ambient comes from iblRadiance: 5·1.086 = 5.43.
    EXPECT_NEAR(s.outdoor.outdoorAmbient(), 5 * 1.086f, 1e-5); // no sky yet
    s.outdoor.sky.setSkyTexture("A", 8, 4, skyHalves(8, 4, 0.25f, 0.25f, 0.25f));
    s.outdoor.stepOutdoor();
    // Taken after the sky is installed but before its light is made, so the later rise comes from
    // the light's arrival.
    const long revision = s.store.envRevision();
    for (int i = 0; i < 3; ++i) s.clock.runPending();
    ASSERT_TRUE(s.outdoor.sky.environment());
    EXPECT_EQ(s.store.environment, s.outdoor.sky.environment());
    EXPECT_GT(s.store.envRevision(), revision);
    ASSERT_TRUE(s.store.iblEntity->has<scene::ImageBasedLightComponent>());
    // The scale of 2 times the picture's upper mean of 0.25 gives 0.5, and iblRadiance no longer
    // counts.
    EXPECT_NEAR(s.outdoor.outdoorAmbient(), 2 * 0.25f, 1e-4);
    EXPECT_TRUE(s.store.hooks.moonLight && s.store.hooks.moonLight() == s.outdoor.sky.moonLight.get());
    // Without a sky key the store lets go of the sky's light.
    env.skyKey.reset();
    s.store.applyEnv(env);
    // The rig's own environment is not looked at here; what matters is that the store stops using
    // it.
    EXPECT_FALSE(s.store.environment);
    EXPECT_FALSE(s.store.iblEntity->has<scene::ImageBasedLightComponent>());
    EXPECT_FALSE(s.outdoor.sky.dome->isEnabled());
}

TEST(OutdoorSky, TheRoomLightReachesRoomAssetsOnly) {
    OutdoorSkyStage s;
    auto addNode = [&](const std::string& id, const char* url) {
        NativeObject o;
        o.id = id;
        o.kind = "prop";
        o.assetUrl = url;
        s.store.upsert({o});
        s.clock.runPending(); // the model load settles first: it replaces the content's children
        auto& node = *s.store.nodes.at(id);
        // Added by hand under the node's content, so the test has a known entity to ask for its
        // light.
        auto model = storetest::makeBox("seat_hard", {1, 1, 1});
        node.content->addChild(model);
        return model;
    };
    auto sofa = addNode("sofa", "https://cdn/lib/md/sofa.usdz");
    // The control: the same kind of node with an address that is not a room asset.
    auto car = addNode("car", "https://cdn/lib/xx/car.glb");
    NativeEnv env;
    env.roomKey = "r";
    env.roomExponent = 1;
    s.store.applyEnv(env);
    // Key and exponent are set, yet the room light has to wait for its picture.
    EXPECT_FALSE(s.store.roomActive); // no room picture yet
    s.outdoor.room.setTexture("r", 4, 2, skyHalves(4, 2, 1, 1, 1));
    for (int i = 0; i < 3; ++i) s.clock.runPending();
    EXPECT_TRUE(s.store.roomActive);
    // The receiver holds its light weakly, so it is locked for the comparison; null stands for no
    // receiver or a light that is gone.
    auto lightOf = [](const scene::EntityRef& e) {
        const auto* r = e->get<scene::ImageBasedLightReceiverComponent>();
        return r ? r->imageBasedLight.lock() : nullptr;
    };
    EXPECT_EQ(lightOf(sofa), s.store.roomLight);
    EXPECT_NE(lightOf(car), s.store.roomLight);
    // A room asset loaded while the room light is on asks for it as it is installed.
    const std::string lampUrl = "https://cdn/lib/ln/lamp.glb";
    // Tells the fake source what this address loads, so the lamp takes the normal loading path,
    // unlike the two boxes added by hand.
    s.models.script(lampUrl, {storetest::makeBox("lamp_hard", {1, 1, 1})});
    NativeObject lamp;
    lamp.id = "lamp";
    lamp.kind = "prop";
    lamp.assetUrl = lampUrl;
    s.store.upsert({lamp});
    // Lets the load finish and install the content looked up below.
    s.clock.runPending();
    const auto& lampContent = s.store.nodes.at("lamp")->content;
    ASSERT_TRUE(lampContent);
    auto lampModel = lampContent->findEntity("lamp_hard");
    ASSERT_TRUE(lampModel);
    EXPECT_EQ(lightOf(lampModel), s.store.roomLight);
    env.roomExponent.reset();
    s.store.applyEnv(env);
    EXPECT_FALSE(s.store.roomActive);
    // With the room light off, the sofa goes back to the store's general light instead of being
    // left without one.
    EXPECT_EQ(lightOf(sofa), s.store.iblEntity);
}

} // namespace
} // namespace tarn::previs

// The outdoor state drawn the way the app draws it: a store's environment,
// the renderer, and the store's post chain with the fog and haze stage.
#include <gtest/gtest.h>

#include <cmath>

#include "outdoor/outdoor_test_support.h"
#include "post/scene_preview_renderer.h"
#include "render/render_test_support.h"
#include "scene/components.h"

namespace tarn::previs {
namespace {

using outdoortest::RenderStage;

constexpr int kW = 96, kH = 64;

float luma(const render::Image& im, int x, int y) {
    return 0.2126f * im.at(x, y, 0) + 0.7152f * im.at(x, y, 1) + 0.0722f * im.at(x, y, 2);
}

float rowMean(const render::Image& im, int y) {
    float sum = 0;
    for (int x = kW / 4; x < kW * 3 / 4; ++x) sum += luma(im, x, y);
    return sum / (float(kW) / 2);
}

TEST(OutdoorRender, FogDarkensTheFloorWithDistance) {
    RenderStage s;
    ASSERT_TRUE(s.ready());
    s.buildYard(true);
    s.store.viewCamera->look({0, 0.5f, -20}, {0, 1.6f, 0});
    s.store.applyEnv(NativeEnv{});
    const auto clear = s.frame(kW, kH);
    s.store.applyEnv(outdoortest::fogEnv());
    ASSERT_TRUE(s.store.post->fog());
    const auto fogged = s.frame(kW, kH);
    ASSERT_TRUE(clear && fogged);
    // Rows bottom first: row 2 is the floor at the camera's feet, row kH/2 - 4 near the horizon.
    const float nearKept = rowMean(*fogged, 2) / rowMean(*clear, 2);
    const float farKept = rowMean(*fogged, kH / 2 - 4) / rowMean(*clear, kH / 2 - 4);
    EXPECT_GT(nearKept, 0.5f);
    EXPECT_LT(farKept, nearKept * 0.6f) << "near " << nearKept << ", far " << farKept;
    EXPECT_LT(rowMean(*fogged, kH - 2), 0.5f * rowMean(*clear, kH - 2)) << "the sky is fogged along the ray";
}

TEST(OutdoorRender, HazeFillsItsBoxAndABeamOutshinesTheAir) {
    RenderStage s;
    ASSERT_TRUE(s.ready());
    s.buildYard(true);
    // Eye above the haze (its top at 2 m): rays below the horizon cross it, rays above miss it.
    s.store.viewCamera->look({0, 1.2f, -8}, {0, 3, 0});
    s.store.applyEnv(NativeEnv{});
    const auto clear = s.frame(kW, kH);
    s.store.applyEnv(outdoortest::hazeEnv(false, 0.4f));
    const auto hazy = s.frame(kW, kH);
    ASSERT_TRUE(clear && hazy);
    EXPECT_GT(std::abs(rowMean(*hazy, kH / 4) - rowMean(*clear, kH / 4)), 0.02f) << "looking down into the haze";
    EXPECT_NEAR(rowMean(*hazy, kH - 3), rowMean(*clear, kH - 3), 0.01f) << "looking over it";

    // Inside the haze, no ambient: the beam's column is brighter than the air beside it.
    RenderStage dark;
    ASSERT_TRUE(dark.ready());
    dark.buildYard(false);
    dark.store.viewCamera->look({0, 1.0f, -8}, {0, 1.0f, 0});
    dark.store.applyEnv(outdoortest::hazeEnv(false, 0));
    const auto beam = dark.frame(kW, kH);
    ASSERT_TRUE(beam);
    const int y = kH * 3 / 4;
    EXPECT_GT(luma(*beam, kW / 2, y), 2 * luma(*beam, kW / 8, y) + 0.01f)
        << luma(*beam, kW / 2, y) << " against " << luma(*beam, kW / 8, y);
}

TEST(OutdoorRender, ParticlesFallInTheirBoxAndNotInAClipVolume) {
    RenderStage s;
    ASSERT_TRUE(s.ready());
    s.buildYard(true);
    s.store.viewCamera->look({0, 1.6f, -10}, {0, 1.6f, 0});
    s.store.setViewMode("camera");
    s.store.applyEnv(NativeEnv{});
    const auto clear = s.frame(kW, kH);
    s.store.applyEnv(outdoortest::precipEnv(true, true));
    ASSERT_TRUE(s.outdoor.precipitation()->root->isEnabled());
    const auto snow = s.frame(kW, kH);
    ASSERT_TRUE(clear && snow);
    int changedLeft = 0, changedRight = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool changed = std::abs(luma(*snow, x, y) - luma(*clear, x, y)) > 0.02f;
            (x < kW / 2 - 2 ? changedLeft : changedRight) += x < kW / 2 - 2 || x > kW / 2 + 2 ? changed : 0;
        }
    EXPECT_GT(changedLeft, kW * kH / 200) << "flakes where the box is";
    EXPECT_EQ(changedRight, 0) << "none inside the clip volume";
}

// The camera preview draws the store's fog too: by its own depth copy, before the look.
TEST(OutdoorRender, TheCameraPreviewIsFoggedLikeTheView) {
    RenderStage s;
    ASSERT_TRUE(s.ready());
    s.buildYard(true);
    s.store.viewCamera->look({0, 0.5f, -20}, {0, 1.6f, 0});
    s.store.sceneRole = SceneRole::preview;
    ScenePreviewRenderer preview(*s.device, s.store.previewScene());
    preview.displayScale = 1.0;
    auto draw = [&] {
        const auto frame = preview.draw(kW, kH, 50.0f, 1.0);
        EXPECT_TRUE(frame.presented);
        std::optional<render::Image> image;
        if (preview.output) {
            if (auto read = render::readTexture(*preview.output)) image = *read;
        }
        // Display-encoded: back to linear light, so the ratios are the fog's.
        if (image) {
            for (std::size_t i = 0; i < image->pixels.size(); ++i) {
                if (i % 4 == 3) continue;
                const float v = image->pixels[i];
                image->pixels[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
            }
        }
        return std::make_pair(frame, image);
    };
    s.store.applyEnv(NativeEnv{});
    const auto [plain, clear] = draw();
    EXPECT_FALSE(plain.fog);
    EXPECT_FALSE(plain.depth) << "no fog, no depth of field: no depth copy";
    s.store.applyEnv(outdoortest::fogEnv());
    const auto [foggy, fogged] = draw();
    EXPECT_TRUE(foggy.depth);
    EXPECT_TRUE(foggy.fog);
    ASSERT_TRUE(clear && fogged);
    const float nearKept = rowMean(*fogged, 2) / rowMean(*clear, 2);
    const float farKept = rowMean(*fogged, kH / 2 - 4) / rowMean(*clear, kH / 2 - 4);
    EXPECT_GT(nearKept, 0.5f);
    EXPECT_LT(farKept, nearKept * 0.6f) << "near " << nearKept << ", far " << farKept;
}

// Drawn straight (no filmic curve) so the frame holds the dome's own values.
void drawLinear(RenderStage& s) { s.store.viewCamera->set(scene::ToneMappingComponent{false, 0}); }

// The sky's four bands seen along ±x and ±z: each view's centre holds its band times
// the dome gain (the C++ reference: the band's colour), the other channels stay dark.
TEST(OutdoorRender, TheDomeShowsEachBandWhereTheDomeMapsIt) {
    RenderStage s;
    ASSERT_TRUE(s.ready());
    NativeEnv env;
    env.skyKey = "bands";
    env.skyScale = 0.5f;
    s.store.applyEnv(env);
    s.outdoor.sky.setSkyTexture("bands", 64, 32, outdoortest::bandedSky(64, 32, 0.8f));
    struct View {
        glm::vec3 at;
        glm::vec3 rgb;
    };
    const View views[] = {
        {{0, 0, -1}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 0, 1}}, {{-1, 0, 0}, {1, 1, 0}}};
    for (const auto& v : views) {
        s.store.viewCamera->look(v.at, {0, 0, 0});
        drawLinear(s);
        const auto im = s.frame(kW, kH);
        ASSERT_TRUE(im);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(im->at(kW / 2, kH / 2, c), 0.8f * 0.5f * v.rgb[c], 1e-2)
                << "looking at " << v.at.x << "," << v.at.z << " channel " << c;
    }
    EXPECT_TRUE(s.outdoor.sky.dome->isEnabled());
}

// The image-based light is made from the half-turned copy: a face turned to the
// red quarter of the sky is lit red, whatever the dome behind it shows.
TEST(OutdoorRender, TheSkysLightComesFromWhereTheDomeShowsIt) {
    RenderStage s;
    ASSERT_TRUE(s.ready());
    NativeEnv env;
    env.skyKey = "bands";
    env.iblExponent = 0;
    s.store.applyEnv(env);
    s.outdoor.sky.setSkyTexture("bands", 256, 128, outdoortest::bandedSky(256, 128, 1));
    s.outdoor.stepOutdoor();
    for (int i = 0; i < 4 && !s.store.environment; ++i) s.clock.runPending();
    ASSERT_TRUE(s.store.environment);
    auto box = rendertest::modelEntity("box", rendertest::boxMesh({1, 1, 1}), rendertest::matte({1, 1, 1}, 1));
    box->set(scene::ImageBasedLightReceiverComponent{s.store.iblEntity});
    s.store.sceneRoot->addChild(box);
    struct View {
        glm::vec3 from;
        int channel; // the face seen from there points back along this band
    };
    for (const View& v : {View{{0, 0, -3}, 0}, View{{3, 0, 0}, 1}, View{{0, 0, 3}, 2}}) {
        s.store.viewCamera->look({0, 0, 0}, v.from);
        drawLinear(s);
        const auto im = s.frame(kW, kH);
        ASSERT_TRUE(im);
        float rgb[3];
        for (int c = 0; c < 3; ++c) rgb[c] = im->at(kW / 2, kH / 2, c);
        for (int c = 0; c < 3; ++c) {
            if (c == v.channel) continue;
            EXPECT_GT(rgb[v.channel], 1.5f * rgb[c] + 0.005f) << "face towards band " << v.channel << ", channel " << c;
        }
    }
}

TEST(OutdoorRender, TheMoonDiskSitsWhereTheMoonLightComesFrom) {
    RenderStage s;
    ASSERT_TRUE(s.ready());
    const NativeEnv env = outdoortest::nightEnv(0.1f);
    s.outdoor.sky.setSkyTexture("night", 128, 64, outdoortest::nightSky(128, 64));
    s.outdoor.sky.setMoonDisk("moon", 64, outdoortest::moonDisk(64));
    s.store.applyEnv(env);
    const glm::vec3 toMoon = glm::normalize(glm::vec3(0.15f, 0.35f, -1));
    s.store.viewCamera->look(toMoon, {0, 0, 0});
    auto* lens = s.store.viewCamera->get<scene::PerspectiveCameraComponent>();
    ASSERT_TRUE(lens);
    lens->fieldOfViewInDegrees = 2; // the disk is half a degree across
    drawLinear(s);
    const auto im = s.frame(kW, kH);
    ASSERT_TRUE(im);
    EXPECT_TRUE(s.outdoor.sky.moonDisk->isEnabled());
    const float centre = luma(*im, kW / 2, kH / 2), edge = luma(*im, 2, 2);
    EXPECT_GT(centre, 10 * edge + 0.1f) << centre << " against the sky's " << edge;
    // The light shines away from the disk.
    const glm::vec3 shine = s.outdoor.sky.moonLight->orientation(nullptr) * glm::vec3(0, 0, -1);
    EXPECT_NEAR(glm::dot(shine, -toMoon), 1.0f, 1e-4);
}

} // namespace
} // namespace tarn::previs

// The scene renderer's shader compiles leave two blocks inside the system's
// LLVM that the leak checker cannot symbolise (as in the preview tests).
extern "C" int __lsan_is_turned_off() { return 1; }

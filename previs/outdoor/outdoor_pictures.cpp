// Pictures of the outdoor environment for a person to look at, drawn the way
// the app draws a scene (store, renderer, the store's post chain): a yard
// under fog beside the same yard without it, a stage haze lit by a spot with
// a window cookie, the haze with an ambient glow seen from above it, rain,
// snow, a translight backdrop, a day sky with the sun disk and its light, a
// night sky with the moon, and two mirror balls: one lit by the room picture,
// one by the sky.
// tarn_previs_outdoor_pictures <folder>
#include <stb_image_write.h>

#include "scene/texture_resource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "outdoor/outdoor_test_support.h"
#include "outdoor/translight.h"
#include "post/post_test_support.h"
#include "render/render_test_support.h"
#include "scene/components.h"

using namespace tarn;
using namespace tarn::previs;

namespace {

bool savePicture(const render::Image& im, const std::filesystem::path& path) {
    std::vector<unsigned char> png(static_cast<std::size_t>(im.width) * im.height * 4);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            unsigned char* out = &png[(static_cast<std::size_t>(im.height - 1 - y) * im.width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                float v = std::clamp(im.at(x, y, c), 0.0f, 1.0f);
                v = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f; // rows run bottom up
                out[c] = static_cast<unsigned char>(std::lround(v * 255));
            }
            out[3] = 255;
        }
    const bool ok = stbi_write_png(path.c_str(), im.width, im.height, 4, png.data(), im.width * 4) != 0;
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
}

// Deep blue overhead to a pale horizon, a glow around the sun (up in the −z
// quarter, to the right), brown ground.
std::vector<std::uint16_t> daySky(int w, int h, glm::vec3 sun) {
    std::vector<std::uint16_t> out;
    for (int y = 0; y < h; ++y) {
        const float e = (0.5f - (float(y) + 0.5f) / float(h)) * 3.14159265f;
        for (int x = 0; x < w; ++x) {
            const float a = 2 * 3.14159265f * (float(x) + 0.5f) / float(w);
            const glm::vec3 d(std::cos(e) * std::sin(a), std::sin(e), -std::cos(e) * std::cos(a));
            const float glow = std::pow(std::max(glm::dot(d, sun), 0.0f), 24.0f) * 3;
            glm::vec3 c;
            if (e >= 0) {
                const float k = std::pow(1 - std::sin(e), 3.0f);
                c = glm::mix(glm::vec3(0.25f, 0.45f, 1.1f), glm::vec3(1.1f, 1.15f, 1.2f), k) + glow;
            } else {
                c = glm::vec3(0.22f, 0.18f, 0.13f);
            }
            for (int i = 0; i < 3; ++i) out.push_back(posttest::toHalf(c[i]));
        }
    }
    return out;
}

// A room: warm walls, a bright window on one side, a dark floor.
std::vector<std::uint16_t> roomPicture(int w, int h) {
    std::vector<std::uint16_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (float(x) + 0.5f) / float(w), v = (float(y) + 0.5f) / float(h);
            glm::vec3 c = v > 0.6f ? glm::vec3(0.12f, 0.07f, 0.04f) : glm::vec3(0.5f, 0.38f, 0.28f);
            if (std::abs(u - 0.75f) < 0.08f && v > 0.25f && v < 0.55f) c = glm::vec3(6, 6.5f, 7);
            if (v < 0.08f) c = glm::vec3(1.5f, 1.4f, 1.2f); // ceiling lamp
            for (int i = 0; i < 3; ++i) out.push_back(posttest::toHalf(c[i]));
        }
    return out;
}

// A grey ground and three balls of rising roughness, with normals so the sky's
// light and the moon shade them.
void shadedYard(outdoortest::RenderStage& stage) {
    auto ground =
        rendertest::modelEntity("ground", rendertest::boxMesh({40, 0.2f, 80}), rendertest::matte({0.5f, 0.5f, 0.5f}));
    ground->setPosition({0, -0.1f, -40});
    ground->set(scene::ImageBasedLightReceiverComponent{stage.store.iblEntity});
    stage.store.sceneRoot->addChild(ground);
    for (int i = 0; i < 3; ++i) {
        auto ball = rendertest::modelEntity("ball" + std::to_string(i), rendertest::sphereMesh(0.8f, 48, 32),
                                            rendertest::matte({0.8f, 0.8f, 0.8f}, 0.25f + 0.35f * float(i)));
        ball->setPosition({-2.2f + 2.2f * float(i), 0.8f, -7});
        ball->set(scene::ImageBasedLightReceiverComponent{stage.store.iblEntity});
        stage.store.sceneRoot->addChild(ball);
    }
}

// Runs the queued sky or room work until the store holds its light.
void settleLight(outdoortest::RenderStage& stage) {
    for (int i = 0; i < 8; ++i) stage.clock.runPending();
}

struct Shot {
    const char* file;
    bool sunlit;
    glm::vec3 at, from;
    NativeEnv env;
};

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    const Shot shots[] = {
        {"outdoor_clear.png", true, {0, 0.5f, -20}, {0, 1.6f, 0}, NativeEnv{}},
        {"outdoor_fog.png", true, {0, 0.5f, -20}, {0, 1.6f, 0}, outdoortest::fogEnv()},
        {"outdoor_haze_cookie_beam.png", false, {0, 1.0f, -8}, {0, 1.0f, 0}, outdoortest::hazeEnv(true, 0)},
        {"outdoor_haze_from_above.png", true, {0, 1.2f, -8}, {0, 3, 0}, outdoortest::hazeEnv(true, 0.4f)},
        {"outdoor_rain.png", true, {0, 1.6f, -10}, {0, 1.6f, 0}, outdoortest::precipEnv(false, false)},
        {"outdoor_snow.png", true, {0, 1.6f, -10}, {0, 1.6f, 0}, outdoortest::precipEnv(true, false)},
    };
    bool ok = true;
    for (const auto& shot : shots) {
        outdoortest::RenderStage stage;
        if (!stage.ready()) {
            std::fprintf(stderr, "no GPU device or renderer\n");
            return 1;
        }
        stage.buildYard(shot.sunlit);
        stage.store.viewCamera->look(shot.at, shot.from);
        stage.store.setViewMode("camera");
        stage.store.applyEnv(shot.env);
        const auto image = stage.frame(640, 400);
        ok = image && savePicture(*image, folder / shot.file) && ok;
    }
    // A translight backdrop (an evening gradient with a skyline) behind the yard,
    // its picture stored in the cache so nothing is fetched.
    {
        outdoortest::RenderStage stage;
        Translights::Options o;
        o.downloads.cacheDirectory = folder / "translight-cache"; // nothing is fetched
        Translights lights(o);
        std::vector<std::uint8_t> px;
        const int w = 512, h = 256;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float t = float(y) / h; // row 0 at the top
                const bool building = y > h - 40 - (x / 37 % 4) * 25;
                const auto c = [&](float top, float bottom) {
                    return static_cast<std::uint8_t>(building ? 20 : (top + (bottom - top) * t) * 255);
                };
                px.insert(px.end(), {c(0.15f, 0.95f), c(0.2f, 0.55f), c(0.45f, 0.3f), 255});
            }
        const std::string url = "https://pictures.invalid/evening.png";
        if (auto tex = scene::TextureResource::makeRgba8(w, h, px, scene::TextureSemantic::color, true))
            lights.storeTexture(url, *tex);
        stage.buildYard(true);
        auto backdrop = Translights::make(24, 12, 1.2f);
        backdrop->setPosition({0, 0, -30});
        lights.update(NativeTranslight{url, 24, 12, 1.2f}, backdrop);
        stage.store.sceneRoot->addChild(backdrop);
        // The picture faces -z: seen from beyond the panel, looking back along +z.
        stage.store.viewCamera->look({0, 4, -30}, {0, 1.6f, -52});
        stage.store.applyEnv(NativeEnv{});
        const auto image = stage.frame(640, 400);
        ok = image && savePicture(*image, folder / "outdoor_translight.png") && ok;
    }
    // A day sky with the sun disk, the yard lit by the sky's image-based light and the sun.
    {
        outdoortest::RenderStage stage;
        const glm::vec3 sun = glm::normalize(glm::vec3(0.35f, 0.25f, -1));
        stage.outdoor.sky.setSkyTexture("day", 512, 256, daySky(512, 256, sun));
        NativeEnv env;
        env.skyKey = "day";
        env.iblExponent = 0;
        env.sun = NativeSun{};
        env.sun->direction = std::vector<float>{sun.x, sun.y, sun.z};
        env.sun->lux = 3000;
        env.sun->rgb = std::vector<float>{1, 0.95f, 0.88f};
        env.sunDisk = NativeSunDisk{0.6f, true};
        shadedYard(stage);
        stage.store.viewCamera->look({1.2f, 2.2f, -12}, {0, 1.4f, 0});
        stage.store.setViewMode("camera");
        stage.store.applyEnv(env);
        stage.outdoor.stepOutdoor();
        settleLight(stage);
        stage.store.viewCamera->set(scene::ToneMappingComponent{true, -1.5f});
        const auto image = stage.frame(640, 400);
        ok = image && savePicture(*image, folder / "outdoor_day_sky_sun.png") && ok;
    }
    // A night sky with the moon: the yard in moonlight, and the disk up close.
    for (const bool closeUp : {false, true}) {
        outdoortest::RenderStage stage;
        stage.outdoor.sky.setSkyTexture("night", 512, 256, outdoortest::nightSky(512, 256));
        stage.outdoor.sky.setMoonDisk("moon", 128, outdoortest::moonDisk(128));
        NativeEnv env = outdoortest::nightEnv(0.3f);
        env.skyScale = 4;
        shadedYard(stage);
        const glm::vec3 toMoon = glm::normalize(glm::vec3(0.15f, 0.35f, -1));
        if (closeUp) {
            stage.store.viewCamera->look(toMoon, {0, 0, 0});
            stage.store.viewCamera->get<scene::PerspectiveCameraComponent>()->fieldOfViewInDegrees = 3;
        } else {
            stage.store.viewCamera->look({0, 1.5f, -12}, {0.8f, 1.2f, 0});
        }
        stage.store.setViewMode("camera");
        stage.store.applyEnv(env);
        stage.outdoor.stepOutdoor();
        settleLight(stage);
        // Moonlight is dim: the picture is exposed for it, as a night grade would.
        stage.store.viewCamera->set(scene::ToneMappingComponent{true, closeUp ? -2.5f : 3.0f});
        const auto image = stage.frame(640, 400);
        ok = image && savePicture(*image, folder / (closeUp ? "outdoor_moon_close.png" : "outdoor_night_moon.png")) &&
             ok;
    }
    // Two mirror balls under the day sky: the left one is a room asset lit by the
    // room picture (a window on its right), the right one by the sky.
    {
        outdoortest::RenderStage stage;
        const glm::vec3 sun = glm::normalize(glm::vec3(0.35f, 0.25f, -1));
        stage.outdoor.sky.setSkyTexture("day", 512, 256, daySky(512, 256, sun));
        stage.outdoor.room.setTexture("room", 512, 256, roomPicture(512, 256));
        NativeEnv env;
        env.skyKey = "day";
        env.iblExponent = 0;
        env.roomKey = "room";
        env.roomExponent = 0;
        std::vector<scene::EntityRef> balls;
        for (int i = 0; i < 2; ++i) {
            scene::PhysicallyBasedMaterial chrome;
            chrome.metallic = 1;
            chrome.roughness = 0.08f;
            auto ball =
                rendertest::modelEntity(i == 0 ? "room_hard" : "sky_hard", rendertest::sphereMesh(1, 48, 32), chrome);
            ball->setPosition({i == 0 ? -1.3f : 1.3f, 1.0f, -6});
            stage.store.sceneRoot->addChild(ball);
            balls.push_back(ball);
        }
        stage.store.viewCamera->look({0, 1.0f, -6}, {0, 1.6f, 0});
        stage.store.setViewMode("camera");
        stage.store.applyEnv(env);
        stage.outdoor.stepOutdoor();
        settleLight(stage);
        stage.store.applyEnv(env);
        stage.store.attachIblReceiver(*balls[0], stage.store.roomActive);
        stage.store.attachIblReceiver(*balls[1], false);
        stage.store.viewCamera->set(scene::ToneMappingComponent{true, -1.5f});
        const auto image = stage.frame(640, 400);
        ok = image && savePicture(*image, folder / "outdoor_room_reflections.png") && ok;
    }
    return ok ? 0 : 1;
}

// The scene renderer's shader compiles leave blocks inside the system's LLVM
// that the leak checker cannot symbolise (as in the preview tests).
extern "C" int __lsan_is_turned_off() { return 1; }

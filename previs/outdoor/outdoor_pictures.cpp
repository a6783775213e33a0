// Pictures of the outdoor environment for a person to look at, drawn the way
// the app draws a scene (store, renderer, the store's post chain): a yard
// under fog beside the same yard without it, a stage haze lit by a spot with
// a window cookie, the haze with an ambient glow seen from above it, rain,
// snow and a translight backdrop.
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
    return ok ? 0 : 1;
}

// The scene renderer's shader compiles leave blocks inside the system's LLVM
// that the leak checker cannot symbolise (as in the preview tests).
extern "C" int __lsan_is_turned_off() { return 1; }

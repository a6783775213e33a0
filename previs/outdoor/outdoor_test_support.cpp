/*
 * Sets up and draws small outdoor scenes, and makes the environments and pictures they are lit
 * with. A RenderStage owns the device, the renderer and a store; callers check that it is ready,
 * build a yard, aim the camera, apply an environment and ask for a frame. The store keeps its
 * scene between frames, so two frames with different environments can be compared pixel by pixel.
 * The sky and moon makers return raw pixels, which the caller stores under the same keys the
 * environments name.
 */
#include "outdoor/outdoor_test_support.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "post/post_test_support.h"
#include "scene/components.h"
#include "wire/scene_json.h"

namespace tarn::previs::outdoortest {

namespace {

// Keeps the GL driver mapped until exit so the leak check names it right.
void keepOutdoorGlDriver() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            // RTLD_NOLOAD loads nothing new but takes another reference to the mapped driver. The
            // handle is never closed, so the count cannot fall to zero before exit.
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
            // Zero tells dl_iterate_phdr to go on to the next library.
            return 0;
        },
        nullptr);
}

} // namespace

// A failure throws nothing and leaves the device or renderer unset. The driver is pinned last,
// because it has to be loaded before it can be found.
RenderStage::RenderStage() {
    auto d = gpu::Device::create();
    if (!d) return;
    device = std::move(*d);
    auto r = render::Renderer::create(*device);
    if (r) renderer = std::move(*r);
    outdoor.setDevice(device.get());
    keepOutdoorGlDriver();
}

void RenderStage::buildYard(bool sunlit) {
    auto floor = storetest::makeBox("yard", {40, 0.2f, 80});
    // The floor is 0.2 thick and centred at -0.1, so its top lies at y = 0 and it runs from z = 0
    // to -80.
    floor->setPosition({0, -0.1f, -40});
    store.sceneRoot->addChild(floor);
    for (int i = 0; i < 4; ++i) {
        auto pillar = storetest::makeBox("pillar" + std::to_string(i), {0.6f, 4, 0.6f});
        // Pillars alternate left and right while receding: z is -6, -16, -26 and -36, with even
        // ones at x = -3.
        pillar->setPosition({i % 2 ? 3.0f : -3.0f, 2, -6.0f - 10.0f * float(i)});
        store.sceneRoot->addChild(pillar);
    }
    if (!sunlit) return;
    auto sun = scene::Entity::make("sun");
    sun->set(scene::DirectionalLightComponent{});
    // The target comes first, then the position: the light shines from (4, 10, 2) down towards (0,
    // 0, -10).
    sun->look(glm::vec3(0, 0, -10), glm::vec3(4, 10, 2));
    store.sceneRoot->addChild(sun);
}

// Makes new textures on each call and gives nullopt if any step fails. It blocks until the GPU is
// done, since the pixels are read back straight afterwards.
std::optional<render::Image> RenderStage::frame(int w, int h) {
    if (!ready()) return std::nullopt;
    auto make = [&](std::uint32_t usage, gpu::PixelFormat f) {
        auto t = device->makeTexture(gpu::TextureDescriptor::texture2D(f, w, h, usage));
        return t ? *t : nullptr;
    };
    const auto colour = make(gpu::usageRenderTarget | gpu::usageShaderRead, gpu::PixelFormat::rgba16Float);
    const auto depth = make(gpu::usageRenderTarget | gpu::usageShaderRead, gpu::PixelFormat::depth32Float);
    const auto target = make(gpu::usageShaderRead | gpu::usageShaderWrite, gpu::PixelFormat::rgba16Float);
    if (!colour || !depth || !target) return std::nullopt;
    store.update(1.0 / 60); // hands the view camera over to the fog
    render::RenderOptions options;
    options.clearColor = {0.35f, 0.45f, 0.6f, 1};
    options.postProcess = store.postProcessHook(*device, target);
    auto cb = renderer->render(*store.root, *store.viewCamera, {colour, depth}, options);
    if (!cb) return std::nullopt;
    (*cb)->waitUntilCompleted();
    // Without a post chain nothing writes to the target, so the picture is then taken from the
    // colour texture.
    auto image = render::readTexture(options.postProcess ? *target : *colour);
    if (!image) return std::nullopt;
    return *image;
}

NativeEnv fogEnv() {
    NativeEnv env;
    env.iblRadiance = 0; // no ambient: the fog colour is black
    env.fog = NativeFog{0.06f, 0, 8, {1, 1, 1}, std::nullopt};
    return env;
}

// Goes through the wire decoder instead of filling the struct by hand. The beam starts at the top
// of the haze box, 2 m up, and points straight down at z = -8; the ambient value is used for all
// three channels.
NativeEnv hazeEnv(bool cookie, float ambient) {
    NativeEnv env;
    const std::string a = std::to_string(ambient);
    const std::string beam =
        std::string(R"({"p":[0,2,-8],"d":[0,-1,0],"cosOuter":0.94,"cosInner":0.98,"cd":[900,850,800],"cutoffM":0,)") +
        R"("right":[1,0,0],"up":[0,0,-1],"cut":[4,4,4,4],"soft":0.05,"cookieScale":1.4)" +
        (cookie ? R"(,"cookie":"window")" : "") + "}";
    auto haze = SceneJSON::decode<NativeHaze>(R"({"extinction":0.12,"g":0.3,"box":[-20,0,-60,20,2,5],"ambient":[)" + a +
                                              "," + a + "," + a + R"(],"steps":16,"beams":[)" + beam + "]}");
    // Text that fails to decode leaves the environment without haze.
    if (haze) env.haze = *haze;
    return env;
}

std::vector<std::uint16_t> bandedSky(int w, int h, float level) {
    // Column u = 0 looks along −z, u = 0.25 along +x (the dome's layout).
    const float bands[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    std::vector<std::uint16_t> out;
    out.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            // The added half centres the bands on u = 0, 0.25, 0.5 and 0.75, and the remainder
            // wraps the last eighth round to the first band: u = 0.9 gives floor(4.1) = 4, which
            // becomes 0.
            const int band = static_cast<int>(std::floor(u * 4 + 0.5f)) % 4;
            for (float c : bands[band]) out.push_back(posttest::toHalf(c * level));
        }
    }
    return out;
}

std::vector<std::uint16_t> nightSky(int w, int h) {
    std::vector<std::uint16_t> out;
    out.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (int y = 0; y < h; ++y) {
        // Elevation in radians, from nearly +π/2 in the top row to nearly -π/2 in the bottom one.
        const float e = (0.5f - (static_cast<float>(y) + 0.5f) / static_cast<float>(h)) * 3.14159265f;
        for (int x = 0; x < w; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            // Brightest at u = 0, towards -z, and zero over the whole back half.
            const float towardsFront = std::max(std::cos(u * 2 * 3.14159265f), 0.0f);
            // The glow fades with the angle from the horizon, to about 55% at 0.1 radians, and
            // stops just below it.
            const float glow = e > -0.05f ? 0.06f * towardsFront * std::exp(-std::abs(e) * 6) : 0.0f;
            const float up = e > 0 ? 1.0f : 0.25f;
            const float rgb[3] = {0.004f * up + glow, 0.008f * up + glow * 0.8f, 0.025f * up + glow * 0.5f};
            for (float c : rgb) out.push_back(posttest::toHalf(c));
        }
    }
    return out;
}

std::vector<std::uint8_t> moonDisk(int size) {
    // Starting from zero keeps the corners outside the disk fully transparent, as the loop skips
    // them.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
    const float c = static_cast<float>(size) / 2;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float dx = (static_cast<float>(x) + 0.5f - c) / c, dy = (static_cast<float>(y) + 0.5f - c) / c;
            const float r = std::sqrt(dx * dx + dy * dy);
            if (r > 1) continue;
            const float sea1 = std::hypot(dx + 0.3f, dy + 0.25f) < 0.3f ? 0.7f : 1.0f;
            const float sea2 = std::hypot(dx - 0.25f, dy - 0.3f) < 0.22f ? 0.75f : 1.0f;
            // The two dark patches do not overlap, so the grey is 235, 164 or 176.
            const auto v = static_cast<std::uint8_t>(235 * sea1 * sea2);
            std::uint8_t* p =
                &px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4];
            p[0] = v;
            p[1] = v;
            p[2] = static_cast<std::uint8_t>(v * 0.96f);
            // Alpha ramps over the last pixel before the rim to soften the edge: at size 64, r =
            // 0.99 gives 0.32, stored as 81.
            p[3] = static_cast<std::uint8_t>(std::clamp((1 - r) * c, 0.0f, 1.0f) * 255);
        }
    }
    return px;
}

// The sky and moon pictures must be stored as "night" and "moon". The tests repeat this moon
// direction to aim their camera, so change both together.
NativeEnv nightEnv(float moonLux) {
    NativeEnv env;
    env.skyKey = "night";
    env.moon = NativeMoon{{0.15f, 0.35f, -1}, moonLux, {0.75f, 0.82f, 1}, true, "moon"};
    env.iblExponent = 0;
    return env;
}

NativeEnv precipEnv(bool snow, bool clipRight) {
    NativeEnv env;
    env.iblRadiance = 0.6f;
    env.timeSec = 3;
    env.precip = NativePrecip{};
    auto& p = *env.precip;
    p.kind = snow ? "snow" : "rain";
    p.count = 20000;
    p.velocity = snow ? std::vector<float>{0.2f, -1.0f, 0} : std::vector<float>{0.5f, -9, 0};
    p.sizeMm = snow ? 6 : 1.2f;
    // Seed and time are both fixed, so nothing set here differs between runs.
    p.seed = 1488;
    p.streakSec = 0.03f;
    // The clip box covers x from 0 to 100, the right half of the view for a camera at x = 0
    // looking along -z.
    if (clipRight) p.clip = {0, -100, -100, 100, 100, 100};
    return env;
}

} // namespace tarn::previs::outdoortest

// A seeded scene loaded through the real entity factory and drawn with the
// scene renderer.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "core/scheduler.h"
#include "gpu/device.h"
#include "render/renderer.h"
#include "render/texture_readback.h"
#include "scene/components.h"
#include "store/factory_entity_kit.h"
#include "store/scene_store.h"
#include "store/store_test_support.h"
#include "wire/environment.h"

namespace tarn::previs {
namespace {

using namespace storetest;

// Keeps the GL driver mapped until exit so the leak check names it right.
void keepGlDriverLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
            return 0;
        },
        nullptr);
}

TEST(StoreRender, SeededSnapshotLoadsAndRenders) {
    VirtualClock clock;
    ScopedMainQueue useClock(clock);
    FactoryEntityKit kit;
    FakeModelSource models;
    FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, {}}};
    const NativeSnapshot snap = seededSnapshot(7, 4, 300, 60);
    store.load(snap);
    clock.runPending();
    ASSERT_TRUE(store.ready());
    EXPECT_EQ(store.nodes.size(), snap.objects.size());
    EXPECT_EQ(store.lightCount(), 61);
    EXPECT_LE(store.shadowedLightCount(), 8);
    EXPECT_GE(store.shadowedLightCount(), 1);
    store.emitStats();
    ASSERT_TRUE(store.stats());
    EXPECT_GT(store.stats()->triangles, 1000);

    auto device = gpu::Device::create();
    ASSERT_TRUE(device.has_value()) << device.error().message;
    auto renderer = render::Renderer::create(**device);
    ASSERT_TRUE(renderer.has_value()) << renderer.error().message;
    keepGlDriverLoaded();

    const int w = 480, h = 270;
    const auto usage = gpu::usageRenderTarget | gpu::usageShaderRead;
    auto color = (*device)->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, w, h, usage));
    auto depth = (*device)->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, w, h, usage));
    ASSERT_TRUE(color && depth);
    render::RenderTarget target;
    target.color = *color;
    target.depth = *depth;
    store.viewCamera->look({13.5f, 0.0f, 3}, {13.5f, 8, 13});
    auto cb = (*renderer)->render(*store.root, *store.viewCamera, target);
    ASSERT_TRUE(cb.has_value()) << cb.error().message;
    (*cb)->waitUntilCompleted();
    auto image = render::readTexture(**color);
    ASSERT_TRUE(image.has_value());

    // Lit walls, floors and props: plenty of distinct, non-black pixels.
    int lit = 0;
    std::vector<unsigned char> png(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float lum = 0;
            for (int c = 0; c < 4; ++c) {
                const float v = image->at(x, y, c);
                png[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4 + c] =
                    static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
                if (c < 3) lum += v;
            }
            lit += lum > 0.05f;
        }
    EXPECT_GT(lit, w * h / 4);
    stbi_write_png("store_seeded_scene.png", w, h, 4, png.data(), w * 4);
}

// A store frame goes through the store's post hook: depth of field with the
// autofocus probe on the renderer's depth, then bloom, into the view's target.
TEST(StoreRender, PostHookRunsDepthOfFieldAndBloom) {
    VirtualClock clock;
    ScopedMainQueue useClock(clock);
    FakeEntityKit kit;
    FakeModelSource models;
    FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, {}}};
    auto device = gpu::Device::create();
    ASSERT_TRUE(device.has_value()) << device.error().message;
    auto renderer = render::Renderer::create(**device);
    ASSERT_TRUE(renderer.has_value()) << renderer.error().message;
    keepGlDriverLoaded();

    // An unlit panel whose front face is 3.9 m in front of the camera, on a grey background.
    auto wall = makeBox("wall", {2, 2, 0.2f});
    wall->setPosition({0, 0, -4});
    store.sceneRoot->addChild(wall);
    store.viewCamera->look({0, 0, -4}, {0, 0, 0});
    const int w = 64, h = 48;
    auto make = [&](std::uint32_t usage, gpu::PixelFormat f = gpu::PixelFormat::rgba16Float) {
        return (*device)->makeTexture(gpu::TextureDescriptor::texture2D(f, w, h, usage)).value();
    };
    const auto colour = make(gpu::usageRenderTarget | gpu::usageShaderRead);
    const auto depth = make(gpu::usageRenderTarget | gpu::usageShaderRead, gpu::PixelFormat::depth32Float);
    const auto target = make(gpu::usageShaderRead | gpu::usageShaderWrite);

    EXPECT_FALSE(store.postProcessHook(**device, target)) << "no post effect needed";
    NativeEnv env;
    env.post = "bloom";
    env.bloomThreshold = 0.0f; // everything blooms
    env.bloomStrength = 1.0f;
    store.applyEnv(env);
    store.post->setDof(PostEffectResources::DofLive{"cam", NativeDof{50, 1.4f, 2, std::vector<float>{0.5f, 0.5f}}, 1});
    ASSERT_TRUE(store.needsPostEffect());

    render::RenderOptions options;
    options.clearColor = {0.5f, 0.5f, 0.5f, 1};
    options.postProcess = store.postProcessHook(**device, target);
    ASSERT_TRUE(options.postProcess);
    auto cb = (*renderer)->render(*store.root, *store.viewCamera, {colour, depth}, options);
    ASSERT_TRUE(cb.has_value()) << cb.error().message;
    (*cb)->waitUntilCompleted();

    const auto focus = store.post->takeFreshAutoFocus();
    ASSERT_TRUE(focus) << "the autofocus probe ran on the renderer's depth";
    EXPECT_EQ(focus->cameraId, "cam");
    EXPECT_NEAR(focus->distanceM, 3.9f, 0.04f);
    ASSERT_TRUE(store.post->half) << "bloom ran";
    EXPECT_EQ(store.post->half->width(), w / 4);
    EXPECT_EQ(store.post->half->height(), h / 4);
    ASSERT_TRUE(store.post->dofOut) << "depth of field wrote an intermediate for bloom";

    // Bloom adds light: the target is the depth-of-field output plus the blurred bright pass.
    const auto before = render::readTexture(*store.post->dofOut).value();
    const auto after = render::readTexture(*target).value();
    double added = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float d = after.at(x, y, c) - before.at(x, y, c);
                EXPECT_GE(d, -1e-3f) << x << "," << y;
                added += d;
            }
    EXPECT_GT(added / (w * h * 3), 0.05);

    // The store takes the frame's time into its statistics on its next update.
    store.update(1.0 / 60);
    EXPECT_EQ(store.frameStats.stamps().size(), 1u);
    EXPECT_TRUE(store.post->takeFrameTimes().empty());
}

} // namespace
} // namespace tarn::previs

// A seeded scene loaded through the real entity factory and drawn with the
// scene renderer.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "core/scheduler.h"
#include "gpu/device.h"
#include "post/camera_post_luts.h"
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
    // Call this once a device exists, because only libraries already loaded are visited.
    // RTLD_NOLOAD loads nothing new; it takes one more reference to the driver, and as the handle
    // is not closed, that reference keeps it mapped.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
            // Zero tells dl_iterate_phdr to go on to the next library.
            return 0;
        },
        nullptr);
}

TEST(StoreRender, SeededSnapshotLoadsAndRenders) {
    // Declaration order matters here: locals are destroyed in reverse, so the store goes before
    // the clock, kit and sources it holds pointers to.
    VirtualClock clock;
    ScopedMainQueue useClock(clock);
    FactoryEntityKit kit;
    FakeModelSource models;
    FakeFileSource files;
    // The two nulls leave out the retry hub and the material table. The clock is passed as the
    // decode queue, so HDRI decoding would run on it and not on the shared pool.
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, {}}};
    const NativeSnapshot snap = seededSnapshot(7, 4, 300, 60);
    store.load(snap);
    clock.runPending();
    ASSERT_TRUE(store.ready());
    EXPECT_EQ(store.nodes.size(), snap.objects.size());
    EXPECT_EQ(store.lightCount(), 61);
    // At least one light casts a shadow, but no more than eight of the 61 do.
    EXPECT_LE(store.shadowedLightCount(), 8);
    EXPECT_GE(store.shadowedLightCount(), 1);
    // Statistics are emitted explicitly before they are read, and the ASSERT guards the
    // dereference that follows.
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
    // The first point is what the camera looks at, the second is where it stands: 8 up and 10 back
    // along z from the target.
    store.viewCamera->look({13.5f, 0.0f, 3}, {13.5f, 8, 13});
    auto cb = (*renderer)->render(*store.root, *store.viewCamera, target);
    ASSERT_TRUE(cb.has_value()) << cb.error().message;
    (*cb)->waitUntilCompleted();
    // Read only after the command buffer has completed; before that the texture may not hold the
    // finished frame.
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
                // Rows are flipped for the file: y = 0 of the readback goes to row 269, the bottom
                // one.
                png[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4 + c] =
                    static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
                // Alpha is left out, otherwise an opaque black pixel would count as lit. The 0.05
                // limit applies to the sum of red, green and blue.
                if (c < 3) lum += v;
            }
            lit += lum > 0.05f;
        }
    // A quarter of the frame, 32,400 of 129,600 pixels, must be lit.
    EXPECT_GT(lit, w * h / 4);
    // The picture is for looking at; the test does not depend on whether it could be written.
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
    // The box is 0.2 deep around z = -4, so its near face lies at -3.9 as seen from the origin.
    wall->setPosition({0, 0, -4});
    store.sceneRoot->addChild(wall);
    store.viewCamera->look({0, 0, -4}, {0, 0, 0});
    const int w = 64, h = 48;
    // Makes a texture of the frame's size, in half floats unless another format is given, so
    // values above 1 survive until they are read back.
    auto make = [&](std::uint32_t usage, gpu::PixelFormat f = gpu::PixelFormat::rgba16Float) {
        return (*device)->makeTexture(gpu::TextureDescriptor::texture2D(f, w, h, usage)).value();
    };
    const auto colour = make(gpu::usageRenderTarget | gpu::usageShaderRead);
    const auto depth = make(gpu::usageRenderTarget | gpu::usageShaderRead, gpu::PixelFormat::depth32Float);
    // The scene is not drawn into this texture; the post effect writes it from a shader, hence
    // shader write in place of render target.
    const auto target = make(gpu::usageShaderRead | gpu::usageShaderWrite);

    // With neither bloom nor depth of field set, the store returns an empty hook. This has to be
    // checked before the settings below turn the effects on.
    EXPECT_FALSE(store.postProcessHook(**device, target)) << "no post effect needed";
    NativeEnv env;
    env.post = "bloom";
    env.bloomThreshold = 0.0f; // everything blooms
    env.bloomStrength = 1.0f;
    store.applyEnv(env);
    // None of the numbers given here is 3.9, so the distance checked below can only come from the
    // probe's reading of the depth texture.
    store.post->setDof(PostEffectResources::DofLive{"cam", NativeDof{50, 1.4f, 2, std::vector<float>{0.5f, 0.5f}}, 1});
    ASSERT_TRUE(store.needsPostEffect());

    render::RenderOptions options;
    options.clearColor = {0.5f, 0.5f, 0.5f, 1};
    // The hook is asked for again now that effects are on. It carries the target itself; render
    // gets only the colour and depth textures the scene is drawn into.
    options.postProcess = store.postProcessHook(**device, target);
    ASSERT_TRUE(options.postProcess);
    auto cb = (*renderer)->render(*store.root, *store.viewCamera, {colour, depth}, options);
    ASSERT_TRUE(cb.has_value()) << cb.error().message;
    (*cb)->waitUntilCompleted();

    // Taken straight from the post resources, ahead of the store's update, which in the StoreLook
    // test passes the same kind of reading on to onAutoFocus.
    const auto focus = store.post->takeFreshAutoFocus();
    ASSERT_TRUE(focus) << "the autofocus probe ran on the renderer's depth";
    EXPECT_EQ(focus->cameraId, "cam");
    EXPECT_NEAR(focus->distanceM, 3.9f, 0.04f);
    ASSERT_TRUE(store.post->half) << "bloom ran";
    // Despite the name, this texture is a quarter of the frame each way: 16 by 12 for 64 by 48.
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
                // Bloom may not darken any channel; the small negative margin leaves room for
                // half-float rounding.
                EXPECT_GE(d, -1e-3f) << x << "," << y;
                added += d;
            }
    // Averaged over 64 * 48 * 3 = 9,216 channel values, so the light added must total more than
    // about 461.
    EXPECT_GT(added / (w * h * 3), 0.05);

    // The store takes the frame's time into its statistics on its next update.
    store.update(1.0 / 60);
    // The one rendered frame gives one stamp. The next check finds the post resources' list empty,
    // because the update has taken the time out of it.
    EXPECT_EQ(store.frameStats.stamps().size(), 1u);
    EXPECT_TRUE(store.post->takeFrameTimes().empty());
}

// A store loaded from a snapshot with a camera whose lens has depth of field
// and autofocus, and a look chain whose LUT drops blue: rooms seen from the
// open side, through the camera.
class StoreLook : public ::testing::Test {
protected:
    // The members below are already built when this body runs. The camera has to join the snapshot
    // before load, since the tests look it up by its id in the store's nodes.
    StoreLook() {
        NativeSnapshot snap = seededSnapshot(3, 1, 16, 3);
        NativeObject cam;
        cam.id = "cam";
        cam.kind = "camera";
        cam.transform.x = 3;
        cam.transform.y = 1.4f;
        cam.transform.z = 9;
        cam.camera = NativeCameraSpec{};
        cam.camera->dof = NativeDof{85, 1.4f, 4, std::vector<float>{0.5f, 0.5f}};
        snap.objects.push_back(cam);
        store.load(snap);
        clock.runPending();
        // Records each reading, so the tests can check how many arrived as well as their values.
        store.onAutoFocus = [this](const std::string& id, float m) { focus.emplace_back(id, m); };

        // out = (r, g, 0): every pixel the look touched has no blue.
        std::vector<std::uint16_t> words;
        // Red runs fastest and blue slowest, with four half floats for each entry: 17 * 17 * 17 *
        // 4 = 19,652 words. The entry for r = 16, g = 8 and any b is (1, 0.5, 0, 1).
        for (int b = 0; b < 17; ++b)
            for (int g = 0; g < 17; ++g)
                for (int r = 0; r < 17; ++r)
                    for (float v : {float(r) / 16, float(g) / 16, 0.0f, 1.0f}) words.push_back(halfOf(v));
        // The chain below refers to this table by the same name and the same size of 17, so these
        // must be changed together.
        store.setLut("store-look", 17, words);
        NativePostChain chain;
        chain.lut = NativePostChain::Lut{"store-look", 17, 1, {0, 0, 0}, {1, 1, 1}, std::nullopt};
        store.setPostChain(chain);
        store.cameraModeId = "cam";
        store.setViewMode("camera");
        store.refreshCameraPost();
        // Stands at the snapshot camera's own position, (3, 1.4, 9), and looks slightly down into
        // the rooms.
        store.viewCamera->look({3, 1.2f, 0}, {3, 1.4f, 9});
    }
    // Half-float bits of a value in 0...1 (no rounding subtleties needed here).
    static std::uint16_t halfOf(float v) {
        // Zero has to be caught here, as it has no leading 1 bit for the formula below to remove.
        if (v <= 0) return 0;
        int e = 0;
        const float m = std::frexp(v, &e); // v = m · 2^e, m in [0.5, 1)
        // frexp's fraction starts at 0.5 where a half float's starts at 1, hence the minus one; 15
        // is the exponent bias. For 0.75, m = 0.75 and e = 0 give exponent 14 and mantissa 512,
        // which is 0x3A00. The smallest non-zero input here, 1/16, gives exponent 11, well inside
        // the normal range.
        const int exponent = e - 1 + 15;
        const auto mantissa = static_cast<std::uint16_t>(std::lround((m * 2 - 1) * 1024));
        // Added and not OR-ed, so a mantissa that rounds up to 1024 carries into the exponent
        // correctly.
        return static_cast<std::uint16_t>((exponent << 10) + mantissa);
    }
    static void savePicture(const std::string& name, const render::Image& image, bool linear) {
        // Without this variable nothing is written, so an ordinary run leaves no pictures behind.
        const char* dir = std::getenv("TARN_PICTURES_DIR");
        if (!dir) return;
        const int w = image.width, h = image.height;
        std::vector<unsigned char> png(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    // Alpha is forced to opaque, so whatever the frame holds there can't hide the
                    // picture.
                    float v = c == 3 ? 1.0f : image.at(x, y, c);
                    v = std::clamp(v, 0.0f, 1.0f);
                    // Linear frames are shown through the sRGB curve.
                    if (c < 3 && linear) v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
                    // Flips the rows as the first test does, so the readback's row 0 becomes the
                    // last row of the file.
                    png[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4 + c] =
                        static_cast<unsigned char>(std::lround(v * 255.0f));
                }
        // Creates missing parent folders too, and accepts a folder that is already there.
        std::filesystem::create_directories(dir);
        stbi_write_png((std::filesystem::path(dir) / name).c_str(), w, h, 4, png.data(), w * 4);
    }

    // Members are built in this order and destroyed in reverse. The store must stay below the
    // clock, kit and sources, because it keeps pointers to them.
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    FactoryEntityKit kit;
    FakeModelSource models;
    FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, {}}};
    // Camera id and distance in metres, in order of arrival.
    std::vector<std::pair<std::string, float>> focus;
};

TEST_F(StoreLook, TheMainViewDrawsTheLookDepthOfFieldAndAutofocusThroughItsPostEffect) {
    ASSERT_TRUE(store.ready());
    // What the interaction hands over when the view looks through the camera.
    store.post->setDof(
        PostEffectResources::DofLive{"cam", *store.nodes.at("cam")->object.camera->dof, SceneStore::dofRadScale({})});
    ASSERT_TRUE(store.needsPostEffect());
    auto device = gpu::Device::create();
    ASSERT_TRUE(device.has_value()) << device.error().message;
    auto renderer = render::Renderer::create(**device);
    ASSERT_TRUE(renderer.has_value()) << renderer.error().message;
    keepGlDriverLoaded();
    const int w = 192, h = 108;
    auto make = [&](std::uint32_t usage, gpu::PixelFormat f = gpu::PixelFormat::rgba16Float) {
        return (*device)->makeTexture(gpu::TextureDescriptor::texture2D(f, w, h, usage)).value();
    };
    const auto colour = make(gpu::usageRenderTarget | gpu::usageShaderRead);
    const auto depth = make(gpu::usageRenderTarget | gpu::usageShaderRead, gpu::PixelFormat::depth32Float);
    const auto target = make(gpu::usageShaderRead | gpu::usageShaderWrite);
    render::RenderOptions options;
    // The background has plenty of blue, so pixels the rooms don't cover would also reveal a look
    // that was not applied.
    options.clearColor = {0.3f, 0.4f, 0.6f, 1};
    options.postProcess = store.postProcessHook(**device, target);
    ASSERT_TRUE(options.postProcess);
    auto cb = (*renderer)->render(*store.root, *store.viewCamera, {colour, depth}, options);
    ASSERT_TRUE(cb.has_value()) << cb.error().message;
    (*cb)->waitUntilCompleted();

    ASSERT_TRUE(store.post->postIn) << "the look ran last, on what depth of field wrote";
    const auto before = render::readTexture(*colour).value();
    const auto after = render::readTexture(*target).value();
    double blueBefore = 0, blueAfter = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Blue in the source is measured too: if the scene had none, its absence after the
            // look would prove nothing.
            blueBefore += before.at(x, y, 2);
            // The absolute value keeps negative results from cancelling positive ones in the sum.
            blueAfter += std::fabs(after.at(x, y, 2));
        }
    EXPECT_GT(blueBefore / (w * h), 0.05);
    EXPECT_LT(blueAfter / (w * h), 1e-3) << "the LUT's grade is on every pixel";
    // Both frames are linear half floats, so they go through the sRGB curve on the way to the
    // file.
    savePicture("store_main_view_look.png", after, true);
    savePicture("store_main_view_source.png", before, true);

    // Depth of field ran: its autofocus probe's distance reaches the store's event on the next update.
    store.update(1.0 / 60);
    // One frame must give exactly one event; the ASSERT also guards the indexing below.
    ASSERT_EQ(focus.size(), 1u);
    EXPECT_EQ(focus[0].first, "cam");
    // The seeded rooms fix no exact distance, so only a plausible range is checked, unlike the
    // panel test's 3.9 m.
    EXPECT_GT(focus[0].second, 1.0f);
    EXPECT_LT(focus[0].second, 12.0f);
}

TEST_F(StoreLook, TheCameraPreviewDrawsFromTheStore) {
    ASSERT_TRUE(store.ready());
    // The role is set before previewScene is asked for and the preview renderer is built on its
    // result.
    store.sceneRole = SceneRole::preview;
    auto device = gpu::Device::create();
    ASSERT_TRUE(device.has_value()) << device.error().message;
    keepGlDriverLoaded();
    ScenePreviewRenderer preview(**device, store.previewScene());
    preview.displayScale = 1.0;
    const auto frame = preview.draw(192, 108, 40.0f, 1.0);
    EXPECT_TRUE(frame.presented);
    EXPECT_TRUE(frame.dof) << "the camera's lens, found through the store";
    // No store.update is called in this test: the reading has to reach onAutoFocus during draw
    // itself.
    ASSERT_EQ(focus.size(), 1u) << "autofocus reported through the store's event";
    EXPECT_EQ(focus[0].first, "cam");
    ASSERT_TRUE(preview.output);
    const auto image = render::readTexture(*preview.output).value();
    double blue = 0, lit = 0;
    // The loops use the size of the texture read back, not the numbers passed to draw.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            blue += image.at(x, y, 2);
            // Only red and green are summed, since the look removes blue.
            lit += image.at(x, y, 0) + image.at(x, y, 1);
        }
    EXPECT_GT(lit / (image.width * image.height), 0.05) << "the rooms are drawn";
    // The limit is two steps of an 8-bit channel, about 0.008 on average.
    EXPECT_LT(blue / (image.width * image.height), 2.0 / 255) << "through the store's look chain";
    // Saved without the sRGB curve, unlike the main view's linear frames.
    savePicture("store_camera_preview.png", image, false);
}

} // namespace
} // namespace tarn::previs

// Stills rendered offscreen: the stage rules, a read-back of a small scene and
// the store's capture into the captures folder.
#include "store/offscreen_capture.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <stb_image.h>

#include "core/app_paths.h"
#include "core/scheduler.h"
#include "gpu/device.h"
#include "store/scene_store.h"
#include "store/store_test_support.h"

namespace tarn::previs {
namespace {

using namespace storetest;
namespace fs = std::filesystem;

// What a command printed (its standard output).
std::string commandOutput(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char chunk[512];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
        ::pclose(p);
    }
    return out;
}

TEST(OffscreenCaptureRules, HalfAngleAndStages) {
    EXPECT_FLOAT_EQ(captureHalfAngle(179), 1.5620695f);
    EXPECT_FLOAT_EQ(captureHalfAngle(200), 1.5620695f);
    EXPECT_FLOAT_EQ(captureHalfAngle(0.01f), 0.1f * 3.1415925f / 360.0f);
    EXPECT_FLOAT_EQ(captureHalfAngle(40), 40 * 3.1415925f / 360.0f);

    // Nothing to do: no depth render.
    EXPECT_FALSE(planCapture(std::nullopt, false, 40, 1080).depth());
    // A lens whose blur stays under half a pixel is dropped...
    const NativeDof sharp{18, 22, 2, std::nullopt};
    EXPECT_FALSE(planCapture(sharp, false, 40, 64).dof);
    EXPECT_FALSE(planCapture(sharp, false, 40, 64).depth());
    // ...unless an autofocus point asks for it.
    const NativeDof af{18, 22, 2, std::vector<float>{0.5f, 0.5f}};
    EXPECT_TRUE(planCapture(af, false, 40, 64).dof);
    const NativeDof wide{85, 1.4f, 2, std::nullopt};
    const auto plan = planCapture(wide, false, 40, 1080);
    ASSERT_TRUE(plan.dof);
    EXPECT_FLOAT_EQ(plan.dof->maxRadius, 0.03f * 1080);
    EXPECT_FLOAT_EQ(plan.dof->pxPerMm, 0.5f * 1080 / std::tan(captureHalfAngle(40)) / 85);
    // Fog alone renders depth and no depth of field.
    const auto fogOnly = planCapture(std::nullopt, true, 40, 1080);
    EXPECT_TRUE(fogOnly.depth());
    EXPECT_FALSE(fogOnly.dof);
}

TEST(OffscreenCaptureRules, ErrorTexts) {
    EXPECT_EQ(captureError(CaptureError::noCamera).message, "Kamera pro snímek ve scéně není nebo je skrytá");
    EXPECT_EQ(captureError(CaptureError::encode).code, "E_PREVIS_CAPTURE_encode");
    EXPECT_EQ(captureErrorMessage(CaptureError::noDevice), "Metal zařízení není k dispozici");
    OffscreenCapture none(nullptr);
    CaptureRequest rq;
    rq.root = scene::Entity::make();
    auto r = none.capture(rq);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "E_PREVIS_CAPTURE_noDevice");
}

// A fog stage writing a flat magenta by copying a prepared texture, one
// that cannot run, and one whose command buffer fails on the GPU.
class FlatFog final : public FogStage {
public:
    enum class Mode { writes, refuses, fails };
    FlatFog(gpu::Device& device, int w, int h, Mode mode) : mode_(mode) {
        flat_ = device
                    .makeTexture(
                        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, w, h, gpu::usageShaderRead))
                    .value();
        const std::uint16_t magenta[4] = {0x3C00, 0, 0x3C00, 0x3C00};
        std::vector<std::uint16_t> px;
        for (int i = 0; i < w * h; ++i) px.insert(px.end(), magenta, magenta + 4);
        EXPECT_TRUE(flat_->replaceRegion(gpu::Region::of2D(0, 0, w, h), px.data(), static_cast<std::size_t>(w) * 8));
    }
    bool encode(const FogStageFrame& f) const override {
        ++calls;
        if (mode_ == Mode::refuses) return false;
        auto blit = f.commandBuffer.makeBlitEncoder();
        blit->copyTexture(flat_, f.destination);
        blit->endEncoding();
        if (mode_ == Mode::fails) f.commandBuffer.encodeNative([] { return std::string("device lost"); });
        return true;
    }
    mutable int calls = 0;

private:
    Mode mode_;
    gpu::TextureRef flat_;
};

struct CaptureScene {
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    FakeEntityKit kit;
    FakeModelSource models;
    FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, {}}};
    std::unique_ptr<gpu::Device> device;

    CaptureScene() {
        auto made = gpu::Device::create();
        if (made) device = std::move(*made);
        auto wall = makeBox("wall", {2, 2, 0.2f});
        wall->setPosition({0, 0, -4});
        store.sceneRoot->addChild(wall);
        store.viewCamera->look({0, 0, -4}, {0, 0, 0});
    }
    CaptureRequest request(int w, int h) {
        CaptureRequest rq;
        rq.root = store.root;
        rq.camera.rotation = glm::quat(1, 0, 0, 0); // looking down -z at the wall
        rq.width = w;
        rq.height = h;
        rq.frames = 1;
        rq.background = {0.2f, 0.2f, 0.2f};
        rq.dofSource = rq.fogSource = store.sceneRoot;
        return rq;
    }
};

TEST(OffscreenCaptureGpu, ASmallSceneReadsBackAsPremultipliedBgra) {
    CaptureScene s;
    ASSERT_TRUE(s.device);
    OffscreenCapture capture(s.device.get());
    auto image = capture.capture(s.request(32, 18));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 18);
    ASSERT_EQ(image->bgra.size(), 32u * 18u * 4u);
    EXPECT_FALSE(image->stages.depth);
    EXPECT_FALSE(image->stages.fog);
    EXPECT_TRUE(image->stages.look);
    for (std::size_t i = 0; i < image->bgra.size(); i += 4) {
        ASSERT_EQ(image->bgra[i + 3], 255);
        ASSERT_LE(image->bgra[i], image->bgra[i + 3]);
    }
    // The corner shows the background, grey (equal channels), encoded for display.
    EXPECT_EQ(image->bgra[0], image->bgra[2]);
    EXPECT_GT(image->bgra[0], 100);

    // Fog alone writes the post target directly: the flat colour is the picture.
    auto rq = s.request(32, 18);
    auto fog = std::make_shared<FlatFog>(*s.device, 32, 18, FlatFog::Mode::writes);
    rq.fog = fog;
    auto fogged = capture.capture(rq);
    ASSERT_TRUE(fogged) << fogged.error().message;
    EXPECT_TRUE(fogged->stages.depth);
    EXPECT_TRUE(fogged->stages.fog);
    EXPECT_FALSE(fogged->stages.dof);
    EXPECT_EQ(fog->calls, 1);
    EXPECT_GT(fogged->bgra[2], 200); // red
    EXPECT_LT(fogged->bgra[1], 30);  // no green
    EXPECT_GT(fogged->bgra[0], 200); // blue

    // A fog pass that cannot run, or whose GPU work fails, is skipped: the
    // frame is the plain render, never what the failed pass left.
    for (auto mode : {FlatFog::Mode::refuses, FlatFog::Mode::fails}) {
        rq.fog = std::make_shared<FlatFog>(*s.device, 32, 18, mode);
        auto skipped = capture.capture(rq);
        ASSERT_TRUE(skipped);
        EXPECT_FALSE(skipped->stages.fog);
        EXPECT_EQ(skipped->bgra, image->bgra);
    }
}

TEST(OffscreenCaptureGpu, AutofocusForcesDepthOfField) {
    CaptureScene s;
    ASSERT_TRUE(s.device);
    OffscreenCapture capture(s.device.get());
    auto rq = s.request(32, 18);
    rq.dof = NativeDof{18, 22, 2, std::vector<float>{0.5f, 0.5f}};
    auto image = capture.capture(rq);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_TRUE(image->stages.depth);
    EXPECT_TRUE(image->stages.dof);
    ASSERT_TRUE(image->autoFocusM);
    EXPECT_NEAR(*image->autoFocusM, 3.9f, 0.3f);
}

TEST(StoreCapture, WritesStillsIntoTheCapturesFolderAndPutsTheSceneBack) {
    CaptureScene s;
    ASSERT_TRUE(s.device);
    NativeObject cam = box("cam1");
    cam.kind = "camera";
    cam.camera = NativeCameraSpec{};
    s.store.upsert({cam});
    s.clock.runPending();

    // Each format is written as itself (an empty one is the default JPEG) and
    // read back by a decoder of its own, not ours.
    struct Row {
        std::string format;
        std::string ext;
        std::size_t magicAt;
        std::string magic;
        const char* decoder; // a command that decodes the file and names its size
    } rows[] = {{"jpeg", ".jpg", 0, "\xff\xd8\xff", nullptr}, {"", ".jpg", 0, "\xff\xd8\xff", nullptr},
                {"jpg", ".jpg", 0, "\xff\xd8\xff", nullptr},  {"JPEG", ".jpg", 0, "\xff\xd8\xff", nullptr},
                {"png", ".png", 0, "\x89PNG", nullptr},       {"PNG", ".png", 0, "\x89PNG", nullptr},
                {"tiff", ".tiff", 0, "II*", "tiffinfo"},      {"webp", ".webp", 8, "WEBP", "dwebp"},
                {"heic", ".heic", 4, "ftypheic", "heif-info"}};
    for (const auto& r : rows) {
        NativeCaptureOptions o;
        o.width = 48;
        o.height = 27;
        o.format = r.format;
        o.cameraId = "cam1";
        auto result = s.store.capture(s.device.get(), o, std::nullopt);
        ASSERT_TRUE(result) << r.format << ": " << result.error().message;
        // The address is a file URL, percent-encoded.
        const QUrl url(QString::fromStdString(result->uri));
        ASSERT_TRUE(url.isLocalFile()) << result->uri;
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), result->uri);
        const fs::path file = url.toLocalFile().toStdString();
        EXPECT_EQ(file.extension(), r.ext);
        EXPECT_EQ(file.parent_path(), AppPaths::caches() / "previs-captures");
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.substr(r.magicAt, r.magic.size()), r.magic) << r.format;
        if (r.decoder) {
            const std::string said = commandOutput(std::string(r.decoder) + " '" + file.string() + "' 2>&1");
            EXPECT_NE(said.find("48"), std::string::npos) << r.decoder << ": " << said;
            EXPECT_NE(said.find("27"), std::string::npos) << r.decoder << ": " << said;
        } else {
            int w = 0, h = 0, n = 0;
            stbi_uc* px = stbi_load(file.c_str(), &w, &h, &n, 4);
            ASSERT_NE(px, nullptr);
            stbi_image_free(px);
            EXPECT_EQ(w, 48);
            EXPECT_EQ(h, 27);
        }
        EXPECT_GE(result->ms, result->renderMs);
        fs::remove(file);
    }
    // A format nobody can write is refused before anything renders or changes.
    for (const char* format : {"bmp", "jpe", "tiff "}) {
        NativeCaptureOptions o;
        o.width = 16;
        o.height = 16;
        o.format = format;
        o.cameraId = "cam1";
        auto refused = s.store.capture(s.device.get(), o, std::nullopt);
        ASSERT_FALSE(refused) << format;
        EXPECT_EQ(refused.error().code, "E_PREVIS_CAPTURE_format");
        EXPECT_EQ(refused.error().message, "Snímek jde uložit jen jako jpeg, png, heic, webp nebo tiff");
    }
    EXPECT_TRUE(s.store.editorRoot->isEnabled());
    EXPECT_FALSE(s.store.captureBodyId);

    NativeCaptureOptions missing;
    missing.cameraId = "nobody";
    auto noCamera = s.store.capture(s.device.get(), missing, std::nullopt);
    ASSERT_FALSE(noCamera);
    EXPECT_EQ(noCamera.error().code, "E_PREVIS_CAPTURE_noCamera");

    // A folder outside the captures folder is refused, and nothing is left changed.
    NativeCaptureOptions elsewhere;
    elsewhere.width = 16;
    elsewhere.height = 16;
    elsewhere.directory = (AppPaths::caches() / "elsewhere").string();
    auto refused = s.store.capture(s.device.get(), elsewhere, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "PATH");
    elsewhere.directory = (AppPaths::caches() / "previs-captures" / "shots").string();
    auto inside = s.store.capture(s.device.get(), elsewhere, std::nullopt);
    ASSERT_TRUE(inside) << inside.error().message;
    fs::remove(QUrl(QString::fromStdString(inside->uri)).toLocalFile().toStdString());
    EXPECT_TRUE(s.store.editorRoot->isEnabled());
}

} // namespace
} // namespace tarn::previs

// The scene renderer's shader compiles leave blocks inside the system's LLVM
// whose stacks the leak checker cannot symbolise (see the preview tests).
extern "C" int __lsan_is_turned_off() { return 1; }

/*
 * Checks the preview's timing, size and visibility rules with plain numbers, then draws a small
 * scene on a real GPU device and reads the pixels back. The pacer and autofocus tests pass in
 * their own time values, so no clock runs and the results don't depend on machine speed. The
 * drawing tests fill a PreviewScene with lambdas that mostly capture locals by reference: the
 * renderer gets a copy of the scene, yet still sees later changes to those locals, which must
 * therefore outlive it.
 */
#include "post/scene_preview_renderer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "post/camera_post.h"
#include "post/camera_post_luts.h"
#include "post/post_test_support.h"
#include "render/render_test_support.h"
#include "scene/components.h"

namespace tarn {
namespace {

// A device of the test's own, released before the process ends (the
// renderer's shader state goes with it).
class ScenePreviewDraw : public testing::Test {
protected:
    // Holds null when no device can be made. device() dereferences it unchecked, so each drawing
    // test asserts `owned` before anything else.
    std::unique_ptr<gpu::Device> owned = [] {
        auto made = gpu::Device::create();
        return made ? std::move(made.value()) : nullptr;
    }();
    gpu::Device& device() { return *owned; }
};

TEST(PreviewPacer, FrameRateRangeAndPixelSizes) {
    using R = PreviewPacer::FrameRateRange;
    // Zero and negative rates are raised to 1, and 100 is capped at 60. The minimum is 8 for the
    // larger rates but may not exceed the maximum, hence 1 for the lowest.
    EXPECT_EQ(PreviewPacer::frameRateRange(0), (R{1, 1, 1}));
    EXPECT_EQ(PreviewPacer::frameRateRange(-3), (R{1, 1, 1}));
    EXPECT_EQ(PreviewPacer::frameRateRange(30), (R{8, 30, 30}));
    EXPECT_EQ(PreviewPacer::frameRateRange(100), (R{8, 60, 60}));

    struct Case {
        double w, h;
        std::optional<double> scale;
        double renderScale;
        std::optional<std::pair<int, int>> px;
    };
    // Pixels are points times display scale times render scale, then limited by the cap of 640
    // with the aspect kept: 400x300 at 2 gives 800x600, which shrinks by 0.8 to 640x480. A tiny
    // 0.4 point side still yields 2 pixels, and a missing scale counts as 2.
    for (const auto& c : {Case{300, 200, 2.0, 1, std::pair{600, 400}}, Case{400, 300, 2.0, 1, std::pair{640, 480}},
                          Case{0.4, 0.4, 2.0, 1, std::pair{2, 2}}, Case{100, 50, std::nullopt, 1, std::pair{200, 100}},
                          Case{300, 200, 2.0, 0.5, std::pair{300, 200}}, Case{NAN, 10, 2.0, 1, std::nullopt},
                          Case{10, INFINITY, 2.0, 1, std::nullopt}}) {
        EXPECT_EQ(PreviewPacer::pixelSize(c.w, c.h, c.scale, c.renderScale, 640), c.px) << c.w << "x" << c.h;
    }
}

TEST(PreviewPacer, AChangeDrawsTwiceThenOnceASecondForSixSeconds) {
    PreviewPacer pacer;
    const glm::mat4 camera(1.0f);
    const std::pair<double, double> size{300, 200};
    auto ticksDrawn = [&](double from, double to, long revision, float fov, bool pending = false) {
        std::vector<double> drawn;
        // Steps like a 60 Hz display link. The small margin keeps accumulated rounding from adding
        // a tick at `to` itself, which would belong to the next range.
        for (double t = from; t < to - 1e-9; t += 1.0 / 60) {
            if (pacer.tick(t, revision, camera, fov, size, pending)) drawn.push_back(t);
        }
        return drawn;
    };
    // The draws fall at 10 and about 10.017, then about a second apart. Five heartbeats fit,
    // because a sixth would come just after 16, more than 6 s after the change at 10.
    const auto first = ticksDrawn(10, 20, 1, 40);
    ASSERT_GE(first.size(), 3u);
    EXPECT_NEAR(first[1] - first[0], 1.0 / 60, 1e-9) << "two frames at once after the change";
    EXPECT_EQ(first.size(), 2u + 5u) << "then a heartbeat until 6 s have passed";
    EXPECT_TRUE(ticksDrawn(20, 25, 1, 40).empty()) << "a still scene costs nothing";
    // The last draw was near 15, so the first tick at 25 is already due. Four more follow at about
    // 26, 27, 28 and 29.
    EXPECT_EQ(ticksDrawn(25, 30, 1, 40, true).size(), 5u) << "pending models keep the heartbeat";

    // Two ticks use up the two frames owed to the first change. By 20 the six seconds of heartbeat
    // are over too, so a draw from here on can only come from a new change.
    PreviewPacer still;
    still.tick(0, 1, camera, 40, size, false);
    still.tick(0.1, 1, camera, 40, size, false);
    std::vector<bool> draws;
    EXPECT_FALSE(still.tick(20, 1, camera, 40.005f, size, false)) << "0.005° is no change";
    // The field of view is compared with the one last drawn, 40: a step of 0.02° counts as a
    // change and again earns exactly two frames.
    EXPECT_TRUE(still.tick(20.1, 1, camera, 40.02f, size, false));
    EXPECT_TRUE(still.tick(20.11, 1, camera, 40.02f, size, false));
    EXPECT_FALSE(still.tick(20.12, 1, camera, 40.02f, size, false));

    still.setMaxPixelWidth(800);
    // Only 0.02 s have passed since the last tick drawn, so neither a heartbeat nor a scene change
    // can explain this draw.
    EXPECT_TRUE(still.tick(20.13, 1, camera, 40.02f, size, false)) << "a new pixel-width cap draws";
}

TEST(PreviewPacer, HostVisibility) {
    PreviewHostState seen;
    seen.alive = seen.inWindow = true;
    seen.boundsInWindow = {10, 10, 300, 200};
    seen.windowBounds = {0, 0, 400, 300};
    EXPECT_TRUE(PreviewPacer::hostIsVisible(seen));
    struct Case {
        const char* what;
        std::function<void(PreviewHostState&)> change;
    };
    // Each case spoils one property of a host that is otherwise visible, so a failure points at a
    // single rule. The two outside positions just touch the window: x = 400 starts at its right
    // edge, and y = -200 with height 200 ends at its top, leaving no overlap.
    for (const auto& c : std::vector<Case>{
             {"backgrounded", [](auto& s) { s.backgrounded = true; }},
             {"gone", [](auto& s) { s.alive = false; }},
             {"not in a window", [](auto& s) { s.inWindow = false; }},
             {"hidden", [](auto& s) { s.hidden = true; }},
             {"alpha 0.01", [](auto& s) { s.alpha = 0.01; }},
             {"alpha NaN", [](auto& s) { s.alpha = NAN; }},
             {"right of its window", [](auto& s) { s.boundsInWindow.x = 400; }},
             {"above its window", [](auto& s) { s.boundsInWindow.y = -200; }},
             {"1 point wide", [](auto& s) { s.boundsInWindow.width = 1; }},
             {"1 point tall", [](auto& s) { s.boundsInWindow.height = 1; }},
         }) {
        PreviewHostState s = seen;
        c.change(s);
        EXPECT_FALSE(PreviewPacer::hostIsVisible(s)) << c.what;
    }
    PreviewHostState partly = seen;
    // The host spans 390 to 690 in a window 400 wide, so a strip of 10 points is enough to count
    // as visible.
    partly.boundsInWindow.x = 390;
    EXPECT_TRUE(PreviewPacer::hostIsVisible(partly)) << "partly inside its window";
}

TEST(PreviewPacer, AutofocusReportsAreThinned) {
    AutoFocusReporter r;
    int events = 0;
    r.onAutoFocus = [&](const std::string&, float) { ++events; };
    // Ten calls within 0.09 s carry the same distance, so only the first, with nothing to compare
    // against, gets through.
    for (int i = 0; i < 10; ++i) r.report("a", 2.0f, 1.0 + i * 0.01);
    EXPECT_EQ(events, 1);
    // Four seconds have gone by, so the distance alone decides: 2.0 to 2.009 is a move of 0.45 %.
    EXPECT_FALSE(r.report("a", 2.009f, 5)) << "under 1 %";
    EXPECT_TRUE(r.report("b", 2.0f, 5.01)) << "another camera";
    EXPECT_FALSE(r.report("b", 3.0f, 5.1)) << "within 0.2 s";
    // The refused 3.0 at 5.1 must not have become the reference, or this call would see no
    // movement. Measured from the report at 5.01, it is 0.29 s and 50 % away.
    EXPECT_TRUE(r.report("b", 3.0f, 5.3));
}

// A wall 3 m ahead, a red box at 1.2 m on the left, a light; the camera at the origin.
struct Seeded {
    scene::EntityRef root = scene::Entity::make("root");
    scene::EntityRef camera = rendertest::camera({0, 0, 0}, {0, 0, -1}, 40.0f);
    Seeded() {
        // At 3 m a vertical view of 40° covers about 2.2 m, or 3.9 m across at 16:9, so the 8 by 5
        // wall leaves no gap at the edges. The brightness count and the focus check both depend on
        // this.
        auto wall = rendertest::modelEntity("wall", rendertest::quadMesh(8, 5),
                                            scene::Material{rendertest::matte({0.6f, 0.6f, 0.55f})});
        wall->setPosition({0, 0, -3});
        auto box = rendertest::modelEntity("box", rendertest::boxMesh({0.3f, 0.3f, 0.3f}),
                                           scene::Material{rendertest::matte({0.9f, 0.1f, 0.1f})});
        box->setPosition({-0.35f, -0.1f, -1.2f});
        // An unlit colour far above 1 gives the blur a bright highlight. It sits up and to the
        // right, clear of the centre where autofocus measures.
        auto spot = rendertest::modelEntity("spot", rendertest::sphereMesh(0.08f),
                                            scene::Material{rendertest::unlit({20, 18, 14, 1})});
        spot->setPosition({0.5f, 0.3f, -2.9f});
        auto light = scene::Entity::make("light");
        light->set(scene::DirectionalLightComponent{});
        light->look(glm::vec3(0, 0, -2), glm::vec3(1, 3, 1));
        for (const auto& e : {wall, box, spot, light}) root->addChild(e);
    }
};

TEST_F(ScenePreviewDraw, DrawsDofAndTheLookAndReportsFocus) {
    ASSERT_TRUE(owned);
    Seeded s;
    const auto owner = CameraPostLuts::shared().makeOwner();
    std::vector<std::uint16_t> words;
    // Fills 17 x 17 x 17 points of four half floats with red running fastest. The table is not an
    // identity: red goes from 0.05 to 0.95 and blue stops at 0.8.
    for (int b = 0; b < 17; ++b)
        for (int g = 0; g < 17; ++g)
            for (int r = 0; r < 17; ++r)
                for (float v : {float(r) / 16 * 0.9f + 0.05f, float(g) / 16, float(b) / 16 * 0.8f, 1.0f})
                    words.push_back(posttest::toHalf(v));
    ASSERT_TRUE(CameraPostLuts::shared().registerLut(owner, "preview-test", 17, words));
    NativePostChain chain;
    // The name and the size 17 repeat those of the registration above, which is how the chain
    // refers to the table.
    chain.lut = NativePostChain::Lut{"preview-test", 17, 1, {0, 0, 0}, {1, 1, 1}, std::nullopt};

    // A long lens, wide open, gives a blur large enough for the depth of field stage to run. The
    // autofocus point is the middle of the frame, where the ray passes the box and meets the wall.
    NativeDof dof;
    dof.focalMm = 85;
    dof.tStop = 1.4f;
    dof.focusM = 3;
    dof.af = std::vector<float>{0.5f, 0.5f};
    std::vector<std::pair<std::string, float>> focus;
    long revision = 1;
    PreviewScene scene;
    scene.root = s.root;
    scene.viewCamera = s.camera;
    scene.renderRevision = [&] { return revision; };
    scene.renderScale = [] { return 1.0; };
    scene.chain = [&] { return std::optional(chain); };
    scene.cameraModeId = [] { return std::optional<std::string>("cam-1"); };
    scene.cameraDof = [&](const std::string&) { return std::optional(dof); };
    scene.radScale = [] { return 1.2f; };
    scene.msaa = [] { return false; };
    scene.reportAutoFocus = [&](const std::string& id, float d) { focus.emplace_back(id, d); };

    ScenePreviewRenderer preview(device(), scene);
    // One pixel per point makes the output 160 wide. Left unset, a scale of 2 would be assumed and
    // the size checks below would not hold.
    preview.displayScale = 1.0;
    int presented = 0;
    preview.present = [&](const gpu::TextureRef&) { ++presented; };
    const auto frame = preview.draw(160, 90, 40.0f, 1.0);
    EXPECT_TRUE(frame.presented);
    EXPECT_TRUE(frame.depth);
    EXPECT_TRUE(frame.dof);
    EXPECT_EQ(presented, 1);
    ASSERT_EQ(focus.size(), 1u);
    EXPECT_EQ(focus[0].first, "cam-1");
    EXPECT_NEAR(focus[0].second, 3.0f, 0.05f) << "the wall behind the autofocus point";
    ASSERT_TRUE(preview.output);
    EXPECT_EQ(preview.output->width(), 160);

    // Reading back at once is possible because draw() waits for the GPU. Rows are tightly packed
    // at 160 * 4 = 640 bytes.
    std::vector<std::uint8_t> px(160 * 90 * 4);
    ASSERT_TRUE(preview.output->getBytes(px.data(), 160 * 4, gpu::Region::of2D(0, 0, 160, 90)));
    int lit = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) lit += px[i] > 20 ? 1 : 0;
    EXPECT_GT(lit, 160 * 90 / 2) << "the wall fills the frame";
    // Writes a picture for the eye only when the variable is set. QImage borrows `px` without
    // copying, and the image is flipped vertically before it is saved.
    if (const char* dir = std::getenv("TARN_PICTURES_DIR")) {
        QImage image(px.data(), 160, 90, 160 * 4, QImage::Format_RGBA8888);
        image.mirrored(false, true).save(QString::fromStdString((std::filesystem::path(dir) / "preview.png").string()));
    }

    // The same scene again: the depth copy is kept, not rebuilt.
    const double builtAt = preview.depthBuiltAt;
    // The renderer reads this through its callback, so the second draw sees a new revision just
    // 0.05 s after the first.
    revision = 2;
    EXPECT_TRUE(preview.draw(160, 90, 40.0f, 1.05).presented);
    EXPECT_EQ(preview.depthBuiltAt, builtAt);
    // The table registry is shared by the process, so the entry has to be given back here.
    CameraPostLuts::shared().release(owner);
}

// A 4 mm lens at T16 has an opening of roughly 0.25 mm, against about 61 mm for 85 mm at T1.4, so
// the blur is negligible at this size. Many callbacks stay empty, which draw() has to tolerate
// since calling an empty std::function throws.
TEST_F(ScenePreviewDraw, BlurUnderHalfAPixelSkipsDepthAndDof) {
    ASSERT_TRUE(owned);
    Seeded s;
    NativeDof dof;
    dof.focalMm = 4;
    dof.tStop = 16;
    dof.focusM = 3;
    PreviewScene scene;
    scene.root = s.root;
    scene.viewCamera = s.camera;
    scene.cameraModeId = [] { return std::optional<std::string>("cam"); };
    scene.cameraDof = [&](const std::string&) { return std::optional(dof); };
    ScenePreviewRenderer preview(device(), scene);
    preview.displayScale = 1.0;
    const auto frame = preview.draw(64, 36, 40.0f, 0);
    EXPECT_TRUE(frame.presented);
    EXPECT_FALSE(frame.depth);
    EXPECT_FALSE(frame.dof);
    EXPECT_FALSE(frame.linear);
}

} // namespace
} // namespace tarn

// The scene renderer's shader compiles leave two 56-byte blocks inside the
// system's LLVM whose stacks the leak checker cannot symbolise, so no
// suppression can name them; this program alone runs without the leak check.
extern "C" int __lsan_is_turned_off() { return 1; }

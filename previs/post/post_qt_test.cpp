/*
 * Checks the conversion of scope pictures to QImage and the pacing of the camera preview inside a
 * Qt window. The fixture builds a small scene and gives the preview callbacks that read its own
 * fields, so a test changes revision or rect and then advances the virtual clock to see the
 * effect. Frames are counted on the surface, while prepared counts the ticks that got past the
 * visibility check, whether or not they drew.
 */
#include <gtest/gtest.h>

#include <QColorSpace>
#include <QGuiApplication>
#include <QWidget>
#include <memory>

#include "core/scheduler.h"
#include "post/post_qt_preview.h"
#include "post/post_qt_scope_image.h"
#include "render/render_test_support.h"
#include "scene/components.h"

namespace tarn {
namespace {

TEST(ScopeQImage, CopiesThePixelsAndRefusesMalformedBuffers) {
    ScopeImage::Pixels p;
    p.width = 3;
    p.height = 2;
    p.stride = 16; // a padded row
    p.bytes.assign(32, 0);
    p.bytes[16 + 2 * 4 + 0] = 200; // (2, 1): red, opaque
    p.bytes[16 + 2 * 4 + 3] = 255;
    const QImage image = ScopeImage::toQImage(p);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(image.pixelColor(2, 1), QColor(200, 0, 0, 255));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);

    // What the scope draws converts as it is.
    std::vector<std::uint16_t> bins(32768, 0);
    // Bins run column by column, 128 to a column, and bin 0 lands on the bottom row: index 7 * 128
    // + 0 becomes pixel (7, 127).
    bins[7 * 128 + 0] = 36;
    const auto scope = ScopeImage::pixels("luma", bins, 144);
    const QImage drawn = ScopeImage::toQImage(scope);
    ASSERT_EQ(drawn.size(), QSize(256, 128));
    EXPECT_EQ(drawn.pixelColor(7, 127), QColor(255, 255, 255, 255));

    struct Case {
        const char* what;
        int width, height, stride;
        std::size_t bytes;
    };
    // A row of 3 pixels takes 12 bytes, so a stride of 11 is too small, and 27 bytes are one short
    // of 16 + 12 = 28.
    for (const auto& c :
         {Case{"no width", 0, 2, 16, 32}, Case{"negative height", 3, -1, 16, 32},
          Case{"stride under a row", 3, 2, 11, 32}, Case{"bytes short of the last row", 3, 2, 16, 27}}) {
        ScopeImage::Pixels bad;
        bad.width = c.width;
        bad.height = c.height;
        bad.stride = c.stride;
        bad.bytes.assign(c.bytes, 0);
        EXPECT_TRUE(ScopeImage::toQImage(bad).isNull()) << c.what;
    }
}

// A lit wall ahead of a camera, previewed in a 160 × 90 point rectangle of a
// host that sits in a shown window; the main queue's clock is driven by hand.
class QtPreview : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so without a device no test goes on to use
        // the null preview.
        ASSERT_TRUE(owned);
        auto wall = rendertest::modelEntity("wall", rendertest::quadMesh(8, 5),
                                            scene::Material{rendertest::matte({0.6f, 0.6f, 0.55f})});
        wall->setPosition({0, 0, -3});
        auto light = scene::Entity::make("light");
        light->set(scene::DirectionalLightComponent{});
        light->look(glm::vec3(0, 0, -2), glm::vec3(1, 3, 1));
        root->addChild(wall);
        root->addChild(light);
        window.resize(400, 300);
        host = new QWidget(&window);
        host->setGeometry(0, 0, 320, 200);
        window.show();

        PreviewScene scene;
        scene.root = root;
        scene.viewCamera = camera;
        scene.renderRevision = [this] { return revision; };
        scene.msaa = [] { return false; };
        scene.prepare = [this] { ++prepared; };
        scene.renderRect = [this] { return rect; };
        preview = std::make_unique<QtScenePreview>(*owned, scene);
    }
    int shown() const { return preview->surface()->framesShown(); }

    std::unique_ptr<gpu::Device> owned = [] {
        auto made = gpu::Device::create();
        return made ? std::move(made.value()) : nullptr;
    }();
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    scene::EntityRef root = scene::Entity::make("root");
    scene::EntityRef camera = rendertest::camera({0, 0, 0}, {0, 0, -1}, 40.0f);
    long revision = 1;
    int prepared = 0;
    std::optional<PreviewRect> rect = PreviewRect{10, 20, 160, 90};
    QWidget window;
    QWidget* host = nullptr;
    // Declared last and so destroyed first, while the window, the clock and the device it was
    // given still exist.
    std::unique_ptr<QtScenePreview> preview;
};

TEST_F(QtPreview, TheFrameClockDrawsIntoTheSurfaceWhileAttached) {
    clock.advance(1);
    EXPECT_EQ(prepared, 0) << "no clock before attaching";
    preview->attach(host);
    EXPECT_TRUE(preview->attached());
    EXPECT_EQ(preview->surface()->parentWidget(), host);
    EXPECT_DOUBLE_EQ(preview->tickInterval(), 1.0 / 30);

    // A tenth of a second holds about three ticks at 30 a second. The first look at the scene
    // counts as a change, worth two frames; a tick after those prepares but draws nothing.
    clock.advance(0.1);
    EXPECT_GE(prepared, 2);
    EXPECT_EQ(shown(), 2) << "two frames after attaching";
    EXPECT_TRUE(preview->surface()->isVisible());
    EXPECT_EQ(preview->surface()->geometry(), QRect(10, 20, 160, 90));
    const QImage frame = preview->surface()->frame();
    ASSERT_EQ(frame.size(), QSize(160, 90));
    EXPECT_GT(qGray(frame.pixel(80, 45)), 20) << "the lit wall";

    // After a change the pacer adds a frame about once a second for six seconds. Ten seconds
    // outlast that, so the five that follow must add none.
    clock.advance(10);
    const int settled = shown();
    EXPECT_GT(settled, 2) << "the heartbeat after a change";
    clock.advance(5);
    EXPECT_EQ(shown(), settled) << "a still scene costs nothing";

    // The rate is held between 1 and 60 frames a second, so 0 gives a tick of one second and 100 a
    // tick of 1/60.
    preview->setMaxFps(0);
    EXPECT_DOUBLE_EQ(preview->tickInterval(), 1.0);
    preview->setMaxFps(100);
    EXPECT_DOUBLE_EQ(preview->tickInterval(), 1.0 / 60);
    revision = 2;
    clock.advance(0.1);
    EXPECT_EQ(shown(), settled + 2) << "the clock runs on at the new rate";

    preview->detach();
    EXPECT_FALSE(preview->attached());
    // Changed while detached, so attaching again finds a new revision and draws two frames on top
    // of the two for revision 2: settled + 4.
    revision = 3;
    const int beforePrepare = prepared;
    clock.advance(2);
    EXPECT_EQ(prepared, beforePrepare) << "detached, the clock is stopped";
    EXPECT_EQ(shown(), settled + 2);
    preview->attach(host);
    clock.advance(0.1);
    EXPECT_EQ(shown(), settled + 4) << "back in its window: two frames";

    rect.reset();
    clock.advance(0.1);
    EXPECT_FALSE(preview->surface()->isVisible()) << "no camera viewport";
}

TEST_F(QtPreview, NothingDrawsWhileTheHostCannotBeSeen) {
    preview->attach(host);
    clock.advance(0.1);
    ASSERT_EQ(shown(), 2);
    struct Case {
        const char* what;
        std::function<void()> apply, restore;
    };
    // The opacity of 0.01 sits at the limit, which a visible host must exceed; x = 500 lies past
    // the window's width of 400; a width of 1 fails because more than 1 is required.
    const std::vector<Case> cases{
        {"hidden", [&] { host->hide(); }, [&] { host->show(); }},
        {"transparent window", [&] { window.setWindowOpacity(0.01); }, [&] { window.setWindowOpacity(1); }},
        {"outside its window", [&] { host->move(500, 0); }, [&] { host->move(0, 0); }},
        {"a point wide", [&] { host->resize(1, 200); }, [&] { host->resize(320, 200); }},
        {"window closed", [&] { window.hide(); }, [&] { window.show(); }},
        {"application in the background", [&] { emit qGuiApp->applicationStateChanged(Qt::ApplicationHidden); },
         [&] { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }},
    };
    // A host that cannot be seen ends the tick before the pacer learns of the new revision. The
    // change stays open and costs its two frames right after restore.
    for (const auto& c : cases) {
        const int before = shown();
        c.apply();
        ++revision;
        clock.advance(2);
        EXPECT_EQ(shown(), before) << c.what;
        c.restore();
        clock.advance(0.1);
        EXPECT_EQ(shown(), before + 2) << c.what << ": the change is drawn once it can be seen";
        // Outlasts the six seconds of heartbeat frames, so the next case starts from a still
        // scene.
        clock.advance(7);
    }
    EXPECT_FALSE(preview->backgrounded());
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(preview->backgrounded()) << "a window losing focus is not the background";
}

} // namespace
} // namespace tarn

// The scene renderer's shader compiles leave two 56-byte blocks inside the
// system's LLVM whose stacks the leak checker cannot symbolise; this program,
// like the preview tests, runs without the leak check.
extern "C" int __lsan_is_turned_off() { return 1; }

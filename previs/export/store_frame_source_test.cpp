// Export frames of a store scene rendered offscreen and written as an MP4.
#include "export/store_frame_source.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QUrl>

#include "core/scheduler.h"
#include "gpu/device.h"
#include "store/store_test_support.h"

namespace tarn::previs {
namespace {

using namespace storetest;

// The virtual clock is installed as the main queue before the store exists and, being declared
// first, outlives it, so work the store queues runs only when the test advances the clock.
TEST(StoreFrameSourceTest, AStoreSceneExportsWithBarsAndPutsTheStoreBack) {
    VirtualClock clock;
    ScopedMainQueue useClock(clock);
    FakeEntityKit kit;
    FakeModelSource models;
    FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, {}}};
    auto device = gpu::Device::create();
    ASSERT_TRUE(device) << device.error().message;
    auto wall = makeBox("wall", {4, 4, 0.2f});
    wall->setPosition({0, 0, -4});
    store.sceneRoot->addChild(wall);
    NativeObject cam = box("cam1");
    cam.kind = "camera";
    cam.camera = NativeCameraSpec{};
    store.upsert({cam});
    clock.runPending();

    NativeExportConfig c;
    c.width = 64;
    c.height = 36;
    c.fps = 25;
    c.codec = "h264";
    c.bitrate = 500'000;
    c.keyInterval = 25;
    // Matches the three passes of the loop and the count ffprobe reports at the end.
    c.totalFrames = 3;
    c.quality = "fast";
    auto session = AnimaticExportSession::start(c);
    ASSERT_TRUE(session);
    StoreFrameSource source(store, device->get(), c.quality);
    for (int i = 0; i < 3; ++i) {
        NativeExportFrame f;
        f.index = i;
        f.cameraId = "cam1";
        f.timeSec = i / 25.0;
        f.fit = {0, 4, 64, 28}; // letterboxed: 4 rows of black above and below
        // Frame 0 goes through twice. The warm pass must succeed but leave no image, and the same
        // frame is then written for real, so four calls still give three frames in the file.
        if (i == 0) {
            f.warm = true;
            ASSERT_TRUE((*session)->writeFrame(f, source));
            EXPECT_FALSE(source.lastImage());
            f.warm = false;
        }
        auto r = (*session)->writeFrame(f, source);
        ASSERT_TRUE(r);
        // Between frames the store stays posed for the capture; end() puts it back, not each
        // render.
        EXPECT_EQ(store.captureBodyId, std::optional<std::string>("cam1"));
        EXPECT_FALSE(store.editorRoot->isEnabled());
    }
    ASSERT_TRUE(source.lastImage());
    // The captured image has the size of the fit rectangle, 64 by 28, not the 64 by 36 of the
    // output; the bars lie outside it.
    EXPECT_EQ(source.lastImage()->width, 64);
    EXPECT_EQ(source.lastImage()->height, 28);
    const auto& t = *(*session)->thumbnail();
    // Pixels are packed as four bytes in BGRA order, so red is at offset 2. In a 64 wide
    // thumbnail, (32, 34) reads byte (34 * 64 + 32) * 4 + 2 = 8834.
    auto red = [&](int x, int y) {
        return t
            .bgra[(static_cast<std::size_t>(y) * static_cast<std::size_t>(t.width) + static_cast<std::size_t>(x)) * 4 +
                  2];
    };
    EXPECT_EQ(red(32, 1), 0);  // the bar
    EXPECT_EQ(red(32, 34), 0); // the other bar
    EXPECT_GT(red(1, 18), 10); // the background beside the wall, in the picture

    auto done = (*session)->finish();
    ASSERT_TRUE(done);
    source.end();
    EXPECT_FALSE(store.captureBodyId);
    QProcess p;
    const QString file = QUrl(QString::fromStdString(done->uri)).toLocalFile();
    // With -count_frames ffprobe decodes the stream and counts what comes out, so this proves the
    // frames are readable. The program has to be on the path.
    p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", file});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(QString(p.readAllStandardOutput()).trimmed(), "3");
    std::filesystem::remove(file.toStdString());
}

} // namespace
} // namespace tarn::previs

// The scene renderer's shader compiles leave blocks inside the system's LLVM
// whose stacks the leak checker cannot symbolise (see the preview tests).
extern "C" int __lsan_is_turned_off() { return 1; }

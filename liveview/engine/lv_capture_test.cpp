/*
 * Tests the capture side of live view without needing a camera. The format tests call selection
 * rules directly, the pattern and converter tests compare pixels they made themselves, and the
 * device tests point the V4L2 code at ordinary files, folders and links in a temporary directory.
 * The registry tests swap in a fake device whose counters sit in one shared struct, so the test
 * can see how often devices were configured, started and stopped. The last test runs the pattern
 * source for real and waits for its pictures.
 */
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "core/logger.h"
#include "engine/lv_capture_format.h"
#include "engine/lv_capture_source.h"
#include "engine/lv_nv12_convert.h"
#include "engine/lv_test_pattern.h"
#include "testing/temp_dir.h"

namespace tarn::liveview {
namespace {

TEST(LvCaptureFormatTest, FrameRateRule) {
    struct Case {
        std::vector<LvFrameRateRange> ranges;
        double rate;
    };
    // The highest rate that a range reaches wins, capped at 30: 1 to 60 gives 30, 10 to 15 gives
    // 15, and of the fixed rates 5 and 25 the answer is 25. When the only range starts above 30
    // (48 to 60), or there is none, the answer is 30 too.
    const std::vector<Case> cases = {
        {{{1, 60}}, 30},  {{{15, 25}}, 25}, {{{10, 15}}, 15},         {{{24, 24}}, 24},
        {{{48, 60}}, 30}, {{}, 30},         {{{5, 5}, {25, 25}}, 25},
    };
    for (const auto& c : cases) EXPECT_EQ(lvCaptureFrameRate(c.ranges), c.rate);
}

TEST(LvCaptureFormatTest, FormatRule) {
    // The result is an index into this list, not the first field: the format numbered 2 sits at
    // index 1. It beats the first by its top rate of 60 against 30, the third is too wide at 2048,
    // and 1280×720 is smaller.
    const std::vector<LvCaptureFormat> formats = {
        {1, 1920, 1080, {{1, 30}}}, {2, 1920, 1080, {{1, 60}}}, {3, 2048, 1080, {{1, 60}}},
        {4, 1280, 720, {{1, 60}}},  {5, 1920, 1080, {{1, 60}}}, // equal to the second: the earlier one wins
    };
    EXPECT_EQ(lvBestCaptureFormat(formats), 1U);
    // Too slow, or too big on either side, qualifies nothing.
    EXPECT_FALSE(lvBestCaptureFormat({{1, 640, 480, {{1, 24.8}}}, {2, 1080, 1921, {{30, 30}}}}));
    // Portrait is measured by its sides, not by width and height.
    EXPECT_EQ(lvBestCaptureFormat({{1, 640, 480, {{30, 30}}}, {2, 1080, 1920, {{30, 30}}}}), 1U);
}

TEST(LvTestPatternTest, CodeReadsBackAndRefusesDamage) {
    auto picture = LvPicture::make(1920, 1080);
    ASSERT_TRUE(picture);
    const LvPatternCode code{0x8000'0001U, 0xDEAD'BEEFU};
    lvDrawTestPattern(*picture, code);
    EXPECT_EQ(lvReadTestPattern(picture->y(), 1920, 1920, 1080), code);
    // The smallest picture the encoder makes of a layer still reads.
    auto small = LvPicture::make(64, 36);
    lvDrawTestPattern(*small, {7, 9});
    EXPECT_EQ(lvReadTestPattern(small->y(), 64, 64, 36), (LvPatternCode{7, 9}));
    // A cell flipped in the counter row no longer matches its complement.
    const int cellW = 1920 / 32;
    // The picture is 32 cells wide, so a cell is 60 pixels and cell 5 covers columns 300 to 359.
    // XOR with 0xFF turns dark into light and back, which flips that one bit.
    for (int y = 0; y < 60; ++y)
        for (int x = 5 * cellW; x < 6 * cellW; ++x) picture->y()[y * 1920 + x] ^= 0xFF;
    EXPECT_FALSE(lvReadTestPattern(picture->y(), 1920, 1920, 1080));
    EXPECT_FALSE(lvReadTestPattern(picture->y(), 1920, 16, 1080));
    EXPECT_FALSE(LvPicture::make(3, 2));
    // 8194 is even, so here it is the size, not an odd side, that is refused.
    EXPECT_FALSE(LvPicture::make(8194, 2));
}

TEST(LvCaptureSourceTest, ListingAndIdsNeverBecomePaths) {
    const std::vector<LvV4l2Entry> cams = {{"/dev/video0", "usb-0000:00:14.0-6", "Webkamera"},
                                           {"/dev/video2", "usb-0000:00:14.0-7", "Druhá"}};
    // The pattern source comes first, so two cameras give three entries. A camera's id is built
    // from its bus position and not from its /dev path, whose number can change when devices are
    // plugged in again.
    const auto list = lvListVideoSources(cams);
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].id, kLvPatternSourceId);
    EXPECT_EQ(list[0].name, "Testovací obrazec");
    EXPECT_EQ(list[1].id, "external:usb-0000:00:14.0-6");
    EXPECT_EQ(list[1].kind, LvSourceKind::external);
    EXPECT_EQ(lvResolveExternalSource("external:usb-0000:00:14.0-7", cams)->path, "/dev/video2");
    // An id must equal a listed one exactly: the path of a listed camera, or one trailing space,
    // is enough to make it fail.
    for (const char* bad : {"external:", "external:../../dev/video0", "external:/dev/video0",
                            "builtin:", "builtin:back", "video0", "external:usb-0000:00:14.0-6 "})
        EXPECT_FALSE(lvResolveExternalSource(bad, cams)) << bad;
    for (const char* missing : {"builtin:", "builtin:front", "external:nothing-here", "nonsense"}) {
        auto made = LvCaptureSource::create(missing);
        ASSERT_FALSE(made) << missing;
        EXPECT_EQ(made.error(), (LvFailure{"E_LV_SOURCE", "Zdroj obrazu není připojený"}));
    }
    EXPECT_EQ(LvCaptureSource::create("external:x").error().code, "E_LV_SOURCE");
    EXPECT_EQ((*LvCaptureSource::create(kLvPatternSourceId))->kind(), LvSourceKind::builtin);
}

TEST(LvCaptureSourceTest, V4l2DeviceThatIsNotACameraIsRefused) {
    testutil::TempDir dir;
    const auto file = dir.path() / "video0";
    // A plain file opens but does not answer as a V4L2 device. That separates two failures: the
    // absent node is reported as not connected, this one as unusable.
    std::ofstream(file) << "not a device";
    auto gone = lvMakeV4l2Device({(dir.path() / "absent").string(), "x", "x"});
    EXPECT_EQ(gone->configure({V4L2_PIX_FMT_YUYV, 640, 480, {}}, 30).error(),
              (LvFailure{"E_LV_SOURCE", "Zdroj obrazu není připojený"}));
    auto plain = lvMakeV4l2Device({file.string(), "x", "x"});
    EXPECT_TRUE(plain->formats().empty());
    EXPECT_EQ(plain->configure({V4L2_PIX_FMT_YUYV, 640, 480, {}}, 30).error(),
              (LvFailure{"E_LV_SOURCE", "Zdroj obrazu nejde použít"}));
    // A regular file is no capture node, so enumeration skips it.
    EXPECT_TRUE(lvEnumerateV4l2(dir.path().string()).empty());
}

// A node that will not open is refused in Czech; its path and the system's
// words are in the log only.
TEST(LvCaptureSourceTest, V4l2NodeThatDoesNotOpenIsRefusedInCzech) {
    testutil::TempDir dir;
    // Each entry makes opening fail with its own errno: a folder opened for writing gives EISDIR,
    // a path that runs through a plain file gives ENOTDIR, and a link that points at itself gives
    // ELOOP.
    std::filesystem::create_directory(dir / "video1");
    std::ofstream(dir / "plain") << "not a folder";
    std::filesystem::create_symlink(dir / "video3", dir / "video3");
    const struct {
        std::filesystem::path node;
        int err;
        const char* message;
    } cases[] = {
        {dir / "video1", EISDIR, "Zdroj obrazu nejde otevřít: na místě souboru je složka"},
        {dir / "plain" / "video2", ENOTDIR, "Zdroj obrazu nejde otevřít: cesta nevede do složky"},
        {dir / "video3", ELOOP, "Zdroj obrazu nejde otevřít: cesta vede přes symbolický odkaz"},
    };
    for (const auto& c : cases) {
        ScopedLogCapture log;
        auto device = lvMakeV4l2Device({c.node.string(), "x", "x"});
        EXPECT_EQ(device->configure({V4L2_PIX_FMT_YUYV, 640, 480, {}}, 30).error(),
                  (LvFailure{"E_LV_SOURCE", c.message}))
            << c.node;
        EXPECT_TRUE(log.contains(c.node.string() + "): " + std::strerror(c.err))) << c.node;
    }
}

TEST(LvNv12ConverterTest, YuyvBecomesNv12AndShortInputIsRefused) {
    const int w = 4;
    const int h = 2;
    // Y0 U Y1 V per two pixels; both rows alike.
    std::vector<std::uint8_t> yuyv;
    // Each pair carries U=60 and V=200 for two pixels of brightness 100 and 120. NV12 keeps
    // brightness in one plane and interleaves U and V in the other, hence uv[0] near 60 and uv[1]
    // near 200.
    for (int row = 0; row < h; ++row)
        for (int pair = 0; pair < w / 2; ++pair) yuyv.insert(yuyv.end(), {100, 60, 120, 200});
    LvNv12Converter converter(V4L2_PIX_FMT_YUYV, w, h);
    auto out = converter.convert(yuyv);
    ASSERT_TRUE(out);
    EXPECT_NEAR(out->y()[0], 100, 2);
    EXPECT_NEAR(out->y()[1], 120, 2);
    EXPECT_NEAR(out->uv()[0], 60, 2);
    EXPECT_NEAR(out->uv()[1], 200, 2);
    // A 4×2 YUYV picture takes 4·2·2 = 16 bytes, so 5 are too few.
    EXPECT_FALSE(converter.convert(std::span(yuyv).first(5)));
    LvNv12Converter mjpeg(V4L2_PIX_FMT_MJPEG, w, h);
    EXPECT_FALSE(mjpeg.convert(yuyv)); // not a JPEG
}

// A device that only counts; configure can be held to make acquisitions overlap.
struct CaptureFakeCounts {
    std::mutex mutex;
    std::condition_variable changed;
    int made = 0;
    int started = 0;
    int stopped = 0;
    bool holdConfigure = false;
    // Goes up on entry to configure and is not lowered on leaving, so it is a running total.
    int configuring = 0;
};

class CaptureFakeDevice final : public LvCaptureDevice {
public:
    explicit CaptureFakeDevice(std::shared_ptr<CaptureFakeCounts> counts) : counts_(std::move(counts)) {}
    std::vector<LvCaptureFormat> formats() override { return {{0, 64, 36, {{15, 25}}}}; }
    // Counts itself before it waits, so the test can tell that a caller is inside. The wait gives
    // up the mutex, which lets a second caller enter and the test clear holdConfigure; with that
    // flag off it returns at once.
    Expected<void, LvFailure> configure(const LvCaptureFormat&, double) override {
        std::unique_lock lock(counts_->mutex);
        ++counts_->configuring;
        counts_->changed.notify_all();
        counts_->changed.wait(lock, [&] { return !counts_->holdConfigure; });
        return {};
    }
    void start(LvCaptureSink) override {
        std::lock_guard lock(counts_->mutex);
        ++counts_->started;
    }
    void stop() override {
        std::lock_guard lock(counts_->mutex);
        ++counts_->stopped;
    }

private:
    std::shared_ptr<CaptureFakeCounts> counts_;
};

TEST(LvCaptureRegistryTest, SharedByIdAndCounted) {
    auto counts = std::make_shared<CaptureFakeCounts>();
    LvCaptureRegistry registry(
        [counts](const std::string& id) -> Expected<std::shared_ptr<LvCaptureSource>, LvFailure> {
            // configure takes this same mutex, which is not recursive, so a source must not be
            // configured before the factory has returned.
            std::lock_guard lock(counts->mutex);
            ++counts->made;
            return std::make_shared<LvCaptureSource>(id, std::make_unique<CaptureFakeDevice>(counts));
        });
    auto a = registry.acquire("external:cam");
    auto b = registry.acquire("external:cam");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ((*a)->frameRate(), 25);
    EXPECT_EQ((*a)->kind(), LvSourceKind::external);
    EXPECT_EQ(registry.refs("external:cam"), 2);
    // The first release leaves one holder and returns null, the second hands the source to the
    // caller, and the third finds nothing. release does not stop the device: stopped is still 0
    // further down, whereas giveBack stops it when the last holder goes.
    EXPECT_EQ(registry.release("external:cam"), nullptr);
    EXPECT_EQ(registry.release("external:cam"), *a);
    EXPECT_EQ(registry.release("external:cam"), nullptr);
    EXPECT_EQ(counts->made, 1);

    // Two acquisitions of a new id that overlap: one registered source with two holders.
    counts->holdConfigure = true;
    std::thread first([&] { EXPECT_TRUE(registry.acquire("external:two")); });
    std::thread second([&] { EXPECT_TRUE(registry.acquire("external:two")); });
    {
        std::unique_lock lock(counts->mutex);
        // Three is one configure for the first id plus two overlapping ones, so both threads are
        // inside configure before either may go on.
        counts->changed.wait(lock, [&] { return counts->configuring == 3; });
        counts->holdConfigure = false;
        counts->changed.notify_all();
    }
    first.join();
    second.join();
    EXPECT_EQ(registry.refs("external:two"), 2);
    EXPECT_EQ(counts->started, 2); // the first id's source and one of these two
    registry.giveBack("external:two");
    EXPECT_EQ(counts->stopped, 0);
    registry.giveBack("external:two");
    EXPECT_EQ(counts->stopped, 1);
}

TEST(LvCaptureRegistryTest, PatternSourceDeliversCountedFrames) {
    LvCaptureRegistry registry([](const std::string& id) -> Expected<std::shared_ptr<LvCaptureSource>, LvFailure> {
        return std::make_shared<LvCaptureSource>(id, lvMakePatternDevice(320, 180));
    });
    std::mutex mutex;
    std::condition_variable got;
    std::vector<std::uint32_t> counters;
    std::vector<double> times;
    auto source = registry.acquire(kLvPatternSourceId);
    ASSERT_TRUE(source);
    (*source)->setPixelHandler([&](const LvPictureRef& picture, double pts) {
        auto code = lvReadTestPattern(picture->y(), picture->width, picture->width, picture->height);
        std::lock_guard lock(mutex);
        // times grows with each picture but counters only with readable ones, so three counters
        // mean at least three times, which the index 2 below relies on.
        if (code) counters.push_back(code->counter);
        times.push_back(pts);
        got.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(got.wait_for(lock, std::chrono::seconds(10), [&] { return counters.size() >= 3; }));
    }
    (*source)->setPixelHandler(nullptr);
    registry.giveBack(kLvPatternSourceId);
    std::lock_guard lock(mutex);
    EXPECT_LT(counters[0], counters[1]);
    EXPECT_LT(counters[1], counters[2]);
    EXPECT_GT(times[2], times[0]);
}

} // namespace
} // namespace tarn::liveview

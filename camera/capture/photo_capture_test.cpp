/*
 * Tests the way from a frame to a photo file: JPEG repair and EXIF round trips, the single answer
 * of a request, the sweep of old files, and the pattern camera's drawing and limits. The request
 * tests feed hand-made frames into temporary folders and count the files left behind. One longer
 * test runs the real view, session and camera thread together, pumping Qt events while it waits
 * for results.
 */
#include "capture/photo_capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QImage>
#include <QUrl>
#include <gtest/gtest.h>

extern "C" {
#include <libexif/exif-data.h>
}

#include "capture/pattern_camera.h"
#include "capture/tarn_camera_view.h"
#include "core/app_paths.h"
#include "core/scheduler.h"
#include "testing/temp_dir.h"
#include "ui/window.h"

namespace tarn::camera {
namespace {

namespace fs = std::filesystem;

// Counts by name prefix only, so a leftover photo is seen whatever its extension.
std::size_t photoFiles(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().rfind(kPhotoPrefix, 0) == 0;
    return n;
}

// The JPEG without its Huffman table segments, as many webcams send MJPEG.
std::string withoutHuffmanTables(const std::string& j) {
    // The first two bytes are the start-of-image marker, which has no length field; the segments
    // begin at offset 2.
    std::string out = j.substr(0, 2);
    std::size_t p = 2;
    while (p + 4 <= j.size()) {
        const auto marker = static_cast<unsigned char>(j[p + 1]);
        // Start of scan: compressed data without segment lengths follows, so the walk cannot go on
        // and the rest is copied whole.
        if (marker == 0xDA) {
            out += j.substr(p);
            break;
        }
        // The big-endian length counts its own two bytes but not the two marker bytes. Bytes 01 A2
        // give 418, so the whole segment takes 420 bytes and the next one starts there.
        const std::size_t len = (static_cast<unsigned char>(j[p + 2]) << 8) | static_cast<unsigned char>(j[p + 3]);
        if (marker != 0xC4) out += j.substr(p, 2 + len);
        p += 2 + len;
    }
    return out;
}

// Red grows with x and green with y while blue stays at 128, so a decoded pixel has a value that
// can be worked out from its position.
QImage gradient(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
    return image;
}

TEST(JpegPhoto, MjpegWithoutHuffmanTablesBecomesReadable) {
    const auto jpeg = encodeJpeg(gradient(64, 32));
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(hasHuffmanTables(*jpeg));
    const auto kept = mjpegToJpeg(*jpeg);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, *jpeg); // tables present: kept byte for byte

    const std::string bare = withoutHuffmanTables(*jpeg);
    // Guards the test itself: if nothing had been cut out, the repair below would prove nothing.
    ASSERT_LT(bare.size(), jpeg->size());
    EXPECT_FALSE(hasHuffmanTables(bare));
    const auto fixed = mjpegToJpeg(bare);
    ASSERT_TRUE(fixed);
    EXPECT_TRUE(hasHuffmanTables(*fixed));
    QImage decoded;
    ASSERT_TRUE(
        decoded.loadFromData(reinterpret_cast<const uchar*>(fixed->data()), static_cast<int>(fixed->size()), "JPG"));
    EXPECT_EQ(decoded.size(), QSize(64, 32));
    // At x = 32 of 64 the red is 32 * 255 / 64 = 127 in integer arithmetic. The margin of 12
    // allows for JPEG loss, yet a picture decoded with the wrong tables should fall outside it.
    const QColor c = decoded.pixelColor(32, 16);
    EXPECT_NEAR(c.red(), 127, 12);
    EXPECT_NEAR(c.blue(), 128, 12);

    // Empty input, a bare start marker and plain text must come back as errors, as must encoding a
    // null image.
    for (const std::string& bad : {std::string(), std::string("\xFF\xD8"), std::string("not a jpeg at all")})
        EXPECT_FALSE(mjpegToJpeg(bad));
    EXPECT_FALSE(encodeJpeg(QImage()));
}

TEST(JpegPhoto, ExifWrittenAndReadBackKeepsTextsAndNumbers) {
    const auto jpeg = encodeJpeg(gradient(40, 30));
    ASSERT_TRUE(jpeg);
    // A freshly encoded JPEG has no EXIF block, and that reads as an empty object, not as an
    // error.
    EXPECT_EQ(readExif(*jpeg), Json::object());
    const auto tagged = withExif(*jpeg, ExifInfo{40, 30, "2026:12:16 15:04:05", 1.0 / 250, 800});
    ASSERT_TRUE(tagged);
    const Json exif = readExif(*tagged);
    EXPECT_EQ(exif["PixelXDimension"], 40);
    EXPECT_EQ(exif["PixelYDimension"], 30);
    EXPECT_EQ(exif["DateTimeOriginal"], "2026:12:16 15:04:05");
    EXPECT_DOUBLE_EQ(exif["ExposureTime"].get<double>(), 1.0 / 250);
    EXPECT_EQ(exif["ISOSpeedRatings"], 800);
    QImage decoded;
    EXPECT_TRUE(
        decoded.loadFromData(reinterpret_cast<const uchar*>(tagged->data()), static_cast<int>(tagged->size()), "JPG"));
    // Without manual values the two exposure keys are left out altogether, not written as zero.
    const auto automatic = withExif(*jpeg, ExifInfo{40, 30, "2026:12:16 15:04:05", std::nullopt, std::nullopt});
    EXPECT_FALSE(readExif(*automatic).contains("ExposureTime"));
    EXPECT_FALSE(readExif(*automatic).contains("ISOSpeedRatings"));

    // A block with lists and undefined bytes: only texts and single numbers come back.
    ExifData* data = exif_data_new();
    // Fills in the tags that the EXIF standard requires, some of which hold raw bytes instead of
    // text or a number.
    exif_data_fix(data);
    unsigned char* block = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &block, &size);
    exif_data_unref(data);
    std::string withBlock = jpeg->substr(0, 2);
    withBlock += "\xFF\xE1";
    // The APP1 length is big-endian and includes its own two bytes, hence size + 2. A block of 300
    // bytes gives 302, stored as 01 2E. The segment goes directly after the two-byte start marker.
    withBlock.push_back(static_cast<char>((size + 2) >> 8));
    withBlock.push_back(static_cast<char>((size + 2) & 0xFF));
    withBlock.append(reinterpret_cast<const char*>(block), size);
    withBlock += jpeg->substr(2);
    // The library allocated this buffer and leaves it to the caller to free.
    free(block);
    const Json fixed = readExif(withBlock);
    EXPECT_TRUE(fixed.contains("ColorSpace"));
    EXPECT_FALSE(fixed.contains("ExifVersion"));
    EXPECT_FALSE(fixed.contains("ComponentsConfiguration"));
    for (const auto& [key, value] : fixed.items()) EXPECT_TRUE(value.is_string() || value.is_number()) << key;
    EXPECT_EQ(readExif("garbage"), Json::object());
}

// The cancel comes first here, so finishPhoto still writes the file, finds its answer refused and
// has to remove the file again.
TEST(PhotoRequest, LateAnswerIsDroppedAndItsFileDeleted) {
    testutil::TempDir dir;
    int answers = 0;
    std::optional<Error> error;
    PhotoRequest request(1, {}, [&](Result<Json> r) {
        ++answers;
        if (!r) error = r.error();
    });
    request.cancel();
    CameraFrame frame;
    frame.image = gradient(16, 16);
    finishPhoto(request, frame, 0, dir.path());
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "Cancelled");
    EXPECT_EQ(photoFiles(dir.path()), 0u);
}

// Repeats the race between cancel and deliver 40 times with a new hub and request. Either side may
// win; what must hold is one answer, and one file exactly when that answer was the photo.
TEST(PhotoRequest, TeardownRacingTheFramesAnswersOnceAndLeavesNoLateFile) {
    testutil::TempDir dir;
    CameraFrame frame;
    frame.image = gradient(32, 24);
    for (int round = 0; round < 40; ++round) {
        FrameHub hub;
        hub.setFolder(dir.path());
        std::atomic<int> answers{0};
        std::atomic<bool> resolved{false};
        auto request = std::make_shared<PhotoRequest>(round, PhotoSettings{}, [&](Result<Json> r) {
            ++answers;
            resolved = r.has_value();
        });
        hub.addPhoto(request);
        std::thread frames([&] { hub.deliver(frame); });
        // Yielding in the odd rounds gives the frames' thread a head start, so that both orders
        // get a chance to occur.
        if (round % 2) std::this_thread::yield();
        request->cancel();
        // The join has to precede the checks: a late file is deleted on the frames' thread after
        // its answer is refused, so an earlier count could still see it.
        frames.join();
        EXPECT_EQ(answers.load(), 1);
        // A file stays only for a photo that was answered with it.
        EXPECT_EQ(photoFiles(dir.path()), resolved ? 1u : 0u);
        // Empties the folder so that the next round counts from zero.
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    }
}

TEST(PhotoRequest, WriteFailureIsTheAnswer) {
    testutil::TempDir dir;
    std::optional<Result<Json>> answer;
    PhotoRequest request(7, {}, [&](Result<Json> r) { answer = std::move(r); });
    CameraFrame frame;
    frame.image = gradient(8, 8);
    // A regular file stands where the folder should be, so no photo can be created beneath it and
    // the write error must reach the caller.
    std::ofstream(dir / "file") << "not a folder";
    finishPhoto(request, frame, 0, dir / "file");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    // This frame has neither JPEG bytes nor an image. The folder is usable this time, so the
    // failure comes from encoding.
    CameraFrame empty;
    PhotoRequest second(8, {}, [&](Result<Json> r) { answer = std::move(r); });
    finishPhoto(second, empty, 0, dir.path());
    EXPECT_EQ(answer->error().code, "CaptureFailed");
    EXPECT_EQ(answer->error().message, "Fotku se nepodařilo zpracovat");
}

TEST(PhotoSweep, RemovesOnlyOurOldFiles) {
    testutil::TempDir dir;
    // Backdates the modification time, which is what the sweep measures age by.
    const auto touch = [&](const std::string& name, std::chrono::hours age) {
        std::ofstream(dir / name) << "x";
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - age);
    };
    // Of the five entries only this one passes every test: right prefix, right extension, a plain
    // file, and 25 hours against the default limit of 24. The others each miss at least one.
    touch("tarn-camera-OLD.jpg", std::chrono::hours(25));
    touch("tarn-camera-NEW.jpg", std::chrono::hours(1));
    touch("other-OLD.jpg", std::chrono::hours(48));
    touch("tarn-camera-OLD.txt", std::chrono::hours(48));
    testutil::TempDir outside;
    std::ofstream(outside / "target.jpg") << "keep";
    // The link matches in prefix and extension but points out of the folder; its target has to
    // survive.
    fs::create_symlink(outside / "target.jpg", dir / "tarn-camera-LINK.jpg");
    EXPECT_EQ(sweepOldPhotos(dir.path()), 1u);
    EXPECT_FALSE(fs::exists(dir / "tarn-camera-OLD.jpg"));
    EXPECT_TRUE(fs::exists(dir / "tarn-camera-NEW.jpg"));
    EXPECT_TRUE(fs::exists(dir / "other-OLD.jpg"));
    EXPECT_TRUE(fs::exists(dir / "tarn-camera-OLD.txt"));
    EXPECT_TRUE(fs::exists(outside / "target.jpg"));
    // A missing folder counts as nothing to remove and does not throw.
    EXPECT_EQ(sweepOldPhotos(dir / "missing"), 0u);
}

// The whole capture path on the pattern camera: its own thread, frames to the preview, a photo file.
TEST(PatternCamera, FullCapturePathGivesAPhotoOfTheReportedSize) {
    QtMainQueue main;
    ScopedMainQueue scoped(main);
    auto view = std::make_unique<TarnCameraView>(std::make_shared<PatternBackend>());
    std::vector<std::string> names;
    std::optional<Json> ready;
    view->setEventSink([&](const std::string& e, const Json& p) {
        names.push_back(e);
        if (e == "onReady") ready = p;
    });
    ui::Window window;
    window.addSubview(*view);
    // Polls for up to 20 seconds while running the Qt event loop, because work posted to the main
    // queue would otherwise never run on this thread. The last call to done() catches a result
    // that arrived just at the limit.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return ready.has_value(); }));
    EXPECT_EQ((*ready)["caps"]["maxFps"], 30.0);
    EXPECT_EQ((*ready)["caps"]["virtualHorizontalFovDeg"], 65.0);
    ASSERT_TRUE(waitFor([&] { return !view->frames()->take().isNull(); }));
    EXPECT_EQ(view->previewSize(), QSize(1280, 720));

    // Answered on the camera's thread.
    std::mutex answerMutex;
    std::optional<Result<Json>> answer;
    view->session().takePhoto([&](Result<Json> r) {
        std::lock_guard lock(answerMutex);
        answer = std::move(r);
    });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(answerMutex);
        return answer.has_value();
    }));
    // Held to the end of the test, so the answer can be read below without locking again.
    std::lock_guard lock(answerMutex);
    ASSERT_TRUE(*answer) << answer->error().message;
    const std::string uri = (**answer)["uri"];
    const fs::path file = QUrl(QString::fromStdString(uri)).toLocalFile().toStdString();
    // The test sets no folder, so the photo lands in the user's private temporary folder and has
    // to be removed by hand further down.
    EXPECT_EQ(file.parent_path(), *AppPaths::temporary());
    QImage decoded(QString::fromStdString(file.string()));
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.width(), (**answer)["width"].get<int>());
    EXPECT_EQ(decoded.height(), (**answer)["height"].get<int>());
    EXPECT_EQ(decoded.size(), QSize(1280, 720));
    fs::remove(file);

    // A frame rate set by hand reaches the camera's thread.
    view->session().setManual(ManualSettings::fromJson(Json{{"enabled", true}, {"fps", 5}}));
    std::optional<Json> applied;
    view->setEventSink([&](const std::string& e, const Json& p) {
        if (e == "onSettingsApplied") applied = p;
    });
    ASSERT_TRUE(waitFor([&] { return applied.has_value(); }));
    // 5 lies within the camera's 1 to 30 frames per second, so it is applied as given and not
    // reported as clamped.
    EXPECT_EQ((*applied)["fps"], 5.0);
    EXPECT_EQ((*applied)["fpsClamped"], false);
    // The view is destroyed here, while the window and the variables its sink writes to still
    // exist. It was declared before them, so at the end of the scope it would outlive them.
    view->removeFromSuperview();
    view.reset();
}

TEST(PatternCamera, DrawsBarsAndRatesStayInRange) {
    const QImage a = drawPattern(320, 180, 0);
    const QImage b = drawPattern(320, 180, 1);
    EXPECT_EQ(a.size(), QSize(320, 180));
    // Only the counter differs between the two calls, so this shows that it changes the picture.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.pixel(10, 10), qRgb(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(a.pixel(315, 10), qRgb(0, 0, 0xC0));
    PatternCamera camera;
    // 1000/120000 of a second per frame would be 120 frames per second, which is held at the upper
    // limit of 30.
    ASSERT_TRUE(camera.setFrameDuration(FrameDuration{1000, 120000}));
    EXPECT_EQ(camera.frameRate(), 30);
    // 1000/500 is two seconds per frame, or 0.5 frames per second, which is raised to the lower
    // limit of 1.
    ASSERT_TRUE(camera.setFrameDuration(FrameDuration{1000, 500}));
    EXPECT_EQ(camera.frameRate(), 1);
    // A zero duration gives no rate to clamp and NaN cannot be ordered against the limits, so both
    // are refused instead of adjusted.
    EXPECT_FALSE(camera.setFrameDuration(FrameDuration{0, 0}));
    EXPECT_FALSE(camera.setZoomFactor(std::numeric_limits<double>::quiet_NaN()));
}

} // namespace
} // namespace tarn::camera

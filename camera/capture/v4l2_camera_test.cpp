/*
 * Runs the V4L2 camera against a fake driver whose ioctl answers come from tables, so the mapping,
 * the manual settings and the refusals can be checked without hardware. A test fills the tables,
 * hands the fake to a camera or to the free functions, and then reads back the values the fake
 * stored. The fake never delivers a frame, so streaming is covered by one test that needs a real
 * device and skips itself otherwise. The remaining tests cover node discovery in a temporary
 * folder and the decoding of MJPEG and YUYV data.
 */
#include "capture/v4l2_camera.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/frame_decoder.h"
#include "capture/jpeg_photo.h"
#include "capture/manual_settings.h"
#include "core/logger.h"
#include "testing/temp_dir.h"

namespace tarn::camera {
namespace {

// An interval is seconds per frame, the inverse of a rate: n = 1, d = 30 means 30 fps, and 1001
// over 30000 means about 29.97 fps.
v4l2_frmivalenum discrete(std::uint32_t n, std::uint32_t d) {
    v4l2_frmivalenum iv{};
    iv.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    iv.discrete = {n, d};
    return iv;
}

// The fastest rate goes into min because it is the shortest interval: {1, 30} and {1, 5} describe
// 5 to 30 fps.
v4l2_frmivalenum stepwise(v4l2_fract fastest, v4l2_fract slowest) {
    v4l2_frmivalenum iv{};
    iv.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
    iv.stepwise.min = fastest;
    iv.stepwise.max = slowest;
    iv.stepwise.step = {1, 1};
    return iv;
}

// Answers the ioctls from recorded tables, as a UVC webcam did; writes are kept.
class RecordedIo final : public V4l2Io {
public:
    struct Size {
        std::uint32_t w, h;
        std::vector<v4l2_frmivalenum> intervals;
    };
    std::vector<std::pair<std::uint32_t, std::vector<Size>>> formats;
    std::map<std::uint32_t, v4l2_queryctrl> controls;
    std::map<std::uint32_t, std::int32_t> values;
    std::vector<std::pair<std::uint32_t, std::int32_t>> sets;
    std::optional<v4l2_fract> timePerFrame;
    std::uint32_t currentFourcc = V4L2_PIX_FMT_MJPEG, currentW = 1280, currentH = 720;
    // Checked before the tables, so an entry here makes a request fail even where the tables hold
    // an answer.
    std::map<unsigned long, int> refusals; // a request and the errno the driver answers it with

    // Registers a control and sets its current value to the default, so a read before the first
    // write answers the default.
    void control(std::uint32_t id, std::int32_t min, std::int32_t max, std::int32_t def,
                 std::uint32_t type = V4L2_CTRL_TYPE_INTEGER) {
        v4l2_queryctrl q{};
        q.id = id;
        q.type = type;
        q.minimum = min;
        q.maximum = max;
        q.step = 1;
        q.default_value = def;
        controls[id] = q;
        values[id] = def;
    }

    int ioctl(unsigned long request, void* arg) override {
        if (const auto refused = refusals.find(request); refused != refusals.end()) return fail(refused->second);
        switch (request) {
        case VIDIOC_ENUM_FMT: {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            // EINVAL past the last index is how V4L2 ends an enumeration; a caller counts up from
            // 0 until it sees it.
            if (f->index >= formats.size()) return fail(EINVAL);
            f->pixelformat = formats[f->index].first;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            const auto* sizes = sizesOf(s->pixel_format);
            if (!sizes || s->index >= sizes->size()) return fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {(*sizes)[s->index].w, (*sizes)[s->index].h};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* iv = static_cast<v4l2_frmivalenum*>(arg);
            const auto* sizes = sizesOf(iv->pixel_format);
            if (!sizes) return fail(EINVAL);
            for (const auto& s : *sizes) {
                if (s.w != iv->width || s.h != iv->height) continue;
                if (iv->index >= s.intervals.size()) return fail(EINVAL);
                // The assignment below replaces the whole struct, so the index is saved first and
                // put back. The pixel format, width and height come back as zero, since the table
                // entries leave them unset; a caller has to fill them in again before asking for
                // the next interval.
                const std::uint32_t index = iv->index;
                *iv = s.intervals[index];
                iv->index = index;
                return 0;
            }
            return fail(EINVAL);
        }
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            const auto it = controls.find(q->id);
            // EINVAL tells the caller that the device lacks this control, which is how a test
            // describes a simpler camera: it leaves the control out.
            if (it == controls.end()) return fail(EINVAL);
            *q = it->second;
            return 0;
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            m->value = 100LL << m->index; // ISO 100, 200, 400, ...
            return 0;
        }
        case VIDIOC_G_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            // Tested before the lookup because operator[] would insert a zero for an unknown id
            // and make the control appear to exist.
            if (!values.count(c->id)) return fail(EINVAL);
            c->value = values[c->id];
            return 0;
        }
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            if (!controls.count(c->id)) return fail(EINVAL);
            // Stored without clamping to the control's range, so a test sees exactly the number
            // the camera sent.
            values[c->id] = c->value;
            sets.emplace_back(c->id, c->value);
            return 0;
        }
        case VIDIOC_G_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            f->fmt.pix.pixelformat = currentFourcc;
            f->fmt.pix.width = currentW;
            f->fmt.pix.height = currentH;
            return 0;
        }
        case VIDIOC_S_PARM: {
            timePerFrame = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
            return 0;
        }
        // Accepts the format but changes nothing: VIDIOC_G_FMT goes on answering the current
        // fields set by the test.
        case VIDIOC_S_FMT: return 0;
        // The buffer and streaming requests end here too, so capture cannot get going on this fake
        // even when no refusal is set.
        default: return fail(ENOTTY);
        }
    }
    void* map(std::size_t, std::int64_t) override { return nullptr; }
    void unmap(void*, std::size_t) override {}
    bool waitReadable(int) override { return false; }

private:
    // Follows ioctl(2): errno carries the reason and -1 is the result.
    static int fail(int e) {
        errno = e;
        return -1;
    }
    // Points into formats, so the result holds only while that vector is unchanged; null means the
    // pixel format is not listed.
    const std::vector<Size>* sizesOf(std::uint32_t fourcc) const {
        for (const auto& f : formats)
            if (f.first == fourcc) return &f.second;
        return nullptr;
    }
};

// A camera with gain but no ISO control, so ISO has to be derived from gain. Its formats mix
// discrete intervals, a continuous range and H.264, which the enumeration must leave out.
std::unique_ptr<RecordedIo> webcam() {
    auto io = std::make_unique<RecordedIo>();
    io->formats = {
        {V4L2_PIX_FMT_MJPEG,
         {{1920, 1080, {discrete(1, 30), discrete(1, 15)}}, {1280, 720, {discrete(1, 60), discrete(1001, 30000)}}}},
        {V4L2_PIX_FMT_YUYV, {{640, 480, {stepwise({1, 30}, {1, 5})}}}},
        {V4L2_PIX_FMT_H264, {{1920, 1080, {discrete(1, 30)}}}},
    };
    io->control(V4L2_CID_EXPOSURE_AUTO, 0, 3, 3, V4L2_CTRL_TYPE_MENU);
    // In units of 100 µs: 0.3 ms to 204.7 ms, with a default of 25 ms.
    io->control(V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2047, 250);
    io->control(V4L2_CID_GAIN, 0, 255, 0);
    io->control(V4L2_CID_AUTO_WHITE_BALANCE, 0, 1, 1, V4L2_CTRL_TYPE_BOOLEAN);
    io->control(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 4600);
    io->control(V4L2_CID_ZOOM_ABSOLUTE, 100, 500, 100);
    io->control(V4L2_CID_FOCUS_AUTO, 0, 1, 1, V4L2_CTRL_TYPE_BOOLEAN);
    return io;
}

TEST(V4l2Mapping, FormatsFromSizesAndIntervals) {
    RecordedIo io = std::move(*webcam());
    const auto sizes = enumerateSizes(io);
    ASSERT_EQ(sizes.size(), 3u); // H.264 is skipped
    const auto formats = formatsFrom(sizes, queryControls(io));
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(formats[0].id, "MJPG-1920x1080");
    EXPECT_EQ(formats[1].id, "MJPG-1280x720");
    EXPECT_EQ(formats[2].id, "YUYV-640x480");
    ASSERT_EQ(formats[0].frameRateRanges.size(), 2u);
    EXPECT_EQ(formats[0].frameRateRanges[0].minFps, 30); // a discrete interval is a point
    EXPECT_EQ(formats[0].frameRateRanges[0].maxFps, 30);
    EXPECT_NEAR(formats[1].frameRateRanges[1].maxFps, 29.97, 0.001);
    EXPECT_EQ(formats[2].frameRateRanges[0].minFps, 5);
    EXPECT_EQ(formats[2].frameRateRanges[0].maxFps, 30);
    EXPECT_EQ(formats[0].horizontalFovDeg, 65);
    // 3 units of 100 µs.
    EXPECT_NEAR(formats[0].minExposureSec, 0.0003, 1e-12);
    EXPECT_NEAR(formats[0].maxExposureSec, 0.2047, 1e-12);
    EXPECT_EQ(formats[0].minIso, 100); // the gain's minimum
    // A gain range starting at 0 counts ISO 100 per step from one: (255 + 1) × 100 = 25600.
    EXPECT_EQ(formats[0].maxIso, 25600);
}

TEST(V4l2Mapping, ControlConversions) {
    const V4l2Control exposure{V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2047, 1, 250, {}};
    // A thirtieth of a second is 333.3 units, which becomes 333. Ten seconds would be 100000 units
    // and is held at the maximum, and a NaN falls to the minimum.
    EXPECT_EQ(exposureUnitsOf(1.0 / 30, exposure), 333);
    EXPECT_EQ(exposureUnitsOf(10, exposure), 2047);
    EXPECT_EQ(exposureUnitsOf(std::numeric_limits<double>::quiet_NaN(), exposure), 3);
    const V4l2Control gainFrom0{V4L2_CID_GAIN, 0, 255, 1, 0, {}};
    const V4l2Control gainFrom16{V4L2_CID_GAIN, 16, 64, 1, 16, {}};
    // Both directions are checked on each row. With a minimum of 16 the ISO is proportional to
    // gain, so 32 gives 200; with a minimum of 0 there is nothing to divide by, and gain 3 gives
    // (3 + 1) × 100 = 400.
    struct Case {
        const V4l2Control* c;
        std::int64_t gain;
        double iso;
    };
    for (const Case& k : {Case{&gainFrom0, 0, 100}, Case{&gainFrom0, 3, 400}, Case{&gainFrom16, 16, 100},
                          Case{&gainFrom16, 32, 200}, Case{&gainFrom16, 64, 400}}) {
        EXPECT_DOUBLE_EQ(isoOfGain(k.gain, *k.c), k.iso);
        EXPECT_EQ(gainOfIso(k.iso, *k.c), k.gain);
    }
    EXPECT_EQ(gainOfIso(1e9, gainFrom16), 64);
    struct ZoomCase {
        std::optional<V4l2Control> c;
        double min, max;
    };
    // Zoom is the control's value over its minimum, so 100 to 500 means 1 to 5. A minimum of 0
    // gives no usable ratio and counts as having no zoom.
    for (const ZoomCase& z : {ZoomCase{std::nullopt, 1, 1}, ZoomCase{V4l2Control{0, 0, 10, 1, 0, {}}, 1, 1},
                              ZoomCase{V4l2Control{0, 100, 500, 1, 100, {}}, 1, 5}}) {
        EXPECT_EQ(zoomRangeOf(z.c).min, z.min);
        EXPECT_EQ(zoomRangeOf(z.c).max, z.max);
    }
    for (double k : {2800.0, 4000.0, 5600.0, 6500.0, 9000.0})
        EXPECT_NEAR(temperatureOfGains(blackBodyGains(k)), k, 20) << k;
    const v4l2_fract f = timePerFrameOf(FrameDuration{1000, 23976});
    EXPECT_EQ(f.numerator, 1000u);
    EXPECT_EQ(f.denominator, 23976u);
}

TEST(V4l2Camera, ManualSettingsReachTheControls) {
    auto owned = webcam();
    // The camera takes ownership of the fake; this pointer stays usable for inspection only while
    // the camera lives.
    RecordedIo* io = owned.get();
    V4l2Camera camera("/dev/video9", std::move(owned));
    EXPECT_EQ(camera.activeFormat().id, "MJPG-1280x720"); // the device's current one
    EXPECT_EQ(camera.maxZoomFactor(), 5);
    EXPECT_TRUE(camera.supportsCustomExposure());
    EXPECT_TRUE(camera.supportsLockedWhiteBalance());
    EXPECT_EQ(camera.lensAperture(), 0);

    ManualSettings m;
    m.enabled = true;
    m.zoomFactor = 2;
    m.fps = 24;
    m.shutterSeconds = 0.01;
    m.iso = 400;
    m.whiteBalanceK = 3200;
    ManualState state{camera.activeFormat(), 0};
    const auto out = applyManual(camera, m, true, state);
    ASSERT_TRUE(out.applied);
    const Json& a = *out.applied;
    // Factor 2 times the control's minimum of 100.
    EXPECT_EQ(io->values[V4L2_CID_ZOOM_ABSOLUTE], 200);
    EXPECT_EQ(a["zoomFactor"], 2.0);
    // Only the 640x480 format holds 24 fps (5–30); the MJPEG ones offer points.
    EXPECT_EQ(camera.activeFormat().id, "YUYV-640x480");
    EXPECT_EQ(a["fps"], 24.0);
    ASSERT_TRUE(io->timePerFrame);
    EXPECT_EQ(io->timePerFrame->numerator, 1000u);
    EXPECT_EQ(io->timePerFrame->denominator, 24000u);
    EXPECT_EQ(io->values[V4L2_CID_EXPOSURE_AUTO], V4L2_EXPOSURE_MANUAL);
    // 0.01 s is 100 units of 100 µs; ISO 400 below is gain 3 on a range that starts at 0.
    EXPECT_EQ(io->values[V4L2_CID_EXPOSURE_ABSOLUTE], 100);
    EXPECT_EQ(io->values[V4L2_CID_GAIN], 3);
    EXPECT_EQ(a["iso"], 400.0);
    EXPECT_EQ(io->values[V4L2_CID_AUTO_WHITE_BALANCE], 0);
    // The temperature is turned into gains and back on its way to the control, so it only comes
    // out close to 3200.
    EXPECT_NEAR(io->values[V4L2_CID_WHITE_BALANCE_TEMPERATURE], 3200, 20);
    EXPECT_TRUE(a.contains("caps"));
    EXPECT_EQ(a["caps"]["minIso"], 100.0);

    m.enabled = false;
    (void)applyManual(camera, m, true, state);
    EXPECT_EQ(io->values[V4L2_CID_EXPOSURE_AUTO], V4L2_EXPOSURE_APERTURE_PRIORITY);
    EXPECT_EQ(io->values[V4L2_CID_AUTO_WHITE_BALANCE], 1);
    EXPECT_EQ(io->timePerFrame->denominator, 30000u); // the format's own rate
    EXPECT_FALSE(camera.setZoomFactor(std::numeric_limits<double>::infinity()));
}

TEST(V4l2Camera, WithoutControlsItIsAPlainCamera) {
    auto io = std::make_unique<RecordedIo>();
    io->formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, {discrete(1, 30)}}}}};
    io->currentFourcc = V4L2_PIX_FMT_YUYV;
    V4l2Camera camera("/dev/video9", std::move(io));
    EXPECT_EQ(camera.minZoomFactor(), 1);
    EXPECT_EQ(camera.maxZoomFactor(), 1);
    EXPECT_FALSE(camera.supportsCustomExposure());
    EXPECT_FALSE(camera.supportsLockedWhiteBalance());
    // Factor 1 succeeds even without a zoom control, as it asks for no change; any other factor
    // has nothing to carry it out.
    EXPECT_TRUE(camera.setZoomFactor(1));
    EXPECT_FALSE(camera.setZoomFactor(2));
    ManualSettings m;
    m.enabled = true;
    m.shutterSeconds = 0.01;
    m.whiteBalanceK = 5000;
    ManualState state{camera.activeFormat(), 0};
    const auto out = applyManual(camera, m, false, state);
    EXPECT_FALSE(out.applied->contains("shutterSeconds"));
    EXPECT_EQ((*out.applied)["whiteBalanceClamped"], true);
}

// What the camera view says when the driver refuses is Czech; the device's
// path, the refused call and the system's words are in the log only.
TEST(V4l2Camera, RefusalsReadInCzechAndTheDriversWordsGoToTheLog) {
    // A start refused later, on the capture thread, reaches the observer.
    const auto runtimeError = [](V4l2Camera& camera) -> std::optional<Error> {
        auto observer = std::make_shared<DeviceObserver>();
        std::promise<Error> refused;
        // A promise takes one value, and a second set_value throws, so this also relies on the
        // error being reported once per start.
        observer->runtimeError = [&](const Error& e) { refused.set_value(e); };
        camera.setObserver(observer);
        if (!camera.start()) return std::nullopt;
        // Taking the future after start() loses nothing: a value set earlier stays in the promise.
        auto answer = refused.get_future();
        const bool came = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // The callback refers to the local promise, so capture is stopped and the observer
        // detached before this lambda returns.
        camera.stop();
        camera.setObserver(nullptr);
        if (!came) return std::nullopt;
        return answer.get();
    };
    const auto refusalOf = [](DeviceResult r) -> std::optional<Error> {
        if (r) return std::nullopt;
        return r.error();
    };
    // One row per refused request: its name as the log spells it, the errno, the action that
    // triggers it and the message the user gets. VIDIOC_S_FMT fails inside start() itself, while
    // VIDIOC_REQBUFS fails only after start() has succeeded.
    const struct Case {
        unsigned long request;
        const char* call;
        int err;
        std::function<std::optional<Error>(V4l2Camera&)> act;
        const char* message;
    } cases[] = {
        {VIDIOC_S_CTRL, "VIDIOC_S_CTRL", EACCES, [&](V4l2Camera& c) { return refusalOf(c.setZoomFactor(2)); },
         "kamera nastavení nepřijala: chybí oprávnění"},
        {VIDIOC_S_PARM, "VIDIOC_S_PARM", ENODEV,
         [&](V4l2Camera& c) {
             return refusalOf(c.setFrameDuration(FrameDuration{1000, 24000}));
         },
         "kamera snímkovou frekvenci nepřijala: zařízení není k dispozici"},
        {VIDIOC_S_FMT, "VIDIOC_S_FMT", EBUSY, [&](V4l2Camera& c) { return refusalOf(c.start()); },
         "kamera formát obrazu nepřijala: soubor právě používá jiný program"},
        {VIDIOC_REQBUFS, "VIDIOC_REQBUFS", ENOMEM, runtimeError, "snímání nejde spustit: nedostatek paměti"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh fake and camera, so one refusal cannot affect the next.
        auto io = webcam();
        io->refusals[c.request] = c.err;
        V4l2Camera camera("/dev/video9", std::move(io));
        ScopedLogCapture log;
        const std::optional<Error> refused = c.act(camera);
        ASSERT_TRUE(refused) << c.call;
        EXPECT_EQ(refused->code, "V4L2") << c.call;
        EXPECT_EQ(refused->message, c.message) << c.call;
        // The system's wording is taken from strerror at run time because it differs between
        // systems.
        EXPECT_TRUE(log.contains(std::string("/dev/video9, ") + c.call + "): " + std::strerror(c.err))) << c.call;
    }
}

TEST(V4l2Backend, PermissionAndNodesOfAFolder) {
    testutil::TempDir dev;
    V4l2Backend none(dev.path().string());
    EXPECT_EQ(none.permissionStatus(), "granted"); // no capture nodes: nothing to refuse
    EXPECT_EQ(none.defaultDevice(Facing::Back), nullptr);
    std::ofstream(dev / "video0") << "";
    std::filesystem::permissions(dev / "video0", std::filesystem::perms::none);
    V4l2Backend locked(dev.path().string());
    // Root opens files whatever their mode bits say, so the denial can only be seen by an ordinary
    // user.
    if (::geteuid() != 0) {
        EXPECT_EQ(locked.permissionStatus(), "denied");
    }
    EXPECT_EQ(locked.defaultDevice(Facing::Front), nullptr); // not a capture device
}

TEST(V4l2Camera, RealDeviceStreamsFrames) {
    V4l2Backend backend;
    auto device = backend.defaultDevice(Facing::Back);
    if (!device) GTEST_SKIP() << "no V4L2 capture device here (CI cannot load v4l2loopback)";
    auto observer = std::make_shared<DeviceObserver>();
    std::mutex m;
    std::condition_variable cv;
    QImage got;
    // Called from the capture thread, hence the lock around the shared picture.
    observer->frame = [&](const CameraFrame& f) {
        std::lock_guard lock(m);
        got = f.image;
        cv.notify_all();
    };
    device->setObserver(observer);
    ASSERT_TRUE(device->start());
    std::unique_lock lock(m);
    // The predicate is tested before waiting, so a frame that arrived earlier is not missed.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got.isNull(); }));
    // Released before stop(), because a callback waiting for this mutex would otherwise keep the
    // capture thread from finishing.
    lock.unlock();
    device->stop();
    EXPECT_EQ(got.width(), device->activeFormat().width);
}

TEST(FrameDecoder, MjpegAndYuyvBecomePictures) {
    QImage source(64, 32, QImage::Format_RGB32);
    source.fill(QColor(200, 40, 40));
    const auto jpeg = encodeJpeg(source);
    ASSERT_TRUE(jpeg);
    FrameDecoder mjpeg(FrameEncoding::Mjpeg, 64, 32);
    const auto picture = mjpeg.decode(*jpeg);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(64, 32));
    // JPEG is lossy, so the colour only has to come back within 8 levels.
    EXPECT_NEAR(picture->pixelColor(10, 10).red(), 200, 8);
    EXPECT_NEAR(picture->pixelColor(10, 10).green(), 40, 8);
    EXPECT_FALSE(mjpeg.decode("not a jpeg"));
    EXPECT_FALSE(mjpeg.decode(""));

    // Mid grey in YUYV: Y 128, U and V 128.
    std::string yuyv(8 * 4 * 2, '\x80');
    // 8 × 4 pixels at two bytes each need 64 bytes; the last check passes 63 and must be refused.
    FrameDecoder packed(FrameEncoding::Yuyv, 8, 4);
    const auto grey = packed.decode(yuyv);
    ASSERT_TRUE(grey);
    // Video-range luma runs from 16 to 235, so Y 128 becomes (128 - 16) × 255 / 219, about 130.
    EXPECT_NEAR(grey->pixelColor(3, 2).red(), 130, 4);
    EXPECT_FALSE(packed.decode(yuyv.substr(1))); // short frame
}

} // namespace
} // namespace tarn::camera

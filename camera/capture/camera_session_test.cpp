/*
 * Drives a camera session through its view and checks the device state, events, notices and photo
 * answers that come out. The fixture wires a scripted backend and device to a virtual clock, so
 * calls on the session take effect when the test runs the clock, not when they are made. A test
 * therefore goes in steps: set up the device fields, show the view, call the session, run the
 * clock, then assert. Events arrive through the view's sink in a shared list, which tests clear
 * when they care about later events alone.
 */
#include "capture/camera_session.h"

#include <filesystem>
#include <limits>

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include "capture/camera_test_support.h"
#include "capture/tarn_camera_view.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "testing/temp_dir.h"
#include "ui/window.h"

namespace tarn::camera {
namespace {

// One call of the view's event sink, kept so that tests can check both the order of events and
// what they carried.
struct Event {
    std::string name;
    Json payload;
};

// A view on the fake device; its session queue is the virtual main queue.
struct ViewFixture : ::testing::Test {
    VirtualClock clock;
    // Declared after the clock because members are built in this order and it needs the clock to
    // exist.
    ScopedMainQueue scoped{clock};
    std::shared_ptr<FakeCameraBackend> backend = std::make_shared<FakeCameraBackend>();
    std::shared_ptr<FakeCameraDevice> device = std::make_shared<FakeCameraDevice>();
    std::unique_ptr<TarnCameraView> view;
    std::vector<Event> events;
    ui::Window window;

    void SetUp() override {
        // The first format has the shape of a still picture and runs at 1 to 30 fps; the second is
        // a video size that reaches 60.
        device->formatList = {fakeFormat("photo", 4032, 3024, 70), fakeFormat("video", 1920, 1080, 75, 1, 60)};
        backend->device = device;
        view = std::make_unique<TarnCameraView>(backend, &clock);
        // The sink writes into this fixture, so the view has to be gone before the event list is.
        // TearDown sees to that by resetting the view itself.
        view->setEventSink([this](const std::string& e, const Json& p) { events.push_back({e, p}); });
    }
    // Takes the view out of its window before destroying it, then runs what that left in the
    // queue. The view is dereferenced without a check, so a test that destroys it must put a new
    // one in its place.
    void TearDown() override {
        view->removeFromSuperview();
        view.reset();
        clock.runPending();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name);
        return out;
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& e : events) n += e.name == name;
        return n;
    }
    // Entering a window is what makes the session configure the device; the clock run carries that
    // work out before the test goes on.
    void show() {
        window.addSubview(*view);
        clock.runPending();
    }
};

// Settings and facing given before the view has a window are kept and used at the first
// configuration. Zoom 2 differs from the device's initial 1, so a zoom change is reported as well,
// and onReady has to come last, when the settings are already in force.
TEST_F(ViewFixture, FirstWindowConfiguresSettingsBeforeReady) {
    view->session().setManual(ManualSettings::fromJson(Json{{"enabled", true}, {"zoomFactor", 2}}));
    clock.runPending();
    EXPECT_TRUE(events.empty()); // no device yet
    view->session().setFacing("front");
    clock.runPending();
    EXPECT_TRUE(backend->asked.empty()); // before a window: only stored
    show();
    EXPECT_TRUE(view->session().visible());
    EXPECT_TRUE(view->session().configured());
    ASSERT_EQ(names(), (std::vector<std::string>{"onZoomChange", "onSettingsApplied", "onReady"}));
    EXPECT_EQ(backend->asked, (std::vector<Facing>{Facing::Front}));
    EXPECT_EQ(events[2].payload["facing"], "front");
    EXPECT_EQ(events[2].payload["lenses"].size(), 1u);
    EXPECT_EQ(events[1].payload["zoomFactor"], 2.0);
    EXPECT_TRUE(device->isRunning());
}

// A new facing or preset configures the device again and sends another onReady, while repeating
// the current facing does nothing. The list is cleared after showing, so the counts 1 and 2 belong
// to the facing and preset changes.
TEST_F(ViewFixture, FacingPresetAndFlash) {
    show();
    events.clear();
    view->session().setFacing("back");
    view->session().setFlash("on");
    clock.runPending();
    EXPECT_TRUE(events.empty()); // same facing, and flash never reconfigures
    view->session().setFacing("front");
    clock.runPending();
    EXPECT_EQ(count("onReady"), 1u);
    view->session().setPreset("video");
    clock.runPending();
    EXPECT_EQ(count("onReady"), 2u);

    std::optional<Result<Json>> answer;
    view->session().takePhoto([&](Result<Json> r) { answer = std::move(r); });
    clock.runPending();
    // Two separate checks: the optional tells whether the callback ran at all, the Result inside
    // it whether the photo succeeded. With the video preset the answer has to be an error.
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().code, "NotReady");
    EXPECT_EQ(answer->error().message, "Kamera není připravená");
}

// A backend that returns no device must leave the session usable: the photo request is still
// answered, with NotReady, and the zoom call passes without harm.
TEST_F(ViewFixture, NoDeviceLogsTheFacingAndSendsNoReady) {
    ScopedLogCapture log;
    backend->device = nullptr;
    view->session().setFacing("front");
    show();
    EXPECT_EQ(count("onReady"), 0u);
    EXPECT_TRUE(log.contains("TarnCamera: nepodařilo se přidat kamerový vstup (facing=front)"));
    std::optional<Result<Json>> answer;
    view->session().takePhoto([&](Result<Json> r) { answer = std::move(r); });
    view->session().setZoom(2, false);
    clock.runPending();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error().code, "NotReady");
}

// Without a picture the view says why, and how to try without a camera.
TEST_F(ViewFixture, APictureThatCannotComeIsExplainedInTheView) {
    // Draws the widget into an image and counts pixels brighter than gray 200, which tells whether
    // light notice text is on screen without comparing exact glyphs.
    auto whiteShown = [&] {
        QWidget* w = view->widget();
        w->resize(320, 240);
        QImage shot(320, 240, QImage::Format_RGB32);
        w->render(&shot);
        int white = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) white += qGray(shot.pixel(x, y)) > 200;
        return white;
    };
    backend->device = nullptr;
    show();
    EXPECT_NE(view->frames()->notice().find("Kamera nenalezena."), std::string::npos);
    EXPECT_NE(view->frames()->notice().find("TARN_CAMERA=pattern"), std::string::npos);
    EXPECT_GT(whiteShown(), 50) << "the text is drawn";
    // The notice depends on the permission as well as on the missing device: with the same null
    // device, "denied" gives a different text from "granted". The facing is switched in each step
    // of this test because repeating the current one would not configure again.
    backend->permission = "denied"; // cameras there, none of them open
    view->session().setFacing("front");
    clock.runPending();
    EXPECT_NE(view->frames()->notice().find("Ke kameře není přístup."), std::string::npos);
    backend->permission = "granted";

    // A camera that will not start says so; once it starts the notice goes.
    backend->device = device;
    // The device answers a refused start with "start refused", and that message has to reach the
    // notice text.
    device->refuse.insert("start");
    view->session().setFacing("back");
    clock.runPending();
    EXPECT_NE(view->frames()->notice().find("Kameru nejde spustit: start refused"), std::string::npos);
    device->refuse.clear();
    view->session().setFacing("front");
    clock.runPending();
    EXPECT_EQ(view->frames()->notice(), "");
    EXPECT_EQ(whiteShown(), 0);
}

// Callers give display zoom, and the device gets that number divided by its multiplier. With 0.5,
// display 1 becomes device zoom 2 and display 2 becomes 4. Display 100 would be 200, so it is held
// at the device maximum of 10.
TEST_F(ViewFixture, SetZoomUsesTheDisplayMultiplier) {
    device->multiplier = 0.5;
    device->minZoom = 1;
    device->maxZoom = 10;
    show();
    EXPECT_EQ(device->zoom, 2); // display zoom 1
    events.clear();
    view->session().setZoom(2, false);
    clock.runPending();
    EXPECT_EQ(device->zoom, 4);
    ASSERT_EQ(names(), (std::vector<std::string>{"onZoomChange"}));
    EXPECT_EQ(events[0].payload, (Json{{"zoom", 2.0}, {"mm", 48}}));
    view->session().setZoom(100, true);
    clock.runPending();
    EXPECT_EQ(device->zoom, 10);
    EXPECT_EQ(device->rampRate, 16);
    device->refuse = {"lock"};
    ScopedLogCapture log;
    view->session().setZoom(1, false);
    // NaN has to be dropped before the device is locked. If it went further, the refused lock
    // would be logged a second time and the count below would be 2.
    view->session().setZoom(std::numeric_limits<double>::quiet_NaN(), false);
    clock.runPending();
    EXPECT_EQ(device->zoom, 10);
    EXPECT_EQ(log.count("TarnCamera: setZoom selhal: lock refused"), 1u);
}

// Hiding the view stops capture, and showing it again starts the same device. The onReady count
// stays at 1 because this is a restart and not a new configuration.
TEST_F(ViewFixture, LeavingTheWindowStopsComingBackRestartsWithoutReady) {
    show();
    EXPECT_EQ(count("onReady"), 1u);
    view->removeFromSuperview();
    clock.runPending();
    EXPECT_FALSE(view->session().visible());
    EXPECT_FALSE(device->isRunning());
    window.addSubview(*view);
    clock.runPending();
    EXPECT_TRUE(device->isRunning());
    EXPECT_EQ(count("onReady"), 1u);
}

// The restart is due 0.5 s after the failure. The clock is checked at 0.49 s, just before it, and
// at 0.51 s, just after.
TEST_F(ViewFixture, RuntimeErrorRestartsAfterHalfASecond) {
    show();
    ScopedLogCapture log;
    device->failAtRuntime("disconnected");
    clock.runPending();
    EXPECT_TRUE(log.contains("TarnCamera: chyba session: disconnected"));
    EXPECT_FALSE(device->isRunning());
    clock.advance(0.49);
    EXPECT_FALSE(device->isRunning());
    clock.advance(0.02);
    EXPECT_TRUE(device->isRunning());
    // Not visible: no restart.
    view->removeFromSuperview();
    clock.runPending();
    device->failAtRuntime("again");
    // A full second is twice the restart delay, so a restart that ignored visibility would show
    // here.
    clock.advance(1);
    EXPECT_FALSE(device->isRunning());
}

TEST_F(ViewFixture, WhiteBalanceRetriesElevenEventsApart) {
    // Lower than each of the device's gains (1.5, 1 and 2), so the requested white balance does
    // not fit and the session keeps trying.
    device->maxGain = 0.5;
    view->session().setManual(ManualSettings::fromJson(Json{{"enabled", true}, {"whiteBalanceK", 5000}}));
    show();
    std::vector<double> times;
    std::vector<Json> applied;
    // Replacing the sink after showing splits the events: the one sent with the configuration
    // stays in the fixture's list, and the retries land here with their times.
    view->setEventSink([&](const std::string& e, const Json& p) {
        if (e != "onSettingsApplied") return;
        times.push_back(clock.now());
        applied.push_back(p);
    });
    // Ten retries at 0.4 s take 4 s. Running for 10 s leaves room for an eleventh to appear if the
    // retries did not stop.
    clock.advance(10);
    // The first came with the configuration; ten retries follow, 0.4 s apart.
    ASSERT_EQ(applied.size(), 10u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.4, 1e-9);
    // The clamped flag belongs to the last attempt, when retrying ends; the nine before it must
    // not carry it.
    EXPECT_EQ(applied.back()["whiteBalanceClamped"], true);
    for (std::size_t i = 0; i + 1 < applied.size(); ++i) EXPECT_FALSE(applied[i].contains("whiteBalanceClamped"));
    EXPECT_EQ(count("onSettingsApplied"), 1u);
}

// A lens switch applies the settings again when a manual ISO is set, but not for a frame rate
// alone. The final count is two higher: one event from the new settings and one from the second
// switch.
TEST_F(ViewFixture, LensSwitchReappliesOnlyWithIso) {
    view->session().setManual(ManualSettings::fromJson(Json{{"enabled", true}, {"fps", 24}}));
    show();
    const std::size_t before = count("onSettingsApplied");
    device->switchConstituent();
    clock.runPending();
    EXPECT_EQ(count("onSettingsApplied"), before);
    view->session().setManual(ManualSettings::fromJson(Json{{"enabled", true}, {"iso", 400}}));
    clock.runPending();
    device->switchConstituent();
    clock.runPending();
    EXPECT_EQ(count("onSettingsApplied"), before + 2);
}

// In automatic mode a tap sets focus and exposure under one lock. With manual settings enabled the
// exposure point is left alone, so the tap cannot disturb the chosen exposure.
TEST_F(ViewFixture, FocusMovesExposureOnlyInAutomaticMode) {
    device->focusPoint = true;
    device->exposurePoint = true;
    show();
    device->calls.clear();
    view->session().focusAt(0.5, 0.5);
    clock.runPending();
    EXPECT_EQ(device->calls, (std::vector<std::string>{"lock", "focusAt", "exposeAt", "unlock"}));
    view->session().setManual(ManualSettings::fromJson(Json{{"enabled", true}}));
    clock.runPending();
    device->calls.clear();
    view->session().focusAt(0.2, 0.2);
    clock.runPending();
    EXPECT_EQ(device->calls, (std::vector<std::string>{"lock", "focusAt", "unlock"}));
    device->calls.clear();
    // Coordinates that are not finite are dropped before the lock, so the call list stays empty.
    view->session().focusAt(std::numeric_limits<double>::quiet_NaN(), 0.5);
    view->session().focusAt(0.5, std::numeric_limits<double>::infinity());
    clock.runPending();
    EXPECT_TRUE(device->calls.empty());
    const UnitPoint u = pictureUnitPoint(100, 50, 200, 100, QSize(400, 400));
    EXPECT_DOUBLE_EQ(u.x, 0.5);
    EXPECT_DOUBLE_EQ(u.y, 0.5);
    // The 400x400 picture fills the 200x100 view at scale 0.5, giving 200x200 with 50 cut off at
    // the top and bottom. The view's top left corner is therefore 50 of 200 down the picture,
    // which is y 0.25, while x starts at 0.
    const UnitPoint corner = pictureUnitPoint(0, 0, 200, 100, QSize(400, 400));
    EXPECT_DOUBLE_EQ(corner.x, 0);
    EXPECT_DOUBLE_EQ(corner.y, 0.25);
}

// Photo requests wait until a frame arrives, and a single frame answers both waiting requests.
// Each still gets its own file, so the addresses must differ.
TEST_F(ViewFixture, PhotoTakesTheNextFrame) {
    testutil::TempDir dir;
    view->session().setPhotoFolder(dir.path());
    show();
    std::vector<Result<Json>> answers;
    view->session().takePhoto([&](Result<Json> r) { answers.push_back(std::move(r)); });
    view->session().takePhoto([&](Result<Json> r) { answers.push_back(std::move(r)); });
    clock.runPending();
    EXPECT_TRUE(answers.empty());
    CameraFrame frame;
    frame.image = QImage(64, 48, QImage::Format_RGB32);
    frame.image.fill(Qt::red);
    device->emitFrame(frame);
    clock.runPending();
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(answers[0]) << answers[0].error().message;
    ASSERT_TRUE(answers[1]);
    const std::string a = (*answers[0])["uri"];
    const std::string b = (*answers[1])["uri"];
    EXPECT_NE(a, b);
    // A search limited to position 0 tests for a prefix.
    EXPECT_EQ(a.rfind("file:", 0), 0u);
    EXPECT_EQ(a.substr(a.size() - 4), ".jpg");
    EXPECT_EQ((*answers[0])["width"], 64);
    EXPECT_EQ((*answers[0])["exif"]["PixelYDimension"], 48);

    // The session is configured but the device no longer runs, so the request fails at once with
    // CaptureFailed. NotReady is the answer when there is nothing to take a photo with.
    device->stop();
    std::optional<Result<Json>> refused;
    view->session().takePhoto([&](Result<Json> r) { refused = std::move(r); });
    clock.runPending();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error().code, "CaptureFailed");
    EXPECT_EQ(refused->error().message, "Fotku se nepodařilo pořídit");
}

// Shutter time and ISO from the manual settings must end up in the photo's Exif data.
TEST_F(ViewFixture, ManualExposureGoesIntoThePhoto) {
    testutil::TempDir dir;
    view->session().setPhotoFolder(dir.path());
    view->session().setManual(
        ManualSettings::fromJson(Json{{"enabled", true}, {"shutterSeconds", 0.01}, {"iso", 400}}));
    show();
    std::optional<Result<Json>> answer;
    view->session().takePhoto([&](Result<Json> r) { answer = std::move(r); });
    clock.runPending();
    CameraFrame frame;
    frame.image = QImage(32, 32, QImage::Format_RGB32);
    frame.image.fill(Qt::blue);
    device->emitFrame(frame);
    // The clock is not run after the frame, so the answer has to be there by the time emitFrame
    // returns.
    ASSERT_TRUE(answer && *answer);
    EXPECT_DOUBLE_EQ((**answer)["exif"]["ExposureTime"].get<double>(), 0.01);
    EXPECT_EQ((**answer)["exif"]["ISOSpeedRatings"], 400);
}

// Destroying the view answers a waiting photo request with Cancelled instead of dropping its
// callback. The answer is checked before the clock runs, so it must come during the destruction
// itself.
TEST_F(ViewFixture, TeardownCancelsWaitingPhotos) {
    show();
    std::optional<Result<Json>> answer;
    view->session().takePhoto([&](Result<Json> r) { answer = std::move(r); });
    clock.runPending();
    view->removeFromSuperview();
    view.reset();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error().code, "Cancelled");
    EXPECT_EQ(answer->error().message, "Fotoaparát se zavřel dřív, než se fotka dokončila");
    clock.runPending();
    EXPECT_FALSE(device->isRunning());
    // TearDown uses the view without a null check, so it needs one here.
    view = std::make_unique<TarnCameraView>(backend, &clock);
}

} // namespace
} // namespace tarn::camera

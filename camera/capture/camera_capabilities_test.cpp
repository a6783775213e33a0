/*
 * Pins the numbers that the capability helpers give for scripted devices, from focal lengths to
 * the format picked for a frame rate, and what a guarded step logs. A test sets the fields of a
 * FakeCameraDevice, calls a helper and compares. Stops and zoom limits are expected in display
 * zoom, which is the device's zoom factor times its multiplier.
 */
#include "capture/camera_capabilities.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "capture/camera_test_support.h"

namespace tarn::camera {
namespace {

// From zoom 1 up the rows are 24 mm times the zoom. Below 1 they are not: 24 × 0.5 is 12 and 24 ×
// 0.9 is 21.6, yet 13 and 23 are expected. The last three rows fix a floor of 1 mm for tiny, zero
// and negative zooms.
TEST(EquivalentMm, DisplayZoomsGiveTheirFocalLengths) {
    struct Case {
        double zoom;
        int mm;
    };
    for (const Case& c :
         {Case{0.5, 13}, Case{1, 24}, Case{2, 48}, Case{3, 72}, Case{0.9, 23}, Case{0.01, 1}, Case{0, 1}, Case{-2, 1}})
        EXPECT_EQ(equivalentMm(c.zoom), c.mm) << c.zoom;
}

// Flattens the stops to pairs, because LensStop has no operator== to compare whole lists with.
std::vector<std::pair<double, int>> stops(const CameraDevice& d) {
    std::vector<std::pair<double, int>> out;
    for (const auto& s : lensStops(d)) out.emplace_back(s.zoom, s.mm);
    return out;
}

TEST(LensStops, TripleSingleAndNearSwitchOver) {
    FakeCameraDevice triple;
    triple.lenses = {LensType::UltraWide, LensType::WideAngle, LensType::Telephoto};
    triple.multiplier = 0.5;
    triple.minZoom = 1;
    // At a multiplier of 0.5 the switch-overs 2 and 6 read as 1× and 3×, and the minimum 1 as
    // 0.5×. The 2× stop comes from no switch-over.
    triple.switchOvers = {2, 6};
    using V = std::vector<std::pair<double, int>>;
    EXPECT_EQ(stops(triple), (V{{0.5, 13}, {1, 24}, {2, 48}, {3, 72}}));

    FakeCameraDevice single;
    EXPECT_EQ(stops(single), (V{{1, 24}, {2, 48}}));

    FakeCameraDevice dual;
    dual.lenses = {LensType::WideAngle, LensType::Telephoto};
    // 2.02 is near enough to the 2× stop for the two to count as one.
    dual.switchOvers = {2.02};
    EXPECT_EQ(stops(dual), (V{{1, 24}, {2, 48}}));
    // A telephoto lens without a switch-over factor adds no stop of its own.
    dual.switchOvers = {};
    EXPECT_EQ(stops(dual), (V{{1, 24}, {2, 48}}));
}

TEST(ReadyPayload, ZoomLimitsFrontLensAndCapabilities) {
    FakeCameraDevice d;
    d.multiplier = 0.5;
    d.minZoom = 1;
    // 123.4 × 0.5 would be 61.7× on display, so the expected 25 is a cap.
    d.maxZoom = 123.4;
    d.zoom = 2;
    CameraFormat f = fakeFormat("a", 1920, 0, 70);
    // Without ranges the frame rates fall back to 1 and 30, and the height of 0 makes the aspect
    // fall back to 16:9.
    f.frameRateRanges.clear();
    d.formatList = {f};
    const Json p = makeReadyPayload(d, "back");
    EXPECT_EQ(p["facing"], "back");
    EXPECT_DOUBLE_EQ(p["maxZoom"].get<double>(), 25);
    EXPECT_DOUBLE_EQ(p["minZoom"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(p["zoom"].get<double>(), 1);
    const Json front = makeReadyPayload(d, "front");
    EXPECT_EQ(front["lenses"], (Json::parse(R"([{"zoom":1.0,"mm":24}])")));

    const Json& caps = p["caps"];
    const std::vector<std::string> keys{"baseHorizontalFovDeg",
                                        "virtualHorizontalFovDeg",
                                        "displayZoomMultiplier",
                                        "minZoomFactor",
                                        "maxZoomFactor",
                                        "maxUsefulZoomFactor",
                                        "minIso",
                                        "maxIso",
                                        "minShutterSec",
                                        "maxShutterSec",
                                        "minFps",
                                        "maxFps",
                                        "lensAperture",
                                        "sourceAspect",
                                        "supportsCustomExposure",
                                        "supportsLockedWhiteBalance",
                                        "maxWhiteBalanceGain"};
    // The order counts too: the keys must come out as listed, not sorted by name.
    std::vector<std::string> got;
    for (auto it = caps.begin(); it != caps.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);
    EXPECT_DOUBLE_EQ(caps["sourceAspect"].get<double>(), 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(caps["minFps"].get<double>(), 1);
    EXPECT_DOUBLE_EQ(caps["maxFps"].get<double>(), 30);
    EXPECT_DOUBLE_EQ(caps["maxUsefulZoomFactor"].get<double>(), 25);
    EXPECT_EQ(caps["baseHorizontalFovDeg"], caps["virtualHorizontalFovDeg"]);
    d.lenses = {LensType::UltraWide, LensType::WideAngle};
    // The first constituent's angle takes precedence over the format's 70.
    d.constituentFov = 106.0;
    d.customGains = false;
    d.formatList = {fakeFormat("b", 1280, 720, 70, 5, 60)};
    const Json caps2 = makeCapabilities(d);
    EXPECT_EQ(caps2["baseHorizontalFovDeg"], 106.0);
    EXPECT_EQ(caps2["minFps"], 5.0);
    EXPECT_EQ(caps2["maxFps"], 60.0);
    EXPECT_EQ(caps2["supportsLockedWhiteBalance"], false);
}

TEST(FormatForFrameRate, TieBreaksInOrder) {
    struct Case {
        const char* what;
        std::vector<CameraFormat> formats;
        double fps;
        std::optional<std::string> chosen;
    };
    // In the third row 70.01 and 70.04 count as equal, so the aspect decides: 640/480 is 1.33, off
    // by 0.44, while 1280/720 is exact. A height of 0 is off by 1.78, so even 4:3 beats it. The 90
    // degree format in the last row drops out because its rates end at 24.
    const std::vector<Case> cases{
        {"no format holds the rate", {fakeFormat("a", 1920, 1080, 70)}, 60, std::nullopt},
        {"wider field of view wins", {fakeFormat("a", 1920, 1080, 60), fakeFormat("b", 640, 480, 70)}, 30, "b"},
        {"fov equal to 0.1 degree: 16:9 wins",
         {fakeFormat("a", 640, 480, 70.01), fakeFormat("b", 1280, 720, 70.04)},
         30,
         "b"},
        {"same aspect: width nearer 1920", {fakeFormat("a", 1280, 720, 70), fakeFormat("b", 1920, 1080, 70)}, 30, "b"},
        {"full tie keeps the earlier", {fakeFormat("a", 1920, 1080, 70), fakeFormat("b", 1920, 1080, 70)}, 30, "a"},
        {"height 0 deviates by 16/9", {fakeFormat("a", 1920, 0, 70), fakeFormat("b", 640, 480, 70)}, 30, "b"},
        {"rate outside a range skips it",
         {fakeFormat("a", 1920, 1080, 90, 1, 24), fakeFormat("b", 640, 480, 70)},
         30,
         "b"},
    };
    for (const Case& c : cases) {
        FakeCameraDevice d;
        d.formatList = c.formats;
        const auto f = formatForFrameRate(d, c.fps);
        // ASSERT ends the test on a mismatch, so chosen holds a value where it is dereferenced
        // below.
        ASSERT_EQ(f.has_value(), c.chosen.has_value()) << c.what;
        if (f) {
            EXPECT_EQ(f->id, *c.chosen) << c.what;
        }
    }
}

TEST(RunGuarded, ErrorsAndExceptionsAreLoggedAndSkipped) {
    ScopedLogCapture log;
    EXPECT_TRUE(runGuarded("ok", [] { return DeviceResult{}; }));
    EXPECT_FALSE(runGuarded("setZoom", [] { return DeviceResult(unexpected(Error{"X", "zařízení odmítlo"})); }));
    // The lambda only throws, so without the spelled-out type its return type would be deduced as
    // void.
    EXPECT_FALSE(runGuarded("focusAt", []() -> DeviceResult { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(log.contains("TarnCamera: setZoom odmítnuto: zařízení odmítlo"));
    EXPECT_TRUE(log.contains("TarnCamera: focusAt odmítnuto: boom"));
    // Two lines for three calls: the step that succeeds logs no refusal.
    EXPECT_EQ(log.count("odmítnuto"), 2u);
}

} // namespace
} // namespace tarn::camera

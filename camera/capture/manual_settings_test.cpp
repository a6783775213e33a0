/*
 * Checks how manual settings are parsed, clamped, refused and reported, using a fake device that
 * records its calls and can be told to refuse some by name. The ApplyManual table gives a script
 * that alters the fake, the settings to apply and a check on the outcome and the fake afterwards;
 * one loop runs the rows, each on a fresh device. Separate tests cover what a table row cannot:
 * the retry count kept over several runs, JSON parsing and the black-body gains.
 */
#include "capture/manual_settings.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "capture/camera_capabilities.h"
#include "capture/camera_test_support.h"

namespace tarn::camera {
namespace {

// NaN fails every ordered comparison, so these values exercise the negated conditions and isfinite
// checks in the settings code.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Settings are off by default and applyManual would then only set automatic modes, so `enabled` is
// set before `fill` adds the wishes of the case.
ManualSettings on(const std::function<void(ManualSettings&)>& fill) {
    ManualSettings m;
    m.enabled = true;
    fill(m);
    return m;
}

// The order counts: the photo format comes first and is the active one at the start, and the video
// format, which reaches 60 fps, is expected at index 1 after a switch.
void prepare(FakeCameraDevice& d) {
    d.formatList = {fakeFormat("photo", 4032, 3024, 70), fakeFormat("video", 1920, 1080, 75, 1, 60)};
}

TEST(ManualSettingsRecord, MissingNullAndMistypedKeysKeepDefaults) {
    // Three ways to have no value in one object: zoomFactor is null, iso is text and whiteBalanceK
    // is missing. The good keys beside them must still be read.
    const auto s = ManualSettings::fromJson(
        Json::parse(R"({"enabled":true,"zoomFactor":null,"iso":"400","shutterSeconds":0.01,"fps":24})"));
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.zoomFactor);
    EXPECT_FALSE(s.iso);
    // Comparing an optional with a plain value also fails when the optional is empty, so this
    // proves presence as well.
    EXPECT_EQ(s.shutterSeconds, 0.01);
    EXPECT_EQ(s.fps, 24);
    EXPECT_FALSE(ManualSettings::fromJson(Json(nullptr)).enabled);
    EXPECT_FALSE(usable(0.0));
    EXPECT_FALSE(usable(kNaN));
    EXPECT_FALSE(usable(kInf));
    EXPECT_TRUE(usable(0.5));
}

TEST(ApplyManual, Table) {
    // `script` runs before applyManual and `check` after it; `video` is passed on as the
    // videoPreset argument, which allows a format switch.
    struct Case {
        const char* what;
        std::function<void(FakeCameraDevice&)> script;
        ManualSettings manual;
        bool video = false;
        std::function<void(const ManualOutcome&, const FakeCameraDevice&)> check;
    };
    const std::vector<Case> cases{
        {"manual off: automatic modes, no event",
         [](FakeCameraDevice&) {},
         {},
         false,
         [](const ManualOutcome& o, const FakeCameraDevice& d) {
             EXPECT_FALSE(o.applied);
             // The exact list pins the order as well: the lock surrounds the mode changes, and the
             // frame duration is reset last.
             EXPECT_EQ(d.calls, (std::vector<std::string>{"lock", "setAutoFocus", "setAutoExposure",
                                                          "setAutoWhiteBalance", "setFrameDuration", "unlock"}));
             EXPECT_FALSE(d.frameDuration);
         }},
        {"zoom 50 on 16 is clamped, with the field of view", [](FakeCameraDevice&) {},
         on([](ManualSettings& m) { m.zoomFactor = 50.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice& d) {
             const Json& a = *o.applied;
             EXPECT_EQ(a["zoomFactor"], 16.0);
             EXPECT_EQ(a["zoomClamped"], true);
             EXPECT_NEAR(a["horizontalFovDeg"].get<double>(), horizontalFovAtZoom(70, 16), 1e-12);
             // The same angle worked out by hand, so a mistake in horizontalFovAtZoom cannot hide:
             // half of 70° has tangent 0.700, a sixteenth of it is 0.0438, and twice that
             // arctangent is about 5.0°.
             EXPECT_NEAR(a["horizontalFovDeg"].get<double>(),
                         2 * std::atan(std::tan(70 * M_PI / 360) / 16) * 180 / M_PI, 1e-12);
             EXPECT_EQ(d.zoom, 16);
         }},
        {"zoom refused reports the current factor", [](FakeCameraDevice& d) { d.refuse = {"setZoomFactor"}; },
         on([](ManualSettings& m) { m.zoomFactor = 2.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice&) {
             // The device stays at 1.0 and that is what is reported. zoomClamped is false because
             // 2.0 itself lay within the range.
             EXPECT_EQ((*o.applied)["zoomFactor"], 1.0);
             EXPECT_EQ((*o.applied)["zoomClamped"], false);
         }},
        {"zoom 0 or not finite: no zoom keys", [](FakeCameraDevice&) {},
         on([](ManualSettings& m) { m.zoomFactor = kNaN; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice&) {
             // NaN is not usable, so zoomStep leaves before writing a key.
             EXPECT_FALSE(o.applied->contains("zoomFactor"));
             EXPECT_FALSE(o.applied->contains("horizontalFovDeg"));
         }},
        {"fps 24 on 1–30", [](FakeCameraDevice&) {}, on([](ManualSettings& m) { m.fps = 24.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice& d) {
             EXPECT_EQ((*o.applied)["fps"], 24.0);
             EXPECT_EQ((*o.applied)["fpsClamped"], false);
             ASSERT_TRUE(d.frameDuration);
             // 24 fps is 1000/24000 s: the value is fixed and the timescale carries the rate.
             EXPECT_EQ(d.frameDuration->value, 1000);
             EXPECT_EQ(d.frameDuration->timescale, 24000);
             // The loop seeds the state with the active format and this case does not change it,
             // so no capabilities are due.
             EXPECT_FALSE(o.applied->contains("caps"));
         }},
        {"fps 120 on 1–30 is clamped to 30", [](FakeCameraDevice&) {}, on([](ManualSettings& m) { m.fps = 120.0; }),
         false,
         [](const ManualOutcome& o, const FakeCameraDevice&) {
             EXPECT_EQ((*o.applied)["fps"], 30.0);
             EXPECT_EQ((*o.applied)["fpsClamped"], true);
         }},
        {"video preset switches format and adds caps", [](FakeCameraDevice&) {},
         on([](ManualSettings& m) { m.fps = 50.0; }), true,
         [](const ManualOutcome& o, const FakeCameraDevice& d) {
             // The photo format ends at 30 fps, so 50 needs the video format. The active format
             // then differs from the seeded one, which is why `caps` appears, and its maxFps is
             // that of the new format.
             EXPECT_EQ(d.active, 1u);
             EXPECT_EQ((*o.applied)["fps"], 50.0);
             EXPECT_EQ((*o.applied)["fpsClamped"], false);
             ASSERT_TRUE(o.applied->contains("caps"));
             EXPECT_EQ((*o.applied)["caps"]["maxFps"], 60.0);
         }},
        {"refused frame rate reports only fpsClamped", [](FakeCameraDevice& d) { d.refuse = {"setFrameDuration"}; },
         on([](ManualSettings& m) { m.fps = 24.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice&) {
             // A refusal must not claim a rate; the missing `fps` key tells it apart from a
             // clamped one.
             EXPECT_FALSE(o.applied->contains("fps"));
             EXPECT_EQ((*o.applied)["fpsClamped"], true);
         }},
        {"shutter 0.1 at 30 fps is held at 1/30", [](FakeCameraDevice&) {}, on([](ManualSettings& m) {
             m.shutterSeconds = 0.1;
             m.fps = 30.0;
         }),
         false,
         [](const ManualOutcome& o, const FakeCameraDevice& d) {
             // The accepted 30 fps limits the exposure to one frame, 1/30 s, although 0.1 s was
             // wanted. This holds only while the frame rate is applied before the exposure.
             EXPECT_DOUBLE_EQ((*o.applied)["shutterSeconds"].get<double>(), 1.0 / 30);
             EXPECT_EQ((*o.applied)["shutterClamped"], true);
             EXPECT_DOUBLE_EQ(d.exposure, 1.0 / 30);
         }},
        {"ISO 400 at apertures 1.8 / 2.8", [](FakeCameraDevice& d) { d.constituentAperture = 2.8; },
         on([](ManualSettings& m) { m.iso = 400.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice& d) {
             const double k = (2.8 / 1.8) * (2.8 / 1.8);
             // The ISO reaches the device as a float, hence a tolerance instead of equality.
             EXPECT_NEAR(d.currentIso, 400 * k, 0.01);
             EXPECT_NEAR(d.currentIso, 968, 0.5);
             // The report is divided by k again, so the caller sees the 400 it asked for and not
             // the 968 set on the device.
             EXPECT_NEAR((*o.applied)["iso"].get<double>(), 400, 1e-3);
             EXPECT_EQ((*o.applied)["isoClamped"], false);
             // Only ISO was given, so the shutter keeps the device's current 0.01 s.
             EXPECT_EQ((*o.applied)["shutterSeconds"], 0.01);
         }},
        {"refused exposure reports the current values, clamped",
         [](FakeCameraDevice& d) { d.refuse = {"setCustomExposure"}; }, on([](ManualSettings& m) {
             m.shutterSeconds = 0.02;
             m.iso = 200.0;
         }),
         false,
         [](const ManualOutcome& o, const FakeCameraDevice&) {
             // These are the fake's starting values, 0.01 s and ISO 100. Both flags are true on a
             // refusal, whether or not the wishes were within range.
             EXPECT_EQ((*o.applied)["shutterSeconds"], 0.01);
             EXPECT_EQ((*o.applied)["shutterClamped"], true);
             EXPECT_EQ((*o.applied)["iso"], 100.0);
             EXPECT_EQ((*o.applied)["isoClamped"], true);
         }},
        {"non-finite shutter and ISO take the lower bounds, clamped", [](FakeCameraDevice&) {},
         on([](ManualSettings& m) {
             m.iso = kNaN;
             m.shutterSeconds = kInf;
         }),
         false,
         [](const ManualOutcome& o, const FakeCameraDevice& d) {
             // An infinite shutter goes to the shortest exposure, not the longest: values that are
             // not finite are sorted out before any comparison with the upper bound.
             EXPECT_EQ((*o.applied)["shutterSeconds"], 0.0001);
             EXPECT_EQ((*o.applied)["shutterClamped"], true);
             EXPECT_EQ((*o.applied)["iso"], 50.0);
             EXPECT_EQ((*o.applied)["isoClamped"], true);
             EXPECT_EQ(d.currentIso, 50);
         }},
        {"no shutter or ISO in custom exposure: back to automatic, no keys",
         [](FakeCameraDevice& d) { d.customMode = true; }, on([](ManualSettings& m) { m.fps = 24.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice& d) {
             // Only fps is set here, so the custom mode left from before must end, and the
             // exposure step adds no keys.
             EXPECT_FALSE(d.customMode);
             EXPECT_FALSE(o.applied->contains("shutterSeconds"));
             EXPECT_FALSE(o.applied->contains("iso"));
         }},
        {"white balance gains are clamped to 1..max",
         [](FakeCameraDevice& d) {
             d.gains = {0.5f, 1.0f, 9.0f};
         },
         on([](ManualSettings& m) { m.whiteBalanceK = 5600.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice& d) {
             EXPECT_EQ((*o.applied)["whiteBalanceK"], 5600.0);
             EXPECT_EQ((*o.applied)["whiteBalanceClamped"], true);
             // Red rises from 0.5 to 1 and blue falls from 9 to the maximum of 4; either change
             // alone would set the flag.
             EXPECT_EQ(d.lockedGains.red, 1.0f);
             EXPECT_EQ(d.lockedGains.blue, 4.0f);
         }},
        {"white balance within range is not clamped", [](FakeCameraDevice&) {},
         on([](ManualSettings& m) { m.whiteBalanceK = 5600.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice&) {
             EXPECT_EQ((*o.applied)["whiteBalanceClamped"], false);
         }},
        {"refused white balance is clamped", [](FakeCameraDevice& d) { d.refuse = {"lockWhiteBalance"}; },
         on([](ManualSettings& m) { m.whiteBalanceK = 5600.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice&) {
             // whiteBalanceK is written only after the device has taken the gains.
             EXPECT_FALSE(o.applied->contains("whiteBalanceK"));
             EXPECT_EQ((*o.applied)["whiteBalanceClamped"], true);
         }},
        {"no locked white balance: clamped", [](FakeCameraDevice& d) { d.customGains = false; },
         on([](ManualSettings& m) { m.whiteBalanceK = 5600.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice&) { EXPECT_EQ((*o.applied)["whiteBalanceClamped"], true); }},
        {"white balance 0: no key", [](FakeCameraDevice&) {}, on([](ManualSettings& m) { m.whiteBalanceK = 0.0; }),
         false,
         [](const ManualOutcome& o, const FakeCameraDevice&) {
             // An unusable temperature returns before the support check, so it counts as no wish
             // rather than as a clamped one.
             EXPECT_FALSE(o.applied->contains("whiteBalanceClamped"));
         }},
        {"maximum gain below 1: a retry, no key", [](FakeCameraDevice& d) { d.maxGain = 0.5; },
         on([](ManualSettings& m) { m.whiteBalanceK = 5600.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice&) {
             // A maximum of 0.5 cannot hold even the neutral gain of 1, so the step waits for a
             // later run and leaves its keys out.
             EXPECT_TRUE(o.retryWhiteBalance);
             EXPECT_FALSE(o.applied->contains("whiteBalanceClamped"));
         }},
        {"device that cannot be locked: nothing", [](FakeCameraDevice& d) { d.refuse = {"lock"}; },
         on([](ManualSettings& m) { m.zoomFactor = 2.0; }), false,
         [](const ManualOutcome& o, const FakeCameraDevice& d) {
             // Without the lock applyManual returns before the first step, so the zoom stays at 1
             // and no event is due.
             EXPECT_FALSE(o.applied);
             EXPECT_EQ(d.zoom, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCameraDevice d;
        prepare(d);
        c.script(d);
        // Seeded with the format already active; an empty state would add `caps` to every report.
        ManualState state{d.activeFormat(), 0};
        const ManualOutcome o = applyManual(d, c.manual, c.video, state);
        // Common to the rows with manual on and a device that locks: a report must exist before
        // `check` dereferences it.
        if (c.manual.enabled && !d.refuse.count("lock")) {
            ASSERT_TRUE(o.applied);
            EXPECT_EQ((*o.applied)["enabled"], true);
        }
        c.check(o, d);
    }
}

// The count goes from 0 to 10 over ten runs that ask for a retry; the eleventh finds it above 9
// and reports clamped.
TEST(ApplyManual, RetriesStopAfterTen) {
    FakeCameraDevice d;
    prepare(d);
    d.maxGain = kNaN;
    // One state serves all the runs. A new one for each would start the count at 0 again and the
    // retries would not end.
    ManualState state{d.activeFormat(), 0};
    const ManualSettings m = on([](ManualSettings& s) { s.whiteBalanceK = 5000.0; });
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(applyManual(d, m, false, state).retryWhiteBalance);
    const ManualOutcome last = applyManual(d, m, false, state);
    EXPECT_FALSE(last.retryWhiteBalance);
    EXPECT_EQ((*last.applied)["whiteBalanceClamped"], true);
}

TEST(BlackBodyGains, WarmLightRaisesBlueColdRaisesRed) {
    const auto warm = blackBodyGains(2800);
    const auto daylight = blackBodyGains(6500);
    const auto cold = blackBodyGains(12000);
    EXPECT_EQ(std::min({warm.red, warm.green, warm.blue}), 1.0f);
    // 2800 K lies between the 2500 and 3000 rows and gives a blue gain of about 2.93.
    EXPECT_GT(warm.blue, 2.0f);
    EXPECT_NEAR(daylight.blue, 1.0f, 0.05f);
    // 12000 K is past the table and takes its last row, where red is 0.800 and its gain 1.25.
    EXPECT_GT(cold.red, 1.2f);
    // NaN takes the first row, the same as 2000 K.
    EXPECT_EQ(blackBodyGains(kNaN).red, blackBodyGains(2000).red);
}

} // namespace
} // namespace tarn::camera

/*
 * Tests for reading the environment and its nested records from JSON, writing them back, and the
 * formulas that turn their values into light. Most tests parse a short text with read, then
 * compare the record, the keys it writes, or the path of the first error, where "<ok>" stands for
 * a successful read. Two policies are pinned side by side: most nested records fail the whole read
 * when a member is bad, while haze replaces a bad member by its default. The last test needs no
 * JSON and checks the numeric helpers against values worked out by hand.
 */
#include "wire/environment.h"

#include <cmath>
#include <numbers>

#include "wire/colors.h"
#include "wire/env_readers.h"
#include "wire/wire_limits.h"
#include "wire/wire_test_support.h"

using namespace tarn;
using namespace tarn::wiretest;

namespace {

// A complete precipitation record without the optional "look". It is read on its own and also
// spliced into the full environment text, so its keys stand in the order in which they are
// written.
const char* kPrecip =
    R"({"kind":"rain","count":1000,"velocity":[0,-9,0],"sizeMm":2,"seed":7,"streakSec":0.01,"clip":[]})";

// The value is pasted in as raw JSON, so a string has to bring its own quotes: envWith("msaa",
// "5") gives {"msaa":5}.
std::string envWith(const std::string& key, const std::string& value) { return "{\"" + key + "\":" + value + "}"; }

} // namespace

TEST(NativeEnv, EmptyObjectIsAnEnvironmentWithNothingSet) {
    auto e = read<NativeEnv>("{}");
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, NativeEnv{});
    EXPECT_EQ(written(*e), "{}");
    // A record that differs in one late field must compare unequal, or the round-trip checks below
    // would prove little.
    NativeEnv later;
    later.timeSec = 1;
    EXPECT_NE(later, NativeEnv{});
}

// A failing member is named by its dotted path from the environment down, and the nested record's
// own missing key ends that path.
TEST(NativeEnv, NestedFailuresNameTheirPath) {
    struct Case {
        std::string text;
        const char* path;
    };
    // The accepted cases matter as much as the failures: null is allowed for an optional number,
    // an empty haze object is complete, unknown keys are ignored, and a renderScale of 3 passes
    // without a range check.
    const Case cases[] = {
        {envWith("sun", R"({"lux":0})"), "<ok>"},
        {envWith("sun", "{}"), "sun.lux"},
        {envWith("hdriYawDeg", "null"), "<ok>"},
        {envWith("msaa", R"("yes")"), "msaa"},
        {envWith("maxShadowedLights", "3"), "<ok>"},
        {envWith("maxShadowedLights", "2.5"), "maxShadowedLights"},
        {envWith("sunDisk", R"({"angularRadiusDeg":0.27})"), "sunDisk.visible"},
        {envWith("moon", R"({"direction":[0,1,0],"lux":0.1,"rgb":[],"visible":true})"), "moon.diskKey"},
        {envWith("fog", R"({"extinction":0,"baseHeightM":0,"heightFalloffM":10,"rgb":"grey"})"), "fog.rgb"},
        {envWith("surface", R"({"wetness":1,"puddles":0})"), "surface.snowCover"},
        {envWith("haze", "{}"), "<ok>"},
        {envWith("haze", "5"), "haze"},
        {envWith("precip", R"({"kind":"rain","count":1,"velocity":[],"sizeMm":2,"seed":1,"streakSec":0})"),
         "precip.clip"},
        {R"({"renderScale":3,"unknown":{"x":1},"sun":{"lux":1,"extra":true}})", "<ok>"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorPath<NativeEnv>(c.text), c.path) << c.text;

    // A direction of two numbers is kept as sent. Reading does not check the length, so code that
    // uses the vector must do so.
    auto sun = read<NativeEnv>(envWith("sun", R"({"lux":100,"direction":[0,1]})"));
    ASSERT_TRUE(sun);
    EXPECT_EQ(sun->sun->direction, (std::vector<float>{0, 1}));
}

// Sets every top-level key once, so that a field left out of the reader or the writer shows up as
// a wrong count or a failed round trip.
TEST(NativeEnv, EveryFieldWrittenInOrderAndReadBack) {
    std::string text = std::string(R"({"hdriUrl":"h.hdr","hdriYawDeg":10,"iblExponent":1,"iblRadiance":2,"roomKey":"r",
      "roomExponent":0,"hdriBackground":true,"backgroundRGB":[0.1,0.1,0.1],"exposureBias":-1,
      "sun":{"azimuthDeg":90,"elevationDeg":20,"direction":[0,1,0],"lux":100000,"rgb":[1,1,1],"castsShadow":false},
      "maxShadowedLights":4,"post":"bloom","bloomStrength":0.5,"bloomThreshold":0.9,"textureBase":"t/",
      "renderScale":1,"msaa":false,"adaptive":true,"quality":"high","skyKey":"s",
      "sunDisk":{"angularRadiusDeg":0.27,"visible":true},
      "moon":{"direction":[0,1,0],"lux":0.1,"rgb":[1,1,1],"visible":true,"diskKey":"m"},
      "precip":)") + kPrecip +
                       R"(,
      "fog":{"extinction":0.01,"baseHeightM":0,"heightFalloffM":20,"rgb":[1,1,1],"interiorClip":[0,0,0,1,1,1,9]},
      "surface":{"wetness":0.5,"puddles":0.2,"snowCover":0},
      "lightning":{"flashesSec":[1,2],"flashLux":5000,"flashMs":120,"azimuthsDeg":[10,20],"northDeg":0},
      "animate":true,"timeSec":3,"skyScale":1.5,
      "haze":{"extinction":0.05,"box":[0,0,0,1,1,1],"beams":[],"steps":24}})";
    auto e = read<NativeEnv>(text);
    ASSERT_TRUE(e) << e.error().describe();
    // The text holds 30 top-level keys. A new environment field needs an entry in the text and a
    // higher count here.
    EXPECT_EQ(writtenKeys(*e).size(), 30u);
    EXPECT_EQ(writtenKeys(*e).front(), "hdriUrl");
    EXPECT_EQ(writtenKeys(*e).back(), "haze");
    // The key count sees only the top level; comparing whole records also covers the nested
    // values.
    EXPECT_EQ(roundTrip(*e), *e);
}

// The seed must fit 32 bits without a sign: 4294967295 is 2^32 - 1 and passes, while one more is
// refused, as are negative and fractional numbers.
TEST(NativePrecip, SeedIsUnsigned32BitAndLookIsStrict) {
    struct Case {
        const char* seed;
        bool ok;
    };
    for (const Case& c : {Case{"0", true}, Case{"4294967295", true}, Case{"-1", false}, Case{"4294967296", false},
                          Case{"1.5", false}}) {
        std::string text = R"({"kind":"snow","count":1,"velocity":[],"sizeMm":1,"seed":)" + std::string(c.seed) +
                           R"(,"streakSec":0,"clip":[]})";
        auto p = read<NativePrecip>(text);
        EXPECT_EQ(bool(p), c.ok) << c.seed;
        // The error exists only when the read failed, so it is looked at only in that case.
        if (!c.ok) {
            EXPECT_EQ(p.error().path, "seed") << c.seed;
        }
    }
    auto p = read<NativePrecip>(kPrecip);
    ASSERT_TRUE(p);
    // The absent "look" is not written as null; its key is left out.
    EXPECT_EQ(writtenKeys(*p), (Keys{"kind", "count", "velocity", "sizeMm", "seed", "streakSec", "clip"}));
    // Once "look" is present it must be complete. Here only streakTail is missing, and that fails
    // the whole record instead of falling back to the defaults of the kind.
    EXPECT_EQ(
        errorPath<NativePrecip>(R"({"kind":"snow","count":1,"velocity":[],"sizeMm":1,"seed":1,"streakSec":0,"clip":[],
        "look":{"rgb":[1,1,1],"alpha":1,"snow":true,"minSize":6,"refHeight":1000,"coverFloor":0.75,"nearFadeM":[0.3,0.9]}})"),
        "look.streakTail");
}

TEST(NativePrecip, DefaultLookPerKind) {
    struct Case {
        const char* kind;
        float factor, alpha;
        bool snow;
        float minSize, coverFloor;
    };
    // The kind is matched with regard to case, and an unmatched kind gets the rain values, as
    // "Snow" shows.
    const Case cases[] = {
        {"snow", 2.6f, 1.0f, true, 6.0f, 0.75f},     {"sleet", 2.4f, 0.9f, true, 4.0f, 0.65f},
        {"drizzle", 2.4f, 0.6f, false, 1.1f, 0.45f}, {"rain", 3.0f, 0.9f, false, 1.5f, 0.55f},
        {"Snow", 3.0f, 0.9f, false, 1.5f, 0.55f},
    };
    for (const auto& c : cases) {
        auto look = defaultPrecipLook(c.kind, 0.5f);
        // For snow at brightness 0.5 this is 0.5 × 2.6 = 1.3, and blue becomes 1.02 × 1.3 = 1.326.
        // The comparison is exact, so the expected value is computed in float as well.
        float v = 0.5f * c.factor;
        EXPECT_EQ(look.rgb, (std::vector<float>{v, v, 1.02f * v})) << c.kind;
        EXPECT_EQ(look.alpha, c.alpha) << c.kind;
        EXPECT_EQ(look.snow, c.snow) << c.kind;
        EXPECT_EQ(look.minSize, c.minSize) << c.kind;
        EXPECT_EQ(look.refHeight, 1000) << c.kind;
        EXPECT_EQ(look.coverFloor, c.coverFloor) << c.kind;
        EXPECT_EQ(look.nearFadeM, (std::vector<float>{0.3f, 0.9f})) << c.kind;
        EXPECT_EQ(look.streakTail, 0.65f) << c.kind;
    }
    // A negative brightness gives black, not negative colour.
    EXPECT_EQ(defaultPrecipLook("snow", -1).rgb, (std::vector<float>{0, 0, 0}));
}

TEST(NativeHaze, MembersFallBackToDefaultsOneByOne) {
    auto h = read<NativeHaze>("{}");
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, NativeHaze{});
    EXPECT_EQ(h->g, 0.7f);
    EXPECT_EQ(h->ambient, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(h->steps, 12);
    // Defaults are written out like values that were sent. Only "sun" is missing from the list,
    // because it is optional and unset.
    EXPECT_EQ(writtenKeys(*h), (Keys{"extinction", "g", "box", "ambient", "beams", "steps", "scale"}));

    // A beam with each required key, used below both next to a broken beam and alone.
    const char* beam = R"({"p":[0,3,0],"d":[0,-1,0],"cosOuter":0.9,"cosInner":0.95,"cd":[100,100,100],"cutoffM":10,
        "right":[1,0,0],"up":[0,0,1],"cut":[4,4,4,4],"soft":0.05,"cookieScale":1})";
    // Five members are unreadable here: extinction is a string, sun lacks its direction, the
    // second beam is nearly empty, steps is fractional and scale is null. The read still succeeds,
    // and g and box keep the values sent.
    auto bad = read<NativeHaze>(std::string(R"({"extinction":"thick","g":0.5,"box":[0,0,0,1,1,1],"sun":{"lux":[1,1,1]},
        "beams":[)") + beam + R"(,{"p":[]}],"steps":2.5,"scale":null})");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->extinction, 0);
    EXPECT_EQ(bad->g, 0.5f);
    EXPECT_EQ(bad->box.size(), 6u);
    EXPECT_EQ(bad->sun, std::nullopt);
    EXPECT_TRUE(bad->beams.empty()); // one unreadable beam empties the list
    EXPECT_EQ(bad->steps, 12);
    EXPECT_EQ(bad->scale, 1);

    auto good = read<NativeHaze>(std::string(R"({"sun":{"lux":[1,1,1],"direction":[0,1,0]},"beams":[)") + beam +
                                 R"(],"steps":256})");
    ASSERT_TRUE(good);
    ASSERT_EQ(good->beams.size(), 1u);
    // 256 sits exactly on the bound and is kept.
    EXPECT_EQ(good->steps, 256);
    EXPECT_EQ(writtenKeys(good->beams[0]).size(), 11u); // no cookie
    EXPECT_EQ(roundTrip(*good), *good);
    // Over the step bound counts as unreadable: the default, not the value.
    EXPECT_EQ(read<NativeHaze>(R"({"steps":257})")->steps, 12);
    // A count too large for 32 bits takes the same fallback.
    EXPECT_EQ(read<NativeHaze>(R"({"steps":100000000000})")->steps, 12);
}

TEST(NativeLightning, FlashListsAreBounded) {
    // Builds an array of n ones, with a comma before each element except the first: list(3) is
    // [1,1,1].
    auto list = [](std::size_t n) {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i) s += (i ? ",1" : "1");
        return s + "]";
    };
    // The two lengths are separate parameters so that each list can break its bound while the
    // other stays within it.
    auto text = [&](std::size_t flashes, std::size_t azimuths) {
        return R"({"flashesSec":)" + list(flashes) + R"(,"flashLux":1,"flashMs":100,"azimuthsDeg":)" + list(azimuths) +
               R"(,"northDeg":0})";
    };
    EXPECT_EQ(errorPath<NativeLightning>(text(kMaxLightningFlashes, kMaxLightningFlashes)), "<ok>");
    EXPECT_EQ(errorPath<NativeLightning>(text(kMaxLightningFlashes + 1, 1)), "flashesSec");
    EXPECT_EQ(errorPath<NativeLightning>(text(1, kMaxLightningFlashes + 1)), "azimuthsDeg");
}

TEST(EnvReaders, Formulas) {
    // sRGB transfer function, clamped.
    EXPECT_FLOAT_EQ(srgbEncode(0.002f), 12.92f * 0.002f);
    // Above the short linear start of the curve this is 1.055 × 0.5^(1/2.4) - 0.055.
    EXPECT_NEAR(srgbEncode(0.5f), 0.7353570f, 1e-5);
    EXPECT_EQ(srgbEncode(2.0f), 1.0f);
    EXPECT_EQ(srgbEncode(-1.0f), 0.0f);
    // Fewer than three components give no colour, and a fourth one is ignored.
    EXPECT_EQ(srgbDisplayColor({1, 0}), std::nullopt);
    EXPECT_EQ(srgbDisplayColor({1, 0, 0, 7}), glm::vec3(1, 0, 0));

    // Sun disk: D = max(2r, 0.5) degrees, capped at 24.
    double r = 0.25 * std::numbers::pi / 180.0;
    // A radius of 0.1 degrees gives 2r = 0.2, so D is raised to 0.5 and the disk radius r used
    // here is 0.25 degrees in radians. The result is about 13.6, still below the cap.
    EXPECT_NEAR(sunDiskRadiance(0.1f, 0.5f), 0.5 * 0.0016276041 / (std::numbers::pi * r * r), 1e-4);
    // With 0.25 degrees, 2r is exactly the minimum of 0.5, so both radii give the same radiance.
    EXPECT_NEAR(sunDiskRadiance(0.25f, 0.5f), sunDiskRadiance(0.1f, 0.5f), 1e-4);
    EXPECT_EQ(sunDiskRadiance(0.27f, 100000), 24.0f);

    // Sky brightness: the dome when its mean is positive, else iblRadiance × 1.086.
    NativeEnv env;
    // With neither a dome mean nor iblRadiance set, the sky is black.
    EXPECT_EQ(skyBrightness(env, std::nullopt), 0.0f);
    env.iblRadiance = 2;
    env.skyScale = 3;
    // 2 × 1.086 = 2.172. The skyScale of 3 has no part in this fallback.
    EXPECT_FLOAT_EQ(skyBrightness(env, std::nullopt), 2.172f);
    EXPECT_FLOAT_EQ(skyBrightness(env, 0.0f), 2.172f);
    // A positive dome mean is multiplied by skyScale, 0.5 × 3 = 1.5, and iblRadiance is ignored.
    EXPECT_FLOAT_EQ(skyBrightness(env, 0.5f), 1.5f);

    // Lightning: exp(-3·(t - ti)/d) inside a flash, the strongest flash wins.
    NativeLightning l{{1.0f, 1.05f}, 5000, 100, {0, 0}, 0};
    // The flashes start at 1.0 s and 1.05 s and last 100 ms each, so nothing is lit yet at 0.99 s.
    EXPECT_EQ(lightningFlashIntensity(l, 0.99), 0.0f);
    EXPECT_FLOAT_EQ(lightningFlashIntensity(l, 1.0), 1.0f);
    // Both flashes are active. The first has decayed to exp(-1.8), about 0.17, and the second to
    // exp(-0.3), about 0.74, so the second wins; the two are not added.
    EXPECT_NEAR(lightningFlashIntensity(l, 1.06), std::exp(-3.0 * 0.01 / 0.1), 1e-5);
    EXPECT_NEAR(lightningFlashIntensity(l, 1.1), std::exp(-3.0 * 0.05 / 0.1), 1e-5);
    // The second flash ended at 1.15 s.
    EXPECT_EQ(lightningFlashIntensity(l, 1.2), 0.0f);
    l.flashMs = 1; // at least 10 ms
    // With the duration raised to 10 ms, 5 ms after the start is half way through: -3 × 0.005 /
    // 0.01 = -1.5. A flash of 1 ms would already be over.
    EXPECT_NEAR(lightningFlashIntensity(l, 1.005), std::exp(-1.5), 1e-6);
}

/*
 * Checks the camera post pass on a real device against a reference computed on the CPU, and the
 * chain rules that decide what the pass does. The picture tests upload a small half-float image,
 * run CameraPost::apply() in a command buffer, wait for it, read the target back and compare it
 * with CameraPostReference::post() or with exact values. The reference gets its parameters from
 * makeSetup(), whose own results are tested separately. The fixture registers one LUT for the
 * whole suite in the shared store and releases it at the end. The last tests cover the predicates
 * on a chain and need no device.
 */
#include "post/camera_post.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "post/camera_post_luts.h"
#include "post/post_chain_rules.h"
#include "post/post_test_support.h"
#include "scene/feature_level.h"

namespace tarn {
namespace {

using posttest::device;
using posttest::queue;
using Image = CameraPostReference::Image;

constexpr int kLutSize = 17;

// Builds the test cube as half floats, red fastest, then green, then blue, the order the reference
// LUT uses too. The result has 17 * 17 * 17 * 4 = 19652 words.
std::vector<std::uint16_t> lutWords() {
    std::vector<std::uint16_t> words;
    const int n = kLutSize;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float fr = float(r) / (n - 1), fg = float(g) / (n - 1), fb = float(b) / (n - 1);
                // The three outputs differ on purpose: red is a curve, green mixes two inputs and
                // blue falls as its input rises. Swapped axes or channels would therefore change
                // the picture.
                for (float v : {0.1f + 0.8f * fr * fr, 0.3f * fg + 0.6f * fb, 1.0f - 0.7f * fb, 1.0f})
                    words.push_back(posttest::toHalf(v));
            }
    return words;
}

// Linear light with some out-of-range, negative and saturated values.
Image scene(int w, int h) {
    Image img{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Divides by w - 1 and h - 1, so both sides must be at least 2.
            const float t = float(x) / float(w - 1), s = float(y) / float(h - 1);
            // Red runs from -0.02 at the left edge to 1.38 at the right, which covers both ends of
            // the clamp. Alpha steps through sevenths of a cycle, from 0 to 1, so a lost or
            // altered alpha shows up as well.
            img.rgba.insert(img.rgba.end(), {1.4f * t * t - 0.02f, 0.9f * s, 0.5f * (1 - t) + 0.6f * s * t,
                                             float((x * 3 + y) % 7) / 6.0f});
        }
    return img;
}

class CameraPostApply : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        owner_ = CameraPostLuts::shared().makeOwner();
        words_ = lutWords();
        // Runs once for the suite. words_ is kept because the reference LUT is built from the same
        // words.
        ASSERT_TRUE(CameraPostLuts::shared().registerLut(owner_, "apply-lut", kLutSize, words_));
    }
    static void TearDownTestSuite() { CameraPostLuts::shared().release(owner_); }

    // A LUT entry for the registered key with the plain 0...1 domain. Tests change the strength,
    // the input signal or the key from here.
    static NativePostChain::Lut lut(float strength, std::optional<std::string> input = std::nullopt) {
        NativePostChain::Lut l;
        l.key = "apply-lut";
        l.size = 99; // the pass uses the registered size, not this
        l.strength = strength;
        l.domainMin = {0, 0, 0};
        l.domainMax = {1, 1, 1};
        l.input = std::move(input);
        return l;
    }
    static NativePostChain::Log slog3(std::string gamut, float clipStops) {
        return {"slog3", std::move(gamut), clipStops};
    }

    static inline std::uint64_t owner_ = 0;
    static inline std::vector<std::uint16_t> words_;
};

TEST_F(CameraPostApply, EveryFlagCombinationMatchesTheReference) {
    // One picture to compare. The defaults are an encoded Rec.709 target with a P3 source of the
    // same size, so a case spells out just what differs.
    struct Case {
        std::string name;
        NativePostChain chain;
        std::optional<CameraPost::LogSource> logSource;
        bool encoded = true;
        bool sourceP3 = true;
        bool targetP3 = false;
        int srcW = 12, srcH = 7, dstW = 12, dstH = 7;
    };
    auto chain = [](auto&& fill) {
        NativePostChain c;
        fill(c);
        return c;
    };
    const CameraPost::LogSource defaultLog{};
    std::vector<Case> cases = {
        {"empty chain, encoded", {}, std::nullopt},
        {"linear P3 output", {}, std::nullopt, false, true, true},
        {"linear 709 output", {}, std::nullopt, false, true, false},
        {"Rec.709 source", {}, std::nullopt, true, false},
        {"display signal from scene light", {}, defaultLog},
        {"log on", chain([](auto& c) { c.log = slog3("sgamut3cine", 6); }), defaultLog},
        {"log on, no clip, linear P3 out", chain([](auto& c) { c.log = slog3("sgamut3", INFINITY); }), defaultLog,
         false, true, true},
        {"log without a log source", chain([](auto& c) { c.log = slog3("sgamut3cine", 6); }), std::nullopt},
        {"LUT full", chain([](auto& c) { c.lut = lut(1); }), std::nullopt},
        {"LUT with strength", chain([](auto& c) { c.lut = lut(0.35f, "rec709"); }), std::nullopt},
        {"LUT strength above 1", chain([](auto& c) { c.lut = lut(2.5f); }), std::nullopt, false, true, true},
        {"LUT on S-Log3", chain([](auto& c) {
             c.log = slog3("sgamut3", 8);
             // The input must name the log's gamut, or the LUT does not match the signal and is
             // not bound.
             c.lut = lut(0.6f, "slog3_sgamut3");
         }),
         defaultLog},
        {"false colour arri", chain([](auto& c) { c.falseColor = "arri"; }), std::nullopt},
        {"false colour classic graded", chain([](auto& c) {
             c.falseColor = "classic";
             // Measuring after the grade makes the LUT matter to the false colour; the case before
             // leaves measure at its default.
             c.measure = "graded";
             c.lut = lut(0.8f);
         }),
         std::nullopt},
        {"false colour on log measures the signal", chain([](auto& c) {
             c.falseColor = "arri";
             c.log = slog3("sgamut3cine", 6);
         }),
         defaultLog, false, true, true},
        {"false colour on graded log", chain([](auto& c) {
             c.falseColor = "classic";
             c.measure = "graded";
             c.log = slog3("sgamut3cine", 6);
             // Everything at once: log signal, matching LUT, and false colour measured on the
             // graded result.
             c.lut = lut(1, "slog3_sgamut3cine");
         }),
         defaultLog},
        {"half-size source", chain([](auto& c) { c.falseColor = "arri"; }), std::nullopt, true, true, false, 6, 4, 12,
         8},
        {"smaller target", {}, defaultLog, false, true, true, 12, 7, 5, 3},
    };
    const auto cpuLut = posttest::referenceLut(words_, kLutSize);
    // Passed when the setup binds no LUT. The smallest cube has size 2, so it needs 2 * 2 * 2 * 4
    // = 32 floats.
    const CameraPostReference::Lut noLut{2, std::vector<float>(32, 0)};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image src = scene(c.srcW, c.srcH);
        auto source = posttest::uploadHalf(src);
        auto target = posttest::makeTarget(c.dstW, c.dstH);
        auto cb = queue().makeCommandBuffer();
        ASSERT_TRUE(CameraPost::apply(device(), *cb, c.chain,
                                      {.source = source,
                                       .target = target,
                                       .encodedOutput = c.encoded,
                                       .always = true,
                                       .logSource = c.logSource,
                                       .sourceInDisplayP3 = c.sourceP3,
                                       .targetInDisplayP3 = c.targetP3}));
        cb->commit();
        cb->waitUntilCompleted();
        // The target holds a finished picture only after the buffer has completed, so this comes
        // before the read.
        ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::completed);

        // A size of 0 tells makeSetup() that there is no LUT. The reference then follows lutBound,
        // so both sides agree on whether the cube is used.
        const bool wantLut = CameraPost::lutWanted(c.chain, c.logSource);
        const auto setup = CameraPost::makeSetup(c.chain,
                                                 {.encodedOutput = c.encoded,
                                                  .logSource = c.logSource,
                                                  .sourceInDisplayP3 = c.sourceP3,
                                                  .targetInDisplayP3 = c.targetP3},
                                                 wantLut ? kLutSize : 0);
        const auto cpu = CameraPostReference::post(src, c.dstW, c.dstH, setup.params, setup.bands,
                                                   SLog3Math::agx().gpuCurve(), setup.lutBound ? cpuLut : noLut);
        std::size_t where = 0;
        // maxDifference() fills where, which then names the worst float: where / 4 is the pixel,
        // counted along the rows from the top, and where % 4 the channel.
        EXPECT_LE(posttest::maxDifference(posttest::readHalf(*target), cpu.rgba, &where), 1e-3) << "float " << where;
    }
}

// A full-strength LUT over the unit cube with values past 0...1 on both
// sides: an 8-bit target, which clamps as it stores, and a float target both
// get the reference's clamped picture.
TEST_F(CameraPostApply, AFullStrengthLutIsClampedInEightBitAndFloatTargets) {
    const int n = kLutSize;
    std::vector<std::uint16_t> wide;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float fr = float(r) / (n - 1), fg = float(g) / (n - 1), fb = float(b) / (n - 1);
                // Red spans -0.25 to 1.25, green 1.2 down to -0.2 and blue -0.1 to 1.3, so each
                // colour channel leaves the unit range at both ends.
                for (float v : {1.5f * fr - 0.25f, 1.2f - 1.4f * fg, 0.6f * fb + 0.8f * fr * fg - 0.1f, 1.0f})
                    wide.push_back(posttest::toHalf(v));
            }
    // A separate owner lets this test release its cube without touching the suite's.
    const auto owner = CameraPostLuts::shared().makeOwner();
    ASSERT_TRUE(CameraPostLuts::shared().registerLut(owner, "apply-wide-lut", n, wide));
    NativePostChain chain;
    chain.lut = lut(1);
    // lut() fills in the suite's key, which must be replaced, or the pass would sample the tame
    // cube.
    chain.lut->key = "apply-wide-lut";
    Image src = scene(12, 7);
    auto source = posttest::uploadHalf(src);
    const auto setup = CameraPost::makeSetup(chain, {.encodedOutput = true, .sourceInDisplayP3 = true}, n);
    // Computed once, outside the loop: both target formats are held to the same expected picture.
    const auto cpu = CameraPostReference::post(src, 12, 7, setup.params, setup.bands, SLog3Math::agx().gpuCurve(),
                                               posttest::referenceLut(wide, n));
    for (auto format : {gpu::PixelFormat::rgba8Unorm, gpu::PixelFormat::rgba16Float}) {
        const bool eightBit = format == gpu::PixelFormat::rgba8Unorm;
        SCOPED_TRACE(eightBit ? "8-bit target" : "float target");
        auto target = *device().makeTexture(
            gpu::TextureDescriptor::texture2D(format, 12, 7, gpu::usageShaderRead | gpu::usageShaderWrite));
        auto cb = queue().makeCommandBuffer();
        ASSERT_TRUE(CameraPost::apply(
            device(), *cb, chain,
            {.source = source, .target = target, .encodedOutput = true, .always = true, .sourceInDisplayP3 = true}));
        cb->commit();
        cb->waitUntilCompleted();
        ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::completed);
        std::vector<float> out;
        if (eightBit) {
            std::vector<std::uint8_t> bytes(12 * 7 * 4);
            ASSERT_TRUE(target->getBytes(bytes.data(), 12 * 4, gpu::Region::of2D(0, 0, 12, 7)));
            // Brings the stored bytes back to 0...1 so they compare with the reference's floats.
            for (auto v : bytes) out.push_back(float(v) / 255.0f);
        } else {
            out = posttest::readHalf(*target);
        }
        // Half a step of rounding in 8 bits.
        EXPECT_LE(posttest::maxDifference(out, cpu.rgba), (eightBit ? 0.5 / 255 : 0) + 1e-3);
    }
    CameraPostLuts::shared().release(owner);
}

TEST_F(CameraPostApply, EmptyChainEncodesTheDisplaySignal) {
    // Two pixels: white at half alpha, then a half-bright P3 red that lies outside Rec.709.
    Image src{2, 1, {1, 1, 1, 0.5f, 0.5f, 0.0f, 0.0f, 1}};
    auto source = posttest::uploadHalf(src);
    auto target = posttest::makeTarget(2, 1);
    auto cb = queue().makeCommandBuffer();
    ASSERT_TRUE(CameraPost::apply(
        device(), *cb, {},
        {.source = source, .target = target, .encodedOutput = true, .always = true, .sourceInDisplayP3 = true}));
    cb->commit();
    cb->waitUntilCompleted();
    const auto out = posttest::readHalf(*target);
    EXPECT_NEAR(out[0], 1.0, 1e-3); // P3 white is Rec.709 white
    // Alpha passes through unencoded; the sRGB curve would have turned 0.5 into about 0.735.
    EXPECT_NEAR(out[3], 0.5, 1e-3);
    // P3 (0.5, 0, 0) -> Rec.709 (0.6125, -0.021 -> 0, -0.0098 -> 0), encoded.
    EXPECT_NEAR(out[4], 1.055 * std::pow(0.5 * 1.2249402, 1 / 2.4) - 0.055, 1e-3);
    // Green of the second pixel. The conversion makes it negative, and the clamp before the curve
    // turns it into an exact 0.
    EXPECT_EQ(out[5], 0);
}

// The kernel's sRGB curve against the exact one, read from a 32-bit float
// target: a ramp denser towards black, through the knee at 0.0031308.
TEST_F(CameraPostApply, TheDisplaySignalFollowsTheSrgbCurve) {
    constexpr int n = 1024;
    Image src{n, 1, {}};
    for (int i = 0; i < n; ++i) {
        const float t = float(i) / (n - 1);
        // The cube in red puts about 150 of the 1024 samples below the knee, the square in green
        // about 58 and plain blue 4.
        src.rgba.insert(src.rgba.end(), {t * t * t, t * t, t, 1});
    }
    auto source = posttest::uploadHalf(src);
    auto target = *device().makeTexture(gpu::TextureDescriptor::texture2D(
        gpu::PixelFormat::rgba32Float, n, 1, gpu::usageShaderRead | gpu::usageShaderWrite));
    auto cb = queue().makeCommandBuffer();
    // No P3 flag is given, and the exact values below assume no gamut change, so each channel can
    // be checked by itself.
    ASSERT_TRUE(CameraPost::apply(device(), *cb, {},
                                  {.source = source, .target = target, .encodedOutput = true, .always = true}));
    cb->commit();
    cb->waitUntilCompleted();
    std::vector<float> out(static_cast<std::size_t>(n) * 4);
    // A row is n pixels of four 4-byte floats, hence n * 16 bytes.
    ASSERT_TRUE(target->getBytes(out.data(), n * 16, gpu::Region::of2D(0, 0, n, 1)));
    double worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Alpha is not encoded, so the curve does not apply to it.
        if (i % 4 == 3) continue;
        const double c = std::clamp<double>(src.rgba[i], 0, 1);
        const double exact = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
        worst = std::max(worst, std::abs(out[i] - exact));
    }
    // Far tighter than the 1e-3 used elsewhere, which is why the target is 32-bit: half floats
    // just below 1 are about 0.0005 apart.
    EXPECT_LE(worst, 2e-5);
}

TEST_F(CameraPostApply, SetupFollowsTheChain) {
    // Domain elements: missing or non-finite take their defaults; an empty span becomes one.
    NativePostChain c;
    c.lut = lut(0.5f);
    c.lut->domainMin = {0.2f};
    // Red's maximum 0.1 lies below its minimum 0.2, so the span counts as empty and the maximum
    // becomes 0.2 + 1 = 1.2. Blue's NAN falls back to 1, and green keeps its 2.
    c.lut->domainMax = {0.1f, 2, NAN};
    auto s = CameraPost::makeSetup(c, {.encodedOutput = true, .sourceInDisplayP3 = true}, kLutSize);
    EXPECT_TRUE(s.lutBound);
    EXPECT_FLOAT_EQ(s.params.dmin[0], 0.2f);
    EXPECT_FLOAT_EQ(s.params.dmax[0], 1.2f);
    EXPECT_FLOAT_EQ(s.params.dmax[1], 2);
    EXPECT_FLOAT_EQ(s.params.dmin[2], 0);
    EXPECT_FLOAT_EQ(s.params.dmax[2], 1);
    // The fourth elements are not part of the domain: dmin[3] carries the strength and dmax[3] the
    // cube size.
    EXPECT_FLOAT_EQ(s.params.dmin[3], 0.5f);
    EXPECT_FLOAT_EQ(s.params.dmax[3], kLutSize);

    // No LUT for strength 0, a negative or infinite strength, or an unregistered key.
    for (float strength : {0.0f, -1.0f, INFINITY}) {
        c.lut = lut(strength);
        EXPECT_FALSE(CameraPost::lutWanted(c, std::nullopt)) << strength;
    }
    c.lut = lut(1);
    c.lut->key = "never-registered";
    auto source = posttest::makeTarget(2, 2);
    auto target = posttest::makeTarget(2, 2);
    auto cb = queue().makeCommandBuffer();
    // A key nobody registered is no failure: the pass still runs and the buffer completes.
    EXPECT_TRUE(CameraPost::apply(
        device(), *cb, c,
        {.source = source, .target = target, .encodedOutput = true, .always = true, .sourceInDisplayP3 = true}));
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::completed);

    // An active log needs a log source; its S-Log3 LUT is not bound without one.
    NativePostChain logged;
    logged.log = slog3("sgamut3cine", 6);
    logged.lut = lut(1, "slog3_sgamut3cine");
    // Without a log source the signal is not S-Log3, so a LUT made for S-Log3 input would read the
    // wrong values.
    EXPECT_FALSE(CameraPost::lutWanted(logged, std::nullopt));
    EXPECT_TRUE(CameraPost::lutWanted(logged, CameraPost::LogSource{}));
    auto noSource = CameraPost::makeSetup(logged, {.encodedOutput = true, .sourceInDisplayP3 = true}, kLutSize);
    EXPECT_EQ(noSource.params.logp[0], 0);
    EXPECT_FALSE(noSource.lutBound);

    // Infinite headroom counts as 5 stops.
    auto inf = CameraPost::makeSetup(
        logged, {.encodedOutput = true, .logSource = CameraPost::LogSource{INFINITY, true}, .sourceInDisplayP3 = true},
        0);
    EXPECT_EQ(inf.params.logp[3], 5);
    // The factor 32 is 2 to the power of the 5 stops that replaced the infinite headroom.
    EXPECT_FLOAT_EQ(inf.params.logp[1], 1.5079644918441772f * 32);
    // Middle grey 0.18 raised by the log's 6 clip stops: 0.18 * 64 = 11.52.
    EXPECT_FLOAT_EQ(inf.params.logp[2], static_cast<float>(0.18 * 64));
    EXPECT_NEAR(inf.params.gamut[0][0], 0.7781516f, 1e-6);

    // False colour tables and flags.
    NativePostChain fc;
    fc.falseColor = "arri";
    auto arri = CameraPost::makeSetup(fc, {.sourceInDisplayP3 = true, .targetInDisplayP3 = true}, 0);
    EXPECT_EQ(arri.params.flags[1], 1);
    ASSERT_EQ(arri.bands.size(), 6u);
    // range[2] is 1 on the last band and 0 on the first.
    EXPECT_EQ(arri.bands.back().range[2], 1);
    EXPECT_EQ(arri.bands.front().range[2], 0);
    EXPECT_EQ(arri.params.scope[2], 6);
    EXPECT_EQ(arri.params.scope[3], 1);
    EXPECT_EQ(arri.params.gamut[1][3], 1);
    // Table names are matched by exact case, so "ARRI" selects no bands.
    fc.falseColor = "ARRI";
    EXPECT_TRUE(
        CameraPost::makeSetup(fc, {.encodedOutput = true, .sourceInDisplayP3 = true, .targetInDisplayP3 = true}, 0)
            .bands.empty());
    // With encodedOutput set this element is 0 even for a P3 target; in the linear setup above it
    // was 1.
    EXPECT_EQ(
        CameraPost::makeSetup(fc, {.encodedOutput = true, .sourceInDisplayP3 = true, .targetInDisplayP3 = true}, 0)
            .params.gamut[1][3],
        0);
}

TEST_F(CameraPostApply, ATargetWithoutShaderWritesIsNotWritten) {
    auto source = posttest::makeTarget(4, 4);
    auto target = posttest::makeTarget(4, 4, gpu::usageShaderRead);
    auto cb = queue().makeCommandBuffer();
    NativePostChain c;
    c.falseColor = "classic";
    // The chain has false colour and always is set, so there is work to do, and the refusal comes
    // from the target's usage.
    EXPECT_FALSE(CameraPost::apply(
        device(), *cb, c,
        {.source = source, .target = target, .encodedOutput = true, .always = true, .sourceInDisplayP3 = true}));
    EXPECT_TRUE(cb->makeBlitEncoder()) << "no encoder was left open";
}

TEST(PostChainRules, PredicatesOfTheChain) {
    NativePostChain c;
    EXPECT_TRUE(isInert(c));
    c.waveform = "histogram"; // presence counts
    EXPECT_FALSE(isInert(c));
    c = {};
    c.lens = NativePostChain::Lens{};
    // Gains of 1 change nothing, so a lens that holds just these leaves the chain inert.
    c.lens->wbGain = std::vector<float>{1, 1, 1};
    EXPECT_TRUE(isInert(c));
    // One element is enough: a short list with a gain other than 1 already makes the chain count.
    c.lens->wbGain = std::vector<float>{1.2f};
    EXPECT_FALSE(isInert(c));

    NativePostChain log;
    log.log = NativePostChain::Log{"slog3", "sgamut3cine", 6};
    EXPECT_TRUE(hasActiveLog(log));
    // Infinity is a valid setting that means no clipping, while NAN below switches the log off.
    log.log->clipStops = INFINITY;
    EXPECT_TRUE(hasActiveLog(log));
    log.log->clipStops = NAN;
    EXPECT_FALSE(hasActiveLog(log));
    log.log = NativePostChain::Log{"slog3", "SGAMUT3CINE", 6};
    EXPECT_FALSE(hasActiveLog(log));

    struct Case {
        std::optional<std::string> logGamut; // none: no log
        std::optional<std::string> input;
        bool matches;
    };
    // Without a log, a LUT with no input or with "rec709" fits. With a log, the input must be
    // "slog3_" followed by the very same gamut. The last row shows that an unknown gamut does not
    // pass just because both names agree.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},      {std::nullopt, "rec709", true},
        {std::nullopt, "slog3_sgamut3", false},  {"sgamut3cine", "rec709", false},
        {"sgamut3cine", std::nullopt, false},    {"sgamut3", "slog3_sgamut3", true},
        {"sgamut3", "slog3_sgamut3cine", false}, {"SGAMUT3", "slog3_SGAMUT3", false},
    };
    for (const auto& k : cases) {
        NativePostChain chain;
        chain.lut = NativePostChain::Lut{"k", 33, 1, {}, {}, k.input};
        if (k.logGamut) chain.log = NativePostChain::Log{"slog3", *k.logGamut, 6};
        EXPECT_EQ(lutMatchesSignal(chain), k.matches) << k.logGamut.value_or("-") << " " << k.input.value_or("-");
    }
    // With no LUT there is nothing to match, so the answer is false.
    EXPECT_FALSE(lutMatchesSignal(NativePostChain{}));
}

TEST(PostChainRules, LogSignalAndLinearToneMappingNeedTheNewerSystem) {
    NativePostChain slog;
    slog.log = NativePostChain::Log{"slog3", "sgamut3", INFINITY};
    NativePostChain lens;
    lens.lens = NativePostChain::Lens{};
    // A white balance gain needs linear light but no log signal, which is the case that tells the
    // two predicates apart.
    lens.lens->wbGain = std::vector<float>{1.2f, 1, 1};
    NativePostChain lut;
    lut.lut = NativePostChain::Lut{"k", 33, 1, {}, {}, std::nullopt};
    NativePostChain off = slog;
    // A NAN clip makes the copied log inactive, so neither predicate may hold even on the newer
    // level.
    off.log->clipStops = NAN;

    struct Case {
        const NativePostChain* chain;
        bool logSignal, linear; // on the newer system; the older one answers false for both
    };
    for (const auto& c :
         {Case{&slog, true, true}, Case{&lens, false, true}, Case{&lut, false, false}, Case{&off, false, false}}) {
        // Set again on each round, because the second half of the loop lowers it.
        scene::setFeatureLevel(scene::FeatureLevel::os27);
        EXPECT_EQ(usesLogSignal(*c.chain), c.logSignal);
        EXPECT_EQ(needsLinearToneMapping(*c.chain), c.linear);
        scene::setFeatureLevel(scene::FeatureLevel::os26);
        EXPECT_FALSE(usesLogSignal(*c.chain));
        EXPECT_FALSE(needsLinearToneMapping(*c.chain));
    }
    // The level is shared by the process, so later tests must find the newer one again.
    scene::setFeatureLevel(scene::FeatureLevel::os27);
}

} // namespace
} // namespace tarn

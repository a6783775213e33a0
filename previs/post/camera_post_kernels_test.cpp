/*
 * Runs the camera kernels on a device and compares their output with a CPU reference over small
 * images, and also checks the spliced text, the one-time compile and the choice of variants.
 * runPost() is the common path for the look: it binds the inputs, dispatches, waits and reads the
 * target back, with either the generic kernel or a variant. Tests begin with baseParams() or
 * makeSetup() and change the fields they are about. They share one device and its cached kernels,
 * except the failing-compile test, which makes its own because a failure is remembered for the
 * device.
 */
#include "post/camera_post_kernels.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <string>

#include "core/logger.h"
#include "post/camera_post.h"
#include "post/camera_post_luts.h"
#include "post/kernel_text.h"
#include "post/post_test_support.h"
#include "post/scope_math.h"

namespace tarn {
namespace {

using posttest::device;
using posttest::queue;
using Image = CameraPostReference::Image;

// A smooth, clearly non-identity LUT of edge n.
std::vector<std::uint16_t> testLutWords(int n) {
    // Red varies fastest, as in the 3-D texture, with four halves per entry: an edge of 17 gives
    // 17 x 17 x 17 x 4 = 19652 words.
    std::vector<std::uint16_t> words;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // Puts each index on 0 to 1 with both ends included, so n must be at least 2.
                const float fr = float(r) / float(n - 1), fg = float(g) / float(n - 1), fb = float(b) / float(n - 1);
                // Red also takes in some green and blue some red, so swapped axes or channels
                // change the result instead of cancelling out.
                for (float v : {std::pow(fr, 0.8f) * 0.9f + 0.05f * fg, fg * fg, 0.5f * (fb + fr), 1.0f})
                    words.push_back(posttest::toHalf(v));
            }
    return words;
}

// Both sides must be at least 2, as the ramps divide by w - 1 and h - 1.
Image gradient(int w, int h, float scale) {
    Image img{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Shifted down so the first column is negative; with a scale of 1.2 the last one
            // reaches 1.15. Both ends of the clamping are exercised that way.
            img.rgba.push_back(scale * float(x) / float(w - 1) - 0.05f);
            img.rgba.push_back(scale * float(y) / float(h - 1));
            // Jumps between neighbours rather than rising smoothly, so a read from the wrong
            // source pixel shows.
            img.rgba.push_back(scale * 0.5f * float((x * 7 + y * 3) % 11) / 10.0f);
            // Steps of a quarter are exact in half floats, which lets alpha be compared for
            // equality.
            img.rgba.push_back(float((x + y) % 5) / 4.0f);
        }
    return img;
}

// The neutral start: encoded output, with LUT, false colour, log, tone curve and both P3
// conversions off.
CameraPostParams baseParams() {
    CameraPostParams p;
    // The fourth value is the LUT's edge length. It is 0 here, so a test that samples a LUT has to
    // set it.
    p.dmax = {1, 1, 1, 0};
    p.gamut = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    p.flags[2] = 1;
    return p;
}

// Returns an empty vector when the device has no kernels. The table matters only with variant set,
// and must then agree with the bands in the parameters.
std::vector<float> runPost(const gpu::TextureRef& source, int w, int h, const CameraPostParams& params,
                           const std::vector<CameraPostBand>& bands, const gpu::TextureRef& lut, bool variant = false,
                           CameraPostBandTable table = CameraPostBandTable::bound) {
    auto kernels = CameraPostKernels::shared(device());
    if (!kernels) return {};
    auto target = posttest::makeTarget(w, h);
    auto cb = queue().makeCommandBuffer();
    auto enc = cb->makeComputeEncoder();
    const CameraPostBand none{};
    const ToneCurveGpu curve = SLog3Math::agx().gpuCurve();
    enc->setPipeline(variant ? kernels->postFor(device(), params, table) : kernels->post);
    enc->setTexture(0, source);
    // Variants that use the device's trilinear fetch need the linear filter; the generic kernel
    // reads single texels, which a filter does not affect.
    enc->setTexture(1, lut ? lut : kernels->emptyLut, gpu::SamplerFilter::linear);
    enc->setTexture(2, target);
    enc->setBytes(0, &params, sizeof params);
    if (bands.empty()) {
        enc->setBytes(1, &none, sizeof none);
    } else {
        enc->setBytes(1, bands.data(), bands.size() * sizeof(CameraPostBand));
    }
    // Needed even with the tone curve off, because loadParams() copies the whole block at the
    // start of each invocation.
    enc->setBytes(3, &curve, sizeof curve);
    // One invocation per row is more than a variant needs, but harmless: for h = 5 they start at
    // rows 0, 4, 8, 12 and 16, and those past the bottom write nothing.
    enc->dispatchThreads({w, h, 1});
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::completed) << cb->error().value_or("");
    return posttest::readHalf(*target);
}

TEST(CameraPostKernels, SplicedRowsReadAsPrinted) {
    const std::string& text = CameraPostKernels::source();
    const char* rows[] = {
        "const vec3 P3_TO_709_R = vec3(1.2249401763, -0.2249401763, ",
        "const vec3 P3_TO_709_G = vec3(-0.0420569547, 1.0420569547, ",
        "const vec3 P3_TO_709_B = vec3(-0.0196375546, -0.0786360456, 1.0982736001);",
        "const vec3 R709_TO_P3_R = vec3(0.8224619687, 0.1775380313, ",
        "const vec3 R709_TO_P3_G = vec3(0.0331941989, 0.9668058011, ",
        "const vec3 R709_TO_P3_B = vec3(0.0170826307, 0.0723974407, 0.9105199286)",
    };
    for (const char* row : rows) EXPECT_NE(text.find(row), std::string::npos) << row;
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // text begins with #version.
    EXPECT_EQ(text.rfind("#version", 0), 0u);
    // The fixed body opens with the semicolon that closes the last constant.
    EXPECT_NE(text.find("0.9105199286);\n\nstruct PostParams"), std::string::npos);
    EXPECT_EQ(KernelText::fixed10(0.0), "0.0000000000");
    EXPECT_EQ(KernelText::fixed10(-0.5), "-0.5000000000");
}

// Qt puts the process into the user's locale; a Czech one writes decimal commas.
TEST(CameraPostKernels, SplicedNumbersIgnoreACommaDecimalLocale) {
    const std::string before = KernelText::colourConstants();
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied, because a later setlocale call may overwrite the string the pointer refers to.
    const std::string saved = previous ? previous : "C";
    const char* czech = std::setlocale(LC_ALL, "cs_CZ.UTF-8");
    // The skip leaves nothing to undo, since a setlocale call that fails does not change the
    // locale.
    if (!czech) GTEST_SKIP() << "no cs_CZ.UTF-8 locale on this machine; the comma-decimal check is skipped";
    // Streams follow the C++ global locale and printf the C one, so both are switched.
    // Constructing a missing locale would throw, hence the check above.
    const std::locale savedGlobal = std::locale::global(std::locale("cs_CZ.UTF-8"));
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.10f", 1.5);
    const std::string inCzech = KernelText::colourConstants();
    const std::string fixed = KernelText::fixed10(1.2249401763);
    const std::string lens = LensKernels::source();
    // Restored before the first assertion, since ASSERT leaves the test at once and later tests
    // would then run with decimal commas. The C locale goes last because setting the C++ one can
    // change it too.
    std::locale::global(savedGlobal);
    std::setlocale(LC_ALL, saved.c_str());

    // Without this, a locale that happens to use a decimal point would let the checks below pass
    // without testing anything.
    ASSERT_EQ(std::string(probe), "1,5000000000") << "the locale does not use a decimal comma";
    EXPECT_EQ(inCzech, before);
    EXPECT_EQ(fixed, "1.2249401763");
    EXPECT_NE(inCzech.find("vec3(1.2249401763, -0.2249401763, "), std::string::npos);
    EXPECT_NE(lens.find("const vec3 LUMA_P3 = vec3(0."), std::string::npos);
}

TEST(CameraPostKernels, AFailedCompileIsLoggedOnceAndRemembered) {
    auto made = gpu::Device::create();
    ASSERT_TRUE(made);
    gpu::Device& fresh = **made;
    ScopedLogCapture capture;
    EXPECT_FALSE(CameraPostKernels::shared(fresh, "#version 450 core\nvoid cameraPost() { nonsense; }\n"));
    EXPECT_EQ(capture.count("Shadery řetězce kamery se nezkompilovaly: "), 1u);
    // This call would compile the regular source, so a null result shows that the earlier failure
    // was remembered rather than tried again.
    EXPECT_FALSE(CameraPostKernels::shared(fresh));
    EXPECT_EQ(capture.count("Shadery řetězce kamery se nezkompilovaly: "), 1u) << "never compiled again";
    const auto records = capture.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().subsystem, "cz.tarn.scene3d");
    EXPECT_EQ(records.front().category, "camera-post");
    EXPECT_EQ(records.front().level, LogLevel::Error);

    // The look pass then writes nothing and reports it.
    Image src = gradient(4, 3, 1);
    auto source = *fresh.makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, 4, 3, gpu::usageShaderRead));
    auto target = *fresh.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 4, 3,
                                                                       gpu::usageShaderRead | gpu::usageShaderWrite));
    // A recognisable fill: a single byte written to the target would break the comparison at the
    // end. Each row is 4 pixels of 4 bytes, hence the 16 below.
    std::vector<std::uint8_t> pattern(4 * 3 * 4, 0x5A);
    ASSERT_TRUE(target->replaceRegion(gpu::Region::of2D(0, 0, 4, 3), pattern.data(), 16));
    auto cb = fresh.makeCommandQueue()->makeCommandBuffer();
    NativePostChain chain;
    chain.falseColor = "arri";
    // With always set and false colour chosen, the look has work to do, so the false can only come
    // from the missing kernels.
    EXPECT_FALSE(CameraPost::apply(
        fresh, *cb, chain,
        {.source = source, .target = target, .encodedOutput = true, .always = true, .sourceInDisplayP3 = true}));
    // Committed all the same, so that anything encoded by mistake would run and show up in the
    // target.
    cb->commit();
    cb->waitUntilCompleted();
    std::vector<std::uint8_t> after(pattern.size());
    ASSERT_TRUE(target->getBytes(after.data(), 16, gpu::Region::of2D(0, 0, 4, 3)));
    EXPECT_EQ(after, pattern);
}

TEST(CameraPostKernels, CompileOncePerDevice) {
    auto a = CameraPostKernels::shared(device());
    ASSERT_TRUE(a);
    // Comparing shared pointers compares addresses, so this proves the second call returned the
    // same object and not an equal one.
    EXPECT_EQ(a, CameraPostKernels::shared(device()));
    EXPECT_EQ(a->emptyLut->width(), 2);
    EXPECT_EQ(a->emptyLut->depth(), 2);
}

TEST(CameraPostKernels, PostKernelMatchesTheReferenceOnItsEdgeCases) {
    const auto ref = SLog3Math::agx().gpuCurve();
    // Edge 2 with four floats per entry: 2 x 2 x 2 x 4 = 32.
    const CameraPostReference::Lut noLut{2, std::vector<float>(32, 0)};

    struct Case {
        const char* name;
        Image source;
        int width, height;
        CameraPostParams params;
        std::vector<CameraPostBand> bands;
    };
    std::vector<Case> cases;

    // Nearest sampling: half-size and uneven sources, read pixel for pixel when equal.
    cases.push_back({"same size", gradient(9, 5, 1.2f), 9, 5, baseParams(), {}});
    cases.push_back({"half size", gradient(7, 4, 1.2f), 14, 8, baseParams(), {}});
    // The nearest pixel is taken at the destination pixel's centre: x = 12 of 13 over a width of 5
    // gives floor(12.5 x 5 / 13) = floor(4.81) = 4, the last source column.
    cases.push_back({"uneven ratio", gradient(5, 3, 1.2f), 13, 7, baseParams(), {}});

    // +infinity, NaN, -infinity, zero and negatives through logPos.
    {
        Image src{6, 1, {}};
        const float inf = INFINITY, nan = NAN;
        // Green stays at a finite 0.1, so each special value meets an ordinary one in the matrix
        // rows.
        for (float v : {inf, nan, -inf, 0.0f, -0.5f, 0.25f}) src.rgba.insert(src.rgba.end(), {v, 0.1f, v, 0.75f});
        CameraPostParams p = baseParams();
        // The scale carries a factor of 32, or 2 to the power of the 5 stops in the last place.
        // +Infinity thus becomes 65504 x 1.508, about 98778, while NaN, -infinity, zero and
        // negatives become 0. The clip level is the largest float, so nothing is clipped.
        p.logp = {1, 1.5079644918441772f * 32.0f, 3.4028235e38f, 5};
        p.gamut = {{{0.7781516f, 0.1172862f, 0.1045622f, 1},
                    {0.0722683f, 0.7599479f, 0.1677837f, 0},
                    {0.0234604f, 0.0608411f, 0.9156984f, 0}}};
        cases.push_back({"log of inf and nan", src, 6, 1, p, {}});
    }

    // False colour on band edges: black is exactly luma 0.
    {
        Image black{3, 1, {0, 0, 0, 0.25f, 0, 0, 0, 0.5f, 0, 0, 0, 1}};
        CameraPostParams p = baseParams();
        p.flags[1] = 1;
        p.scope[2] = 2;
        // Luma 0 is not below the first band's upper bound of 0, so it falls through to the second
        // band and comes out green.
        cases.push_back({"upper bound is outside its band",
                         black,
                         3,
                         1,
                         p,
                         {{{-1, 0, 0, 0}, {1, 0, 0, 1}}, {{0, 0.5f, 0, 0}, {0, 1, 0, 1}}}});
        p.scope[2] = 1;
        // The 1 in the third place marks the last band of a table, which makes its upper bound
        // inclusive: luma 0 now takes this band's blue.
        cases.push_back({"last band includes its upper bound", black, 3, 1, p, {{{-1, 0, 1, 0}, {0, 0, 1, 1}}}});
        p.scope[2] = 0;
        cases.push_back({"no bands gives grey luma", gradient(5, 2, 1), 5, 2, p, {}});
    }

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = posttest::uploadHalf(c.source);
        ASSERT_TRUE(source);
        const auto gpuOut = runPost(source, c.width, c.height, c.params, c.bands, nullptr);
        const auto cpu = CameraPostReference::post(c.source, c.width, c.height, c.params, c.bands, ref, noLut);
        std::size_t where = 0;
        // The tolerance leaves room for half-float storage, whose steps just below 1 are about
        // 0.0005, and for the kernel's fitted sRGB curve.
        EXPECT_LE(posttest::maxDifference(gpuOut, cpu.rgba, &where), 1e-3) << "at float " << where;
        // Alpha passes through from the nearest source pixel.
        for (std::size_t i = 3; i < gpuOut.size(); i += 4) ASSERT_EQ(gpuOut[i], cpu.rgba[i]) << i;
    }

    // The band cases' colours, spelled out.
    Image black{1, 1, {0, 0, 0, 1}};
    auto source = posttest::uploadHalf(black);
    CameraPostParams p = baseParams();
    p.flags[1] = 1;
    p.scope[2] = 2;
    auto out = runPost(source, 1, 1, p, {{{-1, 0, 0, 0}, {1, 0, 0, 1}}, {{0, 0.5f, 0, 0}, {0, 1, 0, 1}}}, nullptr);
    EXPECT_EQ(out, (std::vector<float>{0, 1, 0, 1}));
}

TEST(CameraPostKernels, LutSamplingMatchesTheReference) {
    const int n = 17;
    const auto words = testLutWords(n);
    auto lut = CameraPostLuts::makeTexture(device(), n, words);
    ASSERT_TRUE(lut);
    const auto cpuLut = posttest::referenceLut(words, n);
    Image src = gradient(11, 6, 1.3f);
    auto source = posttest::uploadHalf(src);
    // Full strength shows the LUT alone; 0.4 also tests the mix with the encoded signal.
    for (float strength : {1.0f, 0.4f}) {
        CameraPostParams p = baseParams();
        p.flags[0] = 1;
        // Each axis gets its own range, so mixing them up would show. A blue signal of 0.5 lies a
        // quarter of the way along 0 to 2 and lands on entry 4 of 0 to 16, while red below 0.1 is
        // held at the first entry.
        p.dmin = {0.1f, 0, 0, strength};
        p.dmax = {0.9f, 1, 2, float(n)};
        const auto gpuOut = runPost(source, 11, 6, p, {}, lut);
        const auto cpu = CameraPostReference::post(src, 11, 6, p, {}, SLog3Math::agx().gpuCurve(), cpuLut);
        EXPECT_LE(posttest::maxDifference(gpuOut, cpu.rgba), 1e-3) << strength;
    }
}

// Each flag combination gets its own kernel, built once; with a LUT it uses the
// device's trilinear fetch where that filters in full precision.
TEST(CameraPostKernels, FlagVariantsMatchTheReference) {
    auto kernels = CameraPostKernels::shared(device());
    ASSERT_TRUE(kernels);
    // On this software rasteriser the probe must succeed, or the trilinear variants would go
    // untested there; other devices may answer either way.
    if (device().name().find("llvmpipe") != std::string::npos) {
        EXPECT_TRUE(kernels->hwTrilinear);
    }
    const int n = 33;
    const auto words = testLutWords(n);
    auto lut = CameraPostLuts::makeTexture(device(), n, words);
    ASSERT_TRUE(lut);
    const auto cpuLut = posttest::referenceLut(words, n);
    Image finite = gradient(13, 7, 1.3f);
    auto finiteSource = posttest::uploadHalf(finite);
    Image src = finite;
    src.rgba[0] = NAN; // a Display P3 source loses non-finite parts before the signal
    src.rgba[5] = INFINITY;
    auto source = posttest::uploadHalf(src);
    struct Case {
        const char* name;
        float lutOn, falseColour, encoded, sourceP3, outputP3;
    };
    for (const auto& c : {Case{"LUT, encoded", 1, 0, 1, 1, 0}, Case{"LUT, linear P3 out", 1, 0, 0, 1, 1},
                          Case{"no LUT, Rec.709 in", 0, 0, 1, 0, 0}, Case{"LUT and false colour", 1, 1, 1, 1, 0}}) {
        CameraPostParams p = baseParams();
        p.flags = {c.lutOn, c.falseColour, c.encoded, 0};
        // The narrowed domain and the strength of 0.8 both keep these cases off the plain-LUT
        // shortcut, so the mapping and the mix are what gets tested.
        p.dmin = {0.05f, 0, 0.1f, 0.8f};
        p.dmax = {0.95f, 1, 1, float(n)};
        p.gamut[0][3] = c.sourceP3;
        p.gamut[1][3] = c.outputP3;
        std::vector<CameraPostBand> bands;
        if (c.falseColour > 0) {
            bands.push_back({{0, 0.5f, 0, 0}, {1, 0, 0, 1}});
            bands.push_back({{0.5f, 1, 1, 0}, {0, 0, 1, 1}});
            p.scope[2] = 2;
        }
        const bool p3 = c.sourceP3 > 0;
        const auto gpuOut = runPost(p3 ? source : finiteSource, 13, 7, p, bands, c.lutOn > 0 ? lut : nullptr, true);
        const auto cpu = CameraPostReference::post(
            p3 ? src : finite, 13, 7, p, bands, SLog3Math::agx().gpuCurve(),
            c.lutOn > 0 ? cpuLut : posttest::referenceLut(std::vector<std::uint16_t>(32, 0), 2));
        EXPECT_LE(posttest::maxDifference(gpuOut, cpu.rgba), 1e-3) << c.name;
        // The second call must find the stored entry; a rebuild would give a different pipeline.
        EXPECT_EQ(kernels->postFor(device(), p), kernels->postFor(device(), p)) << "built once";
    }
    // The keys differ in bit 0, and also in bit 8 where the device filters precisely: 4 against 5,
    // or 4 against 261. Strength is 0 here, so the plain-LUT bit stays clear.
    CameraPostParams a = baseParams(), b = baseParams();
    b.flags[0] = 1;
    EXPECT_NE(kernels->variantKey(a), kernels->variantKey(b));
    EXPECT_NE(kernels->postFor(device(), a), kernels->postFor(device(), b));
}

// A variant with a fixed table spliced in colours exactly as one reading the
// same table from the band array, edges and the inclusive top included.
TEST(CameraPostKernels, SplicedBandTablesMatchTheBoundArrays) {
    auto kernels = CameraPostKernels::shared(device());
    ASSERT_TRUE(kernels);
    // With four rows to an invocation, five rows make one full column and a second holding a
    // single row.
    const int w = 509, h = 5; // a height that no row grouping divides
    Image ramp{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each row is stretched by another hundredth, so the rows cross the band edges at
            // different values; the lower ones run past 1 and test the clamp.
            const float v = float(x) / float(w - 1) * (1.0f + 0.01f * float(y));
            ramp.rgba.insert(ramp.rgba.end(), {v, v, v, 1});
        }
    auto source = posttest::uploadHalf(ramp);
    for (const char* name : {"arri", "classic"}) {
        NativePostChain chain;
        chain.falseColor = name;
        // No textures are given because makeSetup() does not look at them, and a LUT size of 0
        // leaves the LUT out.
        const auto setup = CameraPost::makeSetup(chain, {.encodedOutput = true}, 0);
        // If the setup fell back to the bound array, both runs below would use one kernel and
        // agree trivially.
        ASSERT_NE(setup.bandTable, CameraPostBandTable::bound) << name;
        EXPECT_NE(kernels->postFor(device(), setup.params, setup.bandTable), kernels->postFor(device(), setup.params));
        const auto fixed = runPost(source, w, h, setup.params, setup.bands, nullptr, true, setup.bandTable);
        const auto bound = runPost(source, w, h, setup.params, setup.bands, nullptr, true);
        // runPost() returns an empty vector on failure, and two empty results would compare equal.
        ASSERT_EQ(fixed.size(), std::size_t{w * h * 4});
        EXPECT_EQ(fixed, bound) << name;
        const auto& top = setup.bands.back().rgb;
        EXPECT_EQ(std::vector<float>(fixed.begin() + (w - 1) * 4, fixed.begin() + w * 4),
                  (std::vector<float>{top[0], top[1], top[2], 1}))
            << name << ": white takes the last band";
    }
}

TEST(CameraPostKernels, ScopeKernelMatchesTheReference) {
    auto kernels = CameraPostKernels::shared(device());
    ASSERT_TRUE(kernels);
    Image src = gradient(203, 97, 1.1f);
    auto source = posttest::uploadHalf(src);
    // Wider but lower than the 203 x 97 source, so one grid covers both cases. Across,
    // neighbouring cells can share a pixel; down, cell row 1 spans source rows 97/64 = 1 up to
    // 194/64 = 3 and averages two.
    const int W = 256, H = 64;
    auto buffer = *device().makeBuffer(W * H * 4);
    // The first pass measures the display signal with the generic kernel. The second sets graded
    // and log together, since the kernel measures S-Log3 only when both are on, and it uses the
    // variant.
    for (float graded : {0.0f, 1.0f}) {
        CameraPostParams p = baseParams();
        p.flags[3] = graded;
        p.logp = {graded, 1.5079644918441772f * 32.0f, 3.4028235e38f, 5};
        p.gamut[0][3] = 1;
        p.scope = {float(W), float(H), 0, 0};
        const ToneCurveGpu curve = SLog3Math::agx().gpuCurve();
        auto cb = queue().makeCommandBuffer();
        auto enc = cb->makeComputeEncoder();
        enc->setPipeline(graded > 0 ? kernels->scopeFor(device(), p) : kernels->scope);
        enc->setTexture(0, source);
        // Bound although no LUT is used, because the kernel text declares the texture whatever the
        // flags say.
        enc->setTexture(1, kernels->emptyLut);
        enc->setBytes(0, &p, sizeof p);
        enc->setBuffer(2, buffer);
        enc->setBytes(3, &curve, sizeof curve);
        enc->dispatchThreads({W, H, 1});
        enc->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        const auto* got = static_cast<const std::uint8_t*>(buffer->contents());
        const auto want = CameraPostReference::scope(src, p, curve, {2, std::vector<float>(32, 0)});
        int worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
        EXPECT_LE(worst, 1) << "graded " << graded; // one step where a sum lands on a rounding edge
        // The kernel puts a constant 255 in the top byte of each cell, which is the fourth byte in
        // memory on a little-endian machine.
        EXPECT_EQ(got[3], 255);
    }
}

} // namespace
} // namespace tarn

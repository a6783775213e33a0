/*
 * Renders small synthetic frames through the fog and haze kernels on the GPU and compares the
 * pixels with the CPU reference, within a tolerance. A typical test builds a frame, uploads its
 * colour and depth, makes the parameters, encodes through runGpu and then calls FogReference::run
 * on the same frame. The uploads must come before the reference run, because they rewrite the
 * frame's depths to what the kernel decodes. Other checks look at behaviour instead: farther is
 * foggier, a beam outshines the air beside it, a read-only destination is refused.
 */
#include "outdoor/fog_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "outdoor/fog_reference.h"
#include "outdoor/haze_block.h"
#include "post/bloom_post_effect.h"
#include "post/dof.h"
#include "post/post_test_support.h"
#include "wire/scene_json.h"

namespace tarn {
namespace {

using posttest::device;
using posttest::queue;

// Even sizes make the half-resolution haze target exactly 12 x 8, and unequal ones let a swapped
// width and height show up.
constexpr int kW = 24, kH = 16;

// A camera at (0, 1.6, 6) looking down -z; a floor-like depth ramp with sky
// in the top rows and a near box in one corner.
FogReference::Frame sceneFrame(int w = kW, int h = kH) {
    FogReference::Frame f{w, h, {}, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            f.rgba.insert(f.rgba.end(),
                          {0.2f + 0.6f * float(x) / float(w), 0.5f, 0.8f - 0.5f * float(y) / float(h), 1});
            // Rows 0 to 3 are sky. Below them the ramp comes nearer toward the bottom: pixel (0,
            // 4) gets 2 + 60 * 12 / 16 = 47 m and pixel (0, 12) gets 17 m, plus half a metre per
            // column. The jumps at the sky line and the box give the upsampling real depth edges
            // to handle.
            float d = y < h / 4 ? 1000.0f : 2.0f + 60.0f * float(h - y) / float(h) + float(x) * 0.5f;
            if (x < 3 && y > h - 4) d = 1.5f;
            f.depth.push_back(d);
        }
    // The colour texture holds half floats, so the reference has to start from values already
    // rounded the same way.
    posttest::roundToHalf(f.rgba);
    return f;
}

// Column-major with no rotation: the position sits in elements 12 to 14, which is the order
// refContext reads.
std::array<float, 16> eyeAt(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// The depth as the depth pass writes it (log encoding in a float texture);
// the frame's depths become what the kernel decodes.
gpu::TextureRef uploadLinearDepth(FogReference::Frame& f) {
    auto tex = device().makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r32Float, f.width, f.height, gpu::usageShaderRead));
    if (!tex) return nullptr;
    std::vector<float> v;
    for (auto& d : f.depth) {
        // Zero stands for sky in this encoding, so distances of 1000 and up skip the logarithm.
        v.push_back(d >= 1000 ? 0.0f : encodeLogDepth(d));
        // Decoding the stored value again puts the encoding's rounding error into the frame too,
        // so it cannot count as a difference between kernel and reference.
        d = linFromTex(v.back());
    }
    if (!(*tex)->replaceRegion(gpu::Region::of2D(0, 0, f.width, f.height), v.data(), std::size_t(f.width) * 4))
        return nullptr;
    return *tex;
}

gpu::TextureRef uploadColor(FogReference::Frame& f) {
    CameraPostReference::Image img{f.width, f.height, f.rgba};
    auto tex = posttest::uploadHalf(img);
    f.rgba = img.rgba;
    return tex;
}

struct Ran {
    bool encoded = false;
    std::vector<float> pixels;
};

// Passing a null scratch makes the full-resolution pass compute the haze itself; passing one
// selects the half-resolution path. The buffer is committed even when encode refuses, so look at
// encoded before reading anything into the pixels.
Ran runGpu(const FogGpuParams& params, const std::vector<Float4>& clip, const gpu::TextureRef& color,
           const gpu::TextureRef& depth, HazeScratch* scratch, int w = kW, int h = kH) {
    const auto kernels = FogKernels::shared(device());
    EXPECT_TRUE(kernels);
    if (!kernels) return {};
    auto target = posttest::makeTarget(w, h);
    auto cb = queue().makeCommandBuffer();
    Ran r;
    r.encoded = kernels->encode(device(), *cb, color, depth, target, params, clip, scratch);
    cb->commit();
    // The target is read on the CPU right after this, so the GPU must have finished writing it.
    cb->waitUntilCompleted();
    EXPECT_NE(cb->status(), gpu::CommandBufferStatus::error) << cb->error().value_or("");
    r.pixels = posttest::readHalf(*target);
    return r;
}

FogSpec weatherFog() {
    FogSpec spec;
    spec.extinction = 0.04f;
    spec.baseHeightM = 1;
    spec.heightFalloffM = 12;
    spec.color = {0.7f, 0.75f, 0.8f};
    spec.interiorClip = {-5, -1, -3, -3, 3, 1}; // holds the near corner's points
    return spec;
}

NativeHaze stageHaze() {
    // The two beams differ on purpose. The first has a 12 m cutoff, no cookie and cuts of 4, wider
    // than any angle the reference measures; the second has no cutoff, narrow cuts and a window
    // cookie. Between them they reach the ranged, unranged, shaped and patterned cases.
    const char* beams =
        R"({"p":[-1.5,4,-4],"d":[0.2,-1,0],"cosOuter":0.92,"cosInner":0.97,"cd":[600,500,400],"cutoffM":12,)"
        R"("right":[1,0,0],"up":[0,0,-1],"cut":[4,4,4,4],"soft":0.05,"cookieScale":0},)"
        R"({"p":[2,4.5,-6],"d":[-0.3,-1,0.1],"cosOuter":0.9,"cosInner":0.95,"cd":[300,350,500],"cutoffM":0,)"
        R"("right":[1,0,0],"up":[0,0,-1],"cut":[0.3,0.3,0.4,0.4],"soft":0.05,"cookie":"window","cookieScale":1.2})";
    auto h = SceneJSON::decode<NativeHaze>(
        std::string(R"({"extinction":0.08,"g":0.5,"box":[-8,0,-14,8,6,2],)") +
        R"("ambient":[0.02,0.02,0.025],"sun":{"lux":[0.3,0.3,0.3],"direction":[0.3,0.8,0.2]},)" +
        R"("steps":12,"beams":[)" + beams + "]}");
    EXPECT_TRUE(h);
    // A failed decode is already recorded as a test failure; the empty haze just lets the test run
    // on without dereferencing nothing.
    return h ? *h : NativeHaze{};
}

TEST(FogKernelsGpu, FogMatchesTheReference) {
    auto frame = sceneFrame();
    auto color = uploadColor(frame);
    auto depth = uploadLinearDepth(frame);
    ASSERT_TRUE(color && depth);
    for (bool srgb : {false, true}) {
        const auto b = FogGpuParams::make(weatherFog(), kW, kH, srgb, eyeAt(0, 1.6f, 6), 55);
        const auto gpu = runGpu(b.params, b.clip, color, depth, nullptr);
        ASSERT_TRUE(gpu.encoded);
        // No atlas is passed because this fog has no haze and therefore no cookie to sample.
        auto ref = FogReference::run(b.params, b.clip, frame, nullptr);
        posttest::roundToHalf(ref);
        EXPECT_LT(posttest::maxDifference(gpu.pixels, ref), 2e-3) << "srgb " << srgb;
    }
}

TEST(FogKernelsGpu, FogDarkensWithDistanceSparesRoomsAndFogsTheSky) {
    // Black pixels under a white fog make the red channel equal to the fog's share of the pixel.
    // Reds sit at indices 0, 4 and 8, for 5 m, 80 m and sky.
    FogReference::Frame f{3, 1, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {5, 80, 1000}};
    auto color = uploadColor(f);
    auto depth = uploadLinearDepth(f);
    FogSpec spec = weatherFog();
    spec.color = {1, 1, 1};
    spec.interiorClip.clear();
    const auto b = FogGpuParams::make(spec, 3, 1, false, eyeAt(0, 0.5f, 0), 40);
    const auto px = runGpu(b.params, b.clip, color, depth, nullptr, 3, 1).pixels;
    ASSERT_EQ(px.size(), 12u);
    EXPECT_GT(px[0], 0.0f);
    EXPECT_GT(px[4], px[0] * 3) << "farther is foggier";
    EXPECT_GT(px[8], px[4]) << "sky pixels are fogged along the ray";

    // The same near pixel inside an interior volume stays clear; the sky never does.
    spec.interiorClip = {-200, -200, -200, 200, 200, 200};
    // The box reaches 200 m each way, so it holds both the 5 m and the 80 m surface point.
    const auto room = FogGpuParams::make(spec, 3, 1, false, eyeAt(0, 0.5f, 0), 40);
    const auto inside = runGpu(room.params, room.clip, color, depth, nullptr, 3, 1).pixels;
    EXPECT_EQ(inside[0], 0.0f);
    EXPECT_EQ(inside[4], 0.0f);
    EXPECT_NEAR(inside[8], px[8], 1e-3);
}

TEST(FogKernelsGpu, HazeWithTwoBeamsAndACookieMatchesTheReference) {
    auto frame = sceneFrame();
    auto color = uploadColor(frame);
    auto depth = uploadLinearDepth(frame);
    FogSpec spec = weatherFog();
    spec.haze = stageHaze();
    std::vector<std::uint8_t> atlas = hazeCookieAtlasBytes();
    // Covers both ways of laying haze over the frame: through the tone curve and its inverse, and
    // as a plain linear sum.
    for (bool linear : {false, true}) {
        const FogSpec s = linear ? spec.exposed(1) : spec;
        const auto b = FogGpuParams::make(s, kW, kH, false, eyeAt(0, 1.6f, 6), 55);
        ASSERT_EQ(b.params.haze[1], 1.0f);
        const auto gpu = runGpu(b.params, b.clip, color, depth, nullptr);
        ASSERT_TRUE(gpu.encoded);
        auto ref = FogReference::run(b.params, b.clip, frame, &atlas);
        posttest::roundToHalf(ref);
        // The comparison is relative here because haze adds many sampled terms, and the error
        // grows with brightness.
        EXPECT_LT(posttest::maxRelativeDifference(gpu.pixels, ref), 1e-2) << "linear " << linear;
    }
}

TEST(FogKernelsGpu, HalfResolutionScatterIsUpsampledAsTheReferenceDoes) {
    auto frame = sceneFrame();
    auto color = uploadColor(frame);
    auto depth = uploadLinearDepth(frame);
    FogSpec spec;
    spec.haze = stageHaze();
    const auto b = FogGpuParams::make(spec.exposed(0), kW, kH, false, eyeAt(0, 1.6f, 6), 55);
    HazeScratch scratch;
    const auto gpu = runGpu(b.params, b.clip, color, depth, &scratch);
    ASSERT_TRUE(scratch.tex);
    EXPECT_EQ(scratch.tex->width(), kW / 2);
    EXPECT_EQ(scratch.tex->height(), kH / 2);
    auto clip = b.clip;
    // These entries switch the reference to its half-resolution path: entry 35 w is the flag, and
    // entry 38 z and w give the size, here 12 x 8. They go into a copy, since encode receives the
    // unmodified list.
    clip[35][3] = 1;
    clip[38][2] = kW / 2.0f;
    clip[38][3] = kH / 2.0f;
    std::vector<std::uint8_t> atlas = hazeCookieAtlasBytes();
    auto ref = FogReference::run(b.params, clip, frame, &atlas);
    posttest::roundToHalf(ref);
    EXPECT_LT(posttest::maxRelativeDifference(gpu.pixels, ref), 1.5e-2);

    // The scratch is kept for the same size, and a 1 x 1 output has a 1 x 1 target.
    const auto before = scratch.tex;
    (void)runGpu(b.params, b.clip, color, depth, &scratch);
    // Comparing the references, not the sizes, shows that the texture was reused and not made
    // again.
    EXPECT_EQ(scratch.tex, before);
    FogReference::Frame one{1, 1, {0.5f, 0.5f, 0.5f, 1}, {3}};
    auto c1 = uploadColor(one);
    auto d1 = uploadLinearDepth(one);
    (void)runGpu(b.params, b.clip, c1, d1, &scratch, 1, 1);
    // Halving 1 gives 0 in integer arithmetic, and a texture cannot have a zero side, so the size
    // has to stop at 1.
    EXPECT_EQ(scratch.tex->width(), 1);
    EXPECT_EQ(scratch.tex->height(), 1);
}

TEST(FogKernelsGpu, ABeamIsBrighterThanTheAirBesideIt) {
    // One beam straight down in front of the camera, in a dark linear haze.
    auto h = SceneJSON::decode<NativeHaze>(
        R"({"extinction":0.1,"box":[-10,0,-20,10,8,5],"beams":[{"p":[0,6,-6],"d":[0,-1,0],"cosOuter":0.97,)"
        R"("cosInner":0.99,"cd":[800,800,800],"cutoffM":0,"right":[1,0,0],"up":[0,0,-1],"cut":[4,4,4,4],)"
        R"("soft":0,"cookieScale":0}]})");
    ASSERT_TRUE(h);
    FogSpec spec;
    spec.haze = *h;
    // Odd sizes put a pixel centre exactly on the axis: column 16 and row 4 look straight ahead.
    // At the camera's height the cone is 3 m below its lamp and about 3 * tan(14 degrees) = 0.75 m
    // in radius, so column 2 looks well past it.
    constexpr int w = 33, hgt = 9;
    FogReference::Frame f{w, hgt, std::vector<float>(std::size_t(w) * hgt * 4, 0.0f),
                          std::vector<float>(std::size_t(w) * hgt, 12.0f)};
    auto color = uploadColor(f);
    auto depth = uploadLinearDepth(f);
    const auto b = FogGpuParams::make(spec.exposed(0), w, hgt, false, eyeAt(0, 3, 0), 60);
    const auto px = runGpu(b.params, b.clip, color, depth, nullptr, w, hgt).pixels;
    // Red of the middle row. The frame is black, so what is read here is haze light alone.
    auto at = [&](int x) { return px[(std::size_t(hgt / 2) * w + x) * 4]; };
    EXPECT_GT(at(w / 2), 4 * at(2)) << "in the beam " << at(w / 2) << ", beside it " << at(2);
}

TEST(FogKernelsGpu, DepthKindPicksTheKernelAndRefusals) {
    auto frame = sceneFrame();
    auto color = uploadColor(frame);
    // Hardware depth of a reversed infinite projection: d = near / z.
    auto ndc = device().makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, kW, kH, gpu::usageShaderRead));
    ASSERT_TRUE(ndc);
    std::vector<float> d;
    for (auto& m : frame.depth) {
        // A surface at 5 m is stored as 0.05 / 5 = 0.01, and sky as 0, the limit at infinite
        // distance.
        d.push_back(m >= 1000 ? 0.0f : 0.05f / m);
        m = linFromNdc(d.back(), 0, -1, 0.05f);
    }
    ASSERT_TRUE((*ndc)->replaceRegion(gpu::Region::of2D(0, 0, kW, kH), d.data(), std::size_t(kW) * 4));
    EXPECT_EQ(depthKindOf(**ndc), DofDepthKind::ndc);
    std::array<float, 16> p{};
    // Half of the 55 degree field of view in radians, hence 360 and not 180 in the divisor.
    const float t = std::tan(55.0f * 3.1415925f / 360.0f);
    p[0] = 1 / (t * kW / kH);
    p[5] = 1 / t;
    p[10] = 0;
    // With this -1 the clip w is the distance in front of the camera, and element 14 supplies the
    // constant near value above it, which gives near / z.
    p[11] = -1;
    p[14] = 0.05f;
    const auto b = FogGpuParams::forFrame(weatherFog(), p, kW, kH, kW, kH, eyeAt(0, 1.6f, 6));
    const auto gpu = runGpu(b.params, b.clip, color, *ndc, nullptr);
    ASSERT_TRUE(gpu.encoded);
    auto ref = FogReference::run(b.params, b.clip, frame, nullptr);
    posttest::roundToHalf(ref);
    EXPECT_LT(posttest::maxDifference(gpu.pixels, ref), 2e-3);

    // A destination that cannot be written gets nothing.
    auto kernels = FogKernels::shared(device());
    auto readOnly = posttest::makeTarget(kW, kH, gpu::usageShaderRead);
    auto cb = queue().makeCommandBuffer();
    EXPECT_FALSE(kernels->encode(device(), *cb, color, *ndc, readOnly, b.params, b.clip, nullptr));
    cb->commit();
    cb->waitUntilCompleted();
}

// The post chain runs the installed stage first, and a chain without one
// leaves the frame as it was.
TEST(FogKernelsGpu, PostChainRunsTheStageOnlyWhenInstalled) {
    auto frame = sceneFrame();
    auto color = uploadColor(frame);
    auto depth = uploadLinearDepth(frame);
    auto resources = std::make_shared<PostEffectResources>();
    // Bloom would change the pixels as well, so it is off to leave the fog as the sole difference.
    resources->setBloom({.enabled = false});
    resources->setFogCamera(eyeAt(0, 1.6f, 6));
    const float t = std::tan(55.0f * 3.1415925f / 360.0f);
    std::array<float, 16> p{};
    p[0] = 1 / (t * kW / kH);
    p[5] = 1 / t;
    p[11] = -1;
    p[14] = 0.05f;
    auto frameThrough = [&]() {
        auto target = posttest::makeTarget(kW, kH);
        auto cb = queue().makeCommandBuffer();
        // The effect is built anew for each frame; the fog and its camera carry over through the
        // shared resources.
        BloomPostEffect effect(resources);
        effect.postProcess({device(), *cb, color, depth, p, target, 0});
        cb->commit();
        cb->waitUntilCompleted();
        return posttest::readHalf(*target);
    };
    // Exact equality is possible because the frame was rounded to half floats at upload, so a
    // plain copy loses nothing.
    EXPECT_EQ(frameThrough(), frame.rgba);
    resources->setFog(std::make_shared<FogPass>(weatherFog()));
    const auto fogged = frameThrough();
    const auto b = FogGpuParams::forFrame(weatherFog(), p, kW, kH, kW, kH, eyeAt(0, 1.6f, 6));
    auto ref = FogReference::run(b.params, b.clip, frame, nullptr);
    posttest::roundToHalf(ref);
    EXPECT_LT(posttest::maxDifference(fogged, ref), 2e-3);
}

} // namespace
} // namespace tarn

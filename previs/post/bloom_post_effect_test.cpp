/*
 * Runs small synthetic pictures through the chain on a real device and checks what comes back.
 * Bloom is compared with plain C++ versions of its three kernels, and other tests look for exact
 * copies, unchanged display codes or a measured focus distance. The shared resources double as a
 * probe: their scratch textures, texture count and frame times show which path a frame took. The
 * run helper waits for the GPU, so results can be read straight after it.
 */
#include "post/bloom_post_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "post/post_test_support.h"

namespace tarn {
namespace {

using posttest::device;
using posttest::queue;
using Image = CameraPostReference::Image;

// A dim gradient with a small bright disc. The gradient's luminance stays under 0.38, below the
// 0.45 where the bloom test's knee begins, so there the disc alone feeds the bloom; its values
// above 1 also show whether range is lost on the way.
Image bright(int w, int h) {
    Image img{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Squared distance below 9 selects 25 pixels around (w / 2, h / 3). Being off centre
            // vertically, the disc would reveal a flipped picture.
            const bool spot = (x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3) < 9;
            img.rgba.push_back(spot ? 3.0f : 0.2f + 0.5f * float(x) / float(w));
            img.rgba.push_back(spot ? 2.5f : 0.3f * float(y) / float(h));
            img.rgba.push_back(spot ? 2.0f : 0.1f);
            img.rgba.push_back(1);
        }
    return img;
}

// ---- the plain C++ rendition of the bloom kernels ----

Image thresholdRef(const Image& in, int w, int h, float threshold, float knee) {
    Image out{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Samples at the centre of the output pixel. From 36 to 9 columns, output 0 lands at
            // source position 2.0, halfway between the centres of pixels 1 and 2, so bilinear
            // filtering averages the two.
            const auto c = posttest::bilinear(in, (float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h));
            const float l = c[0] * 0.2126f + c[1] * 0.7152f + c[2] * 0.0722f;
            // A quadratic ramp from threshold - knee to threshold + knee. With 0.9 and 0.45,
            // luminance 0.45 gives 0, 0.9 gives 0.2025 / 1.8 = 0.1125, and 1.35 gives 0.45, where
            // it meets the straight line l - threshold.
            float soft = std::clamp(l - threshold + knee, 0.0f, 2 * knee);
            soft = soft * soft / (4 * knee + 1e-4f);
            // Scaling the colour by one factor keeps its hue. The small lower bound avoids
            // dividing by zero on black pixels.
            const float k = std::max(soft, l - threshold) / std::max(l, 1e-4f);
            out.rgba.insert(out.rgba.end(), {c[0] * k, c[1] * k, c[2] * k, 1});
        }
    // The bloom textures hold half floats, so the reference is rounded likewise before it is
    // compared.
    posttest::roundToHalf(out.rgba);
    return out;
}

// One pass along (dx, dy): (1, 0) for rows and (0, 1) for columns. The list w starts at the
// centre, so its size less one is the radius.
Image blurRef(const Image& in, const std::vector<float>& w, int dx, int dy) {
    Image out{in.width, in.height, {}};
    const int r = static_cast<int>(w.size()) - 1;
    auto at = [&](int x, int y, int c) {
        // Reads beyond the edge repeat the border pixel. This matters here, since a radius of 6 on
        // a 9x6 picture leaves the picture from nearly every position.
        x = std::clamp(x, 0, in.width - 1);
        y = std::clamp(y, 0, in.height - 1);
        return in.rgba[(static_cast<std::size_t>(y) * in.width + x) * 4 + c];
    };
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                float s = at(x, y, c) * w[0];
                for (int i = 1; i <= r; ++i)
                    s += w[i] * (at(x + dx * i, y + dy * i, c) + at(x - dx * i, y - dy * i, c));
                out.rgba.push_back(s);
            }
            out.rgba.push_back(1);
        }
    posttest::roundToHalf(out.rgba);
    return out;
}

// Adds the enlarged blur to the input without clamping, so bright pixels may rise further above 1.
// Alpha comes from the input.
Image compositeRef(const Image& in, const Image& blurred, float strength) {
    Image out{in.width, in.height, {}};
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const auto b =
                posttest::bilinear(blurred, (float(x) + 0.5f) / float(in.width), (float(y) + 0.5f) / float(in.height));
            const std::size_t at = (static_cast<std::size_t>(y) * in.width + x) * 4;
            for (int c = 0; c < 3; ++c) out.rgba.push_back(in.rgba[at + c] + b[c] * strength);
            out.rgba.push_back(in.rgba[at + 3]);
        }
    posttest::roundToHalf(out.rgba);
    return out;
}

// Encodes one frame, submits it and waits. Without depth, fog and depth of field are skipped; t is
// the frame time that the resources record.
void run(BloomPostEffect& effect, const gpu::TextureRef& source, const gpu::TextureRef& target,
         const gpu::TextureRef& depth = nullptr, double t = 1.0) {
    auto cb = queue().makeCommandBuffer();
    std::array<float, 16> projection{};
    projection[0] = projection[5] = 2.7f; // a reversed infinite projection, near 0.05 m
    // With these terms the stored depth is 0.05 divided by the distance in metres, so nearer
    // points have larger values.
    projection[2 * 4 + 3] = -1;
    projection[3 * 4 + 2] = 0.05f;
    effect.postProcess({device(), *cb, source, depth, projection, target, t});
    cb->commit();
    cb->waitUntilCompleted();
    // A GPU failure is reported here with its own message, rather than as a puzzling pixel
    // mismatch later.
    EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::completed) << cb->error().value_or("");
}

// ---- resources and statistics ----

TEST(PostEffectResources, StartsEmptyAndCapsItsHistories) {
    PostEffectResources r;
    const auto bloom = r.bloom();
    EXPECT_TRUE(bloom.enabled);
    EXPECT_FLOAT_EQ(bloom.strength, 0.6f);
    EXPECT_FLOAT_EQ(bloom.threshold, 0.85f);
    EXPECT_FALSE(r.postChain() || r.dof() || r.scopeKey() || r.logSource() || r.autoFocus() || r.sourceFormat());
    EXPECT_EQ(r.fogCamera(), (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(r.takeFrameTimes().empty());
    EXPECT_TRUE(r.takeFrameTimes().empty());

    // 130 samples against a cap of 120: the oldest ten fall out, leaving 11 to 130. The zero and
    // the negative value must be ignored, or the last entry would not be 130.
    for (int i = 0; i < 130; ++i) r.addGpuMs(i + 1);
    r.addGpuMs(0);
    r.addGpuMs(-2);
    const auto gpu = r.gpuMs();
    ASSERT_EQ(gpu.size(), 120u);
    EXPECT_EQ(gpu.front(), 11);
    EXPECT_EQ(gpu.back(), 130);

    // A store that stops draining must not grow this without bound.
    for (int i = 0; i < 2500; ++i) r.addFrameTime(i);
    const auto times = r.takeFrameTimes();
    ASSERT_EQ(times.size(), 2400u);
    EXPECT_EQ(times.front(), 100);
    EXPECT_TRUE(r.takeFrameTimes().empty());

    r.setAutoFocus(PostEffectResources::AutoFocus{"cam", 2.5f, true});
    ASSERT_TRUE(r.takeFreshAutoFocus());
    EXPECT_FALSE(r.takeFreshAutoFocus()) << "taken once";
}

TEST(PostEffectResources, FrameStatsAndDofLiveEquality) {
    FrameStats stats;
    for (int i = 0; i < 2405; ++i) stats.record(i);
    EXPECT_EQ(stats.stamps().size(), 2400u);
    EXPECT_EQ(stats.stamps().front(), 5);
    // A batch obeys the same cap: ten new stamps push out 5 to 14, so 15 becomes the oldest.
    stats.record(std::vector<double>{3000, 3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008, 3009});
    EXPECT_EQ(stats.stamps().size(), 2400u);
    EXPECT_EQ(stats.stamps().back(), 3009);
    EXPECT_EQ(stats.stamps().front(), 15);

    FrameStats two;
    two.record(0);
    two.record(0.1);
    // Two stamps are counted as frames, but are too few for a rate, which stays 0.
    EXPECT_EQ(two.summary(2).frames, 2);
    EXPECT_EQ(two.summary(2).fps, 0);
    FrameStats four;
    // The stamps at -50 and -40 lie outside the 2 seconds asked for. The other four span three
    // gaps of 0.1 s, hence 10 frames per second and 100 ms; as the gaps are equal, the low figure
    // is 10 too.
    for (double t : {-50.0, -40.0, 0.0, 0.1, 0.2, 0.3}) four.record(t);
    const auto s = four.summary(2);
    EXPECT_EQ(s.frames, 4);
    EXPECT_NEAR(s.fps, 10, 1e-9);
    EXPECT_NEAR(s.low1, 10, 1e-6);
    EXPECT_NEAR(s.frameMs, 100, 1e-9);

    PostEffectResources::DofLive a{"cam", {}, 1};
    // NaN compares unequal to itself, so settings that hold one count as changed on every
    // comparison.
    a.dof.focalMm = NAN;
    EXPECT_FALSE(a == a) << "a NaN focal length never equals";
    a.dof.focalMm = 50;
    auto b = a;
    EXPECT_TRUE(a == b);
    b.dof.af = std::vector<float>{0.5f, 0.5f};
    EXPECT_FALSE(a == b);
}

// ---- the frame chain ----

TEST(BloomPostEffect, SizesSigmaAndThreshold) {
    EXPECT_EQ(BloomPostEffect::bloomSize(3, 3), (std::pair{1, 1}));
    EXPECT_FLOAT_EQ(BloomPostEffect::bloomSigma(1), 2);
    EXPECT_EQ(BloomPostEffect::bloomSize(1920, 1080), (std::pair{480, 270}));
    EXPECT_FLOAT_EQ(BloomPostEffect::bloomSigma(270), 4.5f);
    // Two stops divide by four: 0.85 becomes 0.2125, and the knee is half of that.
    const auto [t, k] = BloomPostEffect::thresholdParams(0.85f, CameraPost::LogSource{2, true});
    EXPECT_FLOAT_EQ(t, 0.2125f);
    EXPECT_FLOAT_EQ(k, 0.10625f);
    double sum = 0;
    const auto w = BloomPostEffect::gaussianWeights(2);
    // Off-centre weights count twice, as in the blur itself, and the total must be 1 to keep
    // brightness.
    for (std::size_t i = 0; i < w.size(); ++i) sum += i == 0 ? w[i] : 2 * w[i];
    EXPECT_NEAR(sum, 1, 1e-6);
    EXPECT_EQ(w.size(), 7u);
}

TEST(BloomPostEffect, ANoOpFrameIsOneCopy) {
    auto resources = std::make_shared<PostEffectResources>();
    // Bloom is on by default, so it has to be switched off to get a frame with nothing to do.
    resources->setBloom({false, 0.6f, 0.85f});
    BloomPostEffect effect(resources);
    Image src = bright(9, 7);
    auto source = posttest::uploadHalf(src);
    auto target = posttest::makeTarget(9, 7);
    run(effect, source, target);
    EXPECT_EQ(posttest::readHalf(*target), src.rgba);
    // No intermediate texture was needed: the source went to the target by the blit alone.
    EXPECT_EQ(resources->texturesMade, 0);
    EXPECT_EQ(resources->takeFrameTimes().size(), 1u);
    EXPECT_EQ(resources->sourceFormat(), gpu::PixelFormat::rgba16Float);
}

TEST(BloomPostEffect, BloomMatchesTheReferenceAndASecondFrameAllocatesNothing) {
    auto resources = std::make_shared<PostEffectResources>();
    resources->setBloom({true, 0.7f, 0.9f});
    BloomPostEffect effect(resources);
    effect.prepare(device());
    constexpr int W = 36, H = 24;
    Image src = bright(W, H);
    auto source = posttest::uploadHalf(src);
    auto target = posttest::makeTarget(W, H);
    run(effect, source, target);
    const int made = resources->texturesMade;
    // The three quarter-size bloom textures and nothing else, as there is no look, fog or depth of
    // field.
    EXPECT_EQ(made, 3);
    ASSERT_TRUE(resources->half);
    EXPECT_EQ(resources->half->width(), 9);
    EXPECT_EQ(resources->half->height(), 6);
    EXPECT_FLOAT_EQ(resources->blurSigma, 2);

    // Each reference starts from what the GPU produced in the step before, not from the previous
    // reference. Errors then do not add up, and a failing line points to the pass that caused it.
    const Image half{9, 6, posttest::readHalf(*resources->half)};
    EXPECT_LT(posttest::maxRelativeDifference(half.rgba, thresholdRef(src, 9, 6, 0.9f, 0.45f).rgba), 1e-3);
    const Image temp{9, 6, posttest::readHalf(*resources->blurTemp)};
    EXPECT_LT(posttest::maxRelativeDifference(temp.rgba, blurRef(half, resources->blurWeights, 1, 0).rgba), 1e-3);
    const Image blurred{9, 6, posttest::readHalf(*resources->blurred)};
    EXPECT_LT(posttest::maxRelativeDifference(blurred.rgba, blurRef(temp, resources->blurWeights, 0, 1).rgba), 1e-3);
    // 0.7 is the strength set above; the comparison uses the full-size source, since no lens stage
    // has altered it.
    EXPECT_LT(posttest::maxRelativeDifference(posttest::readHalf(*target), compositeRef(src, blurred, 0.7f).rgba),
              1e-3);

    run(effect, source, target, nullptr, 2.0);
    EXPECT_EQ(resources->texturesMade, made) << "a second frame of the same size allocates nothing";
    EXPECT_EQ(resources->takeFrameTimes(), (std::vector<double>{1.0, 2.0}));
}

TEST(BloomPostEffect, AChainWithAnUnwritableTargetIsCopiedWithoutTheLook) {
    auto resources = std::make_shared<PostEffectResources>();
    NativePostChain chain;
    // A look that visibly changes the picture, so that its absence and its presence can both be
    // detected.
    chain.falseColor = "arri";
    resources->setCameraLook(chain, std::nullopt, std::nullopt);
    BloomPostEffect effect(resources);
    Image src = bright(8, 8);
    auto source = posttest::uploadHalf(src);
    // Shaders may not write this target, which rules out bloom as well as the look although bloom
    // is on by default. That is why an exact copy is expected.
    auto target = posttest::makeTarget(8, 8, gpu::usageShaderRead);
    run(effect, source, target);
    EXPECT_EQ(posttest::readHalf(*target), src.rgba);

    // A writable target gets the look over the bloomed frame.
    auto writable = posttest::makeTarget(8, 8);
    run(effect, source, writable);
    EXPECT_NE(posttest::readHalf(*writable), src.rgba);
    // postIn is made only on the path that applies a look, so it confirms the route taken.
    EXPECT_TRUE(resources->postIn);
}

// The renderer draws in linear Rec.709: a look that asks for nothing leaves
// every pixel on its 8-bit display code, saturated primaries included.
TEST(BloomPostEffect, AChainThatAsksForNothingChangesNoDisplayCode) {
    auto resources = std::make_shared<PostEffectResources>();
    resources->setBloom({false, 0.6f, 0.85f});
    resources->setCameraLook(NativePostChain{}, std::nullopt, std::nullopt);
    BloomPostEffect effect(resources);
    const float colours[][3] = {{0.752f, 0, 0},        {0, 0.6f, 0},        {0, 0, 0.9f}, {1, 1, 0},
                                {0.18f, 0.18f, 0.18f}, {0.02f, 0.5f, 0.7f}, {0, 0, 0},    {1, 0, 1}};
    Image src{4, 2, {}};
    for (const auto& c : colours) src.rgba.insert(src.rgba.end(), {c[0], c[1], c[2], 1});
    auto source = posttest::uploadHalf(src);
    auto target = posttest::makeTarget(4, 2);
    run(effect, source, target);
    const auto out = posttest::readHalf(*target);
    ASSERT_EQ(out.size(), src.rgba.size());
    // Clamps, applies the sRGB curve and rounds to 8 bits: linear 0.18 becomes code 118. Comparing
    // codes allows for tiny float differences that no display would show.
    auto code = [](float linear) {
        const double v = std::clamp(double(linear), 0.0, 1.0);
        const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        return static_cast<int>(std::lround(e * 255));
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Every fourth value is alpha, which has no display code.
        if (i % 4 == 3) continue;
        EXPECT_EQ(code(out[i]), code(src.rgba[i])) << "pixel " << i / 4 << " channel " << i % 4;
    }
}

TEST(BloomPostEffect, DepthOfFieldGoesStraightIntoTheTargetAndReportsFocus) {
    auto resources = std::make_shared<PostEffectResources>();
    resources->setBloom({false, 0.6f, 0.85f});
    PostEffectResources::DofLive live{"cam-1", {}, 0.6f};
    live.dof.focalMm = 50;
    live.dof.tStop = 1.4f;
    live.dof.focusM = 2;
    // The focus point makes the pass read a distance back, which arrives through the command
    // buffer's completion handler.
    live.dof.af = std::vector<float>{0.5f, 0.5f};
    resources->setDof(live);
    BloomPostEffect effect(resources);
    constexpr int W = 16, H = 8;
    Image src = bright(W, H);
    auto source = posttest::uploadHalf(src);
    auto target = posttest::makeTarget(W, H);
    auto depth = device().makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, W, H, gpu::usageShaderRead));
    ASSERT_TRUE(depth);
    // The near distance over the real one, matching the projection in run. Since the depth is the
    // same everywhere, the result does not hinge on which pixel the focus point hits.
    std::vector<float> ndc(W * H, 0.05f / 1.5f); // everything 1.5 m away
    ASSERT_TRUE((*depth)->replaceRegion(gpu::Region::of2D(0, 0, W, H), ndc.data(), W * 4));
    run(effect, source, target, *depth);
    const auto af = resources->autoFocus();
    ASSERT_TRUE(af);
    EXPECT_EQ(af->cameraId, "cam-1");
    // The distance comes from the depth texture: 1.5 m was measured, not the 2 m set as focus
    // above.
    EXPECT_NEAR(af->distanceM, 1.5f, 1e-4);
    EXPECT_TRUE(af->fresh);
    EXPECT_FALSE(resources->dofOut) << "neither bloom nor lens follows";
    // Depth of field ended the frame by itself, and it must still be recorded exactly once.
    EXPECT_EQ(resources->takeFrameTimes().size(), 1u);
    // In focus everywhere: the picture comes through sharp.
    EXPECT_LT(posttest::maxDifference(posttest::readHalf(*target), src.rgba), 2e-3);
}

} // namespace
} // namespace tarn

/*
 * Checks the lens stage from its numbers up to its pixels. The first tests call resolve,
 * flareGeometry, flareWeights and gpuParams directly, without encoding any GPU work. The later
 * ones upload a small half-float image, run the stage through runLens and compare what is read
 * back with values worked out on the CPU or with simple brighter-or-darker rules. The last test
 * goes through CameraPost::apply to see that the look pass picks up the lens result. Each GPU test
 * has its own scratch, so the textures left in it also show which passes needed buffers.
 */
#include "post/camera_lens_post.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "post/camera_post.h"
#include "post/post_test_support.h"

namespace tarn {
namespace {

using posttest::device;
using posttest::queue;
using Lens = NativePostChain::Lens;

Lens wb(std::vector<float> gains) {
    Lens l;
    l.wbGain = std::move(gains);
    return l;
}

TEST(CameraLensPost, ResolvesGainsVignetteAndFlare) {
    struct GainCase {
        std::vector<float> in;
        std::array<double, 3> out;
    };
    // Covers a short list, values out of range, a partly filled list, and entries that are not
    // finite along with a fourth one that must be ignored.
    for (const auto& c : {GainCase{{2}, {2, 1, 1}}, GainCase{{0, -1, 20}, {1, 1, 16}}, GainCase{{1, 0.5f}, {1, 0.5, 1}},
                          GainCase{{NAN, INFINITY, 3, 9}, {1, 1, 3}}}) {
        EXPECT_EQ(CameraLensPost::resolve(wb(c.in)).wb, c.out);
    }
    EXPECT_FALSE(CameraLensPost::isActive(CameraLensPost::resolve(wb({1, 1, 1}))));
    EXPECT_FALSE(CameraLensPost::isActive(CameraLensPost::resolve(std::nullopt)));

    Lens v;
    v.vignette = Lens::Vignette{1.5f, 0};
    auto r = CameraLensPost::resolve(v);
    EXPECT_EQ(r.vignetteStrength, 1);
    EXPECT_EQ(r.vignetteStart, 0);
    // A start of 1 has to stop at 0.999 so that the shader's smoothstep keeps two distinct edges.
    v.vignette = Lens::Vignette{0.5f, 1};
    EXPECT_NEAR(CameraLensPost::resolve(v).vignetteStart, 0.999, 1e-12);
    v.vignette = Lens::Vignette{-0.5f, 0.5f};
    EXPECT_EQ(CameraLensPost::resolve(v).vignetteStart, 0) << "no strength, no start";

    Lens f;
    f.flare = Lens::Flare{{0, 0, 0}, 0.5f, 1, 0.8f};
    EXPECT_TRUE(CameraLensPost::resolve(f).flareOff) << "black flare";
    // The fields are colour, length, strength and threshold. Length 5 is cut to 1, threshold -1
    // rises to 0, and strength 0.5 halves the colour, whose missing blue counts as 0.
    f.flare = Lens::Flare{{1, 0.5f}, 5, 0.5f, -1};
    r = CameraLensPost::resolve(f);
    EXPECT_FALSE(r.flareOff);
    EXPECT_EQ(r.flareLength, 1);
    EXPECT_EQ(r.flareThreshold, 0);
    EXPECT_EQ(r.flareColor, (std::array<double, 3>{0.5, 0.25, 0}));
    f.flare->length = 0.001f;
    EXPECT_EQ(CameraLensPost::resolve(f).flareLength, 0.005);
    // An unusable threshold switches the whole flare off instead of falling back to a default.
    f.flare->threshold = NAN;
    EXPECT_TRUE(CameraLensPost::resolve(f).flareOff);
}

TEST(CameraLensPost, FlareGeometryAndWeights) {
    // span is 1920 / 6 = 320 pixels, so 8 * 1920 / 320 = 48 columns, and half of 1080 gives 540
    // rows.
    auto g = CameraLensPost::flareGeometry(1920, 1080, 1);
    EXPECT_EQ(g.bw, 48);
    EXPECT_EQ(g.bh, 540);
    EXPECT_DOUBLE_EQ(g.step, 1);
    // The shortest streak would ask for 9600 columns. The buffer stops at the source width, and
    // the step shrinks to 0.2 to keep the streak short.
    g = CameraLensPost::flareGeometry(1920, 1080, 0.005);
    EXPECT_EQ(g.bw, 1920);
    EXPECT_EQ(g.bh, 540);
    EXPECT_NEAR(g.step, 0.2, 1e-12);
    // Empty sizes and a NaN length must still give a buffer that can be allocated.
    g = CameraLensPost::flareGeometry(0, 0, NAN);
    EXPECT_EQ(g.bw, 1);
    EXPECT_EQ(g.bh, 1);

    const auto& w = CameraLensPost::flareWeights();
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-6);
    // The weights are symmetric around index 32, where the peak lies.
    EXPECT_EQ(w[0], w[64]);
    EXPECT_GT(w[32], w[33]);
}

TEST(CameraLensPost, ParameterBlock) {
    Lens l = wb({2});
    l.flare = Lens::Flare{{1, 1, 1}, 1, 1, 0.5f};
    const auto r = CameraLensPost::resolve(l);
    // With an exposure factor the source is scene-referred: wb[3] is 0 and the threshold is scaled
    // along with the pixels.
    auto p = CameraLensPost::gpuParams(r, 1.0f / 32, true, 1920, 1080);
    EXPECT_EQ(p.wb[3], 0);
    EXPECT_FLOAT_EQ(p.flare[3], 0.5f / 32);
    EXPECT_EQ(p.vig[2], 1);
    EXPECT_EQ(p.vig[3], 1);
    EXPECT_FLOAT_EQ(p.misc[0], 1);
    EXPECT_EQ(p.misc[1], 1);
    EXPECT_EQ(p.geo[0], 1920);
    // Without a factor wb[3] is 1, asking for the inverse tone curve, and the threshold stays at
    // 0.5.
    p = CameraLensPost::gpuParams(r, std::nullopt, false, 1920, 1080);
    EXPECT_EQ(p.wb[3], 1);
    EXPECT_FLOAT_EQ(p.flare[3], 0.5f);
    const auto& agx = SLog3Math::agx();
    EXPECT_FLOAT_EQ(p.misc[2], static_cast<float>(agx.eval(agx.x0 / agx.inputScale)));
    // With the flare off, the huge threshold lets no ordinary pixel through and the step holds its
    // neutral 1.
    const auto off = CameraLensPost::gpuParams(CameraLensPost::resolve(wb({2})), std::nullopt, false, 8, 8);
    EXPECT_EQ(off.flare, (LensGpuParams::F4{0, 0, 0, 1e9f}));
    EXPECT_EQ(off.misc[0], 1);
}

// Red rises with x and green with y, so swapped axes or channels would show up. Alpha is 0.5 to
// reveal whether the stage carries it through.
CameraPostReference::Image ramp(int w, int h) {
    CameraPostReference::Image img{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.rgba.insert(img.rgba.end(), {0.1f + 0.05f * x, 0.2f + 0.03f * y, 0.3f, 0.5f});
    return img;
}

// Runs the stage once and waits for the GPU. An empty vector means that apply returned no texture.
// The scratch belongs to the caller, who can inspect its textures afterwards.
std::vector<float> runLens(const CameraPostReference::Image& img, const Lens& lens, std::optional<float> exposure,
                           bool p3, CameraLensScratch& scratch, CameraPostReference::Image* rounded = nullptr) {
    auto copy = img;
    auto source = posttest::uploadHalf(copy);
    // Taken after the upload, so the caller compares against the pixels as uploadHalf left them.
    if (rounded) *rounded = copy;
    auto cb = queue().makeCommandBuffer();
    auto out = CameraLensPost::apply(device(), *cb, source, lens, exposure, p3, gpu::PixelFormat::rgba16Float, scratch);
    if (!out) return {};
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::completed) << cb->error().value_or("");
    return posttest::readHalf(*out);
}

TEST(CameraLensPost, WhiteBalanceAndVignetteOnTheGpu) {
    CameraLensScratch scratch;
    Lens lens = wb({2, 0.5f, 1});
    lens.vignette = Lens::Vignette{0.8f, 0.2f};
    CameraPostReference::Image src;
    // A factor of 1 marks the source as scene-referred, so no tone curve enters the expected
    // values.
    const auto out = runLens(ramp(9, 5), lens, 1.0f, false, scratch, &src);
    ASSERT_EQ(out.size(), src.rgba.size());
    const double a = 9.0 / 5.0;
    auto smooth = [](double e0, double e1, double x) {
        const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
            const double u = (x + 0.5) / 9, v = (y + 0.5) / 5;
            // Distance from the centre relative to the half diagonal, so the image corner is 1
            // whatever the aspect. Pixel (0, 0) lies at about 0.87.
            const double d = std::hypot((u - 0.5) * a, v - 0.5) / (0.5 * std::sqrt(a * a + 1));
            // At pixel (0, 0) the smoothstep gives about 0.93, leaving k near 0.26; at the centre
            // pixel (4, 2) the distance is 0 and k is 1.
            const double k = 1 - 0.8 * smooth(0.2, 1, d);
            const std::size_t i = (static_cast<std::size_t>(y) * 9 + x) * 4;
            EXPECT_NEAR(out[i], src.rgba[i] * 2 * k, 2e-3);
            EXPECT_NEAR(out[i + 1], src.rgba[i + 1] * 0.5 * k, 2e-3);
            EXPECT_NEAR(out[i + 2], src.rgba[i + 2] * k, 2e-3);
            EXPECT_EQ(out[i + 3], src.rgba[i + 3]);
        }
    EXPECT_EQ(scratch.out->width(), 9);
    EXPECT_FALSE(scratch.extract) << "no flare, no flare buffer";
}

TEST(CameraLensPost, DisplayReferredSourcesRoundTripTheToneCurve) {
    CameraLensScratch scratch;
    Lens lens;
    lens.vignette = Lens::Vignette{1, 0.5f};
    CameraPostReference::Image flat{9, 9, {}};
    for (int i = 0; i < 81; ++i) flat.rgba.insert(flat.rgba.end(), {0.5f, 0.25f, 0.75f, 1});
    // With no exposure factor each pixel passes through the inverse curve and back through the
    // forward one.
    const auto out = runLens(flat, lens, std::nullopt, true, scratch);
    ASSERT_FALSE(out.empty());
    // The middle of the 9 x 9 image has distance 0, so the vignette leaves it alone and any
    // difference comes from the curve round trip.
    const std::size_t centre = (4 * 9 + 4) * 4;
    EXPECT_NEAR(out[centre], 0.5, 2e-3);
    EXPECT_NEAR(out[centre + 1], 0.25, 2e-3);
    EXPECT_NEAR(out[centre + 2], 0.75, 2e-3);
    EXPECT_LT(out[0], 0.4) << "the corner is darkened";
}

TEST(CameraLensPost, FlareStreaksAlongTheRow) {
    CameraLensScratch scratch;
    CameraPostReference::Image img{64, 16, std::vector<float>(64 * 16 * 4, 0.01f)};
    // The bright 2 x 2 patch sits in rows 6 and 7, which both fall into row 3 of the 8-row flare
    // buffer.
    for (int y = 6; y < 8; ++y)
        for (int x = 30; x < 32; ++x)
            for (int c = 0; c < 3; ++c) img.rgba[(y * 64 + x) * 4 + c] = 40.0f;
    Lens lens;
    lens.flare = Lens::Flare{{1, 0.5f, 0.2f}, 1, 1, 1};
    // The threshold becomes 1/32 = 0.03125. The 0.01 background lies below it, so only the patch
    // feeds the streak.
    const auto out = runLens(img, lens, 1.0f / 32, false, scratch);
    ASSERT_FALSE(out.empty());
    ASSERT_TRUE(scratch.extract);
    EXPECT_EQ(scratch.extract->pixelFormat(), gpu::PixelFormat::r16Float);
    const auto at = [&](int x, int y, int c) { return out[(static_cast<std::size_t>(y) * 64 + x) * 4 + c]; };
    EXPECT_GT(at(45, 6, 0), 0.011f) << "streak on the bright row";
    EXPECT_GT(at(45, 6, 0), at(45, 6, 2)) << "in the flare's colour";
    // The blur runs along rows only, and row 0 samples a buffer row that holds no light.
    EXPECT_NEAR(at(45, 0, 0), 0.01f, 1e-3) << "rows away stay dark";
}

TEST(CameraLensPost, TheLookPassRunsTheLensFirst) {
    CameraLensScratch scratch;
    auto src = ramp(6, 4);
    auto source = posttest::uploadHalf(src);
    auto plain = posttest::makeTarget(6, 4);
    auto lensed = posttest::makeTarget(6, 4);
    NativePostChain chain;
    // Unit gains count as inactive, so the look pass must not even allocate the lens output.
    chain.lens = wb({1, 1, 1});
    auto cb = queue().makeCommandBuffer();
    ASSERT_TRUE(CameraPost::apply(device(), *cb, chain,
                                  {.source = source, .target = plain, .always = true, .lensScratch = &scratch}));
    EXPECT_FALSE(scratch.out) << "unit gains are no lens stage";
    chain.lens = wb({0.5f, 1, 1});
    ASSERT_TRUE(CameraPost::apply(device(), *cb, chain,
                                  {.source = source, .target = lensed, .always = true, .lensScratch = &scratch}));
    cb->commit();
    cb->waitUntilCompleted();
    const auto a = posttest::readHalf(*plain), b = posttest::readHalf(*lensed);
    ASSERT_EQ(a.size(), b.size());
    // Halving red must darken red alone. Green has to survive the inverse and forward tone curve
    // within the tolerance, as no log source is given.
    EXPECT_LT(b[0], a[0]);
    EXPECT_NEAR(b[1], a[1], 2e-3);
}

} // namespace
} // namespace tarn

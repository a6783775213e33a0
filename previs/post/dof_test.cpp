/*
 * Recomputes a depth of field filter on the CPU and holds the GPU kernels against it. Depth in
 * metres becomes a signed blur radius per pixel, the colour is halved with that radius in alpha, a
 * spiral gather blurs it, and a composite mixes it back at full size. The reference stages round
 * to half floats, as the textures they stand for do. Fixtures build the depth, colour and lens
 * inputs; further tests cover the lens maths, the parameter block, autofocus limits, refused runs
 * and scratch sizes.
 */
#include "post/dof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "post/post_test_support.h"

namespace tarn {
namespace {

using posttest::device;
using posttest::queue;
using Image = CameraPostReference::Image;

// ---- the plain C++ rendition of the kernels ----

float cocRadiusRef(const DofParams& p, float D, float S) {
    // Distances are in metres; 1000 turns the result into millimetres, pxPerMm into pixels, and
    // 0.5 a diameter into a radius. The sign is negative in front of the focus distance S,
    // positive behind it, and 0 at S. With f = 0.05, n = 2, S = 2 and 20 px per mm, the factor is
    // 0.641 mm, so D = 1 gives about -6.4 px. S must be above f, which cocRef sees to.
    const float f = p.focalM;
    const float n = std::max(p.tStop, 0.5f);
    const float kMm = 1000.0f * f * f / (n * (S - f));
    // The floor avoids a division by zero; depths this small end at -maxRadius when the focus lies
    // farther out.
    const float d = std::max(D, 0.01f);
    const float r = kMm * p.pxPerMm * (d - S) / d * 0.5f;
    return std::clamp(r, -p.maxRadius, p.maxRadius);
}

// Depth in metres per texel as the kernels read the texture.
using DepthRead = std::vector<float>;

float autoFocusRef(const DofParams& p, const DepthRead& metres, int dw, int dh) {
    // The clamp follows the cast because a point at exactly 1.0 would give dw, one past the last
    // texel.
    const int x = std::clamp(static_cast<int>(p.afU * float(dw)), 0, dw - 1);
    const int y = std::clamp(static_cast<int>(p.afV * float(dh)), 0, dh - 1);
    const float hit = metres[static_cast<std::size_t>(y) * dw + x];
    // Depth reads as 1000 where nothing was hit, so a reading from 999 up falls back to the manual
    // distance. The 0.3 m floor applies to both outcomes.
    return std::max(0.3f, hit < 1000.0f * 0.999f ? hit : p.focusM);
}

std::vector<float> cocRef(const DofParams& p, const DepthRead& metres, int dw, int dh, int w, int h, float af) {
    // Keeping the focus at least 1% beyond the focal length keeps the divisor S - f positive.
    const float s = std::max(p.useAf > 0.5f ? af : p.focusM, p.focalM * 1.01f);
    std::vector<float> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Maps the pixel centre to the nearest depth texel. At scale 0.5, pixels 2 and 3 give
            // 1.25 and 1.75 and both read texel 1; the min guards the last column.
            const int qx = std::min(static_cast<int>((float(x) + 0.5f) * p.depthScaleX), dw - 1);
            const int qy = std::min(static_cast<int>((float(y) + 0.5f) * p.depthScaleY), dh - 1);
            out.push_back(cocRadiusRef(p, metres[static_cast<std::size_t>(qy) * dw + qx], s));
        }
    posttest::roundToHalf(out);
    return out;
}

Image downRef(const Image& colour, const std::vector<float>& coc) {
    const auto [hw, hh] = DofScratch::halfSize(colour.width, colour.height);
    Image out{hw, hh, {}};
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < hw; ++x) {
            float sum[3] = {0, 0, 0}, nearC = 0, farC = 0;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    // An odd size repeats the last row or column: at width 1921, half pixel 960
                    // covers 1920 and 1921, and the second is read as 1920 again.
                    const int px = std::min(2 * x + i, colour.width - 1), py = std::min(2 * y + j, colour.height - 1);
                    const std::size_t at = static_cast<std::size_t>(py) * colour.width + px;
                    for (int c = 0; c < 3; ++c) sum[c] += colour.rgba[at * 4 + c];
                    nearC = std::min(nearC, coc[at]);
                    farC = std::max(farC, coc[at]);
                }
            for (float s : sum) out.rgba.push_back(s * 0.25f);
            // A near radius beyond half a pixel wins over a larger far one, so thin foreground
            // survives the halving. Radii -3, 0, 2, 4 give -3; radii -0.4, 0, 2, 4 give 4.
            out.rgba.push_back(nearC < -0.5f ? nearC : farC);
        }
    posttest::roundToHalf(out.rgba);
    return out;
}

// Needs e0 below e1, since their difference is the divisor. For edges 0.5 and 1.5, x = 1 gives
// 0.5.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Walks a spiral out from each pixel and averages the samples whose own blur reaches back to it.
// The output alpha carries the nearest radius met on the way, which compositeRef needs at
// foreground edges.
Image gatherRef(const DofParams& p, const Image& half) {
    Image out{half.width, half.height, {}};
    for (int y = 0; y < half.height; ++y)
        for (int x = 0; x < half.width; ++x) {
            const float u = (float(x) + 0.5f) / float(half.width), v = (float(y) + 0.5f) / float(half.height);
            const auto c0 = posttest::bilinear(half, u, v);
            // Radii are stored in full-size pixels while this image is half as large, hence the
            // factor 0.5 on both.
            const float centerC = c0[3], centerSize = std::abs(centerC) * 0.5f, maxR = p.maxRadius * 0.5f;
            float acc[3] = {c0[0], c0[1], c0[2]}, tot = 1, nearest = centerC, radius = p.radScale, angle = 0;
            // The step shrinks as the radius grows, which keeps the sample density roughly even.
            // With maxRadius 6 and radScale 0.6 the radii run 0.6, 1.6, 1.98 and so on to 2.99,
            // seven samples before the limit of 3; 512 bounds the loop for large blurs.
            for (int i = 0; i < 512 && radius < maxR; ++i) {
                const auto s = posttest::bilinear(half, u + std::cos(angle) * radius / float(half.width),
                                                  v + std::sin(angle) * radius / float(half.height));
                float size = std::abs(s[3]) * 0.5f;
                // A sample behind the centre may spread at most twice the centre's own size, or
                // blurred background would bleed over sharper things in front. With a centre
                // radius of 1, a sample of radius 8 counts as 1 instead of 4.
                if (s[3] > centerC) size = std::clamp(size, 0.0f, centerSize * 2);
                const float m = smoothstep(radius - 0.5f, radius + 0.5f, size);
                // A sample that does not reach adds the current mean, so tot can grow by 1 each
                // time without moving the average: 0.6 over 3 becomes 0.8 over 4, still 0.2.
                for (int c = 0; c < 3; ++c) acc[c] += (acc[c] / tot) * (1 - m) + s[c] * m;
                tot += 1;
                if (m > 0.5f && s[3] < nearest) nearest = s[3];
                angle += 2.39996323f;
                radius += p.radScale / radius;
            }
            for (float a : acc) out.rgba.push_back(a / tot);
            out.rgba.push_back(nearest);
        }
    posttest::roundToHalf(out.rgba);
    return out;
}

float toSRGB(float c) {
    // Clamping first drops values above 1, so the encoded output cannot keep highlights. The
    // linear and power parts meet at about 0.04045.
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}

Image compositeRef(const DofParams& p, const Image& colour, const std::vector<float>& coc, const Image& blur) {
    Image out{colour.width, colour.height, {}};
    for (int y = 0; y < colour.height; ++y)
        for (int x = 0; x < colour.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * colour.width + x;
            const auto b = posttest::bilinear(blur, (float(x) + 0.5f) / float(colour.width),
                                              (float(y) + 0.5f) / float(colour.height));
            // Just a negative alpha, meaning foreground, can widen the blur past the pixel's own
            // radius. A radius of 0.4 with alpha -3 gives amount 3 and full blur; with alpha 2 it
            // stays at 0.4 and the pixel stays sharp.
            const float amount = std::max(std::abs(coc[at]), std::max(0.0f, -b[3]));
            const float t = smoothstep(0.5f, 1.5f, amount);
            for (int c = 0; c < 3; ++c) {
                const float v = colour.rgba[at * 4 + c] * (1 - t) + b[c] * t;
                out.rgba.push_back(p.encodeSRGB > 0.5f ? toSRGB(v) : v);
            }
            // The blur's alpha is a radius, so the picture's alpha has to come from the sharp
            // colour.
            out.rgba.push_back(colour.rgba[at * 4 + 3]);
        }
    posttest::roundToHalf(out.rgba);
    return out;
}

// ---- fixtures ----

Image scene(int w, int h) {
    Image img{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Integer division makes hard-edged blocks, 3 pixels wide and 2 high, of 0.2, 0.4, 0.6
            // and 0.8, so that blurring visibly changes the picture.
            img.rgba.push_back(0.2f + 0.6f * float((x / 3 + y / 2) % 4) / 3.0f);
            img.rgba.push_back(float(y) / float(h));
            img.rgba.push_back(0.5f + 0.4f * std::sin(float(x) * 0.7f));
            img.rgba.push_back(1);
        }
    return img;
}

// Near on the left (0.2 m), a plane at 2 m in the middle, nothing hit on the right.
float metresAt(int x, int w) {
    if (x < w / 4) return 0.2f;
    // The middle runs from 1.5 m at a quarter of the width to just under 2.5 m, and passes 2 m,
    // the focus distance of lens(), at half the width.
    if (x < 3 * w / 4) return 1.0f + 2.0f * float(x) / float(w);
    return 1000.0f;
}

std::vector<float> readR16(const gpu::Texture& tex) {
    // Expects a texture with one 16-bit float per texel, hence 2 bytes per texel in each row. A
    // failed read returns an empty vector.
    std::vector<std::uint16_t> half(static_cast<std::size_t>(tex.width()) * tex.height());
    if (!tex.getBytes(half.data(), static_cast<std::size_t>(tex.width()) * 2,
                      gpu::Region::of2D(0, 0, tex.width(), tex.height())))
        return {};
    std::vector<float> out(half.size());
    std::transform(half.begin(), half.end(), out.begin(), ScopeMath::halfToFloat);
    return out;
}

struct DepthFixture {
    gpu::TextureRef texture;
    DepthRead metres; // what the kernels read back, after the texture's rounding
};

// The metres are worked out by decoding the encoded value rather than taken from metresAt, so that
// the reference starts from what the kernels can see.
DepthFixture makeDepth(DofDepthKind kind, int w, int h) {
    DepthFixture out;
    if (kind != DofDepthKind::linear) {
        std::vector<float> ndc;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float m = metresAt(x, w);
                // 2 m is stored as 0.025 and decodes as 0.05 / 0.025; 0 stands for nothing hit and
                // decodes to 1000 m.
                ndc.push_back(m >= 1000 ? 0.0f : 0.05f / m); // reversed infinite projection, near 0.05 m
                out.metres.push_back(linFromNdc(ndc.back(), 0, -1, 0.05f));
            }
        const auto f = gpu::PixelFormat::depth32Float;
        auto t = device().makeTexture(
            kind == DofDepthKind::ndc ? gpu::TextureDescriptor::texture2D(f, w, h, gpu::usageShaderRead)
                                      : gpu::TextureDescriptor::texture2DMultisample(f, w, h, 4, gpu::usageShaderRead));
        EXPECT_TRUE(t);
        EXPECT_TRUE((*t)->replaceRegion(gpu::Region::of2D(0, 0, w, h), ndc.data(), static_cast<std::size_t>(w) * 4));
        out.texture = *t;
    } else {
        Image img{w, h, {}};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float m = metresAt(x, w);
                // Encoded distances start at 0.05, which leaves 0 free to mean nothing hit.
                const float v = m >= 1000 ? 0.0f : encodeLogDepth(m);
                img.rgba.insert(img.rgba.end(), {v, v, v, 1});
            }
        out.texture = posttest::uploadHalf(img);
        // Stepping by 4 takes the red channel alone, one value per texel.
        for (std::size_t i = 0; i < img.rgba.size(); i += 4) out.metres.push_back(linFromTex(img.rgba[i]));
    }
    return out;
}

DofFrameParams lens(int h) {
    DofFrameParams p;
    p.focalMm = 50;
    p.tStop = 1.4f;
    p.focusM = 2.0f;
    // Half the height over tan 20° is the focal length in pixels for a 40° vertical field;
    // dividing by 50 mm gives pixels per millimetre. At h = 14 this is about 0.385, so the 0.2 m
    // columns get a radius near -1.6 and the empty ones near 0.18.
    p.pxPerMm = 0.5f * float(h) / std::tan(20.0f * 3.1415925f / 180) / 50;
    p.maxRadius = 6;
    p.depthTerms = {0, -1, 0.05f, 0};
    p.radScale = 0.6f;
    return p;
}

// Blocks until the GPU is done, because the tests read textures and the autofocus result on the
// CPU right afterwards.
void commitAndWait(gpu::CommandBuffer& cb) {
    cb.commit();
    cb.waitUntilCompleted();
    EXPECT_EQ(cb.status(), gpu::CommandBufferStatus::completed) << cb.error().value_or("");
}

// ---- tests ----

TEST(DofMaths, LensInputsAndLargestBlur) {
    struct LensCase {
        float f, n, s;
        DofLens want;
    };
    // Values that are not finite fall back to 35 mm, f/2.8 and 3 m, while finite ones are raised
    // to a minimum. A distance of -5 with the fallback lens becomes 1.01 times 0.035 m, just
    // beyond the focal length.
    for (const auto& c : {LensCase{NAN, INFINITY, -5, {35, 2.8f, 1.01f * 0.035f}},
                          LensCase{0.5f, 0.2f, 2, {1, 0.5f, 2}}, LensCase{50, 2, INFINITY, {50, 2, 3}}}) {
        const auto got = dofLensInputs(c.f, c.n, c.s);
        EXPECT_FLOAT_EQ(got.focalMm, c.want.focalMm);
        EXPECT_FLOAT_EQ(got.tStop, c.want.tStop);
        EXPECT_FLOAT_EQ(got.focusM, c.want.focusM);
    }

    DofFrameParams p;
    p.focalMm = 50;
    p.tStop = 2;
    p.focusM = 2;
    p.pxPerMm = 20;
    p.maxRadius = 32;
    struct CocCase {
        bool af;
        double c, d;
    };
    // The autofocus figures match a focus at 1000 m: 2.5 / (2 · 999.95) · 20 gives 0.025 px at
    // infinity, and a subject at 0.3 m gives 83.3. Manual focus at 2 m gives 12.8 and 72.6. Half
    // of 83.3 or of 72.6 exceeds 32, so both radii end at the cap.
    for (const auto& k : {CocCase{true, 0.025, 83.3}, CocCase{false, 12.8, 72.6}}) {
        p.afPoint = k.af ? std::optional(std::pair{0.5f, 0.5f}) : std::nullopt;
        const auto r = dofMaxCocRadius(p);
        EXPECT_NEAR(r.infinityDiameter, k.c, 0.1) << k.af;
        EXPECT_NEAR(r.minFocusDiameter, k.d, 0.1) << k.af;
        EXPECT_FLOAT_EQ(r.radius, 32);
        EXPECT_TRUE(r.visible);
    }
    p.afPoint.reset();
    // A 1 mm lens focused at 100 m blurs by far less than a pixel even at 0.3 m, so there is
    // nothing to draw.
    p.focalMm = 1;
    p.focusM = 100;
    p.pxPerMm = 1;
    EXPECT_FALSE(dofMaxCocRadius(p).visible);
}

TEST(DofMaths, DepthEncodingAndParameterBlock) {
    // The encoding spreads the five decades from 0.01 m to 1000 m over 0.05 to 0.95. For 2 m,
    // log10(200) / 5 is 0.460, times 0.9 plus 0.05 gives 0.4642. Distances below the range,
    // negative ones included, stop at 0.05.
    EXPECT_FLOAT_EQ(linFromTex(0), 1000);
    EXPECT_NEAR(linFromTex(0.05f), 0.01, 1e-6);
    EXPECT_FLOAT_EQ(linFromTex(0.95f), 1000);
    EXPECT_NEAR(encodeLogDepth(2), 0.4642, 1e-4);
    EXPECT_FLOAT_EQ(encodeLogDepth(-1), 0.05f);
    EXPECT_NEAR(linFromTex(encodeLogDepth(2)), 2, 1e-4);
    EXPECT_FLOAT_EQ(linFromNdc(0.5f, 0, -1, 0.05f), 0.1f);
    EXPECT_FLOAT_EQ(linFromNdc(0, 0, -1, 0.05f), 1000);     // at infinity
    EXPECT_FLOAT_EQ(linFromNdc(-0.5f, 0, -1, 0.05f), 1000); // behind the camera

    // Halving rounds up so the odd last column keeps a texel, and never goes below 1, even for an
    // empty size.
    EXPECT_EQ(DofScratch::halfSize(1921, 1081), (std::pair{961, 541}));
    EXPECT_EQ(DofScratch::halfSize(1, 1), (std::pair{1, 1}));
    EXPECT_EQ(DofScratch::halfSize(0, 0), (std::pair{1, 1}));

    DofFrameParams f;
    f.focalMm = 50;
    f.tStop = 2;
    f.focusM = 3;
    // The bad inputs must come out usable: the NaN coordinate becomes 0 and 1.5 becomes 1, a NaN
    // maxRadius becomes 1 and a NaN radScale 0.3. The depth scale is 50 / 100 = 0.5.
    f.afPoint = std::pair{NAN, 1.5f};
    f.pxPerMm = 20;
    f.maxRadius = NAN;
    f.depthTerms = {1, 2, 3, 4};
    f.encodeSRGB = true;
    f.radScale = NAN;
    const DofParams b = makeDofParams(f, 100, 50, 50, 25);
    const float want[16] = {3, 0.05f, 2, 20, 1, 1, 0, 1, 1, 2, 3, 1, 0.3f, 0.5f, 0.5f, 0};
    float got[16];
    // The block is handed to the kernels as raw bytes, so this compares 16 floats in memory order;
    // a field moved within the struct shows up here even when its value is right.
    std::memcpy(got, &b, sizeof got);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
    f.afPoint.reset();
    // A zero target size must still give a finite depth scale, 4 here.
    const DofParams manual = makeDofParams(f, 0, 0, 4, 4);
    EXPECT_EQ(manual.useAf, 0);
    EXPECT_EQ(manual.afU, 0.5f);
    EXPECT_EQ(manual.depthScaleX, 4);
}

TEST(DofKernelsGpu, DepthKindsByFormat) {
    auto depth = device().makeTexture(
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, 2, 2, gpu::usageShaderRead));
    auto colour = posttest::makeTarget(2, 2);
    ASSERT_TRUE(depth && colour);
    EXPECT_EQ(depthKindOf(**depth), DofDepthKind::ndc);
    EXPECT_EQ(depthKindOf(*colour), DofDepthKind::linear);
    auto msDepth = device().makeTexture(
        gpu::TextureDescriptor::texture2DMultisample(gpu::PixelFormat::depth32Float, 2, 2, 4, gpu::usageShaderRead));
    auto msColour = device().makeTexture(
        gpu::TextureDescriptor::texture2DMultisample(gpu::PixelFormat::rgba16Float, 2, 2, 4, gpu::usageShaderRead));
    ASSERT_TRUE(msDepth && msColour);
    EXPECT_EQ(depthKindOf(**msDepth), DofDepthKind::ndcMultisample);
    auto kernels = DofKernels::shared(device());
    ASSERT_TRUE(kernels);
    for (const auto& k : kernels->kinds) EXPECT_TRUE(k.af && k.coc);
    EXPECT_EQ(DofKernels::shared(device()), kernels) << "compiled once per device";
    DofScratch scratch;
    auto cb = queue().makeCommandBuffer();
    EXPECT_FALSE(kernels->encode(device(), *cb, colour, *msColour, posttest::makeTarget(2, 2), lens(2), scratch))
        << "log depth is never read per sample";
    commitAndWait(*cb);
}

// The whole run for each depth kind, manual and autofocus, against the
// reference stage by stage (each stage reads the GPU's previous result, so a
// rounding flip does not cascade).
TEST(DofKernelsGpu, RunMatchesTheReferenceForEachDepthKind) {
    auto kernels = DofKernels::shared(device());
    ASSERT_TRUE(kernels);
    // The depth changes at columns 6 and 18, and the half-size images are 12 by 7.
    constexpr int w = 24, h = 14;
    for (auto kind : {DofDepthKind::ndc, DofDepthKind::ndcMultisample, DofDepthKind::linear}) {
        for (bool af : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " af " << af);
            auto depth = makeDepth(kind, w, h);
            Image colour = scene(w, h);
            auto colourTex = posttest::uploadHalf(colour);
            auto target = posttest::makeTarget(w, h);
            DofFrameParams params = lens(h);
            if (af) params.afPoint = std::pair{0.5f, 0.5f};
            DofScratch scratch;
            auto cb = queue().makeCommandBuffer();
            ASSERT_TRUE(kernels->encode(device(), *cb, colourTex, depth.texture, target, params, scratch));
            commitAndWait(*cb);

            // Depth and target have the same size, so the depth scale is 1 and each pixel reads
            // its own texel.
            const DofParams p = makeDofParams(params, w, h, w, h);
            float focus = p.focusM;
            if (af) {
                // The point 0.5, 0.5 falls on column 12, row 7, where the depth is about 2 m.
                focus = autoFocusRef(p, depth.metres, w, h);
                EXPECT_NEAR(scratch.autoFocusDistance(), focus, 1e-3 * focus);
                focus = scratch.autoFocusDistance();
            }
            const auto coc = readR16(*scratch.coc);
            EXPECT_LT(posttest::maxRelativeDifference(coc, cocRef(p, depth.metres, w, h, w, h, focus)), 1e-3);
            const Image half{scratch.half->width(), scratch.half->height(), posttest::readHalf(*scratch.half)};
            EXPECT_LT(posttest::maxRelativeDifference(half.rgba, downRef(colour, coc).rgba), 1e-3);
            const Image blur{half.width, half.height, posttest::readHalf(*scratch.blur)};
            EXPECT_LT(posttest::maxRelativeDifference(blur.rgba, gatherRef(p, half).rgba), 1e-3);
            EXPECT_LT(
                posttest::maxRelativeDifference(posttest::readHalf(*target), compositeRef(p, colour, coc, blur).rgba),
                1e-3);
        }
    }
}

TEST(DofKernelsGpu, AutofocusOverBackgroundOrTooNear) {
    auto kernels = DofKernels::shared(device());
    ASSERT_TRUE(kernels);
    constexpr int w = 16, h = 4;
    auto depth = makeDepth(DofDepthKind::linear, w, h);
    Image colour = scene(w, h);
    auto colourTex = posttest::uploadHalf(colour);
    auto target = posttest::makeTarget(w, h);
    struct Case {
        float u;
        float want;
    };
    // At width 16, 0.95 lands on column 15, where nothing is hit, so the manual 2 m is used. 0.05
    // lands on column 0 at 0.2 m, which is raised to 0.3.
    for (const auto& c : {Case{0.95f, 2.0f}, Case{0.05f, 0.3f}}) {
        DofFrameParams params = lens(h);
        params.afPoint = std::pair{c.u, 0.5f};
        DofScratch scratch;
        auto cb = queue().makeCommandBuffer();
        ASSERT_TRUE(kernels->encode(device(), *cb, colourTex, depth.texture, target, params, scratch));
        commitAndWait(*cb);
        EXPECT_NEAR(scratch.autoFocusDistance(), c.want, 1e-5) << c.u;
    }
}

TEST(DofKernelsGpu, CompositeTakesTheBlurUnderAForegroundEdge) {
    auto kernels = DofKernels::shared(device());
    ASSERT_TRUE(kernels);
    constexpr int w = 4, h = 4;
    Image colour{w, h, std::vector<float>(w * h * 4, 0.1f)};
    Image blur{2, 2, {}};
    // The pixel's own radius of 0.4 would leave it sharp at 0.1; the -3 in the blur's alpha is
    // what must pull in the 0.9.
    for (int i = 0; i < 4; ++i) blur.rgba.insert(blur.rgba.end(), {0.9f, 0.8f, 0.7f, -3});
    std::vector<float> coc(w * h, 0.4f);
    Image cocImg{w, h, {}};
    for (float c : coc) cocImg.rgba.insert(cocImg.rgba.end(), {c, 0, 0, 0});
    auto colourTex = posttest::uploadHalf(colour);
    auto blurTex = posttest::uploadHalf(blur);
    auto cocTex =
        device().makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r16Float, w, h, gpu::usageShaderRead));
    ASSERT_TRUE(cocTex);
    std::vector<std::uint16_t> cocHalf(coc.size());
    std::transform(coc.begin(), coc.end(), cocHalf.begin(), posttest::toHalf);
    ASSERT_TRUE((*cocTex)->replaceRegion(gpu::Region::of2D(0, 0, w, h), cocHalf.data(), w * 2));
    // 0.4 has no exact half-float form, so the reference has to use the rounded value the texture
    // holds.
    posttest::roundToHalf(coc);
    auto target = posttest::makeTarget(w, h);
    for (bool srgb : {false, true}) {
        DofFrameParams params = lens(h);
        params.encodeSRGB = srgb;
        const DofParams p = makeDofParams(params, w, h, w, h);
        auto cb = queue().makeCommandBuffer();
        auto enc = cb->makeComputeEncoder();
        // Binds the composite stage by itself, so the hand-made radius and blur reach it without
        // the earlier stages overwriting them.
        enc->setPipeline(kernels->composite);
        enc->setTexture(0, colourTex);
        enc->setTexture(1, *cocTex);
        // The blur is half the target's size and is sampled with linear filtering, as
        // posttest::bilinear does in the reference.
        enc->setTexture(2, blurTex, gpu::SamplerFilter::linear);
        enc->setTexture(3, target);
        enc->setBytes(0, &p, sizeof p);
        enc->dispatchThreads({w, h, 1});
        enc->endEncoding();
        commitAndWait(*cb);
        const auto got = posttest::readHalf(*target);
        EXPECT_LT(posttest::maxRelativeDifference(got, compositeRef(p, colour, coc, blur).rgba), 1e-3);
        EXPECT_NEAR(got[0], srgb ? toSRGB(0.9f) : 0.9f, 2e-3) << "the blurred foreground covers the pixel";
    }
}

TEST(DofKernelsGpu, UnwritableTargetIsLeftAlone) {
    auto kernels = DofKernels::shared(device());
    ASSERT_TRUE(kernels);
    auto depth = makeDepth(DofDepthKind::linear, 4, 4);
    Image colour = scene(4, 4);
    auto colourTex = posttest::uploadHalf(colour);
    Image before = scene(4, 4);
    // Created for shader reads alone, so the kernels have no permission to write to it and encode
    // must refuse before touching the scratch textures.
    auto target = posttest::uploadHalf(before, gpu::usageShaderRead);
    DofScratch scratch;
    auto cb = queue().makeCommandBuffer();
    EXPECT_FALSE(kernels->encode(device(), *cb, colourTex, depth.texture, target, lens(4), scratch));
    commitAndWait(*cb);
    EXPECT_EQ(posttest::readHalf(*target), before.rgba);
    EXPECT_FALSE(scratch.coc) << "nothing was made for a run that did not happen";
}

TEST(DofKernelsGpu, ScratchFitsTheTarget) {
    DofScratch scratch;
    ASSERT_TRUE(scratch.ensure(device(), 1, 1));
    EXPECT_EQ(scratch.coc->width(), 1);
    EXPECT_EQ(scratch.half->width(), 1);
    EXPECT_EQ(scratch.afBuffer->length(), 16u);
    // Holding the reference lets the next check tell reuse from a new texture of the same size.
    const auto coc = scratch.coc;
    ASSERT_TRUE(scratch.ensure(device(), 1, 1));
    EXPECT_EQ(scratch.coc, coc) << "same size, same textures";
    // A new size replaces the textures; 33 by 17 halves to 17 by 9, rounded up.
    ASSERT_TRUE(scratch.ensure(device(), 33, 17));
    EXPECT_EQ(scratch.half->width(), 17);
    EXPECT_EQ(scratch.blur->height(), 9);
    EXPECT_EQ(scratch.coc->pixelFormat(), gpu::PixelFormat::r16Float);
}

} // namespace
} // namespace tarn

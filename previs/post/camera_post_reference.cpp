/*
 * Computes the camera post look and its scope grid on the CPU, one pixel at a time in float
 * arithmetic. A source colour becomes either a log signal or a tone-mapped sRGB signal, then
 * passes through the LUT; post can replace the result with a false colour before writing it
 * encoded or linear. scope runs the same Kernel steps on a sparse set of pixels and averages them
 * into 8-bit cells. Switches and amounts come packed in the float vectors of CameraPostParams,
 * where a spare fourth component often carries an unrelated setting.
 */
#include "post/camera_post_reference.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "post/kernel_text.h"

namespace tarn::CameraPostReference {

namespace {

struct V3 {
    float r, g, b;
    float& operator[](int i) { return i == 0 ? r : i == 1 ? g : b; }
    float operator[](int i) const { return i == 0 ? r : i == 1 ? g : b; }
};

using F4 = std::array<float, 4>;

float dot3(const float* a, V3 c) { return a[0] * c.r + a[1] * c.g + a[2] * c.b; }
// A NaN passes through, since both comparisons are false; maxNum is the one that replaces it.
float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
// max that drops a NaN operand, as the GPU's does.
float maxNum(float v, float lo) { return std::isnan(v) ? lo : std::max(v, lo); }
// For finite inputs this form gives exactly a at t = 0 and exactly b at t = 1, so lattice points
// of the LUT are reproduced without rounding.
float mixf(float a, float b, float t) { return a * (1 - t) + b * t; }
V3 mix3(V3 a, V3 b, float t) { return {mixf(a.r, b.r, t), mixf(a.g, b.g, t), mixf(a.b, b.b, t)}; }
// An exponent of all ones means infinity or NaN, whatever the sign.
bool finiteBits(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7f800000u) != 0x7f800000u; }

struct Matrices {
    float p3To709[3][3];
    float r709ToP3[3][3];
};

// Built once, on first use, by narrowing the flat row-major tables to float; row 1, column 2 is
// element 5.
const Matrices& matrices() {
    static const Matrices m = [] {
        Matrices out{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                out.p3To709[r][c] = static_cast<float>(SLog3Math::displayP3ToRec709()[r * 3 + c]);
                out.r709ToP3[r][c] = static_cast<float>(SLog3Math::rec709ToDisplayP3()[r * 3 + c]);
            }
        return out;
    }();
    return m;
}

// Holds references and a span, not copies, so the parameters, bands, curve and LUT must outlive
// it.
class Kernel {
public:
    Kernel(const CameraPostParams& p, std::span<const CameraPostBand> bands, const ToneCurveGpu& t, const Lut& lut)
        : P(p), bands_(bands), T(t), lut_(lut) {}

    // Colours outside Rec. 709 come out with negative components; these and NaN become 0 before
    // the sRGB encoding.
    V3 p3To709(V3 c) const {
        const auto& m = matrices().p3To709;
        return {maxNum(dot3(m[0], c), 0), maxNum(dot3(m[1], c), 0), maxNum(dot3(m[2], c), 0)};
    }
    // Needs no clamp on its input, because post passes it the output of toLinear, which starts
    // from clamped values.
    V3 rec709ToP3(V3 c) const {
        const auto& m = matrices().r709ToP3;
        return {dot3(m[0], c), dot3(m[1], c), dot3(m[2], c)};
    }
    // Clamps first, so highlights above 1 are lost here unless the tone curve has brought them
    // down. Linear 0.18 encodes to about 0.461.
    static V3 toSRGB(V3 c) {
        V3 o;
        for (int i = 0; i < 3; ++i) {
            const float v = clamp01(c[i]);
            o[i] = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
        }
        return o;
    }
    // Inverse of toSRGB within 0 to 1. The threshold is the encoded image of the other one: 12.92
    // * 0.0031308 is about 0.04045.
    static V3 toLinear(V3 c) {
        V3 o;
        for (int i = 0; i < 3; ++i) {
            const float v = clamp01(c[i]);
            o[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        }
        return o;
    }
    // Evaluates a three-piece curve. The scaled input picks a piece, and each piece takes two
    // vectors: offsets and scales, then the logarithm of a factor and a power. An input between
    // head[1] and head[2] is piece 1 and reads seg[2] and seg[3].
    float hable1(float x) const {
        const float n = x * T.head[0];
        const int i = n < T.head[1] ? 0 : (n < T.head[2] ? 1 : 2);
        const F4& a = T.seg[2 * i];
        const F4& b = T.seg[2 * i + 1];
        const float z = (n - a[0]) * a[2];
        // This is e^b[0] * z^b[1] in logarithmic form. The logarithm needs z above 0, so at or
        // below the start of the piece the result is just a[1].
        const float y = z > 0 ? std::exp(b[0] + b[1] * std::log(z)) : 0.0f;
        return y * a[3] + a[1];
    }
    // The linear part covers small and negative values, where the logarithm would be steep or
    // undefined, and both parts meet at about 171.21 / 1023. An input of 0.18 makes the logarithm
    // 0 and gives 420 / 1023, about 0.411; 0 gives 95 / 1023.
    static float slog3(float x) {
        if (x >= 0.01125f) return (420.0f + std::log10((x + 0.01f) / 0.19f) * 261.5f) / 1023.0f;
        return (x * (171.2102946929f - 95.0f) / 0.01125f + 95.0f) / 1023.0f;
    }
    float logPos(float v) const {
        // Positive infinity must be caught before the finite test, which would turn it black. It
        // counts as 65504, the largest half, divided by the gain 2^logp[3]: with logp[3] = 1 that
        // is 32752 * logp[1]. Negative values, NaN and negative infinity give 0.
        if (std::bit_cast<std::uint32_t>(v) == 0x7f800000u) return 65504.0f * P.logp[1] * std::exp2(-P.logp[3]);
        if (finiteBits(v) && v > 0) return v * P.logp[1];
        return 0;
    }
    V3 toLog(V3 src) const {
        const V3 v{logPos(src.r), logPos(src.g), logPos(src.b)};
        V3 o;
        for (int i = 0; i < 3; ++i) {
            // Only the first three columns form the matrix; the fourth component of rows 0 and 1
            // holds switches read by signalOf and post.
            float g = P.gamut[i][0] * v.r + P.gamut[i][1] * v.g + P.gamut[i][2] * v.b;
            g = std::min(g, P.logp[2]);
            o[i] = clamp01(slog3(g));
        }
        return o;
    }
    V3 signalOf(V3 src) const {
        V3 lin = src;
        // logp[3] is both switch and exponent: 2 multiplies by 4 before the curve, while 0 or less
        // skips the curve altogether. maxNum removes negatives and NaN before they reach it.
        if (P.logp[3] > 0) {
            const float s = std::exp2(P.logp[3]);
            for (int i = 0; i < 3; ++i) lin[i] = hable1(maxNum(src[i], 0) * s);
        }
        if (P.gamut[0][3] > 0.5f) lin = p3To709(lin);
        return toSRGB(lin);
    }
    // Splits a coordinate into a lower lattice index and a fraction. With n = 33 over 0 to 1, 0.5
    // gives index 16, fraction 0. The top value 1 gives index 31, fraction 1, because stopping at
    // n - 2 keeps index + 1 inside the lattice. An empty range or a non-finite input lands on the
    // first point.
    static void lutAxis(float x, float lo, float hi, int n, int& i, float& f) {
        const float span = hi - lo;
        const float u = span > 0 && finiteBits(x) ? clamp01((x - lo) / span) : 0.0f;
        const float c = u * static_cast<float>(n - 1);
        i = std::min(static_cast<int>(std::floor(c)), n - 2);
        f = c - static_cast<float>(i);
    }
    V3 lutAt(int r, int g, int b) const {
        const int last = lut_.size - 1;
        r = std::min(std::max(r, 0), last);
        g = std::min(std::max(g, 0), last);
        b = std::min(std::max(b, 0), last);
        const std::size_t n = static_cast<std::size_t>(lut_.size);
        // Red varies fastest, then green, then blue, at four floats a texel. With edge 17, (1, 2,
        // 3) is texel 1 + 17 * (2 + 17 * 3) = 902, which starts at float 3608.
        const std::size_t at =
            4 * (static_cast<std::size_t>(r) + n * (static_cast<std::size_t>(g) + n * static_cast<std::size_t>(b)));
        return {lut_.rgba[at], lut_.rgba[at + 1], lut_.rgba[at + 2]};
    }
    // Trilinear interpolation over eight neighbours: four blends along red, two along green, one
    // along blue. The edge comes from dmax[3], while lutAt clamps to the size of the LUT itself.
    // In the corner names the first digit is the green step and the second the blue.
    V3 sampleLut(V3 rgb) const {
        const int n = static_cast<int>(P.dmax[3]);
        int ir, ig, ib;
        float fr, fg, fb;
        lutAxis(rgb.r, P.dmin[0], P.dmax[0], n, ir, fr);
        lutAxis(rgb.g, P.dmin[1], P.dmax[1], n, ig, fg);
        lutAxis(rgb.b, P.dmin[2], P.dmax[2], n, ib, fb);
        const V3 c00 = mix3(lutAt(ir, ig, ib), lutAt(ir + 1, ig, ib), fr);
        const V3 c10 = mix3(lutAt(ir, ig + 1, ib), lutAt(ir + 1, ig + 1, ib), fr);
        const V3 c01 = mix3(lutAt(ir, ig, ib + 1), lutAt(ir + 1, ig, ib + 1), fr);
        const V3 c11 = mix3(lutAt(ir, ig + 1, ib + 1), lutAt(ir + 1, ig + 1, ib + 1), fr);
        return mix3(mix3(c00, c10, fg), mix3(c01, c11, fg), fb);
    }
    V3 applyLut(V3 sig) const {
        if (P.flags[0] < 0.5f) return sig;
        const V3 l = sampleLut(sig);
        // dmin[3] is the LUT's strength: at 0.25, a signal of 0.4 with a LUT value of 0.8 becomes
        // 0.5. With the LUT switched off the signal returns unclamped.
        return {clamp01(sig.r + (l.r - sig.r) * P.dmin[3]), clamp01(sig.g + (l.g - sig.g) * P.dmin[3]),
                clamp01(sig.b + (l.b - sig.b) * P.dmin[3])};
    }
    V3 falseColor(float y) const {
        const float v = finiteBits(y) ? clamp01(y) : 0.0f;
        const int n = static_cast<int>(P.scope[2]);
        for (int i = 0; i < n && i < static_cast<int>(bands_.size()); ++i) {
            const F4& r = bands_[static_cast<std::size_t>(i)].range;
            // The first matching band wins. The upper edge is excluded so that adjoining bands do
            // not overlap; a band with range[2] set includes it, which a top band ending at 1
            // needs to catch full white. A value that no band covers stays grey.
            if (v >= r[0] && (v < r[1] || (r[2] > 0.5f && v <= r[1]))) {
                const F4& c = bands_[static_cast<std::size_t>(i)].rgb;
                return {c[0], c[1], c[2]};
            }
        }
        return {v, v, v};
    }

    const CameraPostParams& P;

private:
    std::span<const CameraPostBand> bands_;
    const ToneCurveGpu& T;
    const Lut& lut_;
};

// The weights add up to 1, so a grey keeps its value. They are applied here to encoded signals,
// not to linear light.
float luma(V3 m) { return m.r * 0.2126f + m.g * 0.7152f + m.b * 0.0722f; }

} // namespace

Image post(const Image& src, int width, int height, const CameraPostParams& params,
           std::span<const CameraPostBand> bands, const ToneCurveGpu& curve, const Lut& lut) {
    const Kernel k(params, bands, curve, lut);
    Image out{width, height, std::vector<float>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int qx = x, qy = y;
            if (src.width != width || src.height != height) {
                // Picks the nearest source pixel from the centre of the output pixel: going from 4
                // wide to 2, x = 0 reads column 1 and x = 1 reads column 3. The minimum guards
                // against rounding up to the width.
                qx = std::min(static_cast<int>(std::floor((static_cast<float>(x) + 0.5f) *
                                                          static_cast<float>(src.width) / static_cast<float>(width))),
                              src.width - 1);
                qy = std::min(static_cast<int>(std::floor((static_cast<float>(y) + 0.5f) *
                                                          static_cast<float>(src.height) / static_cast<float>(height))),
                              src.height - 1);
            }
            const float* c = &src.rgba[(static_cast<std::size_t>(qy) * src.width + qx) * 4];
            const V3 rgb{c[0], c[1], c[2]};
            const bool logOn = params.logp[0] > 0.5f;
            const V3 img = logOn ? k.toLog(rgb) : k.signalOf(rgb);
            const V3 graded = k.applyLut(img);
            V3 o = graded;
            if (params.flags[1] > 0.5f) {
                // False colour measures the graded picture or the ungraded display signal. In log
                // mode img is not that signal, so it has to be computed from the source.
                const V3 m = params.flags[3] > 0.5f ? graded : (logOn ? k.signalOf(rgb) : img);
                o = k.falseColor(luma(m));
            }
            V3 lin = Kernel::toLinear(o);
            if (params.gamut[1][3] > 0.5f) lin = k.rec709ToP3(lin);
            // flags[2] writes the encoded colour and bypasses both the linearisation and the P3
            // conversion.
            const V3 w = params.flags[2] > 0.5f ? o : lin;
            float* d = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            d[0] = w.r;
            d[1] = w.g;
            d[2] = w.b;
            d[3] = c[3];
        }
    }
    return out;
}

std::vector<std::uint8_t> scope(const Image& src, const CameraPostParams& params, const ToneCurveGpu& curve,
                                const Lut& lut) {
    // No bands are passed, since the scope measures signals and never calls falseColor.
    const Kernel k(params, {}, curve, lut);
    const auto W = static_cast<unsigned>(params.scope[0]);
    const auto H = static_cast<unsigned>(params.scope[1]);
    const auto sw = static_cast<unsigned>(src.width);
    const auto sh = static_cast<unsigned>(src.height);
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(W) * H * 4);
    const bool graded = params.flags[3] > 0.5f;
    // Log values are measured only together with the grade; an ungraded scope reads the display
    // signal even in log mode.
    const bool logMeasure = graded && params.logp[0] > 0.5f;
    for (unsigned gy = 0; gy < H; ++gy) {
        for (unsigned gx = 0; gx < W; ++gx) {
            const unsigned x0 = std::min(gx * sw / W, sw - 1), y0 = std::min(gy * sh / H, sh - 1);
            // Each cell spans at least one pixel, so a source narrower than the grid repeats
            // pixels: with 100 columns over 256 cells, cells 0 and 1 both read column 0.
            const unsigned x1 = std::min(std::max(x0 + 1, (gx + 1) * sw / W), sw);
            const unsigned y1 = std::min(std::max(y0 + 1, (gy + 1) * sh / H), sh);
            // The rounded-up step limits a cell to eight samples per axis. A span of 15 pixels
            // gets step 2 and exactly eight samples; spans up to 8 are read in full.
            const unsigned sx = std::max(1u, (x1 - x0 + 7) / 8), sy = std::max(1u, (y1 - y0 + 7) / 8);
            V3 sum{0, 0, 0};
            unsigned count = 0;
            for (unsigned y = y0; y < y1; y += sy) {
                for (unsigned x = x0; x < x1; x += sx) {
                    const float* c = &src.rgba[(static_cast<std::size_t>(y) * sw + x) * 4];
                    V3 s = logMeasure ? k.toLog({c[0], c[1], c[2]}) : k.signalOf({c[0], c[1], c[2]});
                    if (graded) s = k.applyLut(s);
                    sum.r += s.r;
                    sum.g += s.g;
                    sum.b += s.b;
                    ++count;
                }
            }
            std::uint8_t* cell = &cells[(static_cast<std::size_t>(gy) * W + gx) * 4];
            const float div = static_cast<float>(std::max(count, 1u));
            for (int i = 0; i < 3; ++i)
                cell[i] = static_cast<std::uint8_t>(std::floor(clamp01(sum[i] / div) * 255.0f + 0.5f));
            cell[3] = 255;
        }
    }
    return cells;
}

} // namespace tarn::CameraPostReference

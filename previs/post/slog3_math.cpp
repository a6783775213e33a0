/*
 * Derives colour matrices from chromaticities and builds a three-segment filmic curve that can be
 * evaluated here or packed as floats. Every conversion goes from source RGB to XYZ and through the
 * inverse of the target's matrix, with D65 as white on both sides. The curve is prepared once from
 * its parameters into power segments, so evaluation only picks a segment and applies one formula.
 * Shared matrices and the built-in curve are constants created on first use.
 */
#include "post/slog3_math.h"

#include <algorithm>
#include <cmath>

namespace tarn::SLog3Math {

namespace {

// NaN clamps to the lower bound.
double clampLow(double v, double lo, double hi) {
    // Needs its own test because std::max(v, lo) would return a NaN v unchanged.
    if (std::isnan(v)) return lo;
    return std::min(std::max(v, lo), hi);
}

} // namespace

// Divides the transposed cofactors by the determinant. A, B and C are the cofactors of the first
// row and serve both the determinant and the first column of the result. The matrix must not be
// singular.
Matrix3 inverse(const Matrix3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    return {A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
            B / det, (a * i - c * g) / det,  -(a * f - c * d) / det,
            C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
}

// For column vectors the result applies y first and then x, so the order of the arguments matters.
Matrix3 multiply(const Matrix3& x, const Matrix3& y) {
    Matrix3 r{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r[row * 3 + col] = x[row * 3] * y[col] + x[row * 3 + 1] * y[3 + col] + x[row * 3 + 2] * y[6 + col];
    return r;
}

Matrix3 rgbToXyz(const Primaries& p, Chromaticity w) {
    const Chromaticity prim[3] = {p.red, p.green, p.blue};
    Matrix3 P{};
    for (int j = 0; j < 3; ++j) {
        // Column j holds the XYZ of primary j scaled to Y = 1; its true brightness is still
        // unknown here.
        P[j] = prim[j].x / prim[j].y;
        P[3 + j] = 1.0;
        P[6 + j] = (1.0 - prim[j].x - prim[j].y) / prim[j].y;
    }
    const double W[3] = {w.x / w.y, 1.0, (1.0 - w.x - w.y) / w.y};
    const Matrix3 inv = inverse(P);
    double S[3];
    // Solves P * S = W for the amount of each primary that makes RGB (1, 1, 1) equal the white
    // point. Scaling the columns by S then makes the middle row add up to 1.
    for (int r = 0; r < 3; ++r) S[r] = inv[r * 3] * W[0] + inv[r * 3 + 1] * W[1] + inv[r * 3 + 2] * W[2];
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) P[r * 3 + j] *= S[j];
    return P;
}

const Matrix3& displayP3ToRec709() {
    // Both sides use the same white, so neutral colours stay neutral without a chromatic
    // adaptation step.
    static const Matrix3 m = multiply(inverse(rgbToXyz(rec709, d65)), rgbToXyz(displayP3, d65));
    return m;
}

const Matrix3& rec709ToDisplayP3() {
    static const Matrix3 m = inverse(displayP3ToRec709());
    return m;
}

const Matrix3& rec709ToSGamut3Cine() {
    static const Matrix3 m = multiply(inverse(rgbToXyz(sGamut3Cine, d65)), rgbToXyz(rec709, d65));
    return m;
}

const Matrix3& rec709ToSGamut3() {
    static const Matrix3 m = multiply(inverse(rgbToXyz(sGamut3, d65)), rgbToXyz(rec709, d65));
    return m;
}

std::optional<GamutRows> gamutRows(std::string_view gamut, bool displayP3) {
    Matrix3 m;
    if (gamut == "sgamut3") {
        m = rec709ToSGamut3();
    } else if (gamut == "sgamut3cine") {
        m = rec709ToSGamut3Cine();
    } else {
        return std::nullopt;
    }
    // The Display P3 conversion stands on the right so that it acts on the source first; the gamut
    // matrix expects Rec.709.
    if (displayP3) m = multiply(m, displayP3ToRec709());
    // Zero initialisation matters: the loop fills three columns, and the fourth float of each row
    // stays 0.
    GamutRows rows{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows[r][c] = static_cast<float>(m[r * 3 + c]);
    return rows;
}

Hable Hable::fromUser(double exposure, double toeStrength, double toeLength, double shoulderStrength,
                      double shoulderLength, double shoulderAngle) {
    const double tl = std::pow(clampLow(toeLength, 0, 1), 2.2);
    const double ts = clampLow(toeStrength, 0, 1);
    const double sa = clampLow(shoulderAngle, 0, 1);
    // The small floor keeps y1 below 1, so the shoulder always has some height left and its
    // logarithm stays finite.
    const double sl = std::max(clampLow(shoulderLength, 0, 1), 0.00001);
    const double ss = std::isnan(shoulderStrength) ? 0.0 : std::max(shoulderStrength, 0.0);

    const double x0 = 0.5 * tl;
    const double y0 = (1 - ts) * x0;
    const double r = 1 - y0;
    // Before scaling, the middle section has slope 1: x and y both advance by (1 - sl) * r.
    const double x1 = x0 + (1 - sl) * r;
    const double y1 = y0 + (1 - sl) * r;
    // W is the input that maps to white. Shoulder strength extends it exponentially: 0 adds
    // nothing and 5 adds 31.
    const double W = x0 + r + std::pow(2.0, ss) - 1;
    const double overshootX = 2 * W * sa * ss;
    const double overshootY = 0.5 * sa * ss;

    const double x0n = x0 / W;
    const double x1n = x1 / W;
    const double oxn = overshootX / W;
    const double m = x1n - x0n > 0 ? (y1 - y0) / (x1n - x0n) : 0;

    Segment linear;
    // Writes the straight line in the same power form as the other segments, m * (x - offsetX),
    // with the offset chosen so that it passes through (x0n, y0).
    linear.offsetX = -(y0 - x0n * m) / m;
    linear.lnA = std::log(m);
    linear.b = 1;

    Segment toe;
    if (x0n > 0) {
        // Full toe strength makes y0 zero, which could be neither divided by nor put through a
        // logarithm.
        const double y0c = std::max(y0, 0.00001);
        // Fits A * x^b to both the height and the slope of the line at x0n, so the join has no
        // kink.
        toe.b = m * x0n / y0c;
        toe.lnA = std::log(y0c) - toe.b * std::log(x0n);
    }
    if (!std::isfinite(toe.lnA) || !std::isfinite(toe.b)) {
        toe.lnA = 0;
        toe.b = 1;
    }

    Segment shoulder;
    // The shoulder is the same kind of power curve, turned half round about the overshoot point
    // (ox, oy). The negative scales perform that turn, and b and lnA match the line's slope and
    // height at x1n.
    const double ox = 1 + oxn;
    const double oy = 1 + overshootY;
    const double xs = ox - x1n;
    const double ys = oy - std::max(y1, 0.00001);
    shoulder.b = m * xs / ys;
    shoulder.lnA = std::log(ys) - shoulder.b * std::log(xs);
    shoulder.offsetX = ox;
    shoulder.offsetY = oy;
    shoulder.scaleX = -1;
    shoulder.scaleY = -1;

    // Normalise so that the curve reaches 1 at the white point.
    const double v = ox > 1 ? std::exp(shoulder.lnA + shoulder.b * std::log(ox - 1)) : 0;
    // At normalised input 1 the shoulder gives oy - v. Multiplying offsets and scales of all three
    // segments by the same factor brings this to 1 and keeps the joins closed.
    const double E = 1 / (oy - v);
    for (Segment* s : {&toe, &linear, &shoulder}) {
        s->offsetY *= E;
        s->scaleY *= E;
    }

    Hable h;
    h.inputScale = std::pow(2.0, exposure) / W;
    h.x0 = x0n;
    h.x1 = x1n;
    h.segments = {toe, linear, shoulder};
    return h;
}

double Hable::eval(double x) const {
    const double n = x * inputScale;
    const Segment& s = n < x0 ? segments[0] : n < x1 ? segments[1] : segments[2];
    const double z = (n - s.offsetX) * s.scaleX;
    // The guard avoids the logarithm of zero or less. It makes the toe return its offset, 0, for
    // inputs up to 0, and holds the shoulder flat at its offsetY beyond the overshoot point.
    const double p = z > 0 ? std::exp(s.lnA + s.b * std::log(z)) : 0;
    return s.offsetY + s.scaleY * p;
}

// Only narrows the prepared values to float; nothing is recomputed, so a new Segment field has to
// be packed here as well.
ToneCurveGpu Hable::gpuCurve() const {
    ToneCurveGpu g;
    g.head = {static_cast<float>(inputScale), static_cast<float>(x0), static_cast<float>(x1), 0};
    for (int i = 0; i < 3; ++i) {
        const Segment& s = segments[i];
        g.seg[2 * i] = {static_cast<float>(s.offsetX), static_cast<float>(s.offsetY), static_cast<float>(s.scaleX),
                        static_cast<float>(s.scaleY)};
        g.seg[2 * i + 1] = {static_cast<float>(s.lnA), static_cast<float>(s.b), 0, 0};
    }
    return g;
}

const Hable& agx() {
    static const Hable curve = Hable::fromUser(1.476, 0.537, 0.191, 5.178, 0.981, 0.609);
    return curve;
}

} // namespace tarn::SLog3Math

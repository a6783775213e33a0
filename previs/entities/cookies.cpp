/*
 * Computes how much light passes barn doors and patterned cookies. Barn doors are parsed from a
 * flat list of numbers and evaluated per direction as a product of flap and iris fades. Cookies
 * are evaluated at texel centres on a square from -1 to 1: five patterns come from closed
 * formulas, while leaves and branches multiply the factors of elements generated once from fixed
 * seeds. In both cases 0 is blocked and 1 is clear, so overlapping parts can only darken.
 */
#include "entities/cookies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarn {
namespace {

constexpr double kPi = 3.14159265358979323846;

double sat(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

double smoothstep(double e0, double e1, double v) {
    // Equal edges would divide by zero, so they make a hard step, with v equal to the edge already
    // on the 1 side.
    if (e0 >= e1) return v < e0 ? 0.0 : 1.0;
    const double t = sat((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

float smoothstepf(float e0, float e1, float v) {
    if (e0 >= e1) return v < e0 ? 0.0f : 1.0f;
    float t = (v - e0) / (e1 - e0);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return t * t * (3 - 2 * t);
}

std::string format(const char* fmt, auto... v) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, v...);
    return buf;
}

// The 32-bit linear congruential generator both lists are drawn from.
struct Lcg {
    std::uint32_t s;
    double next() {
        // The unsigned arithmetic wraps modulo 2^32, and dividing by 2^32 keeps the result in 0 up
        // to but not including 1.
        s = 1664525u * s + 1013904223u;
        return s / 4294967296.0;
    }
};

struct Generated {
    std::vector<Cookie::Leaf> leaves;
    std::vector<std::array<double, 2>> clusters;
    std::vector<Cookie::Seg> segments;
};

Generated generate() {
    Generated g;
    // The seeds and the order and number of draws together fix the lists; one draw more or less
    // changes all that follows it.
    Lcg r{7855};
    for (int cluster = 0; cluster < 28; ++cluster) {
        const double px = 2.4 * r.next() - 1.2;
        const double py = 2.4 * r.next() - 1.2;
        g.clusters.push_back({px, py});
        for (int k = 0; k < 10; ++k) {
            // Initialisers in one declaration run left to right, so the draws land in a fixed
            // order, which the operands of a single expression would not guarantee.
            const double u1 = r.next(), u2 = r.next(), u3 = r.next(), u4 = r.next();
            const double u5 = r.next(), u6 = r.next(), u7 = r.next();
            const double a = 0.07 + 0.06 * u5;
            const double angle = kPi * u7;
            // The sum of two draws less 1 lies between -1 and 1 and favours 0, so leaves crowd
            // their centre and stay within 0.22 of it on each axis. The long half-axis is 0.07 to
            // 0.13 and the short one 0.4 to 0.6 of that.
            g.leaves.push_back({px + 0.22 * (u1 + u2 - 1), py + 0.22 * (u3 + u4 - 1), a, a * (0.4 + 0.2 * u6),
                                std::cos(angle), std::sin(angle)});
        }
    }
    Lcg b{739964};
    struct Root {
        double x, y, angle;
    };
    const Root roots[] = {{-1.1, -0.45, 0.3}, {1.1, -0.8, kPi - 0.45}, {0.35, 1.1, -2.05}};
    for (const auto& root : roots) {
        double px = root.x, py = root.y, theta = root.angle, w = 0.065;
        // The main branch takes seven steps of 0.16, turning up to 0.25 radians after each and
        // thinning by 0.88.
        for (int step = 0; step < 7; ++step) {
            const double qx = px + 0.16 * std::cos(theta), qy = py + 0.16 * std::sin(theta);
            g.segments.push_back({px, py, qx, qy, w});
            px = qx;
            py = qy;
            if (b.next() < 0.85) {
                const double u2 = b.next(), u3 = b.next();
                // u2 picks the side, and the twig leaves the branch at 0.6 to 1.1 radians. It
                // starts from the end of the step just added and has its own heading and width, so
                // the main branch goes on unaffected.
                double phi = u2 < 0.5 ? theta - (0.6 + 0.5 * u3) : theta + (0.6 + 0.5 * u3);
                double tw = 0.55 * w, tx = px, ty = py;
                for (int k = 0; k < 4; ++k) {
                    if (k > 0) {
                        phi += 0.5 * (b.next() - 0.5);
                        tw *= 0.8;
                    }
                    const double ex = tx + 0.096 * std::cos(phi), ey = ty + 0.096 * std::sin(phi);
                    g.segments.push_back({tx, ty, ex, ey, tw});
                    tx = ex;
                    ty = ey;
                }
                // Leaving this out would shift the later draws and change the rest of the
                // branches.
                b.next(); // drawn and not used
            }
            theta += 0.5 * (b.next() - 0.5);
            w *= 0.88;
        }
    }
    return g;
}

const Generated& generated() {
    // Built on first use, and once even when several threads get here together; the references
    // handed out stay valid while the program runs.
    static const Generated g = generate();
    return g;
}

// Mixes the bits of a cell number. Both shifts and the odd multiplier can be undone, so different
// inputs keep different outputs.
std::uint32_t hashValue(std::uint32_t k) {
    k ^= k >> 13;
    k *= 1274126177u;
    k ^= k >> 16;
    return k;
}

std::uint8_t toByte(double v) {
    // Written as a negated comparison so that NaN also gives 0 and does not reach lround.
    if (!(v >= 0)) return 0;
    if (v > 1) return 255;
    return static_cast<std::uint8_t>(std::lround(255 * v));
}

// Each factor drops to 0 on a bar or outside the frame. The bars run along x = 0 and y = 0.12,
// dark within 0.023 and clear from 0.047, so the point (0, 0) lies on the upright bar and gives 0.
double windowRule(double x, double y) {
    return smoothstep(0.023, 0.047, std::fabs(x)) * smoothstep(0.023, 0.047, std::fabs(y - 0.12)) *
           (1 - smoothstep(0.608, 0.632, std::fabs(x))) * (1 - smoothstep(0.708, 0.732, std::fabs(y)));
}

// Two upright bars at x = 0.21 and -0.21 and one cross bar make three columns by two rows.
double window6Rule(double x, double y) {
    return smoothstep(0.023, 0.047, std::fabs(x - 0.21)) * smoothstep(0.023, 0.047, std::fabs(x + 0.21)) *
           smoothstep(0.023, 0.047, std::fabs(y - 0.12)) * (1 - smoothstep(0.628, 0.652, std::fabs(x))) *
           (1 - smoothstep(0.708, 0.732, std::fabs(y)));
}

double blindsRule(double x, double y) {
    const double q = y / 0.14;
    // Distance from the middle of a 0.14 period, from 0 to 0.07. At y = 0 it is 0.07, which is
    // clear; at y = 0.07 it is 0, the middle of a slat.
    const double d = std::fabs(q - std::floor(q) - 0.5) * 0.14;
    return (1 - smoothstep(0.688, 0.712, std::fabs(x))) * (1 - smoothstep(0.688, 0.712, std::fabs(y))) *
           smoothstep(0.0265, 0.0505, d);
}

double dotsRule(double x, double y) {
    const double r0 = std::floor(y / 0.17 + 0.5);
    double d = 1e300;
    // Odd rows are shifted by half the 0.19 spacing, so the closest dot may belong to a
    // neighbouring row; the nearest row and both its neighbours are tried. Taking the absolute
    // value before fmod makes row -1 count as odd too.
    for (double r = r0 - 1; r <= r0 + 1; r += 1) {
        const double o = std::fmod(std::fabs(r), 2.0) == 1.0 ? 0.095 : 0.0;
        const double cx = std::floor((x - o) / 0.19 + 0.5) * 0.19 + o;
        const double cy = 0.17 * r;
        d = std::min(d, std::hypot(x - cx, y - cy));
    }
    return 1 - smoothstep(0.043, 0.067, d);
}

double breakupRule(double x, double y) {
    const double m = Cookie::noise(1, 2.5 * x + 7.3, 2.5 * y + 3.1);
    const double m2 = Cookie::noise(2, 5.5 * x + 1.7, 5.5 * y + 9.4);
    // Coarse and fine noise are mixed 65 to 35, and the narrow step around 0.5 turns the mix into
    // patches with short soft edges.
    return smoothstep(0.47, 0.53, 0.65 * m + 0.35 * m2);
}

double leafFactor(const Cookie::Leaf& l, double x, double y) {
    const double dx = x - l.cx, dy = y - l.cy;
    // Turns the offset into the leaf's own axes and scales it by the half-axes, so f is 1 on the
    // ellipse. The fade spans 0.85 to 1.15 of that.
    const double f = std::hypot((dx * l.c + dy * l.s) / l.a, (dy * l.c - dx * l.s) / l.b);
    return smoothstep(0.85, 1.15, f);
}

double segFactor(const Cookie::Seg& s, double x, double y) {
    const double ex = s.x1 - s.x0, ey = s.y1 - s.y0;
    const double len2 = ex * ex + ey * ey;
    // Clamping the projection to the segment gives round ends; a segment of no length acts as a
    // point. The fade is centred on w, which is therefore a half-width.
    const double t = len2 > 0 ? sat((ex * (x - s.x0) + ey * (y - s.y0)) / len2) : 0.0;
    const double dist = std::hypot(x - s.x0 - t * ex, y - s.y0 - t * ey);
    return smoothstep(s.w - 0.012, s.w + 0.012, dist);
}

// Leaves and branches: only the elements whose box test can pass anywhere on
// a row are tried on it, in list order, so the product is the same as when
// every element is box-tested at every texel.
template <class T, class RowReject, class ColReject, class Factor>
void rasterizeElements(const std::vector<T>& elements, int n, std::vector<std::uint8_t>& out, RowReject rowReject,
                       ColReject colReject, Factor factor) {
    std::vector<const T*> row;
    row.reserve(elements.size());
    for (int i = 0; i < n; ++i) {
        // Samples texel centres from the top down: for n = 4 the rows lie at 0.75, 0.25, -0.25 and
        // -0.75.
        const double y = 1 - 2 * (i + 0.5) / n;
        row.clear();
        for (const auto& e : elements)
            if (!rowReject(e, y)) row.push_back(&e);
        for (int j = 0; j < n; ++j) {
            const double x = 2 * (j + 0.5) / n - 1;
            double v = 1;
            for (const T* e : row)
                if (!colReject(*e, x)) v *= factor(*e, x, y);
            out[static_cast<std::size_t>(i) * n + j] = toByte(v);
        }
    }
}

} // namespace

std::optional<BarnDoors> BarnDoors::parse(const std::optional<std::vector<float>>& values) {
    if (!values || values->size() < 5) return std::nullopt;
    // Values past the tenth are checked as well, though they are not read below.
    for (float v : *values)
        if (!std::isfinite(v)) return std::nullopt;
    const auto& v = *values;
    BarnDoors d;
    d.top = v[0];
    d.bottom = v[1];
    d.left = v[2];
    d.right = v[3];
    d.softness = v[4] < 0 ? 0.0f : v[4];
    // Rotations and iris are read together from ten values on; with seven, the last two are
    // ignored. Four zero rotations stay unset, which keeps the plain branch of mask() and the
    // short key.
    if (v.size() >= 10) {
        if (v[5] != 0 || v[6] != 0 || v[7] != 0 || v[8] != 0)
            d.rotations = std::array<float, 4>{v[5], v[6], v[7], v[8]};
        if (v[9] > 0) d.iris = v[9];
    }
    return d;
}

// Values that round alike share a key: tops of 10.01 and 10.04 both read 10.0.
std::string BarnDoors::cacheKey() const {
    std::string key =
        format("%.1f|%.1f|%.1f|%.1f|%.1f", double(top), double(bottom), double(left), double(right), double(softness));
    if (rotations)
        key += format("|r%.1f,%.1f,%.1f,%.1f", double((*rotations)[0]), double((*rotations)[1]),
                      double((*rotations)[2]), double((*rotations)[3]));
    if (iris) key += format("|i%.2f", double(*iris));
    return key;
}

float BarnDoors::mask(float x, float y) const {
    const float h = softness / 2;
    float st, sb, sl, sr;
    if (!rotations) {
        // Each s value is the blocked share of one flap. Bottom and left are stored as positive
        // distances, so their coordinate is negated. With softness 0 the edge itself is blocked:
        // top 10 gives 0 at y = 10 and 1 at y = 9.99.
        st = smoothstepf(top - h, top + h, y);
        sb = smoothstepf(bottom - h, bottom + h, -y);
        sl = smoothstepf(left - h, left + h, -x);
        sr = smoothstepf(right - h, right + h, x);
    } else {
        constexpr float kDeg = 3.14159265f / 180.0f;
        const auto& r = *rotations;
        // Signed distance past a flap edge turned about the point where it crosses its axis;
        // positive angles turn counterclockwise. With top 10 and 45 degrees, the point (10, 20)
        // gives 0 and lies on the edge.
        const float ut = (y - top) * std::cos(r[0] * kDeg) - x * std::sin(r[0] * kDeg);
        const float ub = (-y - bottom) * std::cos(r[1] * kDeg) + x * std::sin(r[1] * kDeg);
        const float ul = (-x - left) * std::cos(r[2] * kDeg) - y * std::sin(r[2] * kDeg);
        const float ur = (x - right) * std::cos(r[3] * kDeg) + y * std::sin(r[3] * kDeg);
        auto edge = [h](float u) { return h > 0 ? smoothstepf(-h, h, u) : (u >= 0 ? 1.0f : 0.0f); };
        st = edge(ut);
        sb = edge(ub);
        sl = edge(ul);
        sr = edge(ur);
    }
    float t = (1 - st) * (1 - sb) * (1 - sl) * (1 - sr);
    if (iris) t *= 1 - smoothstepf(*iris - h, *iris + h, std::sqrt(x * x + y * y));
    return t;
}

float BarnDoors::effectiveHalfAngle(float half) const {
    const float m = iris ? std::min(half, *iris) : half;
    // An edge is raised to 0.5 first and capped by m last, so the beam or iris limit wins even
    // when it is below 0.5.
    auto edge = [m](float e) { return std::min(m, e < 0.5f ? 0.5f : e); };
    // Geometric mean of the average half-width and half-height. For top 10, bottom 20, left 5,
    // right 15 and a beam of 30 it is the root of 10 × 15, about 12.2. Softness and rotations do
    // not count.
    return std::sqrt(((edge(left) + edge(right)) / 2) * ((edge(top) + edge(bottom)) / 2));
}

namespace Cookie {

const char* rawValue(CookiePattern p) {
    switch (p) {
    case CookiePattern::window: return "window";
    case CookiePattern::window6: return "window6";
    case CookiePattern::blinds: return "blinds";
    case CookiePattern::leaves: return "leaves";
    case CookiePattern::branches: return "branches";
    case CookiePattern::dots: return "dots";
    case CookiePattern::breakup: return "breakup";
    }
    return "";
}

std::optional<CookiePattern> fromRaw(std::string_view raw) {
    for (auto p : kAllCookiePatterns)
        if (raw == rawValue(p)) return p;
    return std::nullopt;
}

const std::vector<Leaf>& leaves() { return generated().leaves; }
const std::vector<Seg>& segments() { return generated().segments; }
const std::vector<std::array<double, 2>>& leafClusters() { return generated().clusters; }

double noise(std::uint32_t seed, double px, double py) {
    const double flx = std::floor(px), fly = std::floor(py);
    // The low 32 bits of the cell; far-out or non-finite input lands in cell 0.
    auto low32 = [](double v) {
        // Going through the signed 64-bit type keeps the low bits of negative cells, so -1 becomes
        // 0xFFFFFFFF. The bound lies just under 2^63, beyond which the conversion would be
        // undefined.
        return std::fabs(v) < 9.0e18 ? static_cast<std::uint32_t>(static_cast<std::int64_t>(v)) : 0u;
    };
    const std::uint32_t ix = low32(flx), iy = low32(fly);
    const double fx = px - flx, fy = py - fly;
    auto f = [](double t) { return t * t * (3 - 2 * t); };
    // Adding a multiplier to h is the same as moving one cell along that axis, modulo 2^32. The
    // constant for d, 1043026656, is the sum of the two multipliers and must change with them.
    const std::uint32_t h = ix * 374761393u + iy * 668265263u - seed * 2048144777u;
    const double a = hashValue(h) / 4294967296.0;
    const double b = hashValue(h + 374761393u) / 4294967296.0;
    const double c = hashValue(h + 668265263u) / 4294967296.0;
    const double d = hashValue(h + 1043026656u) / 4294967296.0;
    return a + (b - a) * f(fx) + (c - a) * f(fy) + (a - b - c + d) * f(fx) * f(fy);
}

std::vector<std::uint8_t> rasterize(CookiePattern p, int size) {
    constexpr int kMaxSize = 4096;
    if (size <= 0) return {};
    // A larger size is cut to 4096, so the side of the result has to be taken from its length and
    // not from the request.
    const int n = std::min(size, kMaxSize);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n);
    if (p == CookiePattern::leaves) {
        // The box test is part of the picture: with a = 0.12 the fade along the long axis runs to
        // 0.138 but the box ends at 0.132, so widening it changes bytes.
        rasterizeElements(
            leaves(), n, out, [](const Leaf& l, double y) { return std::fabs(y - l.cy) > l.a + 0.012; },
            [](const Leaf& l, double x) { return std::fabs(x - l.cx) > l.a + 0.012; }, leafFactor);
        return out;
    }
    if (p == CookiePattern::branches) {
        rasterizeElements(
            segments(), n, out,
            [](const Seg& s, double y) {
                // At this distance the fade has reached 1, so skipping a segment leaves the
                // product as it was.
                const double e = s.w + 0.012;
                return y < std::min(s.y0, s.y1) - e || y > std::max(s.y0, s.y1) + e;
            },
            [](const Seg& s, double x) {
                const double e = s.w + 0.012;
                return x < std::min(s.x0, s.x1) - e || x > std::max(s.x0, s.x1) + e;
            },
            segFactor);
        return out;
    }
    double (*rule)(double, double) = nullptr;
    switch (p) {
    case CookiePattern::window: rule = windowRule; break;
    case CookiePattern::window6: rule = window6Rule; break;
    case CookiePattern::blinds: rule = blindsRule; break;
    case CookiePattern::dots: rule = dotsRule; break;
    // Leaves and branches have returned above, which leaves breakup for this case.
    default: rule = breakupRule; break;
    }
    for (int i = 0; i < n; ++i) {
        const double y = 1 - 2 * (i + 0.5) / n;
        for (int j = 0; j < n; ++j) out[static_cast<std::size_t>(i) * n + j] = toByte(rule(2 * (j + 0.5) / n - 1, y));
    }
    return out;
}

} // namespace Cookie
} // namespace tarn

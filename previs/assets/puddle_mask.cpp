/*
 * Builds a square 8-bit mask that tiles, from two layers of smooth seeded noise. valueNoise()
 * returns a sampler over a lattice of pseudo-random values; puddleMask() samples a coarse and a
 * finer one at each pixel, blends them and turns the sum into soft-edged patches.
 */
#include "assets/puddle_mask.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarn::previs {

// The sampler repeats with period 1 in x and y, and copies of it share one grid.
std::function<double(double, double)> valueNoise(int n, std::uint32_t seed) {
    n = std::max(n, 1);
    auto grid = std::make_shared<std::vector<float>>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < grid->size(); ++k) {
        const std::uint32_t s = seed + static_cast<std::uint32_t>(k + 1) * 0x6D2B79F5u;
        std::uint32_t t = (s ^ (s >> 15)) * (s | 1u);
        t ^= t + (t ^ (t >> 7)) * (t | 61u);
        (*grid)[k] = static_cast<float>(static_cast<double>(t ^ (t >> 14)) / 4294967296.0);
    }
    return [grid, n](double x, double y) {
        const double gx = std::floor(x * n), gy = std::floor(y * n);
        const double fx = x * n - gx, fy = y * n - gy;
        const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        auto wrap = [n](double k) {
            const long long m = static_cast<long long>(k) % n;
            // The second modulo handles negative cells: with n = 6, -1 becomes 5, while 6 wraps to
            // 0.
            return static_cast<std::size_t>((m + n) % n);
        };
        auto v = [&](double a, double b) -> double { return (*grid)[wrap(b) * static_cast<std::size_t>(n) + wrap(a)]; };
        const double top = v(gx, gy) + sx * (v(gx + 1, gy) - v(gx, gy));
        const double bottom = v(gx, gy + 1) + sx * (v(gx + 1, gy + 1) - v(gx, gy + 1));
        return top + sy * (bottom - top);
    };
}

std::vector<std::uint8_t> puddleMask(std::uint32_t seed, int size) {
    if (size <= 0) return {};
    auto a = valueNoise(6, seed);
    auto b = valueNoise(13, seed ^ 0x9E3779B9u);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) {
            const double u = double(j) / size, v = double(i) / size;
            // A blend below 0.62 gives 0 and one above 0.70 gives 255, with a smooth ramp between:
            // 0.64 makes e 0.25, then 0.15625 * 255 + 0.5, stored as 40.
            const double e = std::clamp((0.7 * a(u, v) + 0.3 * b(u, v) - 0.62) / 0.08, 0.0, 1.0);
            out[static_cast<std::size_t>(i) * static_cast<std::size_t>(size) + static_cast<std::size_t>(j)] =
                static_cast<std::uint8_t>(std::floor(e * e * (3 - 2 * e) * 255 + 0.5));
        }
    return out;
}

} // namespace tarn::previs

/*
 * Draws a nine-point colour mesh in software: a parameter grid is mapped through the control
 * points and the resulting triangles are filled one pixel centre at a time. Positions and colour
 * channels go through the same interpolation, three row curves at u and then one curve through
 * their results at v. Colours stay straight until a pixel is packed, which is where they are
 * premultiplied. The background has to go in first, because triangles overwrite words instead of
 * blending; where the mesh folds over itself, the triangle filled later wins.
 */
#include "paint/mesh_gradient.h"

#include <algorithm>
#include <cmath>

namespace tarn::paint {
namespace {

// Cubic Hermite through three nodes at 0, ½ and 1 with tangents from the
// neighbours (one-sided at the ends): a straight run of nodes stays straight.
float meshHermite3(float p0, float p1, float p2, float u) {
    // Tangents are per half of the range, since t runs 0 to 1 within each half. Nodes 0, 1, 1 give
    // tangents 1, 0.5, 0; at u = 0.75 the result is 0.5 + 0.0625 + 0.5 = 1.0625, so the curve can
    // overshoot its nodes.
    const float m0 = p1 - p0;
    const float m1 = (p2 - p0) * 0.5f;
    const float m2 = p2 - p1;
    float a = p0, b = p1, ma = m0, mb = m1, t = u * 2;
    // At exactly 0.5 the second half starts with t = 0, which yields p1 itself; both halves share
    // m1 there, so the slope does not jump.
    if (u >= 0.5f) {
        a = p1;
        b = p2;
        ma = m1;
        mb = m2;
        t = (u - 0.5f) * 2;
    }
    const float t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * a + (t3 - 2 * t2 + t) * ma + (-2 * t3 + 3 * t2) * b + (t3 - t2) * mb;
}

float meshLinear3(float p0, float p1, float p2, float u) {
    if (u < 0.5f) return p0 + (p1 - p0) * (u * 2);
    return p1 + (p2 - p1) * ((u - 0.5f) * 2);
}

// `get` turns a node index, 0 to 8 row by row, into one scalar, so points and colours can share
// this code one component at a time.
template <typename Get>
float meshInterpolate(Get get, float u, float v, bool smooth) {
    auto along = smooth ? meshHermite3 : meshLinear3;
    float rows[3];
    for (int j = 0; j < 3; ++j) rows[j] = along(get(j * 3), get(j * 3 + 1), get(j * 3 + 2), u);
    return along(rows[0], rows[1], rows[2], v);
}

float meshClamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

// Both factors are clamped before scaling, so no channel can exceed alpha or spill into its
// neighbour's bits. White at alpha 0.5 gives 127.5, rounded to 128 in all four bytes: 0x80808080.
std::uint32_t meshPack(const MeshColor& c) {
    const float a = meshClamp01(c.a);
    auto channel = [a](float value) {
        return static_cast<std::uint32_t>(std::lround(meshClamp01(value) * a * 255.0f));
    };
    const auto alpha = static_cast<std::uint32_t>(std::lround(a * 255.0f));
    return alpha << 24 | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

struct MeshVertex {
    float x, y;
    MeshColor color;
};

void meshFillTriangle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c, std::uint32_t* pixels, int width,
                      int height, int stride) {
    // A point that is not a number (or infinite) places nothing: its pixel bounds would not fit an int.
    if (!std::isfinite(a.x + a.y + b.x + b.y + c.x + c.y)) return;
    // Twice the signed area. Either winding works, because the weights below are divided by the
    // same sign.
    const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    // Written as a negated comparison so that a NaN area is rejected along with slivers; products
    // that overflow to infinity are caught by the second test.
    if (!(std::fabs(area) >= 1e-9f) || !std::isfinite(area)) return;
    // Bounds clamped while still floats: a point far outside converts to an int in range.
    auto pixel = [](float v, int limit) { return static_cast<int>(std::clamp(v, -1.0f, static_cast<float>(limit))); };
    // Pixel centres lie at half coordinates, hence the 0.5 shift. A triangle wholly off one side
    // leaves the range empty: far left gives x1 = -1, far right gives x0 = width.
    const int x0 = std::max(0, pixel(std::floor(std::min({a.x, b.x, c.x}) - 0.5f), width));
    const int x1 = std::min(width - 1, pixel(std::ceil(std::max({a.x, b.x, c.x}) - 0.5f), width));
    const int y0 = std::max(0, pixel(std::floor(std::min({a.y, b.y, c.y}) - 0.5f), height));
    const int y1 = std::min(height - 1, pixel(std::ceil(std::max({a.y, b.y, c.y}) - 0.5f), height));
    const float inv = 1.0f / area;
    // Shared edges are taken by both triangles, so no pixel centre on a seam is left out.
    constexpr float eps = -1e-4f;
    for (int py = y0; py <= y1; ++py) {
        const float sy = static_cast<float>(py) + 0.5f;
        std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(py) * stride;
        for (int px = x0; px <= x1; ++px) {
            const float sx = static_cast<float>(px) + 0.5f;
            // Each weight is the area of the triangle formed by the pixel centre and the two other
            // corners, over the whole area: 1 at its own corner, 0 on the opposite edge.
            const float wa = ((b.x - sx) * (c.y - sy) - (b.y - sy) * (c.x - sx)) * inv;
            const float wb = ((c.x - sx) * (a.y - sy) - (c.y - sy) * (a.x - sx)) * inv;
            const float wc = 1.0f - wa - wb;
            // A weight may be slightly negative here, so the blended colour can leave 0 to 1 by a
            // hair; the clamps in meshPack absorb that.
            if (wa < eps || wb < eps || wc < eps) continue;
            MeshColor color{
                wa * a.color.r + wb * b.color.r + wc * c.color.r, wa * a.color.g + wb * b.color.g + wc * c.color.g,
                wa * a.color.b + wb * b.color.b + wc * c.color.b, wa * a.color.a + wb * b.color.a + wc * c.color.a};
            row[px] = meshPack(color);
        }
    }
}

} // namespace

// Positions are smoothed whatever `smoothsColors` says; that flag reaches colours only.
MeshPoint meshPosition(const MeshGradient& mesh, float u, float v) {
    const auto& p = mesh.points;
    return {meshInterpolate([&](int i) { return p[i].x; }, u, v, true),
            meshInterpolate([&](int i) { return p[i].y; }, u, v, true)};
}

// The clamp is needed for the smoothed case, where the cubic may pass beyond its nodes' values.
MeshColor meshColor(const MeshGradient& mesh, float u, float v) {
    const auto& c = mesh.colors;
    const bool s = mesh.smoothsColors;
    return {meshClamp01(meshInterpolate([&](int i) { return c[i].r; }, u, v, s)),
            meshClamp01(meshInterpolate([&](int i) { return c[i].g; }, u, v, s)),
            meshClamp01(meshInterpolate([&](int i) { return c[i].b; }, u, v, s)),
            meshClamp01(meshInterpolate([&](int i) { return c[i].a; }, u, v, s))};
}

void rasterizeMeshGradient(const MeshGradient& mesh, std::uint32_t* pixels, int width, int height, int stride) {
    // A stride below the width would make rows overlap, so it is refused like an empty picture.
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width) return;
    const std::uint32_t background = meshPack(mesh.background);
    for (int y = 0; y < height; ++y) std::fill_n(pixels + static_cast<std::ptrdiff_t>(y) * stride, width, background);

    // Small triangles of the mapped parameter grid, about four pixels a side,
    // each shaded linearly between its corners.
    const int steps = std::clamp((std::max(width, height) + 3) / 4, 8, 64) & ~1;
    // One more vertex than steps. A 57 × 32 picture gives (57 + 3) / 4 = 15, made even as 14, so
    // 15 vertices a side. An even count puts a vertex exactly at u = v = 0.5, where the middle
    // control point sits.
    const auto side = static_cast<std::size_t>(steps) + 1;
    std::vector<MeshVertex> grid(side * side);
    auto at = [&](int i, int j) -> MeshVertex& {
        return grid[static_cast<std::size_t>(j) * side + static_cast<std::size_t>(i)];
    };
    for (int j = 0; j <= steps; ++j) {
        for (int i = 0; i <= steps; ++i) {
            const float u = static_cast<float>(i) / static_cast<float>(steps);
            const float v = static_cast<float>(j) / static_cast<float>(steps);
            const MeshPoint pos = meshPosition(mesh, u, v);
            at(i, j) = {pos.x * static_cast<float>(width), pos.y * static_cast<float>(height), meshColor(mesh, u, v)};
        }
    }
    for (int j = 0; j < steps; ++j) {
        for (int i = 0; i < steps; ++i) {
            const auto& p00 = at(i, j);
            const auto& p10 = at(i + 1, j);
            const auto& p01 = at(i, j + 1);
            const auto& p11 = at(i + 1, j + 1);
            // Both halves use the p00 to p11 diagonal and the same stored vertices, so their
            // common edge has identical coordinates.
            meshFillTriangle(p00, p10, p11, pixels, width, height, stride);
            meshFillTriangle(p00, p11, p01, pixels, width, height, stride);
        }
    }
}

std::vector<std::uint32_t> rasterizeMeshGradient(const MeshGradient& mesh, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    // Widened before multiplying, so a large picture does not overflow int.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    rasterizeMeshGradient(mesh, pixels.data(), width, height, width);
    return pixels;
}

std::array<MeshColor, 9> meshColorsFrom(std::span<const MeshColor> colors) {
    std::array<MeshColor, 9> out{};
    if (colors.empty()) {
        // Spelled out because a default MeshColor has alpha 1, which would be opaque black.
        // Returning here also keeps the modulo below from dividing by zero.
        out.fill(MeshColor{0, 0, 0, 0});
        return out;
    }
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = colors[i % colors.size()];
    return out;
}

} // namespace tarn::paint

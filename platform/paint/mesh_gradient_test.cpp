/*
 * Exercises the mesh through its public functions, first the interpolation at single parameters
 * and then whole rasterized buffers. Most cases start from one shared mesh whose middle point is
 * off centre, so that an evenly spaced grid cannot pass by accident. Buffer checks compare packed
 * words exactly where the colour is uniform, and use tolerances where it varies across a pixel.
 */
#include "paint/mesh_gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tarn::paint {
namespace {

// Only the middle point moves; the eight border points keep their defaults, so the mesh still
// spans the whole unit square.
MeshGradient coverMesh() {
    MeshGradient mesh;
    mesh.points[4] = {0.62f, 0.48f};
    const MeshColor reds[9] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1},         {1, 1, 1, 1},
                               {0, 1, 1, 1}, {1, 0, 1, 1}, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}};
    for (int i = 0; i < 9; ++i) mesh.colors[static_cast<std::size_t>(i)] = reds[i];
    return mesh;
}

int channelOf(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

TEST(MeshGradient, NodesKeepTheirPointsAndColoursAndTheBorderStaysOnTheEdges) {
    for (bool smooth : {true, false}) {
        MeshGradient mesh = coverMesh();
        mesh.smoothsColors = smooth;
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) {
                const float u = static_cast<float>(i) * 0.5f, v = static_cast<float>(j) * 0.5f;
                const auto at = meshPosition(mesh, u, v);
                const auto& point = mesh.points[static_cast<std::size_t>(j) * 3 + static_cast<std::size_t>(i)];
                EXPECT_NEAR(at.x, point.x, 1e-6);
                EXPECT_NEAR(at.y, point.y, 1e-6);
                // Exact equality holds because at a node the curve weights come out as exactly 0
                // and 1, in both modes.
                EXPECT_EQ(meshColor(mesh, u, v),
                          mesh.colors[static_cast<std::size_t>(j) * 3 + static_cast<std::size_t>(i)]);
            }
        }
        // Steps of 0.125 are exact in binary, so the loop does reach 1. Along a border all three
        // nodes share one coordinate, which makes the tangents in it zero and keeps the edge
        // straight.
        for (float t = 0; t <= 1.0f; t += 0.125f) {
            EXPECT_NEAR(meshPosition(mesh, t, 0).y, 0, 1e-6);
            EXPECT_NEAR(meshPosition(mesh, t, 1).y, 1, 1e-6);
            EXPECT_NEAR(meshPosition(mesh, 0, t).x, 0, 1e-6);
            EXPECT_NEAR(meshPosition(mesh, 1, t).x, 1, 1e-6);
        }
    }
}

TEST(MeshGradient, SmoothedColoursStayInRangeAndLinearOnesAreBetweenNeighbours) {
    MeshGradient mesh = coverMesh();
    for (float v = 0; v <= 1.0f; v += 0.05f) {
        for (float u = 0; u <= 1.0f; u += 0.05f) {
            const auto c = meshColor(mesh, u, v);
            for (float channel : {c.r, c.g, c.b, c.a}) {
                EXPECT_GE(channel, 0.0f);
                EXPECT_LE(channel, 1.0f);
            }
        }
    }
    mesh.smoothsColors = false;
    // On the top row u = 0.25 is halfway from red to green: 1 + (0 - 1) × 0.5 = 0.5 for red, and
    // the same for green.
    EXPECT_NEAR(meshColor(mesh, 0.25f, 0).r, 0.5f, 1e-6);
    EXPECT_NEAR(meshColor(mesh, 0.25f, 0).g, 0.5f, 1e-6);
}

// Every pixel is covered, at any size, with the centre off the grid: a one-colour
// mesh leaves no background showing through a seam.
TEST(MeshGradient, CoversEveryPixelWithoutSeams) {
    MeshGradient mesh = coverMesh();
    mesh.colors.fill({0.2f, 0.4f, 0.6f, 1});
    mesh.background = {1, 0, 0, 1};
    // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, that is 0x33, 0x66 and 0x99.
    const std::uint32_t expected = 0xFF336699u;
    // The sizes reach both limits of the grid: 1 × 1 uses the minimum of 8 steps, with triangles
    // smaller than a pixel, and 400 × 400 would want 100 steps but is held at 64.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {57, 32}, {160, 90}, {301, 17}, {400, 400}}) {
        const auto pixels = rasterizeMeshGradient(mesh, w, h);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w * h));
        int wrong = 0;
        for (auto p : pixels) wrong += p != expected;
        EXPECT_EQ(wrong, 0) << w << "x" << h;
    }
}

TEST(MeshGradient, CornersCarryTheirColoursAndTheCentreFollowsItsPoint) {
    const MeshGradient mesh = coverMesh();
    const std::size_t w = 200, h = 100;
    const auto pixels = rasterizeMeshGradient(mesh, static_cast<int>(w), static_cast<int>(h));
    auto at = [&](std::size_t x, std::size_t y) { return pixels[y * w + x]; };
    EXPECT_GT(channelOf(at(0, 0), 16), 240);    // red top left
    EXPECT_GT(channelOf(at(w - 1, 0), 0), 240); // blue top right
    // The bottom middle node is blue, so red has to be nearly gone there.
    EXPECT_LT(channelOf(at(w / 2, h - 1), 16), 10);
    // The white centre sits at (0.62, 0.48) of the picture.
    const auto centre = at(124, 48);
    // The node maps to (124, 48), the corner of this pixel, but the colour is sampled at (124.5,
    // 48.5); the bounds leave room for that half pixel. Alpha is 1 at every node, so it can be
    // checked exactly.
    EXPECT_GT(channelOf(centre, 16), 245);
    EXPECT_GT(channelOf(centre, 8), 245);
    EXPECT_GT(channelOf(centre, 0), 245);
    EXPECT_EQ(channelOf(centre, 24), 255);
}

TEST(MeshGradient, WritesPremultipliedWordsInsideTheStrideOnly) {
    MeshGradient mesh;
    mesh.colors.fill({1, 1, 1, 0.5f});
    const int w = 5, h = 4;
    const std::size_t stride = 8;
    // The filler marks words the rasterizer must leave alone: the last three of every row of
    // eight.
    std::vector<std::uint32_t> pixels(stride * h, 0xDEADBEEFu);
    rasterizeMeshGradient(mesh, pixels.data(), w, h, static_cast<int>(stride));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < static_cast<int>(stride); ++x) {
            const auto p = pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
            EXPECT_EQ(p, x < w ? 0x80808080u : 0xDEADBEEFu) << x << "," << y;
        }
    }
    // Nothing to draw into is no failure.
    rasterizeMeshGradient(mesh, nullptr, 4, 4, 4);
    // The stride of 2 is shorter than the width of 4, so the call returns before writing.
    rasterizeMeshGradient(mesh, pixels.data(), 4, 4, 2);
    EXPECT_TRUE(rasterizeMeshGradient(mesh, 0, 10).empty());
    EXPECT_TRUE(rasterizeMeshGradient(mesh, 10, -1).empty());
}

// Points that are not numbers, or lie absurdly far out, draw nothing of
// their own and never reach an int that cannot hold them.
TEST(MeshGradient, PointsThatAreNotNumbersOrFarOutDrawNothingWrong) {
    // A NaN middle point enters every curve as a node or a tangent, so every mapped position is
    // NaN and the background stays. With 1e30 positions are finite, but the area products can
    // overflow.
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
        MeshGradient mesh;
        mesh.colors.fill({1, 0, 0, 1});
        mesh.points[4] = {bad, bad};
        const auto pixels = rasterizeMeshGradient(mesh, 16, 16);
        ASSERT_EQ(pixels.size(), 256u);
        // With one colour at all nine nodes, a word is either the clear background or opaque red;
        // anything else would be a bad blend.
        for (const auto p : pixels) EXPECT_TRUE(p == 0u || p == 0xFFFF0000u) << bad;
    }
}

TEST(MeshGradient, ColoursForTheNinePoints) {
    const MeshColor a{1, 0, 0, 1}, b{0, 1, 0, 1}, c{0, 0, 1, 1};
    const std::vector<MeshColor> twelve(12, a);
    std::vector<MeshColor> many = twelve;
    many[8] = b;
    // The tenth colour lies past the nine nodes and must not show up; the ninth, set just above,
    // must.
    many[9] = c;
    auto nine = meshColorsFrom(many);
    EXPECT_EQ(nine[8], b);
    EXPECT_EQ(nine[0], a);
    const std::vector<MeshColor> two{a, b};
    nine = meshColorsFrom(two);
    EXPECT_EQ(nine[0], a);
    EXPECT_EQ(nine[1], b);
    EXPECT_EQ(nine[2], a);
    // Index 8 wraps to 8 % 2 = 0, the first colour again.
    EXPECT_EQ(nine[8], a);
    nine = meshColorsFrom({});
    EXPECT_EQ(nine[4], (MeshColor{0, 0, 0, 0}));
}

} // namespace
} // namespace tarn::paint

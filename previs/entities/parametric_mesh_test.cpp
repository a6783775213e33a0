/*
 * Checks the mesh primitives by building small shapes and comparing vertex counts, chosen
 * positions, normals and texture coordinates with values worked out by hand. Two shared helpers
 * look at whole accumulators: expectConsistent checks array lengths and index range, and
 * expectFrontFacing checks winding against the normals. Inputs too small to draw are tested as
 * well, and the last test covers the step from accumulator to mesh resource. Many checks rely on
 * the order in which a shape writes its vertices, so changing that order breaks them even when the
 * shape looks the same.
 */
#include "entities/parametric_mesh.h"

#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>

namespace tarn {
namespace {

using namespace ParametricMesh;

// The scalar part comes first in this constructor, so this is no rotation.
const glm::quat kIdentity(1, 0, 0, 0);

void expectNear(const glm::vec3& a, const glm::vec3& b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Every triangle's geometric normal agrees with its vertices' normals (the
// counter-clockwise rule); zero-area triangles are skipped.
void expectFrontFacing(const MeshAccumulator& m, std::size_t firstIndex = 0) {
    for (std::size_t i = firstIndex; i + 2 < m.indices.size(); i += 3) {
        const auto a = m.indices[i], b = m.indices[i + 1], c = m.indices[i + 2];
        const glm::vec3 g = glm::cross(m.positions[b] - m.positions[a], m.positions[c] - m.positions[a]);
        // The collapsed triangles at a sphere's poles and the flat one from three points on a line
        // end up here; they have no direction to compare.
        if (glm::length(g) < 1e-6f) continue;
        // Only the sign of the dot product is used, so the sum need not be normalised.
        const glm::vec3 n = m.normals[a] + m.normals[b] + m.normals[c];
        EXPECT_GT(glm::dot(g, n), 0.0f) << "triangle " << i / 3;
    }
}

void expectConsistent(const MeshAccumulator& m) {
    EXPECT_EQ(m.normals.size(), m.positions.size());
    EXPECT_EQ(m.uvs.size(), m.positions.size());
    EXPECT_EQ(m.indices.size() % 3, 0u);
    for (auto i : m.indices) EXPECT_LT(i, m.positions.size());
}

TEST(ParametricMesh, UnitBoxFaceOneAndTiledTextures) {
    MeshAccumulator m;
    appendBox(m, glm::vec3(0), glm::vec3(1), kIdentity);
    // ASSERT ends the test here, so the element accesses below do not read past a short array.
    ASSERT_EQ(m.positions.size(), 24u);
    EXPECT_EQ(m.indices.size(), 36u);
    expectNear(m.positions[0], {-0.5f, -0.5f, 0.5f});
    expectNear(m.positions[1], {0.5f, -0.5f, 0.5f});
    expectNear(m.positions[2], {0.5f, 0.5f, 0.5f});
    expectNear(m.positions[3], {-0.5f, 0.5f, 0.5f});
    for (int k = 0; k < 4; ++k) expectNear(m.normals[k], {0, 0, 1});
    EXPECT_EQ(m.uvs[2], glm::vec2(1, 1));
    // The first face must use its four vertices in corner order, split along the diagonal from 0
    // to 2.
    EXPECT_EQ((std::vector<std::uint32_t>(m.indices.begin(), m.indices.begin() + 6)),
              (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    expectFrontFacing(m);

    MeshAccumulator wall;
    appendBox(wall, glm::vec3(0), glm::vec3(4, 2, 0.2f), kIdentity, 1.0f);
    EXPECT_NEAR(wall.uvs[2].x, 4.0f, 1e-5f); // face 1: 4 m across, 2 m up
    EXPECT_NEAR(wall.uvs[2].y, 2.0f, 1e-5f);
    EXPECT_NEAR(wall.uvs[10].x, 0.2f, 1e-5f); // face 3 spans the 0.2 m depth

    // A rotated, offset box keeps its faces' winding.
    MeshAccumulator turned;
    appendBox(turned, glm::vec3(1, 2, 3), glm::vec3(1, 2, 3), glm::angleAxis(0.6f, glm::normalize(glm::vec3(1, 2, 0))));
    appendBox(turned, glm::vec3(0), glm::vec3(1), kIdentity);
    EXPECT_EQ(turned.indices[36], 24u); // the second box starts at its own base
    expectFrontFacing(turned);
}

TEST(ParametricMesh, PanelIsDoubleSided) {
    MeshAccumulator m;
    // A quarter turn about +y carries +z to +x, so the front, vertices 0 to 3, faces +x and the
    // back, from vertex 4, faces -x.
    appendPanel(m, glm::vec3(0, 1, 0), 2, 1, glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0)));
    ASSERT_EQ(m.positions.size(), 8u);
    EXPECT_EQ(m.indices.size(), 12u);
    expectNear(m.normals[0], {1, 0, 0});
    expectNear(m.normals[4], {-1, 0, 0});
    expectFrontFacing(m);
}

TEST(ParametricMesh, PolygonTriangulation) {
    struct Case {
        const char* what;
        std::vector<glm::vec2> outline;
        std::vector<std::uint32_t> indices;
    };
    // The first square has positive area. Its corner 0 goes first, between 3 and 1, and is written
    // with two corners swapped as 3, 1, 0; the rest, 1, 2, 3, becomes 1, 3, 2. The second square
    // has negative area and keeps its order.
    const Case cases[] = {
        {"two points", {{0, 0}, {1, 0}}, {}},
        {"square one way", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {3, 1, 0, 1, 3, 2}},
        {"square the other way", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {3, 0, 1, 1, 2, 3}},
        {"four on a line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {}},
        {"three on a line", {{0, 0}, {1, 0}, {2, 0}}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MeshAccumulator m;
        appendPolygon(m, c.outline, 2.5f, 1.0f);
        EXPECT_EQ(m.indices, c.indices);
        // Too short an outline adds nothing at all, whereas four points on a line still leave
        // their vertices behind, only without triangles.
        if (c.outline.size() < 3) {
            EXPECT_TRUE(m.positions.empty());
        }
        expectConsistent(m);
        expectFrontFacing(m);
        for (const auto& n : m.normals) EXPECT_EQ(n, glm::vec3(0, 1, 0));
    }

    // An L-shaped floor with a reflex corner, offset by an earlier shape.
    MeshAccumulator m;
    // The rectangle takes vertices 0 to 3 and indices 0 to 5, so the polygon starts at vertex 4
    // and index 6.
    appendRect(m, 0, 1, 1, 1);
    // Corner 0 cannot be cut first: the reflex corner (1, 1) lies on the edge from (0, 2) to (2,
    // 0) and counts as inside. Corner 1 is cut instead.
    appendPolygon(m, {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 0, 0.5f);
    EXPECT_EQ(m.indices.size(), 6u + 12u);
    expectConsistent(m);
    expectFrontFacing(m);
    // The L is a 2 × 2 square without a 1 × 1 corner, so its area is 3. A gap would lower the sum
    // and an overlap would raise it.
    float area = 0;
    for (std::size_t i = 6; i < m.indices.size(); i += 3) {
        const auto a = m.positions[m.indices[i]], b = m.positions[m.indices[i + 1]], c = m.positions[m.indices[i + 2]];
        area += glm::length(glm::cross(b - a, c - a)) / 2;
    }
    EXPECT_NEAR(area, 3.0f, 1e-5f);
    EXPECT_EQ(m.uvs[5], glm::vec2(4, 0));  // (2, 0) over a 0.5 m tile
    EXPECT_EQ(m.uvs[8], glm::vec2(2, -4)); // (1, 2): v is −z / tile
}

TEST(ParametricMesh, Cylinder) {
    MeshAccumulator m;
    appendCylinder(m, 12, true, glm::vec3(0), glm::vec3(0, 2, 0), 0.5f);
    // Thirteen ring angles give 26 side vertices, and each cap adds 13 and a centre, 14 in all.
    // The second cap's centre is therefore vertex 26 + 14 = 40.
    EXPECT_EQ(m.positions.size(), 26u + 28u);
    EXPECT_EQ(m.indices.size(), 72u + 72u);
    expectConsistent(m);
    expectFrontFacing(m);
    // Along +y the reference vector is +x, so the first ring vertex lies on −z.
    expectNear(m.positions[0], {0, 0, -0.5f});
    expectNear(m.positions[1], {0, 2, -0.5f});
    expectNear(m.positions[26], {0, 0, 0}); // the cap at `from` comes first
    expectNear(m.normals[26], {0, -1, 0});
    expectNear(m.normals[40], {0, 1, 0});

    MeshAccumulator open;
    // Lying along +x, this one takes the other reference vector, +y. Nine angles give 18 vertices
    // and eight sides 48 indices.
    appendCylinder(open, 8, false, glm::vec3(0), glm::vec3(3, 0, 0), 1);
    EXPECT_EQ(open.positions.size(), 18u);
    EXPECT_EQ(open.indices.size(), 48u);
    expectFrontFacing(open);

    MeshAccumulator none;
    // The ends are about 1e-6 apart, below the 1e-5 limit on the length.
    appendCylinder(none, 12, true, glm::vec3(1), glm::vec3(1, 1, 1.000001f), 1);
    EXPECT_TRUE(none.positions.empty());

    MeshAccumulator zero;
    // With no segments the single angle must come out as 0 and not as 0 / 0, which the finite
    // check would catch.
    appendCylinder(zero, 0, false, glm::vec3(0), glm::vec3(0, 1, 0), 1);
    EXPECT_EQ(zero.positions.size(), 2u);
    EXPECT_TRUE(zero.indices.empty());
    for (const auto& p : zero.positions) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.z));
}

TEST(ParametricMesh, Sphere) {
    MeshAccumulator m;
    appendSphere(m, 8, 4, glm::vec3(0, 1, 0), 2);
    // Four rings need five rows of vertices, and eight segments need nine columns because the seam
    // is repeated.
    EXPECT_EQ(m.positions.size(), 5u * 9u);
    EXPECT_EQ(m.indices.size(), 6u * 4u * 8u);
    expectNear(m.positions[0], {0, 3, 0}); // the first row is the +y pole
    expectNear(m.positions.back(), {0, -1, 0});
    expectConsistent(m);
    expectFrontFacing(m);
}

TEST(ParametricMesh, FrustumAndDiscs) {
    MeshAccumulator m;
    appendFrustum(m, 6, true, false, 0, 1, 1, 0.5f, 0.1f, glm::vec2(0.5f, -0.5f));
    // Six sides have four vertices each, and each cap has a centre and seven rim vertices. The
    // caps therefore start at 24 and 32.
    EXPECT_EQ(m.positions.size(), 24u + 2u * 8u);
    EXPECT_EQ(m.indices.size(), 36u + 2u * 18u);
    expectConsistent(m);
    expectFrontFacing(m);
    expectNear(m.normals[24], {0, 0, -1}); // the z0 cap faces away from z1
    expectNear(m.normals[32], {0, 0, 1});

    MeshAccumulator reversed; // z1 below z0 turns everything around
    appendFrustum(reversed, 5, true, true, 1, -1, 0.3f, 0.6f, 0, glm::vec2(0));
    expectFrontFacing(reversed);
    // Five sides fill vertices 0 to 19, so 20 is the centre of the z0 cap; as z0 is the upper end
    // here, it faces +z.
    expectNear(reversed.normals[20], {0, 0, 1});

    MeshAccumulator none;
    // Two sides are too few, and the next call has no height; both must leave the accumulator
    // empty.
    appendFrustum(none, 2, true, false, 0, 1, 1, 1, 0, glm::vec2(0));
    appendFrustum(none, 6, true, false, 1, 1, 1, 1, 0, glm::vec2(0));
    EXPECT_TRUE(none.positions.empty());

    MeshAccumulator up, down;
    appendDisc(up, 6, 0.5f, 1, 0.2f, 1, glm::vec2(1, 2));
    appendDisc(down, 6, 0.5f, 1, 0.2f, -1, glm::vec2(1, 2));
    ASSERT_EQ(up.positions.size(), 8u);
    EXPECT_EQ(up.indices.size(), 18u);
    EXPECT_EQ(up.positions, down.positions);
    // Turning a disc over keeps the centre first in each triangle and swaps the two rim vertices.
    for (std::size_t t = 0; t < up.indices.size(); t += 3) {
        EXPECT_EQ(up.indices[t], down.indices[t]);
        EXPECT_EQ(up.indices[t + 1], down.indices[t + 2]);
        EXPECT_EQ(up.indices[t + 2], down.indices[t + 1]);
    }
    expectFrontFacing(up);
    expectFrontFacing(down);
}

TEST(ParametricMesh, Rect) {
    for (float facing : {1.0f, -1.0f}) {
        MeshAccumulator m;
        appendRect(m, 0.25f, 2, 1, facing);
        ASSERT_EQ(m.positions.size(), 4u);
        // The corners are the same for both facings; expectFrontFacing then shows that winding and
        // normal turn together.
        expectNear(m.positions[0], {-1, -0.5f, 0.25f});
        expectNear(m.positions[2], {1, 0.5f, 0.25f});
        expectFrontFacing(m);
    }
}

TEST(ParametricMesh, MakeMeshRefusesBadArrays) {
    MeshAccumulator m;
    appendBox(m, glm::vec3(0), glm::vec3(1), kIdentity);
    auto mesh = makeMesh("box", m);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_EQ((*mesh)->name(), "box");
    EXPECT_EQ((*mesh)->parts()[0].indices.size(), 36u);

    auto outside = m;
    // The box has 24 vertices, so 24 is the first index out of range.
    outside.indices[7] = 24;
    EXPECT_FALSE(makeMesh("bad", outside).has_value());
    auto uneven = m;
    uneven.uvs.pop_back();
    EXPECT_FALSE(makeMesh("bad", uneven).has_value());
    EXPECT_FALSE(makeMesh("empty", MeshAccumulator{}).has_value());
}

} // namespace
} // namespace tarn

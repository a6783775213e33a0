/*
 * Checks the gizmo's public behaviour without a renderer: which handles a tool builds, their draw
 * settings, mesh sizes, placement, screen hits and colours. Each gizmo test makes a fresh
 * TransformGizmo and calls setTool first, since that is what creates the handle entities the later
 * calls look up. Hit tests also need place and an enabled root, and replace the camera with the
 * flat projection, so expected distances can be worked out by hand in points. The rest check the
 * tool names, the cone and torus builders and polygonContains.
 */
#include "interact/transform_gizmo.h"

#include <gtest/gtest.h>

#include "scene/components.h"

namespace tarn::previs {
namespace {

using Kind = GizmoHandle::Kind;

// Drops the entities so a handle set can be compared with a plain list; the comparison is by order
// as well as content.
std::vector<GizmoHandle> handleList(const TransformGizmo& g) {
    std::vector<GizmoHandle> out;
    for (const auto& [h, e] : g.handles) out.push_back(h);
    return out;
}

// The handle must exist under the current tool, because the entity pointer is used without a test.
// A material that is not unlit makes std::get throw.
glm::vec4 colorOf(const TransformGizmo& g, GizmoHandle h) {
    const auto* m = g.entity(h)->get<scene::ModelComponent>();
    return std::get<scene::UnlitMaterial>(m->materials.at(0)).color;
}

// A parallel projection for hit tests: the world xy plane onto the view at
// 100 points a metre, +z drawn half as long towards the upper right.
TransformGizmo::Project flat() {
    // For example (1, 0, 0) lands on (500, 300) and (0, 0, 1) on (450, 250), so 0.1 along x or y
    // is 10 points.
    return [](const glm::vec3& p) -> std::optional<ViewPoint> {
        return ViewPoint(400 + 100 * (p.x + 0.5 * p.z), 300 - 100 * (p.y + 0.5 * p.z));
    };
}

// Matching is case-sensitive, and an unknown or empty name gives no tool rather than a default
// one.
TEST(TransformTool, OnlyExactNames) {
    EXPECT_EQ(transformToolNamed("rotate"), TransformTool::rotate);
    EXPECT_EQ(transformToolNamed("hand"), TransformTool::hand);
    EXPECT_FALSE(transformToolNamed("Rotate"));
    EXPECT_FALSE(transformToolNamed(""));
}

TEST(TransformGizmo, HandleSetsPerTool) {
    TransformGizmo g;
    EXPECT_EQ(g.root->name(), "gizmo");
    EXPECT_FALSE(g.root->isEnabled());
    g.setTool(TransformTool::move, {0, 1, 2});
    EXPECT_EQ(handleList(g), (std::vector<GizmoHandle>{GizmoHandle::moveAxis(0), GizmoHandle::movePlane(0),
                                                       GizmoHandle::moveAxis(1), GizmoHandle::movePlane(1),
                                                       GizmoHandle::moveAxis(2), GizmoHandle::movePlane(2)}));
    // One root child a handle: three arrows and three squares.
    EXPECT_EQ(g.root->children().size(), 6u);
    const scene::Entity* first = g.handles.front().second.get();
    g.setTool(TransformTool::move, {0, 1, 2});
    EXPECT_EQ(g.handles.front().second.get(), first); // unchanged pair: nothing rebuilt
    // The axis list limits the rings, so one axis gives one ring and an empty list gives none.
    g.setTool(TransformTool::rotate, {1});
    EXPECT_EQ(handleList(g), (std::vector<GizmoHandle>{GizmoHandle::rotate(1)}));
    g.setTool(TransformTool::rotate, {});
    EXPECT_TRUE(g.handles.empty());
    g.setTool(TransformTool::scale, {0, 1, 2});
    EXPECT_EQ(handleList(g), (std::vector<GizmoHandle>{GizmoHandle::scaleAxis(0), GizmoHandle::scaleAxis(1),
                                                       GizmoHandle::scaleAxis(2), GizmoHandle::scaleUniform()}));
    g.setTool(TransformTool::select, {0, 1, 2});
    EXPECT_TRUE(g.handles.empty());
    // Clearing the handle list is not enough: the old entities must also leave the root, or they
    // would still be drawn.
    EXPECT_TRUE(g.root->children().empty());
}

TEST(TransformGizmo, HandleEntitiesDrawOverTheScene) {
    TransformGizmo g;
    g.setTool(TransformTool::move, {0, 1, 2});
    const scene::Entity& plane = *g.entity(GizmoHandle::movePlane(1));
    EXPECT_EQ(plane.name(), "gizmo-handle");
    // Squares sort before arrows (1 against 2), so an arrow is drawn over a square where they
    // overlap.
    EXPECT_EQ(plane.get<scene::ModelSortGroupComponent>()->order, 1);
    EXPECT_EQ(g.entity(GizmoHandle::moveAxis(0))->get<scene::ModelSortGroupComponent>()->order, 2);
    EXPECT_FALSE(plane.get<scene::DynamicLightShadowComponent>()->castsShadow);
    const auto& m = std::get<scene::UnlitMaterial>(plane.get<scene::ModelComponent>()->materials.at(0));
    EXPECT_FALSE(m.readsDepth);
    EXPECT_FALSE(m.writesDepth);
    EXPECT_EQ(m.faceCulling, scene::FaceCulling::none);
    EXPECT_TRUE(m.blending.transparent);
    EXPECT_FLOAT_EQ(m.blending.opacity, 0.55f);
    const auto& axis = std::get<scene::UnlitMaterial>(
        g.entity(GizmoHandle::moveAxis(0))->get<scene::ModelComponent>()->materials.at(0));
    EXPECT_FLOAT_EQ(axis.blending.opacity, 0.95f);
}

TEST(TransformGizmo, GeometryInGizmoUnits) {
    // Arrow: 12-segment capped cylinder and an 18-segment cone reaching 1.0 on the axis.
    const MeshAccumulator arrow = TransformGizmo::geometry(GizmoHandle::moveAxis(2));
    // The arrow for axis 2 runs along z, so its largest z is the cone's tip.
    float tip = 0;
    for (const auto& p : arrow.positions) tip = std::max(tip, p.z);
    EXPECT_FLOAT_EQ(tip, 1.0f);
    const MeshAccumulator square = TransformGizmo::geometry(GizmoHandle::movePlane(0));
    EXPECT_EQ(square.positions,
              (std::vector<glm::vec3>{{0, 0.24f, 0.24f}, {0, 0.42f, 0.24f}, {0, 0.42f, 0.42f}, {0, 0.24f, 0.42f}}));
    EXPECT_EQ(square.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    MeshAccumulator torus;
    appendTorus(torus, 72, 8, 0.82f, 0.013f);
    // Both directions repeat their first vertex at the seam: 72 + 1 by 8 + 1 gives 657 vertices,
    // with two triangles in each of the 576 cells.
    EXPECT_EQ(torus.positions.size(), 73u * 9u);
    EXPECT_EQ(torus.indices.size(), 72u * 8u * 6u);
    MeshAccumulator cone;
    appendCone(cone, 18, {0, 0, 0}, {0, 0, 1}, 0.05f);
    // 38 + 1 + 19 = 58 vertices, and two triangles a segment: 36 triangles, 108 indices.
    EXPECT_EQ(cone.positions.size(), 2u * 19u + 1u + 19u);
    EXPECT_EQ(cone.indices.size(), 2u * 18u * 3u);
    MeshAccumulator none;
    // Base and tip coincide, so there is no direction to build along and nothing is appended.
    appendCone(none, 18, {0, 0, 0}, {0, 0, 0}, 0.05f);
    EXPECT_TRUE(none.isEmpty());
}

TEST(TransformGizmo, PlacementScalesAndTurnsRings) {
    TransformGizmo g;
    g.setTool(TransformTool::move, {0, 1, 2});
    g.place({1, 2, 3}, {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)}, 2);
    const glm::mat4 world = g.entity(GizmoHandle::moveAxis(0))->worldMatrix();
    // The arrow's tip, 1 unit out, lands 2 m from the centre.
    EXPECT_NEAR(glm::length(glm::vec3(world * glm::vec4(1, 0, 0, 1)) - glm::vec3(1, 2, 3)), 2.0f, 1e-5);
    const glm::mat4 plane = g.entity(GizmoHandle::movePlane(2))->worldMatrix();
    // The inner corner 0.24 times the size 2 is 0.48, once the centre's x of 1 is taken off; the
    // outer corner below gives 0.84 in y.
    EXPECT_NEAR(glm::vec3(plane * glm::vec4(0.24f, 0.24f, 0, 1)).x - 1, 0.48f, 1e-5);
    EXPECT_NEAR(glm::vec3(plane * glm::vec4(0.42f, 0.42f, 0, 1)).y - 2, 0.84f, 1e-5);
    g.setTool(TransformTool::rotate, {0, 1, 2});
    g.place({0, 0, 0}, {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)}, 1);
    const glm::quat ring1 = g.entity(GizmoHandle::rotate(1))->orientation();
    // A ring is modelled with y as its normal, so ring 1 needs no turn. The absolute value is
    // there because q and -q are the same rotation.
    EXPECT_NEAR(std::fabs(ring1.w), 1, 1e-6);
    const glm::vec3 normal0 = g.entity(GizmoHandle::rotate(0))->orientation() * glm::vec3(0, 1, 0);
    EXPECT_NEAR(normal0.x, 1, 1e-6);
    // Axis 0 now points opposite to the ring's own normal. The cross product of the two is zero
    // there, so this half turn checks the case with no unique turning axis.
    g.place({0, 0, 0}, {glm::vec3(0, -1, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)}, 1);
    EXPECT_NEAR((g.entity(GizmoHandle::rotate(0))->orientation() * glm::vec3(0, 1, 0)).y, -1, 1e-6);
}

TEST(TransformGizmo, ScreenHitDistances) {
    TransformGizmo g;
    g.setTool(TransformTool::scale, {0, 1, 2});
    g.place({0, 0, 0}, {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)}, 1);
    EXPECT_FALSE(g.screenHit({400, 300}, 10, flat())); // the root is still disabled
    g.root->setEnabled(true);
    EXPECT_EQ(g.screenHit({400, 300}, 10, flat()), GizmoHandle::scaleUniform());
    // 15 points off the centre is 9 from the box: a hit with 10, none with 8.
    EXPECT_EQ(g.screenHit({400, 315}, 10, flat()), GizmoHandle::scaleUniform());
    EXPECT_FALSE(g.screenHit({400, 315}, 8, flat()));
    // Beside the x arrow, 5 points below it.
    EXPECT_EQ(g.screenHit({460, 305}, 10, flat()), GizmoHandle::scaleAxis(0));

    g.setTool(TransformTool::move, {0, 1, 2});
    g.place({0, 0, 0}, {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)}, 1);
    // Inside the xy square (normal z) and 26 points from the y arrow, which
    // the larger tolerance accepts first: the square still wins.
    EXPECT_EQ(g.screenHit({426, 270}, 30, flat()), GizmoHandle::movePlane(2));
    // 5 points from the y arrow and about 32 from the z arrow, which the projection draws
    // diagonally.
    EXPECT_EQ(g.screenHit({405, 250}, 10, flat()), GizmoHandle::moveAxis(1));
    EXPECT_FALSE(g.screenHit({700, 100}, 10, flat()));

    g.setTool(TransformTool::rotate, {2});
    g.place({0, 0, 0}, {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)}, 1);
    // The ring's radius 0.82 becomes 82 points, so this point lies 4 outside it. The centre,
    // tested next, is 82 away: a ring is hit on its line, not in its interior.
    EXPECT_EQ(g.screenHit({400 + 82 + 4, 300}, 10, flat()), GizmoHandle::rotate(2));
    EXPECT_FALSE(g.screenHit({400, 300}, 10, flat()));
    // A projection that fails drops the handle.
    EXPECT_FALSE(g.screenHit({482, 300}, 10, [](const glm::vec3&) { return std::optional<ViewPoint>(); }));
}

// Setting highlighted or active changes nothing on screen by itself; refreshHandle applies the
// colour. Both states give the same lit colour, and clearing both restores the first one.
TEST(TransformGizmo, HighlightAndActiveColours) {
    TransformGizmo g;
    g.setTool(TransformTool::move, {0, 1, 2});
    const GizmoHandle h = GizmoHandle::moveAxis(1);
    const glm::vec4 normal = colorOf(g, h);
    g.highlighted = h;
    g.refreshHandle(h);
    const glm::vec4 yellow = colorOf(g, h);
    EXPECT_NE(yellow, normal);
    g.active = h;
    g.refreshHandle(h);
    EXPECT_EQ(colorOf(g, h), yellow);
    g.highlighted.reset();
    g.active.reset();
    g.refreshHandle(h);
    EXPECT_EQ(colorOf(g, h), normal);
    g.refreshHandle(std::nullopt);
    g.refreshHandle(GizmoHandle::rotate(0)); // no such entity: nothing
}

TEST(PolygonContains, SignsAndDegenerateEdges) {
    const std::vector<ViewPoint> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(polygonContains(square, {5, 5}));
    EXPECT_FALSE(polygonContains(square, {15, 5}));
    // Three equal points give zero cross products throughout. These are skipped, no two signs
    // disagree, and the answer is inside.
    EXPECT_TRUE(polygonContains({{0, 0}, {0, 0}, {0, 0}}, {3, 3}));
}

} // namespace
} // namespace tarn::previs

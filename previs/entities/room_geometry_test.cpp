/*
 * Builds walls, floors, ceilings and slabs from small geometry records and checks the meshes that
 * come out by number. Wall tests go through wall4 and build into a fresh content entity, and
 * boxesOf then turns the vertices back into boxes whose order, centre and size are compared. The
 * other tests read positions, normals and indices directly, to check cove and slab winding. The
 * expected numbers rest on the record's defaults, a wall 2.7 high and 0.12 thick, so a changed
 * default breaks many cases at once.
 */
#include "entities/room_geometry.h"

#include <gtest/gtest.h>

#include "core/logger.h"
#include "scene/components.h"

namespace tarn {
namespace {

using namespace EntityFactory;

// One box per 24 vertices: its centre and size in the wall's frame (the
// test walls run along +x, so that frame is the world's).
struct Box {
    glm::vec3 center, size;
};

// Gathers the boxes of each child with this name, in mesh order, so the tests can address pieces
// by index. It relies on 24 vertices per box: the 54 vertices of a cove would be read as two more
// boxes, so use it only on walls without one. A matching child must have a model, as the component
// is used unchecked.
std::vector<Box> boxesOf(const scene::Entity& content, const std::string& name) {
    std::vector<Box> out;
    for (const auto& c : content.children()) {
        if (c->name() != name) continue;
        const auto& p = c->get<scene::ModelComponent>()->mesh->parts()[0].positions;
        for (std::size_t i = 0; i + 24 <= p.size(); i += 24) {
            scene::BoundingBox b;
            for (std::size_t k = i; k < i + 24; ++k) b.add(p[k]);
            out.push_back({b.center(), b.extents()});
        }
    }
    return out;
}

// The tolerance of 1e-4 is a tenth of a millimetre at metre scale, enough for float rounding in
// sums such as 1.9 + 2.16 / 2.
void expectBox(const Box& b, glm::vec3 center, glm::vec3 size, const char* what) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(b.center[i], center[i], 1e-4f) << what << " centre " << i;
        EXPECT_NEAR(b.size[i], size[i], 1e-4f) << what << " size " << i;
    }
}

// Keeps the order of the children, so comparing the whole list also catches a wrong order, a
// duplicate or an extra child.
std::vector<std::string> roomChildNames(const scene::Entity& e) {
    std::vector<std::string> out;
    for (const auto& c : e.children()) out.push_back(c->name());
    return out;
}

// A wall 4 long from the origin along +x. Height and thickness stay at their defaults, and without
// openings the field is left unset rather than set to an empty list.
NativeGeom wall4(std::vector<NativeOpening> openings = {}) {
    NativeGeom g;
    g.x1 = 0;
    g.z1 = 0;
    g.x2 = 4;
    g.z2 = 0;
    if (!openings.empty()) g.openings = openings;
    return g;
}

scene::EntityRef build(const NativeGeom& g) {
    auto content = scene::Entity::make("content");
    makeWall(g, std::nullopt, ContentEnv{}, *content);
    return content;
}

TEST(RoomGeometry, PlainWallDoorAndWindow) {
    auto plain = build(wall4());
    EXPECT_EQ(roomChildNames(*plain), std::vector<std::string>{"wall"});
    auto boxes = boxesOf(*plain, "wall");
    ASSERT_EQ(boxes.size(), 1u);
    // The wall runs half its thickness past both ends: 4 + 2 * 0.06 = 4.12, still centred on x 2.
    expectBox(boxes[0], {2, 1.35f, 0}, {4.12f, 2.7f, 0.12f}, "wall");

    auto door = build(wall4({{1, 0.9f, 2.1f, 0, std::nullopt}}));
    EXPECT_EQ(roomChildNames(*door), (std::vector<std::string>{"wall", "windowFrame"}));
    boxes = boxesOf(*door, "wall");
    ASSERT_EQ(boxes.size(), 3u);
    // The door covers x 1 to 1.9. The left piece spans -0.06 to 1, which is 1.06 wide with its
    // centre at 0.47; the last one spans 1.9 to 4.06.
    expectBox(boxes[0], {0.47f, 1.35f, 0}, {1.06f, 2.7f, 0.12f}, "left piece");
    expectBox(boxes[1], {1.45f, 2.4f, 0}, {0.9f, 0.6f, 0.12f}, "above");
    expectBox(boxes[2], {2.98f, 1.35f, 0}, {2.16f, 2.7f, 0.12f}, "last piece");
    boxes = boxesOf(*door, "windowFrame");
    ASSERT_EQ(boxes.size(), 3u);
    // Jambs lie inside the opening, from 1 to 1.06 and from 1.84 to 1.9, and their depth of 0.14
    // stands out 0.01 from each wall face.
    expectBox(boxes[0], {1.03f, 1.05f, 0}, {0.06f, 2.1f, 0.14f}, "left jamb");
    expectBox(boxes[1], {1.87f, 1.05f, 0}, {0.06f, 2.1f, 0.14f}, "right jamb");
    expectBox(boxes[2], {1.45f, 2.07f, 0}, {0.9f, 0.06f, 0.14f}, "head");

    auto window = build(wall4({{2, 1.2f, 1.2f, 0.9f, std::nullopt}}));
    EXPECT_EQ(roomChildNames(*window), (std::vector<std::string>{"wall", "glass", "windowFrame"}));
    EXPECT_FALSE(window->findEntity("glass")->get<scene::DynamicLightShadowComponent>()->castsShadow);
    boxes = boxesOf(*window, "wall");
    ASSERT_EQ(boxes.size(), 4u);
    // With sill 0.9 and height 1.2 the hole spans y 0.9 to 2.1, leaving 0.9 of wall below it and
    // 0.6 above.
    expectBox(boxes[1], {2.6f, 0.45f, 0}, {1.2f, 0.9f, 0.12f}, "below");
    expectBox(boxes[2], {2.6f, 2.4f, 0}, {1.2f, 0.6f, 0.12f}, "above");
    boxes = boxesOf(*window, "windowFrame");
    ASSERT_EQ(boxes.size(), 6u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(boxes[i].size.z, 0.08f, 1e-5f);
    // The sill's top is level with the hole's lower edge: 0.885 + 0.015 = 0.9. It is 0.06 wider
    // than the opening and 0.06 deeper than the wall.
    expectBox(boxes[5], {2.6f, 0.885f, 0}, {1.26f, 0.03f, 0.18f}, "sill");
    const auto& pane = window->findEntity("glass")->get<scene::ModelComponent>()->mesh->bounds();
    // The pane is 0.11 smaller than the 1.2 opening in both directions and stays centred in it, at
    // y 0.9 + 0.6 = 1.5.
    EXPECT_NEAR(pane.extents().x, 1.09f, 1e-5f);
    EXPECT_NEAR(pane.extents().y, 1.09f, 1e-5f);
    EXPECT_NEAR(pane.center().y, 1.5f, 1e-5f);
}

TEST(RoomGeometry, OpeningRules) {
    struct Case {
        const char* name;
        std::vector<NativeOpening> openings;
        std::size_t wallBoxes, frameBoxes;
        bool glass;
    };
    // The first two cases lie on either side of the sill height that separates door from window;
    // the door with a 0.04 sill still gets a wall piece below it. Overlapping arches at 1 to 2 and
    // 1.5 to 2.5 give a left piece, one piece above each and a last piece, with nothing between
    // them.
    const Case cases[] = {
        {"sill 0.04 is a door", {{1, 1, 1.5f, 0.04f, std::nullopt}}, 4, 3, false},
        {"sill 0.06 is a window", {{1, 1, 1.5f, 0.06f, std::nullopt}}, 4, 6, true},
        {"arch is a bare hole", {{1, 1, 2, 0, std::string("arch")}}, 3, 0, false},
        {"width 0.005 is ignored", {{1, 0.005f, 2, 0, std::nullopt}}, 1, 0, false},
        {"overlapping openings",
         {{1, 1, 2, 0, std::string("arch")}, {1.5f, 1, 2, 0, std::string("arch")}},
         4,
         0,
         false},
    };
    for (const auto& c : cases) {
        auto content = build(wall4(c.openings));
        EXPECT_EQ(boxesOf(*content, "wall").size(), c.wallBoxes) << c.name;
        EXPECT_EQ(boxesOf(*content, "windowFrame").size(), c.frameBoxes) << c.name;
        EXPECT_EQ(content->findEntity("glass") != nullptr, c.glass) << c.name;
    }
    // Clipped at the start: pieces above run on to −T/2.
    auto start = build(wall4({{-0.5f, 1, 2, 0, std::string("arch")}}));
    // The arch from -0.5 to 0.5 leaves no left piece, so box 0 is already the piece above it.
    auto boxes = boxesOf(*start, "wall");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NEAR(boxes[0].center.x - boxes[0].size.x / 2, -0.06f, 1e-5f);
    EXPECT_NEAR(boxes[0].center.x + boxes[0].size.x / 2, 0.5f, 1e-5f);
    // Clipped at the end: no last piece; the piece above reaches L + T/2.
    auto end = build(wall4({{3.5f, 1, 2, 0, std::string("arch")}}));
    boxes = boxesOf(*end, "wall");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NEAR(boxes[1].center.x + boxes[1].size.x / 2, 4.06f, 1e-5f);
    // A wall of 1 cm gets nothing at all.
    NativeGeom tiny;
    tiny.x2 = 0.01f;
    // The cove would be large enough on a normal wall, so this also shows that a wall too short to
    // build gets no cove either.
    tiny.cove = 0.3f;
    EXPECT_TRUE(build(tiny)->children().empty());
}

TEST(RoomGeometry, Cove) {
    struct Case {
        float cove;
        std::optional<float> side;
        float radius; // 0: none
        float sideSign;
    };
    // In order: a radius used as given, one cut to the upper bound of 2, one too small to build,
    // and one on the other side of the wall. Without a side the cove goes to +1.
    const Case cases[] = {
        {0.3f, std::nullopt, 0.3f, 1}, {5, std::nullopt, 2, 1}, {0.01f, std::nullopt, 0, 1}, {0.3f, -1.0f, 0.3f, -1}};
    for (const auto& c : cases) {
        auto g = wall4();
        g.cove = c.cove;
        g.coveSide = c.side;
        auto content = build(g);
        const auto& part = content->findEntity("wall")->get<scene::ModelComponent>()->mesh->parts()[0];
        if (c.radius == 0) {
            EXPECT_EQ(part.positions.size(), 24u);
            continue;
        }
        // The wall's box comes first with 24 vertices, so the cove starts at index 24 and the last
        // of its 26 profile vertices is 24 + 25.
        ASSERT_EQ(part.positions.size(), 24u + 26 + 28) << c.cove;
        // The first profile vertex lies on the floor, ρ + f out from the wall's centre line.
        const float f = 0.06f + 0.002f;
        // For radius 0.3 that is 0.3 + 0.062 = 0.362 from the centre line, negative when the side
        // is -1.
        EXPECT_NEAR(part.positions[24].z, c.sideSign * (c.radius + f), 1e-4f);
        EXPECT_NEAR(part.positions[24].y, 0.002f, 1e-5f);
        EXPECT_NEAR(part.positions[24 + 25].y, c.radius + 0.002f, 1e-4f);
        // Every cove triangle faces the way its vertices' normals point.
        for (std::size_t i = 36; i < part.indices.size(); i += 3) {
            const auto a = part.indices[i], b = part.indices[i + 1], d = part.indices[i + 2];
            const glm::vec3 g3 =
                glm::cross(part.positions[b] - part.positions[a], part.positions[d] - part.positions[a]);
            // A triangle without area has no direction to compare, so it is left out.
            if (glm::length(g3) < 1e-9f) continue;
            EXPECT_GE(glm::dot(g3, part.normals[a] + part.normals[b] + part.normals[d]), 0.0f) << i;
        }
    }
}

TEST(RoomGeometry, FloorsCeilingsAndSlabs) {
    auto content = scene::Entity::make("content");
    // A floor without an outline falls back to a 5 by 5 square around the origin; a ceiling
    // without one, further down, builds nothing.
    makeFloor(NativeGeom{}, std::nullopt, ContentEnv{}, *content);
    auto floor = content->findEntity("floor");
    ASSERT_TRUE(floor);
    const auto& fb = floor->get<scene::ModelComponent>()->mesh->bounds();
    EXPECT_EQ(fb.min, glm::vec3(-2.5f, 0, -2.5f));
    EXPECT_EQ(fb.max, glm::vec3(2.5f, 0, 2.5f));
    EXPECT_EQ(floor->get<scene::ModelComponent>()->mesh->parts()[0].normals[0], glm::vec3(0, 1, 0));

    NativeGeom shortOutline;
    // The middle point has only one coordinate, which leaves two usable points, too few for a
    // triangle.
    shortOutline.polygon = std::vector<std::vector<float>>{{0, 0}, {1}, {1, 1}};
    auto none = scene::Entity::make("content");
    makeFloor(shortOutline, std::nullopt, ContentEnv{}, *none);
    makeCeiling(NativeGeom{}, std::nullopt, ContentEnv{}, *none);
    EXPECT_TRUE(none->children().empty());

    const std::vector<glm::vec2> ccw{{0, 0}, {4, 0}, {4, 3}, {0, 3}};
    // Both windings of the same rectangle must give outward faces, so callers need not order their
    // outline.
    for (const auto& outline : {ccw, std::vector<glm::vec2>(ccw.rbegin(), ccw.rend())}) {
        const MeshAccumulator slab = appendSlab(outline, 0.2f);
        ASSERT_EQ(slab.indices.size(), 6u + 6 + 4 * 6);
        for (std::size_t i = 0; i < slab.indices.size(); i += 3) {
            const auto a = slab.indices[i], b = slab.indices[i + 1], c = slab.indices[i + 2];
            // A triangle's middle minus the slab's centre points outward only because this slab is
            // convex; an L-shaped outline would need another test.
            const glm::vec3 p = (slab.positions[a] + slab.positions[b] + slab.positions[c]) / 3.0f;
            const glm::vec3 g =
                glm::cross(slab.positions[b] - slab.positions[a], slab.positions[c] - slab.positions[a]);
            // Outward: away from the slab's centre (2, 0.1, 1.5).
            EXPECT_GT(glm::dot(g, p - glm::vec3(2, 0.1f, 1.5f)), 0.0f) << "triangle " << i / 3;
            EXPECT_GT(glm::dot(g, slab.normals[a]), 0.0f);
        }
    }
    // An outline past the bound is cut to it, with a log line, not triangulated for ever.
    ScopedLogCapture logs;
    NativeGeom huge;
    huge.polygon = std::vector<std::vector<float>>{};
    for (int i = 0; i < 5000; ++i) {
        const float a = 6.2831853f * i / 5000;
        huge.polygon->push_back({std::cos(a), std::sin(a)});
    }
    auto big = scene::Entity::make("content");
    makeCeiling(huge, std::nullopt, ContentEnv{}, *big);
    ASSERT_TRUE(big->findEntity("ceiling"));
    EXPECT_EQ(logs.records().size(), 1u);

    // Default surface presets and tiling.
    EXPECT_EQ(surfaceMaterial("wall", std::nullopt).record.preset, "plaster");
    EXPECT_EQ(surfaceMaterial("ceiling", std::nullopt).record.preset, "plaster");
    EXPECT_EQ(surfaceMaterial("floor", std::nullopt).record.preset, "parquet");
    EXPECT_FLOAT_EQ(surfaceMaterial("floor", std::nullopt).tiling, 0.5f);
    // A material record without its own tiling gets the same 0.5 as no material at all.
    EXPECT_FLOAT_EQ(surfaceMaterial("wall", NativeMaterial{}).tiling, 0.5f);
    NativeMaterial tiled;
    tiled.tilePerMeter = 2;
    EXPECT_FLOAT_EQ(surfaceMaterial("wall", tiled).tiling, 2.0f);
}

} // namespace
} // namespace tarn

/*
 * Checks generated props through their entity trees: child names and order, selected vertices,
 * bounds, materials and shadow flags. The helpers reach from an entity to its first mesh part, and
 * the expected numbers follow from the constants in the builders. Several checks index straight
 * into the vertex arrays, so they also fix the order in which tubes and discs are appended.
 */
#include "entities/parametric_objects.h"

#include <gtest/gtest.h>

#include "assets/materials.h"
#include "scene/components.h"

namespace tarn {
namespace {

using namespace ParametricMesh;

// Lists direct children in insertion order, so comparing the result also pins the order of the
// addMeshPart calls.
std::vector<std::string> objectChildNames(const scene::Entity& e) {
    std::vector<std::string> out;
    for (const auto& c : e.children()) out.push_back(c->name());
    return out;
}

// The child and its model must exist, since nothing is checked before the dereference. The result
// refers into the entity's mesh: use it within the same expression or keep the entity alive.
const scene::MeshPart& partOf(const scene::EntityRef& e, const char* child) {
    return e->findEntity(child)->get<scene::ModelComponent>()->mesh->parts()[0];
}

// Only the kind is set, so this runs the defaults of each branch and shows that unused
// accumulators leave no child behind.
TEST(ParametricObjects, KindTable) {
    struct Case {
        const char* kind;
        std::vector<std::string> children;
    };
    // The lightHead row carries no record, which is why it expects the same parts as head and not
    // those of makeLightHead.
    const Case cases[] = {
        {"stand", {"metal"}},
        {"cstand", {"metal", "accent"}},
        {"tripod", {"metal"}},
        {"frame", {"metal", "cloth"}},
        {"flag", {"metal", "cloth", "accent"}},
        {"panel", {"metal", "cloth"}},
        {"head", {"metal", "accent"}},
        {"lightHead", {"metal", "accent"}},
        {"cameraBody", {"metal", "accent"}},
        {"cameraLens", {"accent"}},
        {"mannequin", {"accent"}},
        {"sphere", {"accent"}},
        {"unknown", {"metal"}},
    };
    for (const auto& c : cases) {
        NativeParametric p;
        p.kind = c.kind;
        auto e = makeParametric(p);
        EXPECT_EQ(e->name(), std::string("parametric:") + c.kind);
        EXPECT_EQ(objectChildNames(*e), c.children) << c.kind;
    }
}

// Compares dimensions with hand-computed values, then checks that segment counts are limited at
// both ends.
TEST(ParametricObjects, Measures) {
    // Stand: risers joining at 0.954 and 1.5216, collar 1.045...1.085, spigot to 2.0, legs out to 0.55.
    MeshAccumulator metal;
    appendStand(metal, 1.9f, 1.1f);
    // A capped tube of 12 segments takes 54 vertices: 26 for its side and 12 + 2 for each cap. In
    // the side, indices 0 and 1 are the start and the end of the tube.
    auto ringY = [&](int cylinder, int end) { return metal.positions[cylinder * 54 + end].y; }; // 12 segments, caps
    EXPECT_NEAR(ringY(0, 1), 0.954f, 1e-5f);
    EXPECT_NEAR(ringY(1, 1), 1.5216f, 1e-5f);
    EXPECT_NEAR(ringY(3, 0), 1.045f, 1e-5f);
    EXPECT_NEAR(ringY(3, 1), 1.085f, 1e-5f);
    scene::BoundingBox all;
    for (const auto& p : metal.positions) all.add(p);
    EXPECT_NEAR(all.max.y, 2.0f, 1e-5f);
    // Tubes 0 to 2 are risers and 3 is the collar, so 4 is the first leg. Skipping 26 side
    // vertices and the 14 of the first cap gives 40.
    const glm::vec3 legEnd = metal.positions[4 * 54 + 40]; // the first leg's end cap centre
    EXPECT_NEAR(glm::length(glm::vec2(legEnd.x, legEnd.z)), 0.55f, 1e-5f);

    NativeParametric sphere;
    sphere.kind = "sphere";
    // Below the minimum, so it is raised to 8 segments and 8 / 2 = 4 rings. The grid has one more
    // row and column than that.
    sphere.segments = 5;
    auto s = makeParametric(sphere);
    EXPECT_EQ(partOf(s, "accent").positions.size(), (4u + 1) * (8 + 1));
    EXPECT_NEAR(s->findEntity("accent")->get<scene::ModelComponent>()->mesh->bounds().min.y, 0.0f, 1e-5f);
    // Without a count the default of 64 segments and 32 rings applies.
    sphere.segments.reset();
    EXPECT_EQ(partOf(makeParametric(sphere), "accent").positions.size(), (32u + 1) * (64 + 1));
    sphere.segments = 1 << 30; // past the bound: clamped, not allocated
    EXPECT_EQ(partOf(makeParametric(sphere), "accent").positions.size(),
              std::size_t(kMaxParametricSphereSegments / 2 + 1) * (kMaxParametricSphereSegments + 1));

    NativeParametric mannequin;
    mannequin.kind = "mannequin";
    // The crown is the head's centre at 1.6 plus its radius of 0.11, not the nominal 1.75.
    EXPECT_NEAR(makeParametric(mannequin)->findEntity("accent")->get<scene::ModelComponent>()->mesh->bounds().max.y,
                1.71f, 1e-5f);
    mannequin.height = 1.0f;
    EXPECT_NEAR(makeParametric(mannequin)->findEntity("accent")->get<scene::ModelComponent>()->mesh->bounds().max.y,
                1.71f / 1.75f, 1e-5f);

    NativeParametric frame;
    frame.kind = "frame";
    // Length is left unset and must follow the width, so the cloth measures 0.98 * 2 = 1.96 both
    // ways, centred at the default height.
    frame.width = 2;
    const auto cloth = makeParametric(frame)->findEntity("cloth")->get<scene::ModelComponent>()->mesh->bounds();
    EXPECT_NEAR(cloth.extents().x, 1.96f, 1e-5f);
    EXPECT_NEAR(cloth.extents().y, 1.96f, 1e-5f);
    EXPECT_NEAR(cloth.center().y, 1.9f, 1e-5f);
}

// Covers the default fabric of two kinds and the difference between having no shadow component and
// having one that is switched off.
TEST(ParametricObjects, FabricsAndShadows) {
    NativeParametric flag;
    flag.kind = "flag";
    // Returns a copy, so the temporary entity may be destroyed afterwards. std::get throws if the
    // cloth ever gets another type of material.
    auto mat = [](const scene::EntityRef& e) {
        return std::get<scene::PhysicallyBasedMaterial>(
            e->findEntity("cloth")->get<scene::ModelComponent>()->materials[0]);
    };
    EXPECT_EQ(mat(makeParametric(flag)).baseColorTint, previs::Materials::fabric("black").baseColorTint);
    NativeParametric panel;
    panel.kind = "panel";
    EXPECT_EQ(mat(makeParametric(panel)).baseColorTint, previs::Materials::fabric("diffusion").baseColorTint);
    EXPECT_FALSE(makeParametric(panel)->findEntity("cloth")->has<scene::DynamicLightShadowComponent>());
    panel.fabric = "net";
    EXPECT_FALSE(makeParametric(panel)->findEntity("cloth")->get<scene::DynamicLightShadowComponent>()->castsShadow);
}

// Shared starting point for the light head cases. The body flag and modZ stay unset, so the body
// is built and the modifier starts at front, which puts its far end at -0.08 - 0.3 = -0.38.
NativeLightHead head(const char* shape) {
    NativeLightHead h;
    h.shape = shape;
    h.r = 0.1f;
    h.len = 0.25f;
    h.canZ = 0.05f;
    h.front = -0.08f;
    h.cobR = 0.04f;
    h.modDepth = 0.3f;
    h.modBackR = 0.1f;
    h.modFrontR = 0.3f;
    h.modSides = 4;
    return h;
}

// Checks which parts each shape produces, then softbox geometry, stretch, reversal and the limit
// on sides.
TEST(ParametricObjects, LightHeads) {
    struct Case {
        const char* name;
        NativeLightHead head;
        std::vector<std::string> children;
    };
    auto bareNoBody = head("bare");
    // The bare face belongs to the body, so switching the body off leaves an entity with no
    // children at all.
    bareNoBody.body = false;
    auto flatSoftbox = head("softbox");
    flatSoftbox.modDepth = 0;
    const Case cases[] = {
        {"bare", head("bare"), {"body", "alu", "lightFace"}},
        {"bare without body", bareNoBody, {}},
        {"softbox", head("softbox"), {"body", "alu", "shell", "lightFace"}},
        {"reflector", head("reflector"), {"body", "alu", "reflector", "lightFace"}},
        {"lantern", head("lantern"), {"body", "alu", "shell", "lightFace"}},
        {"unknown shape", head("cone"), {"body", "alu", "lightFace"}},
        {"flat softbox", flatSoftbox, {"body", "alu", "shell", "lightFace"}},
    };
    for (const auto& c : cases) {
        auto e = makeLightHead(c.head);
        EXPECT_EQ(e->name(), "parametric:lightHead");
        EXPECT_EQ(objectChildNames(*e), c.children) << c.name;
        for (const auto& child : e->children())
            EXPECT_FALSE(child->get<scene::DynamicLightShadowComponent>()->castsShadow) << c.name;
    }
    // A flat softbox has its back and front but no sides: back disc 4 + 2 vertices.
    EXPECT_EQ(partOf(makeLightHead(flatSoftbox), "shell").positions.size(), 6u);

    // A four-sided softbox's front disc is turned by π/4; with a face size it is an axis-aligned rectangle.
    auto square = makeLightHead(head("softbox"));
    // Refers into the mesh owned by square, so square has to outlive it.
    const auto& front = partOf(square, "lightFace").positions;
    ASSERT_EQ(front.size(), 6u);
    // Index 0 is the disc's centre and index 1 its first corner: 0.98 * 0.3 * cos(45 degrees) is
    // about 0.208.
    EXPECT_NEAR(front[1].x, 0.98f * 0.3f * std::cos(3.1415925f / 4), 1e-5f);
    auto faced = head("softbox");
    faced.faceW = 0.5f;
    faced.faceH = 0.4f;
    const auto rect = makeLightHead(faced)->findEntity("lightFace")->get<scene::ModelComponent>()->mesh->bounds();
    EXPECT_NEAR(rect.extents().x, 0.5f, 1e-5f);
    EXPECT_NEAR(rect.extents().y, 0.4f, 1e-5f);
    // The face lies 0.001 beyond the shell's far end, at -0.381.
    EXPECT_NEAR(rect.min.z, -0.08f - 0.3f - 0.001f, 1e-5f);

    // Stretch of exactly two values; reversal turns body and alu only (and the face of a bare head).
    auto stretched = head("softbox");
    stretched.modStretch = std::vector<float>{2, 3};
    stretched.reversed = true;
    auto s = makeLightHead(stretched);
    EXPECT_EQ(s->findEntity("shell")->scale(), glm::vec3(2, 3, 1));
    EXPECT_EQ(s->findEntity("body")->orientation(), glm::quat(0, 0, 1, 0));
    EXPECT_EQ(s->findEntity("lightFace")->orientation(), glm::quat(1, 0, 0, 0));
    // Three values are ignored as a whole, so the scale stays at 1 and does not take the first
    // two.
    stretched.modStretch = std::vector<float>{2, 3, 4};
    EXPECT_EQ(makeLightHead(stretched)->findEntity("shell")->scale(), glm::vec3(1));
    auto bare = head("bare");
    bare.reversed = true;
    EXPECT_EQ(makeLightHead(bare)->findEntity("lightFace")->orientation(), glm::quat(0, 0, 1, 0));

    // Huge side counts from the wire are bounded.
    auto many = head("softbox");
    // Does not fit in 32 bits, so it shows that the limit is applied before narrowing. The count
    // is 4 * 64 = 256 wall vertices plus 64 + 2 for the back disc, 322 in all.
    many.modSides = 1LL << 40;
    EXPECT_EQ(partOf(makeLightHead(many), "shell").positions.size(),
              std::size_t(4 * kMaxSoftboxSides + kMaxSoftboxSides + 2));

    NativeParametric wrapped;
    wrapped.kind = "lightHead";
    wrapped.lightHead = head("bare");
    EXPECT_EQ(makeParametric(wrapped)->name(), "parametric:lightHead");
}

} // namespace
} // namespace tarn

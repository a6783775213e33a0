/*
 * Builds props as entities from a few measurements. Each shape appends its triangles to one
 * accumulator per material, and each accumulator then becomes a named child through
 * EntityFactory::addMeshPart. An accumulator left empty yields no child, so the fill step decides
 * which names exist. makeParametric picks the shape by kind and hands a light head that carries
 * its own record to makeLightHead. Steps that look a child up by name, such as shadow flags,
 * stretch and reversal, must follow the addMeshPart calls.
 */
#include "entities/parametric_objects.h"

#include <algorithm>
#include <cmath>

#include "assets/materials.h"
#include "core/logger.h"
#include "entities/entity_factory.h"
#include "entities/parametric_mesh.h"
#include "scene/components.h"

namespace tarn::ParametricMesh {
namespace {

const glm::quat kObjectIdentity(1, 0, 0, 0);
constexpr float kObjectPi = 3.1415925f;

// Constructed on the first call, so it does not depend on the order in which globals are
// initialised.
const Logger& log() {
    static const Logger l{"cz.tarn.scene3d", "rig"};
    return l;
}

// Standard sRGB decoding, linear near black and a power curve above it. Tints are written here as
// sRGB values and must pass through it: 0.16 becomes about 0.022.
float srgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

// The grey is an sRGB value and is linearised here, so callers must not convert it first.
scene::PhysicallyBasedMaterial pbr(float white, float metallic, float roughness) {
    scene::PhysicallyBasedMaterial m;
    const float g = srgbToLinear(white);
    m.baseColorTint = {g, g, g, 1.0f};
    m.metallic = metallic;
    m.roughness = roughness;
    return m;
}

void tube(MeshAccumulator& m, glm::vec3 from, glm::vec3 to, float radius, int segments, bool caps = true) {
    appendCylinder(m, segments, caps, from, to, radius);
}

// Four tubes round the rectangle and a cloth panel inside it, in the xy plane.
void appendFrame(MeshAccumulator& metal, MeshAccumulator& cloth, glm::vec3 c, float w, float l) {
    // Corners run round the rectangle in order, so neighbouring indices share an edge and (i + 1)
    // % 4 closes the loop from 3 back to 0. Another order would draw diagonals.
    const glm::vec3 corners[] = {c + glm::vec3(-w / 2, -l / 2, 0), c + glm::vec3(w / 2, -l / 2, 0),
                                 c + glm::vec3(w / 2, l / 2, 0), c + glm::vec3(-w / 2, l / 2, 0)};
    // The width and length are measured between tube centre lines, so a frame of 1.2 is 1.2224
    // across on the outside.
    for (int i = 0; i < 4; ++i) tube(metal, corners[i], corners[(i + 1) % 4], 0.0112f, 8);
    appendPanel(cloth, c, 0.98f * w, 0.98f * l, kObjectIdentity);
}

} // namespace

void appendStand(MeshAccumulator& metal, float h, float w) {
    const float y1 = 0.18f + 0.45f * (h - 0.18f), y2 = 0.18f + 0.78f * (h - 0.18f);
    tube(metal, {0, 0.18f, 0}, {0, y1, 0}, 0.0175f, 12);
    tube(metal, {0, y1, 0}, {0, y2, 0}, 0.015f, 12);
    tube(metal, {0, y2, 0}, {0, h, 0}, 0.0125f, 12);
    tube(metal, {0, 0.55f * h, 0}, {0, 0.55f * h + 0.04f, 0}, 0.0308f, 12);
    // w is the diameter of the circle the feet stand on. Each thin brace ends at w / 4 and height
    // 0.165, the exact midpoint of its leg (0.32 and 0.01 averaged). Its ends are buried in the
    // riser and the leg, so it needs no caps.
    for (float deg : {0.0f, 120.0f, 240.0f}) {
        const float a = deg * kObjectPi / 180.0f;
        tube(metal, {0, 0.32f, 0}, {w / 2 * std::cos(a), 0.01f, w / 2 * std::sin(a)}, 0.014f, 12);
        tube(metal, {0, 0.22f, 0}, {w / 4 * std::cos(a), 0.165f, w / 4 * std::sin(a)}, 0.0084f, 12, false);
    }
    // The spigot rises above h, so the mesh is 0.1 taller than the height asked for.
    tube(metal, {0, h, 0}, {0, h + 0.1f, 0}, 0.008f, 12);
}

// The three legs are 0.425 long and 120 degrees apart. They lie at 0.02, 0.07 and 0.12, since
// steps of 0.05 exceed the tube diameter of 0.0308 and keep them from cutting into each other. The
// arm runs along x at height h, with an accent at the pole and another centred on its tip.
void appendCStand(MeshAccumulator& metal, MeshAccumulator& accent, float h, float arm) {
    tube(metal, {0, 0.02f, 0}, {0.425f, 0.02f, 0}, 0.0154f, 12);
    tube(metal, {0, 0.07f, 0}, {-0.2125f, 0.07f, 0.36806f}, 0.0154f, 12);
    tube(metal, {0, 0.12f, 0}, {-0.2125f, 0.12f, -0.36806f}, 0.0154f, 12);
    tube(metal, {0, 0, 0}, {0, h, 0}, 0.0196f, 12);
    tube(accent, {-0.05f, h, 0}, {0.05f, h, 0}, 0.035f, 16);
    tube(metal, {-0.15f, h, 0}, {arm, h, 0}, 0.014f, 12);
    tube(accent, {arm - 0.02f, h, 0}, {arm + 0.02f, h, 0}, 0.032f, 12);
}

// Legs spread from h - 0.15 to a floor circle of diameter w. The neck fills the next 0.03 and the
// head box the last 0.12, so the top lands exactly at h.
void appendTripod(MeshAccumulator& metal, float h, float w) {
    for (float deg : {90.0f, 210.0f, 330.0f}) {
        const float a = deg * kObjectPi / 180.0f;
        tube(metal, {0, h - 0.15f, 0}, {w / 2 * std::cos(a), 0, w / 2 * std::sin(a)}, 0.0168f, 12);
    }
    tube(metal, {0, h - 0.15f, 0}, {0, h - 0.12f, 0}, 0.0375f, 16);
    appendBox(metal, {0, h - 0.06f, 0}, {0.15f, 0.12f, 0.18f}, kObjectIdentity);
}

// The head faces -z. The bar is 1.1 * s long against a box 0.9 * s wide, so with s = 0.22 it
// sticks out 0.022 on each side.
void appendLampHead(MeshAccumulator& metal, MeshAccumulator& accent, float s) {
    appendBox(metal, {0, 0, 0.06f}, {0.9f * s, 0.9f * s, s}, kObjectIdentity);
    tube(accent, {0, 0, -0.45f * s}, {0, 0, -0.75f * s}, 0.55f * s, 24, false);
    tube(metal, {-0.55f * s, 0, 0.06f}, {0.55f * s, 0, 0.06f}, 0.012f, 12);
}

// Dimensions are fixed. The lens starts at z = -0.032, just inside the body's front face at 0.01 -
// 0.0425 = -0.0325, so no gap shows, and the upper box rests on the body's top at y = 0.04.
void appendCameraBody(MeshAccumulator& metal, MeshAccumulator& accent) {
    appendBox(metal, {0, 0, 0.01f}, {0.13f, 0.08f, 0.085f}, kObjectIdentity);
    appendBox(metal, {0.03f, 0.055f, 0.01f}, {0.06f, 0.03f, 0.05f}, kObjectIdentity);
    tube(accent, {0, 0, -0.032f}, {0, 0, -0.12f}, 0.034f, 24);
}

// Proportions are laid out for a height of 1.75 and scaled by k. The crown lies at (1.6 + 0.11) *
// k, so a nominal 1.75 measures 1.71.
void appendMannequin(MeshAccumulator& accent, float height) {
    const float k = height / 1.75f;
    tube(accent, {-0.09f * k, 0, 0}, {-0.081f * k, 0.86f * k, 0}, 0.06f * k, 12);
    tube(accent, {0.09f * k, 0, 0}, {0.081f * k, 0.86f * k, 0}, 0.06f * k, 12);
    tube(accent, {0, 0.84f * k, 0}, {0, 1.42f * k, 0}, 0.16f * k, 16);
    tube(accent, {-0.2f * k, 1.4f * k, 0}, {-0.23f * k, 0.8f * k, 0}, 0.045f * k, 10);
    tube(accent, {0.2f * k, 1.4f * k, 0}, {0.23f * k, 0.8f * k, 0}, 0.045f * k, 10);
    appendSphere(accent, 20, 12, {0, 1.6f * k, 0}, 0.11f * k);
}

scene::EntityRef makeParametric(const NativeParametric& p) {
    // A lightHead without its record falls through and gets the plain lamp head below.
    if (p.kind == "lightHead" && p.lightHead) return makeLightHead(*p.lightHead);
    MeshAccumulator metal, cloth, accent;
    // The mannequin reads p.height itself, because its default is 1.75 and not this 1.9.
    const float h = p.height.value_or(1.9f);
    const std::string& k = p.kind;
    if (k == "stand") {
        appendStand(metal, h, p.width.value_or(1.1f));
    } else if (k == "cstand") {
        appendCStand(metal, accent, h, p.length.value_or(1.0f));
    } else if (k == "tripod") {
        appendTripod(metal, h, p.width.value_or(0.9f));
    } else if (k == "frame") {
        // Length falls back to width, giving a square. h is the centre of the frame, so the post
        // stops at its lower edge: 1.9 - 1.2 / 2 = 1.3 by default.
        const float w = p.width.value_or(1.2f), l = p.length.value_or(w);
        appendFrame(metal, cloth, {0, h, 0}, w, l);
        tube(metal, {0, 0, 0}, {0, h - l / 2, 0}, 0.0182f, 12);
    } else if (k == "flag") {
        // The arm ends at x = 0.8, directly under the frame's centre and 0.1 below it, which lies
        // within the default frame's half length of 0.225. Change both 0.8 values together.
        appendCStand(metal, accent, h - 0.1f, 0.8f);
        appendFrame(metal, cloth, {0.8f, h, 0}, p.width.value_or(0.6f), p.length.value_or(0.45f));
    } else if (k == "panel") {
        // Centred on the origin with no support, so the height is not used.
        const float w = p.width.value_or(1.2f);
        appendFrame(metal, cloth, {0, 0, 0}, w, p.length.value_or(w));
    } else if (k == "head" || k == "lightHead") {
        appendLampHead(metal, accent, k == "head" ? p.width.value_or(0.22f) : 0.22f);
    } else if (k == "cameraBody") {
        appendCameraBody(metal, accent);
    } else if (k == "cameraLens") {
        // The width goes in as the tube's radius, and the sphere below treats it the same way.
        tube(accent, {0, 0, 0}, {0, 0, -p.length.value_or(0.1f)}, p.width.value_or(0.034f), 24);
    } else if (k == "mannequin") {
        appendMannequin(accent, p.height.value_or(1.75f));
    } else if (k == "sphere") {
        const float radius = p.width.value_or(0.3f);
        // Kept as 64 bits until both bounds have been applied, since narrowing a huge count first
        // could wrap it into the accepted range. A request for 5 becomes 8 segments and 4 rings.
        std::int64_t segments = p.segments.value_or(64);
        if (segments < 9) segments = 8;
        if (segments > kMaxParametricSphereSegments) {
            log().error("Koule má příliš mnoho segmentů (", segments, "), použito ", kMaxParametricSphereSegments);
            segments = kMaxParametricSphereSegments;
        }
        const int s = static_cast<int>(segments);
        // Raising the centre by the radius makes the sphere rest on y = 0.
        appendSphere(accent, s, s / 2, {0, radius, 0}, radius);
    } else {
        appendBox(metal, {0, 0.25f, 0}, glm::vec3(0.5f), kObjectIdentity);
    }

    auto entity = scene::Entity::make("parametric:" + k);
    // Children appear in the order of these calls: metal, cloth, accent. The tests compare that
    // order.
    EntityFactory::addMeshPart(metal, "metal", pbr(0.16f, 0.85f, 0.42f), *entity);
    const std::string fabric = p.fabric.value_or(k == "flag" ? "black" : "diffusion");
    EntityFactory::addMeshPart(cloth, "cloth", previs::Materials::fabric(fabric), *entity);
    if (k == "sphere") {
        scene::PhysicallyBasedMaterial m;
        m.baseColorTint = {srgbToLinear(0.78f), srgbToLinear(0.74f), srgbToLinear(0.68f), 1.0f};
        m.roughness = 0.35f;
        EntityFactory::addMeshPart(accent, "accent", m, *entity);
    } else {
        EntityFactory::addMeshPart(accent, "accent", pbr(0.08f, 0.3f, 0.55f), *entity);
    }
    // A net must cast no shadow, while other fabrics get no shadow component and keep the default
    // behaviour. The lookup is checked because a kind without cloth may also name this fabric.
    if (fabric == "net")
        if (auto c = entity->findEntity("cloth")) c->set(scene::DynamicLightShadowComponent{false});
    return entity;
}

// The head faces -z: the modifier starts at z and extends by modDepth towards smaller z. With
// front = -0.08, no modZ and modDepth = 0.3, it ends at -0.38. Without a body, only a softbox has
// a light face.
scene::EntityRef makeLightHead(const NativeLightHead& hd) {
    MeshAccumulator body, alu, reflector, shell, face;
    const float z = hd.modZ.value_or(hd.front);
    if (hd.body.value_or(true)) {
        const float F = hd.r + 0.03f;
        // Half a ring below the head, from 180 to 360 degrees in 24 straight pieces of 7.5
        // degrees, clearing the can by 0.03.
        for (int i = 0; i < 24; ++i) {
            const float t0 = kObjectPi + kObjectPi * i / 24.0f, t1 = kObjectPi + kObjectPi * (i + 1) / 24.0f;
            appendCylinder(alu, 6, false, {F * std::cos(t0), F * std::sin(t0), 0},
                           {F * std::cos(t1), F * std::sin(t1), 0}, 0.009f);
        }
        // The stub spans the ring's lowest point, so they join: for hd.r = 0.1 it runs from -0.18
        // to -0.12 and the ring bottoms out at -0.13.
        appendCylinder(alu, 8, true, {0, -0.08f - hd.r, 0}, {0, -0.02f - hd.r, 0}, 0.012f);
        appendFrustum(body, 24, true, true, hd.canZ + hd.len / 2, hd.canZ - hd.len / 2, hd.r, 0.92f * hd.r, 0, {0, 0});
        // Six fins spread evenly from -0.7 to 0.7 of the radius, centred 0.02 behind the can's
        // rear end.
        for (int j = 0; j <= 5; ++j)
            appendBox(alu, {0, 1.4f * hd.r * j / 5 - 0.7f * hd.r, hd.canZ + hd.len / 2 + 0.02f},
                      {1.7f * hd.r, 0.006f, 0.05f}, kObjectIdentity);
        if (hd.shape != "softbox") appendDisc(face, 24, hd.front - 0.002f, hd.cobR, 0, -1, {0, 0});
    }
    if (hd.shape == "softbox") {
        // Clamped to 3 through kMaxSoftboxSides before the cast to int, so a huge count can
        // neither wrap nor size the mesh.
        std::int64_t sides = std::max<std::int64_t>(3, hd.modSides);
        if (sides > kMaxSoftboxSides) {
            log().error("Softbox má příliš mnoho stran (", sides, "), použito ", kMaxSoftboxSides);
            sides = kMaxSoftboxSides;
        }
        const int n = static_cast<int>(sides);
        // Rim corners start on the x axis, so a square would stand on its tip. Turning it by 45
        // degrees sets its edges parallel to x and y.
        const float alpha = hd.modSides == 4 ? kObjectPi / 4 : 0.0f;
        const float zf = z - hd.modDepth;
        // At zero depth there are no side walls to build, and the shell consists of its back disc
        // alone.
        if (std::fabs(zf - z) > 1e-6f)
            appendFrustum(shell, n, false, false, z, zf, hd.modBackR, hd.modFrontR, alpha, {0, 0});
        appendDisc(shell, n, z, hd.modBackR, alpha, 1, {0, 0});
        // A rectangular face needs both sizes above zero. Otherwise the face repeats the softbox's
        // outline at 98 percent of the rim, so a border of shell stays visible.
        if (hd.faceW > 0 && hd.faceH > 0)
            appendRect(face, zf - 0.001f, hd.faceW, hd.faceH, -1);
        else
            appendDisc(face, n, zf - 0.001f, 0.98f * hd.modFrontR, alpha, -1, {0, 0});
    } else if (hd.shape == "reflector") {
        appendFrustum(reflector, 28, false, true, z, z - hd.modDepth, hd.modBackR, hd.modFrontR, 0, {0, 0});
    } else if (hd.shape == "lantern") {
        // The back of the sphere need not touch z: only its centre follows the depth, and its size
        // comes from modFrontR.
        appendSphere(shell, 16, 12, {0, 0, z - hd.modDepth / 2}, hd.modFrontR);
    }

    auto entity = scene::Entity::make("parametric:lightHead");
    EntityFactory::addMeshPart(body, "body", pbr(0.04f, 0.0f, 0.55f), *entity);
    EntityFactory::addMeshPart(alu, "alu", pbr(0.05f, 0.85f, 0.45f), *entity);
    auto reflectorMaterial = pbr(0.62f, 1.0f, 0.32f);
    // Open shapes are seen from the inside too, so neither side may be culled.
    reflectorMaterial.faceCulling = scene::FaceCulling::none;
    EntityFactory::addMeshPart(reflector, "reflector", reflectorMaterial, *entity);
    scene::PhysicallyBasedMaterial shellMaterial;
    if (hd.shape == "lantern") {
        shellMaterial = pbr(0.95f, 0.0f, 1.0f);
    } else {
        const glm::vec4 c = previs::Materials::uiColor(std::vector<float>{0.03f, 0.03f, 0.03f}, glm::vec4(1.0f));
        shellMaterial.baseColorTint = {srgbToLinear(c.r), srgbToLinear(c.g), srgbToLinear(c.b), 1.0f};
        shellMaterial.roughness = 0.95f;
    }
    shellMaterial.metallic = 0.0f;
    shellMaterial.faceCulling = scene::FaceCulling::none;
    EntityFactory::addMeshPart(shell, "shell", shellMaterial, *entity);
    // Unlit, so the glowing face looks the same whatever lights the scene holds.
    EntityFactory::addUnlitMeshPart(face, "lightFace", previs::Materials::unlit(std::nullopt, 1.0f), *entity);

    // Takes effect with exactly two values, for x and y. Just the shell is scaled, so the light
    // face keeps its size.
    if (hd.modStretch && hd.modStretch->size() == 2)
        if (auto s = entity->findEntity("shell")) s->setScale({(*hd.modStretch)[0], (*hd.modStretch)[1], 1.0f});
    if (hd.reversed.value_or(false)) {
        // w, x, y, z = 0, 0, 1, 0 is a half turn about y, which sends -z to +z. A modifier stays
        // in place while the can turns round behind it.
        const glm::quat half(0, 0, 1, 0);
        for (const auto& child : entity->children())
            if (child->name() == "body" || child->name() == "alu" ||
                (child->name() == "lightFace" && hd.shape == "bare"))
                child->setOrientation(half);
    }
    // Runs after the last addMeshPart call, so that no part is missed and the fixture does not
    // shadow its own light.
    for (const auto& child : entity->children()) child->set(scene::DynamicLightShadowComponent{false});
    return entity;
}

} // namespace tarn::ParametricMesh

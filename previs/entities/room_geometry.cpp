/*
 * Turns room descriptions into meshes: walls with openings and an optional cove, floors, and
 * ceiling slabs. Each make function fills mesh accumulators, resolves a surface material and
 * attaches the result to the content entity as named parts; degenerate input adds nothing. Plan
 * points are 2D, with the vector's y standing for world z, and heights are world y. A wall is laid
 * out in u, the distance along it, and one frame maps u and height into the world.
 */
#include "entities/room_geometry.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "core/logger.h"
#include "entities/parametric_mesh.h"
#include "scene/components.h"

namespace tarn::EntityFactory {
namespace {

const glm::quat kRoomIdentity(1, 0, 0, 0);

// Culling is off so that the pane shows from both sides of the wall.
scene::PhysicallyBasedMaterial glassMaterial() {
    scene::PhysicallyBasedMaterial m;
    m.baseColorTint = glm::vec4(1.0f);
    m.roughness = 0.04f;
    m.blending = {true, 0.1f};
    m.faceCulling = scene::FaceCulling::none;
    return m;
}

scene::PhysicallyBasedMaterial frameMaterial() {
    scene::PhysicallyBasedMaterial m;
    // The sRGB decoding curve turns the level 0.86 into a linear tint of about 0.71. Its linear
    // branch for dark values is not needed at this level.
    const float g = std::pow((0.86f + 0.055f) / 1.055f, 2.4f); // white level 0.86
    m.baseColorTint = {g, g, g, 1.0f};
    m.roughness = 0.92f;
    m.metallic = 0.0f;
    return m;
}

// The wall's frame: points along it, its side and its rotation.
struct WallFrame {
    // d must have unit length, or u would no longer measure distance along the wall.
    glm::vec2 start, d;
    glm::quat q;
    // d turned a quarter in plan: a wall along +x has its side towards +z.
    glm::vec3 side() const { return {-d.y, 0, d.x}; }
    glm::vec3 at(float u, float y) const { return {start.x + u * d.x, y, start.y + u * d.y}; }
};

// Ear clipping costs up to the cube of the point count; a longer outline is cut short.
std::vector<glm::vec2> outlineOf(const std::optional<std::vector<std::vector<float>>>& polygon) {
    std::vector<glm::vec2> out;
    if (!polygon) return out;
    // Entries with fewer than two values are dropped, so the outline can be shorter than the
    // polygon and callers must check what they get.
    for (const auto& e : *polygon)
        if (e.size() >= 2) out.push_back({e[0], e[1]});
    if (out.size() > kMaxOutlinePoints) {
        static const Logger log{"cz.tarn.scene3d", "rig"};
        log.error("Obrys podlahy nebo stropu má příliš mnoho bodů (", out.size(), "), použito ", kMaxOutlinePoints);
        out.resize(kMaxOutlinePoints);
    }
    return out;
}

} // namespace

void makeWall(const NativeGeom& g, const std::optional<NativeMaterial>& material, const ContentEnv& env,
              scene::Entity& content) {
    const float x1 = g.x1.value_or(0), z1 = g.z1.value_or(0), x2 = g.x2.value_or(1), z2 = g.z2.value_or(0);
    const float H = g.h.value_or(2.7f), T = g.t.value_or(0.12f);
    const float L = std::sqrt((x2 - x1) * (x2 - x1) + (z2 - z1) * (z2 - z1));
    // Written as a negation so that a NaN length also returns; the second test stops infinity.
    // Past this line dividing by L is valid.
    if (!(L > 0.01f) || !std::isfinite(L)) return;
    WallFrame f;
    f.start = {x1, z1};
    f.d = {(x2 - x1) / L, (z2 - z1) / L};
    // A turn about y by a positive angle takes +x towards -z, hence the minus sign. For d = (0, 1)
    // the angle is -90 degrees and a box's x axis ends up along +z.
    f.q = glm::angleAxis(std::atan2(-f.d.y, f.d.x), glm::vec3(0, 1, 0));
    MeshAccumulator wall, glass, frames;

    // A piece touching either end of the wall is extended by half the thickness, so that walls
    // meeting at a corner fill it. With L = 4 and T = 0.12 a full piece runs from -0.06 to 4.06.
    auto piece = [&](float u0, float u1, float y0, float y1) {
        const float s = u0 <= 0.0001f ? -T / 2 : u0;
        const float e = u1 >= L - 0.0001f ? L + T / 2 : u1;
        ParametricMesh::appendBox(wall, f.at((s + e) / 2, (y0 + y1) / 2), {e - s, y1 - y0, T}, f.q, 1.0f);
    };
    auto bar = [&](MeshAccumulator& m, float u, float y, float w, float h, float depth) {
        ParametricMesh::appendBox(m, f.at(u, y), {w, h, depth}, f.q);
    };

    std::vector<NativeOpening> openings = g.openings.value_or(std::vector<NativeOpening>{});
    std::stable_sort(openings.begin(), openings.end(),
                     [](const NativeOpening& a, const NativeOpening& b) { return a.offset < b.offset; });
    // The right edge of what has been handled so far. It only works on openings sorted by offset,
    // hence the sorted copy above.
    float c = 0;
    for (const auto& o : openings) {
        // Openings are clipped to the wall: offset -0.2 with width 1 covers 0 to 0.8. One left
        // with a centimetre or less, or with a NaN edge, is skipped and the wall stays solid
        // there.
        const float a = std::max(o.offset, 0.0f);
        const float b = std::min(o.offset + o.w, L);
        if (!(b > a + 0.01f)) continue;
        const float sill = std::max(o.sill, 0.0f);
        const float top = std::min(sill + o.h, H);
        // Up to three pieces surround an opening: the wall before it, the part below the sill and
        // the part above the top. Slivers of 5 mm or less are left out.
        if (a - c > 0.005f && H > 0.005f) piece(c, a, 0, H);
        if (b - a > 0.005f && sill > 0.005f) piece(a, b, 0, sill);
        if (b - a > 0.005f && H - top > 0.005f) piece(a, b, top, H);
        // Without a type, a sill above 5 cm means a window. A type other than these two leaves a
        // bare hole.
        const std::string type = o.type.value_or(sill > 0.05f ? "window" : "door");
        if (type == "window") {
            const float wd = b - a, ht = top - sill, m = a + wd / 2, v = sill + ht / 2, depth = std::min(T, 0.08f);
            // Bars are placed by their centres, so half the 0.055 width keeps the outer edges
            // flush with the opening. The middle bar and the pane lose 0.11, the width of two
            // bars, to fit between them.
            bar(frames, m, sill + 0.0275f, wd, 0.055f, depth);
            bar(frames, m, top - 0.0275f, wd, 0.055f, depth);
            bar(frames, a + 0.0275f, v, 0.055f, ht, depth);
            bar(frames, b - 0.0275f, v, 0.055f, ht, depth);
            bar(frames, m, v, 0.044f, ht - 0.11f, depth);
            ParametricMesh::appendPanel(glass, f.at(m, v), std::max(wd - 0.11f, 0.01f), std::max(ht - 0.11f, 0.01f),
                                        f.q);
            // The board's top is level with the sill, and it stands out 3 cm from each wall face
            // and past each side.
            bar(frames, m, sill - 0.015f, wd + 0.06f, 0.03f, T + 0.06f);
        } else if (type == "door") {
            bar(frames, a + 0.03f, top / 2, 0.06f, top, T + 0.02f);
            bar(frames, b - 0.03f, top / 2, 0.06f, top, T + 0.02f);
            bar(frames, (a + b) / 2, top - 0.03f, b - a, 0.06f, T + 0.02f);
        }
        // The maximum keeps a short opening inside a longer one from moving the edge back. After 1
        // to 3, an opening from 1.5 to 2 leaves c at 3; otherwise the wall drawn from 2 would
        // cover the first.
        c = std::max(c, b);
    }
    if (L - c > 0.005f && H > 0.005f) piece(c, L, 0, H);

    if (g.cove && *g.cove > 0.01f) {
        // The cove goes into the wall's own accumulator and so shares its material. Its radius
        // cannot exceed the wall's height or 2.
        const float radius = std::min(2.0f, std::min(H, *g.cove));
        const float side = g.coveSide && *g.coveSide < 0 ? -1.0f : 1.0f;
        appendCove(wall, 12, f.start, f.d, L, T, radius, side);
    }
    const SurfaceMaterial surface = surfaceMaterial("wall", material);
    if (!wall.isEmpty()) addMeshPart(wall, "wall", resolveMaterial(surface.record, surface.tiling, env), content);
    addMeshPart(glass, "glass", glassMaterial(), content);
    addMeshPart(frames, "windowFrame", frameMaterial(), content);
    // The pane is found by the name given to its part, so this must follow addMeshPart.
    if (auto pane = content.findEntity("glass")) pane->set(scene::DynamicLightShadowComponent{false});
}

// Sweeps a concave quarter circle along the foot of the wall, its normals facing the room. With
// thickness 0.12 and radius 0.5, the profile starts 0.562 from the wall's centre line at height
// 0.002 and ends 0.062 from it at height 0.502. The 2 mm offsets keep it off the floor and the
// wall face, where coplanar surfaces would flicker.
void appendCove(MeshAccumulator& m, int segments, glm::vec2 start, glm::vec2 direction, float length, float thickness,
                float radius, float side) {
    const int n = std::clamp(segments, 1, 256);
    const glm::vec3 s(-direction.y, 0, direction.x);
    auto P = [&](float u, float y) { return glm::vec3(start.x + u * direction.x, y, start.y + u * direction.y); };
    const float f = thickness / 2 + 0.002f, u0 = -thickness / 2, u1 = length + thickness / 2;
    std::vector<float> phi(n + 1), w(n + 1), y(n + 1);
    for (int i = 0; i <= n; ++i) {
        phi[i] = (static_cast<float>(i) / n) * 1.5707963f;
        w[i] = (radius + f - radius * std::sin(phi[i])) * side;
        y[i] = (0.002f + radius) - radius * std::cos(phi[i]);
    }
    // Read before adding vertices, as the accumulator may already hold the wall's boxes.
    const std::uint32_t base = m.base();
    for (int i = 0; i <= n; ++i) {
        const glm::vec3 normal = glm::normalize(side * std::sin(phi[i]) * s + glm::vec3(0, std::cos(phi[i]), 0));
        // Arc length as the texture coordinate keeps the texture from stretching around the curve.
        const float arc = phi[i] * radius;
        m.addVertex(P(u0, y[i]) + w[i] * s, normal, {u0, arc});
        m.addVertex(P(u1, y[i]) + w[i] * s, normal, {u1, arc});
    }
    for (int i = 0; i < n; ++i) {
        // The winding that faces the room depends on side, so each triangle is tested against the
        // strip's mean normal and reversed if it faces away.
        const float ms = (side * std::sin(phi[i]) + side * std::sin(phi[i + 1])) / 2;
        const float mc = (std::cos(phi[i]) + std::cos(phi[i + 1])) / 2;
        const glm::vec3 N = glm::normalize(ms * s + glm::vec3(0, mc, 0));
        const std::uint32_t A0 = base + 2 * i, B0 = A0 + 1, A1 = A0 + 2, B1 = A0 + 3;
        const auto& p = m.positions;
        if (glm::dot(glm::cross(p[B0] - p[A0], p[B1] - p[A0]), N) >= 0)
            m.addTriangle(A0, B0, B1);
        else
            m.addTriangle(A0, B1, B0);
        if (glm::dot(glm::cross(p[B1] - p[A0], p[A1] - p[A0]), N) >= 0)
            m.addTriangle(A0, B1, A1);
        else
            m.addTriangle(A0, A1, B1);
    }
    // Each end is closed by a fan from the corner at the foot of the wall, from which the whole
    // curve is visible. The caps have their own vertices because their normals point along the
    // wall.
    for (float sign : {-1.0f, 1.0f}) {
        const float u = sign < 0 ? u0 : u1;
        const glm::vec3 N = glm::normalize(sign * glm::vec3(direction.x, 0, direction.y));
        const std::uint32_t c = m.base();
        m.addVertex(P(u, 0.002f) + side * f * s, N, {side * f, 0.002f});
        for (int i = 0; i <= n; ++i) m.addVertex(P(u, y[i]) + w[i] * s, N, {w[i], y[i]});
        for (int i = 0; i < n; ++i) {
            const std::uint32_t v0 = c + 1 + i, v1 = v0 + 1;
            const auto& p = m.positions;
            if (glm::dot(glm::cross(p[v0] - p[c], p[v1] - p[c]), N) >= 0)
                m.addTriangle(c, v0, v1);
            else
                m.addTriangle(c, v1, v0);
        }
    }
}

void makeFloor(const NativeGeom& g, const std::optional<NativeMaterial>& material, const ContentEnv& env,
               scene::Entity& content) {
    std::vector<glm::vec2> outline;
    if (g.polygon && g.polygon->size() > 2) {
        outline = outlineOf(g.polygon);
    } else {
        // Without a polygon of at least three entries the floor is a rectangle centred on the
        // origin, 5 by 5 if no size is given.
        const float sx = g.size ? g.size->x : 5.0f, sz = g.size ? g.size->z : 5.0f;
        outline = {{-sx / 2, -sz / 2}, {sx / 2, -sz / 2}, {sx / 2, sz / 2}, {-sx / 2, sz / 2}};
    }
    MeshAccumulator floor;
    ParametricMesh::appendPolygon(floor, outline, 0.0f, 1.0f);
    if (floor.isEmpty()) return;
    const SurfaceMaterial surface = surfaceMaterial("floor", material);
    addMeshPart(floor, "floor", resolveMaterial(surface.record, surface.tiling, env), content);
}

void makeCeiling(const NativeGeom& g, const std::optional<NativeMaterial>& material, const ContentEnv& env,
                 scene::Entity& content) {
    const auto outline = outlineOf(g.polygon);
    // Unlike the floor, a ceiling has no default shape.
    if (outline.size() < 3) return;
    const MeshAccumulator slab = appendSlab(outline, 0.2f);
    if (slab.isEmpty()) return;
    const SurfaceMaterial surface = surfaceMaterial("ceiling", material);
    addMeshPart(slab, "ceiling", resolveMaterial(surface.record, surface.tiling, env), content);
}

MeshAccumulator appendSlab(const std::vector<glm::vec2>& outline, float thickness) {
    MeshAccumulator m;
    ParametricMesh::appendPolygon(m, outline, 0.0f, 1.0f);
    // Both loops touch everything in the mesh, so they must run while it holds just the underside.
    // They turn it to face down, normals and winding alike, before the top is added.
    for (auto& n : m.normals) n = {0, -1, 0};
    for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) std::swap(m.indices[i], m.indices[i + 1]);
    ParametricMesh::appendPolygon(m, outline, thickness, 1.0f);
    const std::size_t n = outline.size();
    // Twice the signed area, of which only the sign is used. An edge's normal (delta.y, -delta.x)
    // points outwards when the area is positive: for a unit square from the origin, the edge along
    // +x gets -z. A negative sum means the points run the other way, so the normals are negated.
    float area = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const auto& a = outline[k];
        const auto& b = outline[(k + 1) % n];
        area += a.x * b.y - a.y * b.x;
    }
    for (std::size_t k = 0; k < n; ++k) {
        const glm::vec2 p0 = outline[k], p1 = outline[(k + 1) % n];
        const glm::vec2 delta = p1 - p0;
        const float len = glm::length(delta);
        // A repeated point gives an edge without direction, and dividing by its length would fail.
        if (!(len > 0.0001f)) continue;
        glm::vec3 normal = glm::vec3(delta.y, 0, -delta.x) / len;
        if (area < 0) normal = -normal;
        const std::uint32_t r = m.base();
        const glm::vec3 v0(p0.x, 0, p0.y), v1(p1.x, 0, p1.y), v2(p1.x, thickness, p1.y), v3(p0.x, thickness, p0.y);
        // Four vertices per side, shared with no neighbour, keep the slab's edges sharp.
        m.addVertex(v0, normal, {0, 0});
        m.addVertex(v1, normal, {len, 0});
        m.addVertex(v2, normal, {len, thickness});
        m.addVertex(v3, normal, {0, thickness});
        if (glm::dot(glm::cross(v1 - v0, v2 - v0), normal) > 0) {
            m.addTriangle(r, r + 1, r + 2);
            m.addTriangle(r, r + 2, r + 3);
        } else {
            m.addTriangle(r, r + 2, r + 1);
            m.addTriangle(r, r + 3, r + 2);
        }
    }
    return m;
}

} // namespace tarn::EntityFactory

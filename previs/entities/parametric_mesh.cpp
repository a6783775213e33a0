/*
 * Builds simple solids and flat shapes as triangle lists by adding to an accumulator that the
 * caller owns. The shape functions note base() before writing their vertices and offset their
 * indices by it, so shapes can follow one another in the same arrays. Faces that need different
 * normals get separate vertices, which keeps their edges hard. Several functions return on
 * unusable sizes or counts before adding anything. appendFrustum leaves its end caps to
 * appendDisc, and makeMesh turns the collected arrays into a mesh resource or an error.
 */
#include "entities/parametric_mesh.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <glm/geometric.hpp>

namespace tarn::ParametricMesh {

namespace {

constexpr float kPi = 3.14159265358979f;

// Corners of a face in the order every quad primitive uses.
constexpr float kCornerS[4] = {-1, 1, 1, -1};
// Taken with kCornerS this walks (-1,-1), (1,-1), (1,1), (-1,1), counter-clockwise when s points
// right and t up. Half of a value plus 0.5 gives the texture coordinate 0 or 1.
constexpr float kCornerT[4] = {-1, -1, 1, 1};

// Splits the quad along the diagonal from b to b + 2. Both halves keep the corner order, so the
// order of the four vertices decides which way the quad faces.
void quadIndices(MeshAccumulator& m, std::uint32_t b) {
    m.addTriangle(b, b + 1, b + 2);
    m.addTriangle(b, b + 2, b + 3);
}

// The z part of the 3D cross product: positive when b lies counter-clockwise from a, zero when
// they are parallel.
float cross2(const glm::vec2& a, const glm::vec2& b) { return a.x * b.y - a.y * b.x; }

// Inside or on the edges: unless both a negative and a positive edge sign occur.
bool insideOrOn(const glm::vec2& p, const glm::vec2& a, const glm::vec2& b, const glm::vec2& c) {
    // Each value tells on which side of one edge p lies. For a = (0,0), b = (1,0), c = (0,1) and p
    // = (1,1) they are 1, -1 and 1, so p is outside.
    const float d1 = cross2(b - a, p - a);
    const float d2 = cross2(c - b, p - b);
    const float d3 = cross2(a - c, p - c);
    // Zero counts for neither sign, so a point on an edge passes. If the three corners are on one
    // line, any point of that line passes too.
    const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
    const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

// A fraction i / n that stays finite when n is 0.
float part(int i, int n) { return n > 0 ? static_cast<float>(i) / static_cast<float>(n) : 0.0f; }

} // namespace

void appendBox(MeshAccumulator& m, const glm::vec3& center, const glm::vec3& size, const glm::quat& rotation,
               float tile) {
    struct Face {
        glm::vec3 n, u, v;
    };
    // In each row u × v = n, so the corners run counter-clockwise seen from outside. A changed row
    // must keep this or its face turns inward.
    static const Face faces[6] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    const glm::vec3 h = size * 0.5f;
    for (const auto& f : faces) {
        const std::uint32_t b = m.base();
        glm::vec2 uvScale(1.0f);
        // u and v each lie along one axis, so the product picks one side of the box and the length
        // drops its sign. A 4 × 2 × 0.2 box with tile 1 gets (4, 2) on the first face and (0.2, 2)
        // on the third.
        if (tile > 0.0f) uvScale = glm::vec2(glm::length(size * f.u), glm::length(size * f.v)) / tile;
        const glm::vec3 normal = rotation * f.n;
        for (int k = 0; k < 4; ++k) {
            const float s = kCornerS[k], t = kCornerT[k];
            const glm::vec3 local = f.n * h + s * (f.u * h) + t * (f.v * h);
            m.addVertex(center + rotation * local, normal, glm::vec2(s * 0.5f + 0.5f, t * 0.5f + 0.5f) * uvScale);
        }
        quadIndices(m, b);
    }
}

void appendPanel(MeshAccumulator& m, const glm::vec3& center, float width, float height, const glm::quat& rotation) {
    for (float sigma : {1.0f, -1.0f}) {
        const std::uint32_t b = m.base();
        const glm::vec3 normal = rotation * glm::vec3(0, 0, sigma);
        for (int k = 0; k < 4; ++k) {
            const float s = kCornerS[k], t = kCornerT[k];
            // Sigma mirrors x for the back, which reverses its winding to match the opposite
            // normal. The texture coordinates stay with the corners, so the image reads the right
            // way round from both sides.
            const glm::vec3 local(s * width / 2 * sigma, t * height / 2, 0);
            m.addVertex(center + rotation * local, normal, glm::vec2(s * 0.5f + 0.5f, t * 0.5f + 0.5f));
        }
        quadIndices(m, b);
    }
}

// Cuts off one corner triangle at a time, for outlines given in either direction. The vertices go
// in before the cutting starts, so an outline that cannot be cut leaves vertices without
// triangles.
void appendPolygon(MeshAccumulator& m, const std::vector<glm::vec2>& outline, float y, float uvTile) {
    const std::size_t n = outline.size();
    if (n < 3) return;
    // A tile of 0 or less would give infinite coordinates: such a polygon spans 1 m per repeat.
    const float tile = uvTile > 0.0f ? uvTile : 1.0f;
    const std::uint32_t base = m.base();
    for (const auto& p : outline) m.addVertex({p.x, y, p.y}, {0, 1, 0}, {p.x / tile, -p.y / tile});

    float area = 0.0f;
    // Twice the signed area, of which only the sign matters. Positive means the points turn from
    // +x towards +z; that looks clockwise from above, so the triangles below swap two corners.
    for (std::size_t k = 0; k < n; ++k) area += cross2(outline[k], outline[(k + 1) % n]);

    std::vector<std::uint32_t> remaining(n);
    for (std::size_t k = 0; k < n; ++k) remaining[k] = static_cast<std::uint32_t>(k);
    int ears = 0;
    // Each pass cuts one corner or returns, so n points take n - 3 passes before the closing
    // triangle. The bound on ears caps the work.
    while (remaining.size() > 3 && ears < 10000) {
        const std::size_t count = remaining.size();
        bool clipped = false;
        for (std::size_t j = 0; j < count; ++j) {
            // Adding count first keeps the unsigned subtraction from wrapping: with four left and
            // j = 0 this is (0 + 4 - 1) % 4 = 3.
            const std::uint32_t prev = remaining[(j + count - 1) % count];
            const std::uint32_t cur = remaining[j];
            const std::uint32_t next = remaining[(j + 1) % count];
            const glm::vec2 a = outline[prev], b = outline[cur], c = outline[next];
            // The sign of d is the turn at cur, which must match the turn of the whole outline.
            // With zero area there is no direction to compare, so the corner goes on to the next
            // test.
            const float d = cross2(b - a, c - a);
            const bool convex = area == 0.0f || (area > 0 && d > 0) || (area < 0 && d < 0);
            if (!convex) continue;
            bool ear = true;
            for (std::uint32_t other : remaining) {
                // Corners are told apart by index, so a different vertex at the same position as a
                // corner still blocks the cut.
                if (other == prev || other == cur || other == next) continue;
                if (insideOrOn(outline[other], a, b, c)) {
                    ear = false;
                    break;
                }
            }
            if (!ear) continue;
            if (area > 0)
                m.addTriangle(base + prev, base + next, base + cur);
            else
                m.addTriangle(base + prev, base + cur, base + next);
            // Erasing shifts the later entries, so the scan stops here and starts again with a
            // fresh count.
            remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(j));
            ++ears;
            clipped = true;
            break;
        }
        if (!clipped) return; // no ear left: the polygon stays partly filled
    }
    // The turn is not tested here, so three points on a line still give one flat triangle.
    if (remaining.size() == 3) {
        if (area > 0)
            m.addTriangle(base + remaining[0], base + remaining[2], base + remaining[1]);
        else
            m.addTriangle(base + remaining[0], base + remaining[1], base + remaining[2]);
    }
}

void appendCylinder(MeshAccumulator& m, int segments, bool capped, const glm::vec3& from, const glm::vec3& to,
                    float radius) {
    const glm::vec3 axis = to - from;
    const float len = glm::length(axis);
    // The negated comparison refuses a NaN length as well. Negative segments would become huge
    // sizes in the casts below, while zero passes and gives vertices without triangles.
    if (!(len > 1e-5f) || segments < 0) return;
    const glm::vec3 d = axis / len;
    // The helper vector must not be parallel to the axis, or the cross product would vanish and
    // could not be normalised. Axes close to +y or -y therefore take +x.
    const glm::vec3 e = std::abs(d.y) < 0.95f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    const glm::vec3 s1 = glm::normalize(glm::cross(d, e));
    // s1, s2 and d form a right-handed frame, so ring angles grow counter-clockwise when looking
    // back from the `to` end.
    const glm::vec3 s2 = glm::cross(d, s1);
    // One sine and cosine per ring angle, shared by the sides and both caps.
    const auto count = static_cast<std::size_t>(segments) + 1;
    // The extra last entry repeats the first direction, so the seam has vertices with u = 1 as
    // well as u = 0.
    std::vector<float> cosTheta(count), sinTheta(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float theta = 2 * kPi * part(static_cast<int>(i), segments);
        cosTheta[i] = std::cos(theta);
        sinTheta[i] = std::sin(theta);
    }
    auto ringNormal = [&](int i) {
        return s1 * cosTheta[static_cast<std::size_t>(i)] + s2 * sinTheta[static_cast<std::size_t>(i)];
    };
    const std::uint32_t base = m.base();
    // Sides take two vertices per angle; each cap takes one per angle and a centre. Twelve capped
    // segments need 4 * 13 + 2 = 54 vertices and 12 * 12 = 144 indices.
    m.reserveMore(capped ? 4 * count + 2 : 2 * count, static_cast<std::size_t>(segments) * (capped ? 12 : 6));
    for (int i = 0; i <= segments; ++i) {
        const glm::vec3 n = ringNormal(i);
        const float u = part(i, segments);
        m.addVertex(from + radius * n, n, {u, 0});
        m.addVertex(to + radius * n, n, {u, 1});
    }
    for (int j = 0; j < segments; ++j) {
        // Even offsets lie on the `from` ring and odd ones on the `to` ring, so side j uses c to c
        // + 3.
        const std::uint32_t c = base + 2 * static_cast<std::uint32_t>(j);
        m.addTriangle(c, c + 2, c + 1);
        m.addTriangle(c + 1, c + 2, c + 3);
    }
    if (!capped) return;
    for (int cap = 0; cap < 2; ++cap) {
        const bool atTo = cap == 1;
        const glm::vec3 end = atTo ? to : from;
        const glm::vec3 normal = atTo ? d : -d;
        // The caps need their own vertices because their normals follow the axis. c is the centre
        // and c + 1 the first rim vertex.
        const std::uint32_t c = m.base();
        m.addVertex(end, normal, {0.5f, 0.5f});
        for (int i = 0; i <= segments; ++i) {
            const auto k = static_cast<std::size_t>(i);
            m.addVertex(end + radius * ringNormal(i), normal, {cosTheta[k] * 0.5f + 0.5f, sinTheta[k] * 0.5f + 0.5f});
        }
        for (int k = 0; k < segments; ++k) {
            const auto uk = static_cast<std::uint32_t>(k);
            // The rim runs counter-clockwise seen from the `to` end; the other cap is seen from
            // the opposite side and swaps two corners.
            if (atTo)
                m.addTriangle(c, c + 1 + uk, c + 2 + uk);
            else
                m.addTriangle(c, c + 2 + uk, c + 1 + uk);
        }
    }
}

void appendSphere(MeshAccumulator& m, int segments, int rings, const glm::vec3& center, float radius) {
    if (segments < 0 || rings < 0) return;
    const std::uint32_t base = m.base();
    m.reserveMore(static_cast<std::size_t>(rings + 1) * static_cast<std::size_t>(segments + 1),
                  static_cast<std::size_t>(rings) * static_cast<std::size_t>(segments) * 6);
    // Each column's angle is the same on every ring: its sine and cosine once.
    std::vector<float> cosPhi(static_cast<std::size_t>(segments) + 1), sinPhi(cosPhi.size());
    for (int j = 0; j <= segments; ++j) {
        const float phi = 2 * kPi * part(j, segments);
        cosPhi[static_cast<std::size_t>(j)] = std::cos(phi);
        sinPhi[static_cast<std::size_t>(j)] = std::sin(phi);
    }
    for (int i = 0; i <= rings; ++i) {
        const float v = part(i, rings);
        const float theta = kPi * v;
        const float sinTheta = std::sin(theta), cosTheta = std::cos(theta);
        for (int j = 0; j <= segments; ++j) {
            const float u = part(j, segments);
            const glm::vec3 n(cosPhi[static_cast<std::size_t>(j)] * sinTheta, cosTheta,
                              sinPhi[static_cast<std::size_t>(j)] * sinTheta);
            m.addVertex(center + radius * n, n, {u, v});
        }
    }
    // Vertices per ring, with the repeated seam column included, so a + row is the vertex below a.
    const auto row = static_cast<std::uint32_t>(segments + 1);
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            const std::uint32_t a = base + static_cast<std::uint32_t>(i) * row + static_cast<std::uint32_t>(j);
            const std::uint32_t b = a + row;
            // At the +y pole a and a + 1 coincide, and at the other pole b and b + 1 nearly do, so
            // one triangle per column collapses there.
            m.addTriangle(a, a + 1, b);
            m.addTriangle(b, a + 1, b + 1);
        }
    }
}

void appendFrustum(MeshAccumulator& m, int sides, bool capped, bool smooth, float z0, float z1, float r0, float r1,
                   float angle, const glm::vec2& center) {
    // Fewer than three sides enclose nothing, and equal heights would make the slope divide by
    // zero.
    if (sides < 3 || !(std::abs(z1 - z0) > 1e-6f)) return;
    // The z part of the side normal before normalising. Going from radius 1 to 0.5 over a height
    // of 1 gives 0.5, which tilts the normals towards +z.
    const float slope = (r0 - r1) / (z1 - z0);
    auto thetaOf = [&](float k) { return 2 * kPi * k / static_cast<float>(sides) + angle; };
    auto point = [&](float r, float theta, float z) {
        return glm::vec3(center.x + r * std::cos(theta), center.y + r * std::sin(theta), z);
    };
    auto normalAt = [&](float theta) { return glm::normalize(glm::vec3(std::cos(theta), std::sin(theta), slope)); };
    for (int k = 0; k < sides; ++k) {
        const float fk = static_cast<float>(k);
        const float ta = thetaOf(fk), tb = thetaOf(fk + 1), tm = thetaOf(fk + 0.5f);
        const glm::vec3 p[4] = {point(r0, ta, z0), point(r0, tb, z0), point(r1, tb, z1), point(r1, ta, z1)};
        const float angles[4] = {ta, tb, tb, ta};
        const glm::vec2 uv[4] = {{fk / sides, 0}, {(fk + 1) / sides, 0}, {(fk + 1) / sides, 1}, {fk / sides, 1}};
        const glm::vec3 middle = normalAt(tm);
        const std::uint32_t b = m.base();
        // Sides share no vertices, so flat shading can give four corners the normal of the side's
        // middle. Smooth shading takes the normal at each corner's own angle, which neighbouring
        // sides agree on.
        for (int c = 0; c < 4; ++c) m.addVertex(p[c], smooth ? normalAt(angles[c]) : middle, uv[c]);
        if (glm::dot(glm::cross(p[1] - p[0], p[2] - p[0]), middle) > 0) {
            m.addTriangle(b, b + 1, b + 2);
            m.addTriangle(b, b + 2, b + 3);
        } else {
            m.addTriangle(b, b + 2, b + 1);
            m.addTriangle(b, b + 3, b + 2);
        }
    }
    if (!capped) return;
    // The caps face away from each other whichever height is larger. appendDisc uses the same
    // angle formula as the sides, so the rims line up.
    const float firstFacing = z1 > z0 ? -1.0f : 1.0f;
    appendDisc(m, sides, z0, r0, angle, firstFacing, center);
    appendDisc(m, sides, z1, r1, angle, -firstFacing, center);
}

void appendDisc(MeshAccumulator& m, int sides, float z, float radius, float angle, float facing,
                const glm::vec2& center) {
    // Without sides the ring's angles are undefined: nothing to draw.
    if (sides < 1) return;
    // facing goes straight into the normal, so it must be 1 or -1 for a unit normal; its sign also
    // picks the winding below.
    const glm::vec3 normal(0, 0, facing);
    const std::uint32_t c = m.base();
    m.addVertex({center.x, center.y, z}, normal, {0.5f, 0.5f});
    for (int k = 0; k <= sides; ++k) {
        const float theta = 2 * kPi * static_cast<float>(k) / static_cast<float>(sides) + angle;
        m.addVertex({center.x + radius * std::cos(theta), center.y + radius * std::sin(theta), z}, normal,
                    {std::cos(theta) * 0.5f + 0.5f, std::sin(theta) * 0.5f + 0.5f});
    }
    for (int k = 0; k < sides; ++k) {
        const auto uk = static_cast<std::uint32_t>(k);
        if (facing > 0)
            m.addTriangle(c, c + 1 + uk, c + 2 + uk);
        else
            m.addTriangle(c, c + 2 + uk, c + 1 + uk);
    }
}

// Corners and texture coordinates do not depend on facing, only the normal and winding do. With
// facing -1 the image therefore appears mirrored, unlike the back of a panel.
void appendRect(MeshAccumulator& m, float z, float width, float height, float facing) {
    const std::uint32_t b = m.base();
    for (int k = 0; k < 4; ++k) {
        const float s = kCornerS[k], t = kCornerT[k];
        m.addVertex({s * width / 2, t * height / 2, z}, {0, 0, facing}, {s * 0.5f + 0.5f, t * 0.5f + 0.5f});
    }
    if (facing > 0) {
        m.addTriangle(b, b + 1, b + 2);
        m.addTriangle(b, b + 2, b + 3);
    } else {
        m.addTriangle(b, b + 2, b + 1);
        m.addTriangle(b, b + 3, b + 2);
    }
}

Expected<scene::MeshResourceRef, scene::SceneError>
makeMesh(const std::string& name, const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& normals,
         const std::vector<glm::vec2>& uvs, const std::vector<std::uint32_t>& indices) {
    // Only the array lengths are compared here. Index range and triangle count are left to
    // MeshResource::generate, whose result is returned unchanged.
    if (normals.size() != positions.size() || uvs.size() != positions.size())
        return unexpected(scene::SceneError{scene::SceneError::Kind::invalidArgument, "mesh arrays of unlike lengths"});
    scene::MeshPart part;
    part.name = name;
    part.positions = positions;
    part.normals = normals;
    part.uvs = uvs;
    part.indices = indices;
    return scene::MeshResource::generate(name, {std::move(part)});
}

} // namespace tarn::ParametricMesh

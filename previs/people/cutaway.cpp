/*
 * Turns floor, ceiling and wall objects into rooms seen in plan, then picks the walls and ceilings
 * to hide from an eye outside them. rebuild gathers the nodes that are not hidden, has buildRooms
 * give each usable floor a height range and facing give each wall an outward normal, and stores
 * the results. hiddenFor reads only that stored plan, so a change to the nodes shows up after the
 * next rebuild. Plan points hold world z in their y component; heights are kept apart from them.
 */
#include "people/cutaway.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "store/scene_node.h"

namespace tarn::previs {
namespace Cutaway {
namespace {

// Starts inverted at infinity, so a box without points contains nothing and the first point sets
// both bounds. NaN coordinates are skipped per axis.
struct Box {
    glm::vec2 min{std::numeric_limits<float>::infinity()};
    glm::vec2 max{-std::numeric_limits<float>::infinity()};
    void add(const glm::vec2& p) {
        if (!std::isnan(p.x)) min.x = std::min(min.x, p.x), max.x = std::max(max.x, p.x);
        if (!std::isnan(p.y)) min.y = std::min(min.y, p.y), max.y = std::max(max.y, p.y);
    }
    bool contains(const glm::vec2& p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
};

// Divides by the point count, so the list must not be empty; buildRooms calls it with three or
// more points.
glm::vec2 mean(const std::vector<glm::vec2>& points) {
    glm::vec2 sum(0.0f);
    for (const auto& p : points) sum += p;
    return sum / static_cast<float>(points.size());
}

} // namespace

bool insideOutline(const glm::vec2& p, const std::vector<glm::vec2>& v) {
    bool inside = false;
    const std::size_t n = v.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        // The first test passes only if the edge's ends lie on different sides of p.y, so the
        // divisor is never zero.
        if ((v[i].y > p.y) != (v[j].y > p.y) && p.x < (p.y - v[i].y) * (v[j].x - v[i].x) / (v[j].y - v[i].y) + v[i].x)
            inside = !inside;
    }
    return inside;
}

bool isInsideRoom(const glm::vec3& p, const std::vector<Room>& rooms, float m) {
    const glm::vec2 q(p.x, p.z);
    for (const auto& room : rooms) {
        // The negated comparisons also reject a NaN height, which a plain out-of-range test would
        // let through.
        if (!(p.y >= room.floorY - m) || !(p.y <= room.topY + m) || room.outline.empty()) continue;
        if (insideOutline(q, room.outline)) return true;
        const auto& v = room.outline;
        for (std::size_t i = 0; i < v.size(); ++i) {
            const glm::vec2 a = v[i], e = v[(i + 1) % v.size()] - a;
            const float len2 = glm::dot(e, e);
            // The clamped projection finds the edge's nearest point; a zero-length edge uses its
            // start. With m = 0.05, (-0.03, -0.03) is about 0.042 from a corner at the origin and
            // counts as inside.
            float t = len2 > 0 ? glm::dot(q - a, e) / len2 : 0.0f;
            t = std::clamp(t, 0.0f, 1.0f);
            if (glm::distance(q, a + t * e) <= m) return true;
        }
    }
    return false;
}

std::vector<Room> buildRooms(const std::vector<Polygon>& floors, const std::vector<Polygon>& ceilings,
                             const std::vector<Wall>& walls) {
    std::vector<Room> rooms;
    for (const auto& floor : floors) {
        if (floor.points.size() < 3) continue;
        const glm::vec2 centroid = mean(floor.points);
        float top = std::numeric_limits<float>::infinity();
        for (const auto& ceiling : ceilings) {
            if (ceiling.points.size() < 3 || !(ceiling.y > floor.y)) continue;
            // The floor's centroid decides which ceilings cover it, and the lowest of those wins.
            if (insideOutline(centroid, ceiling.points)) top = std::min(top, ceiling.y);
        }
        if (!std::isfinite(top)) {
            Box box;
            for (const auto& p : floor.points) box.add(p);
            box.min -= glm::vec2(0.3f);
            box.max += glm::vec2(0.3f);
            float highest = -std::numeric_limits<float>::infinity();
            for (const auto& w : walls)
                if (box.contains(w.a) || box.contains(w.b)) highest = std::max(highest, w.h);
            // Wall h is compared as a world height, not added to the floor: with 2.5 walls a floor
            // at 0 gets top 2.5, but a floor at 3 gets 3 + 2.7 = 5.7.
            top = floor.y < highest ? highest : floor.y + 2.7f;
        }
        rooms.push_back({floor.points, floor.y, top});
    }
    if (rooms.empty() && !walls.empty()) {
        Box box;
        float highest = 0;
        for (const auto& w : walls) {
            box.add(w.a);
            box.add(w.b);
            highest = std::max(highest, w.h);
        }
        // Walls on a single axis-parallel line span no area and make no room.
        if (box.max.x > box.min.x && box.max.y > box.min.y)
            rooms.push_back({{box.min, {box.max.x, box.min.y}, box.max, {box.min.x, box.max.y}}, 0.0f, highest});
    }
    return rooms;
}

std::pair<glm::vec2, glm::vec2> facing(const glm::vec2& a, const glm::vec2& b, const glm::vec2& c) {
    const glm::vec2 d = b - a;
    const float len2 = glm::dot(d, d);
    const glm::vec2 dir = len2 > 0 ? d / std::sqrt(len2) : glm::vec2(1, 0);
    glm::vec2 n(-dir.y, dir.x);
    const glm::vec2 mid = (a + b) * 0.5f;
    // Flips a normal that points towards c. Working from 0.0f instead of negating keeps negative
    // zeros out of the result.
    if (glm::dot(mid - c, n) < 0) n = glm::vec2(dir.y + 0.0f, 0.0f - dir.x);
    return {mid, n};
}

} // namespace Cutaway

void CutawayPlan::rebuild(const std::map<std::string, std::unique_ptr<SceneNode>>& nodes) {
    ceilings.clear();
    std::vector<Cutaway::Polygon> floorPolys, ceilingPolys;
    std::vector<Cutaway::Wall> wallList;
    for (const auto& [id, node] : nodes) {
        const NativeObject& o = node->object;
        if (o.hidden.value_or(false) || !o.geom) continue;
        const NativeGeom& g = *o.geom;
        if (o.kind == "floor" || o.kind == "ceiling") {
            Cutaway::Polygon poly;
            poly.y = o.transform.y;
            if (g.polygon)
                for (const auto& p : *g.polygon)
                    if (p.size() >= 2) poly.points.emplace_back(p[0], p[1]);
            if (poly.points.size() < 3) continue;
            if (o.kind == "ceiling") {
                ceilings[id] = poly.y;
                ceilingPolys.push_back(std::move(poly));
            } else {
                floorPolys.push_back(std::move(poly));
            }
        } else if (o.kind == "wall") {
            wallList.push_back(
                {id, {g.x1.value_or(0), g.z1.value_or(0)}, {g.x2.value_or(1), g.z2.value_or(0)}, g.h.value_or(2.7f)});
        }
    }
    rooms = Cutaway::buildRooms(floorPolys, ceilingPolys, wallList);
    // Mean of all floor vertices; it stays at the origin when there are no floors.
    glm::vec2 centre(0.0f);
    std::size_t count = 0;
    for (const auto& f : floorPolys)
        for (const auto& p : f.points) centre += p, ++count;
    if (count > 0) centre /= static_cast<float>(count);
    walls.clear();
    for (const auto& w : wallList) walls[w.id] = Cutaway::facing(w.a, w.b, centre);
}

std::vector<std::string> CutawayPlan::hiddenFor(const glm::vec3& eye, const std::string& mode) const {
    std::vector<std::string> out;
    if (mode != "orbit" && mode != "top") return out;
    if (Cutaway::isInsideRoom(eye, rooms, 0.05f)) return out;
    for (const auto& [id, w] : walls) {
        const auto& [mid, n] = w;
        // The dot product is positive only on the wall's outward side, so an eye exactly in line
        // with the wall leaves it visible.
        if (mode == "top" || (eye.x - mid.x) * n.x + (eye.z - mid.y) * n.y > 0) out.push_back(id);
    }
    // Ceilings go by height alone in both modes: one at 2.5 is hidden once the eye is above 2.45.
    for (const auto& [id, y] : ceilings)
        if (eye.y > y - 0.05f) out.push_back(id);
    return out;
}

} // namespace tarn::previs

/*
 * Builds stages, room objects, ghosts and peers for tests from a few arguments. Fields a builder
 * does not set keep the defaults of their record. Some builders rest on others: a ceiling is a
 * floor with another kind, and the room is made of one floor and four walls, so a change to those
 * two reaches further.
 */
#include "people/people_test_support.h"

namespace tarn::previs::peopletest {

void Stage::look(glm::vec3 eye, glm::vec3 at, double w, double h) {
    // updateOverlay drops markers by this size, so it is set together with the camera pose.
    store.viewSize = Size{w, h};
    // The target goes before the eye here, the reverse of this method's own parameters; both are
    // glm::vec3, so a swap would still compile.
    store.viewCamera->look(at, eye, {0, 1, 0});
}

NativeObject wall(const std::string& id, float x1, float z1, float x2, float z2, float h) {
    NativeObject o;
    o.id = id;
    o.kind = "wall";
    o.geom = NativeGeom{};
    o.geom->x1 = x1;
    o.geom->z1 = z1;
    o.geom->x2 = x2;
    o.geom->z2 = z2;
    o.geom->h = h;
    return o;
}

NativeObject floorObject(const std::string& id, std::vector<std::vector<float>> polygon, float y) {
    NativeObject o;
    o.id = id;
    o.kind = "floor";
    // The height lives in the transform, so the polygon points stay flat pairs.
    o.transform.y = y;
    o.geom = NativeGeom{};
    o.geom->polygon = std::move(polygon);
    return o;
}

NativeObject ceiling(const std::string& id, std::vector<std::vector<float>> polygon, float y) {
    NativeObject o = floorObject(id, std::move(polygon), y);
    o.kind = "ceiling";
    return o;
}

// With a blank text the object is still made, but rebuildOverlayItems gives it no cloud.
NativeObject note(const std::string& id, glm::vec3 at, const std::string& text) {
    NativeObject o;
    o.id = id;
    o.kind = "note";
    o.transform.x = at.x;
    o.transform.y = at.y;
    o.transform.z = at.z;
    o.note = NativeNote{text, std::nullopt};
    return o;
}

NativeObject prop(const std::string& id, glm::vec3 at) {
    NativeObject o;
    o.id = id;
    o.kind = "prop";
    o.transform.x = at.x;
    o.transform.y = at.y;
    o.transform.z = at.z;
    return o;
}

std::vector<NativeObject> room() {
    // Each wall starts where the one before ends and w4 returns to (0, 0), so the walls close the
    // floor's outline.
    return {floorObject("floor", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}), wall("w1", 0, 0, 4, 0), wall("w2", 4, 0, 4, 4),
            wall("w3", 4, 4, 0, 4), wall("w4", 0, 4, 0, 0)};
}

NativeGhost ghost(const std::string& id, glm::vec3 at, float fovDeg, float aspect) {
    NativeGhost g;
    g.id = id;
    g.transform.x = at.x;
    g.transform.y = at.y;
    g.transform.z = at.z;
    g.transform.sx = g.transform.sy = g.transform.sz = 1;
    g.fovDeg = fovDeg;
    g.aspect = aspect;
    return g;
}

NativePeer peer(const std::string& id, glm::vec3 at, glm::vec3 dir, const std::string& name) {
    NativePeer p;
    p.id = id;
    p.position = {at.x, at.y, at.z};
    p.direction = {dir.x, dir.y, dir.z};
    p.name = name;
    return p;
}

} // namespace tarn::previs::peopletest

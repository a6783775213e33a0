/*
 * Builds the scene that the interaction tests share and turns what it reports into something easy
 * to compare. The constructor connects the store's callbacks to recording vectors; the helpers
 * then load objects, select them, aim the view and convert world points to view points. Objects go
 * in through a snapshot and the camera through a viewpoint, not by writing to nodes directly.
 */
#include "interact/interact_test_support.h"

namespace tarn::previs::interacttest {

InteractTest::InteractTest() {
    clock_.advance(10); // well past the start values of the throttles
    store_.viewSize = {800, 600};
    store_.onTransform = [this](const NativeTransformEvent& e) { events_.push_back(e); };
    store_.onCameraMove = [this](const NativeViewpoint& v) { moves_.push_back(v); };
    store_.onPick = [this](const std::optional<std::string>& id) { picks_.push_back(id); };
}

void InteractTest::load(const std::vector<NativeObject>& objects) {
    NativeSnapshot s;
    s.objects = objects;
    store_.load(s);
}

void InteractTest::orbitAt(glm::vec3 target, float distance, float yaw, float pitch) {
    NativeViewpoint vp;
    vp.mode = "orbit";
    vp.target = NativeVec3{target.x, target.y, target.z};
    vp.distance = distance;
    vp.yawDeg = yaw;
    vp.pitchDeg = pitch;
    ix_.setViewpoint(vp);
}

ViewPoint InteractTest::at(glm::vec3 world) const {
    auto p = ix_.project(world);
    EXPECT_TRUE(p.has_value());
    // A point that cannot be projected fails the expectation, but the test goes on with a far-off
    // position instead of reading an empty optional.
    return p.value_or(ViewPoint(-1e6));
}

// Gives entries such as "commit:p:move"; an event with no action ends in a bare colon.
std::vector<std::string> InteractTest::phases() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.phase + ":" + e.id + ":" + e.action.value_or(""));
    return out;
}

void InteractTest::select(const std::string& id) { store_.setSelection({id}); }

NativeObject object(const std::string& id, const std::string& kind, glm::vec3 at, std::optional<std::string> parent) {
    NativeObject o;
    o.id = id;
    o.kind = kind;
    o.transform.x = at.x;
    o.transform.y = at.y;
    o.transform.z = at.z;
    o.parentId = std::move(parent);
    return o;
}

NativeObject sized(const std::string& id, const std::string& kind, float width, glm::vec3 at,
                   std::optional<std::string> parent) {
    NativeObject o = object(id, kind, at, std::move(parent));
    o.parametric = NativeParametric{};
    o.parametric->width = width;
    return o;
}

} // namespace tarn::previs::interacttest

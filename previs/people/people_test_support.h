#pragma once
// A scene store on the real entity factory with its people attached, and
// small builders of room objects, for the tests of this folder.
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "people/scene_people.h"
#include "store/factory_entity_kit.h"
#include "store/scene_store.h"
#include "store/store_test_support.h"

namespace tarn::previs::peopletest {

struct Stage {
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    FactoryEntityKit kit;
    storetest::FakeModelSource models;
    storetest::FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, [] { return 0.5; }}};
    ScenePeople people{store};

    // Places the view camera at `eye` looking at `at`, on a view of w × h points.
    void look(glm::vec3 eye, glm::vec3 at, double w = 800, double h = 600);
    SceneNode& node(const std::string& id) { return *store.nodes.at(id); }
};

NativeObject wall(const std::string& id, float x1, float z1, float x2, float z2, float h = 2.5f);
NativeObject floorObject(const std::string& id, std::vector<std::vector<float>> polygon, float y = 0);
NativeObject ceiling(const std::string& id, std::vector<std::vector<float>> polygon, float y);
NativeObject note(const std::string& id, glm::vec3 at, const std::string& text);
NativeObject prop(const std::string& id, glm::vec3 at);
// A 4 × 4 m room from (0, 0) to (4, 4) with four 2.5 m walls "w1" … "w4".
std::vector<NativeObject> room();
NativeGhost ghost(const std::string& id, glm::vec3 at, float fovDeg = 40, float aspect = 1.5f);
NativePeer peer(const std::string& id, glm::vec3 at, glm::vec3 dir = {0, 0, -1}, const std::string& name = "Eva");

} // namespace tarn::previs::peopletest

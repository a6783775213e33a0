#pragma once
// A store with the test doubles of its neighbours and an interaction on
// it, on a virtual clock, with every report it makes recorded.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/scheduler.h"
#include "interact/scene_interaction.h"
#include "store/store_test_support.h"

namespace tarn::previs::interacttest {

class InteractTest : public ::testing::Test {
protected:
    InteractTest();

    SceneNode& node(const std::string& id) { return *store_.nodes.at(id); }
    // Puts the objects into the store as a snapshot, so it is ready.
    void load(const std::vector<NativeObject>& objects);
    // The view camera on an orbit round `target` (yaw and pitch in degrees).
    void orbitAt(glm::vec3 target, float distance, float yaw, float pitch);
    // Where a world point shows in the view.
    ViewPoint at(glm::vec3 world) const;
    std::vector<std::string> phases() const;
    void select(const std::string& id);

    VirtualClock clock_;
    ScopedMainQueue useClock_{clock_};
    storetest::FakeEntityKit kit_;
    storetest::FakeModelSource models_;
    storetest::FakeFileSource files_;
    SceneStore store_{StoreServices{&kit_, &models_, &files_, nullptr, nullptr, &clock_, [] { return 0.5; }}};
    SceneInteraction ix_{store_};
    std::vector<NativeTransformEvent> events_;
    std::vector<NativeViewpoint> moves_;
    std::vector<std::optional<std::string>> picks_;
};

NativeObject object(const std::string& id, const std::string& kind, glm::vec3 at = {0, 0, 0},
                    std::optional<std::string> parent = std::nullopt);
// A parametric object of the given width.
NativeObject sized(const std::string& id, const std::string& kind, float width, glm::vec3 at,
                   std::optional<std::string> parent = std::nullopt);

} // namespace tarn::previs::interacttest

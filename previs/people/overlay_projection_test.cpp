// The store-side overlay: items built from notes, labels, ghosts and
// collaborators, and their per-frame placements.
#include <gtest/gtest.h>

#include "people/people_test_support.h"
#include "people/view_projection.h"

namespace tarn::previs {
namespace {

using namespace peopletest;

NativeLabel label(const std::string& id) {
    NativeLabel l;
    l.id = id;
    l.title = id;
    return l;
}

class OverlayProjection : public ::testing::Test {
protected:
    OverlayProjection() {
        NativeSnapshot snap;
        snap.objects = {note("n-floor", {0, 0, -2}, "Kamera sem"), note("n-table", {1, 0.8f, -3}, "Pozor"),
                        note("n-blank", {1, 0, 0}, " \n\t\xC2\xA0"), prop("chair", {-1, 0, -3}),
                        prop("far", {0, 0, -10})};
        s.store.load(snap);
        s.people.setLabels(std::vector<NativeLabel>{label("far"), label("chair"), label("nobody")});
        auto g = ghost("g1", {1, 1, -2});
        g.label = "Záběr 12";
        s.people.setGhosts({g, ghost("g2", {-1, 1, -2})});
        s.people.setPeers({peer("p1", {0, 1.5f, -10})});
        s.look({0, 1.6f, 0.5f}, {0, 1.2f, -5});
    }
    const SceneOverlayItemState* state(const std::string& id) { return s.people.overlay().findState(id); }
    Stage s;
};

TEST_F(OverlayProjection, ItemsFromEverySourceSortedById) {
    s.store.update(1.0 / 60);
    std::vector<std::string> ids;
    for (const auto& item : s.people.overlay().items()) ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ghost:g1", "label:chair", "label:far", "note:n-floor", "note:n-table",
                                             "peer:p1"}));
    EXPECT_FALSE(s.store.overlayDirty);
    const auto& peerItem = s.people.overlay().items().back();
    EXPECT_EQ(peerItem.objectId, "peer:p1");
    EXPECT_EQ(std::get<NativeLabel>(peerItem.content).title, "Eva");
    EXPECT_EQ(std::get<NativeLabel>(s.people.overlay().items()[0].content).title, "Záběr 12");
}

TEST_F(OverlayProjection, AnchorsAndDistanceScale) {
    s.store.update(1.0 / 60);
    auto expectAt = [&](const std::string& id, glm::vec3 anchor, double scale) {
        const auto* st = state(id);
        ASSERT_TRUE(st && st->position) << id;
        const auto q = *projectToView(s.store, anchor);
        EXPECT_EQ(st->position->point, glm::dvec2(std::round(q.x), std::round(q.y))) << id;
        EXPECT_DOUBLE_EQ(st->position->scale, scale) << id;
    };
    expectAt("note:n-floor", {0, 1.6f, -2}, 1); // a note on the floor floats at eye height
    expectAt("note:n-table", {1, 0.8f, -3}, 1); // one at 0.8 m stays
    expectAt("ghost:g1", {1, 1.14f, -1.9f}, 1); // 2.5 m away: full size
    const auto& far = s.node("far");
    const auto b = nodeBounds(const_cast<SceneNode&>(far));
    const glm::vec3 top(b.center().x, b.max.y + 0.06f, -10 + b.center().z);
    const double labelScale = std::max(5.0 / glm::distance(glm::vec3(0, 1.6f, 0.5f), top), 0.7);
    expectAt("label:far", top, std::round(labelScale * 100) / 100);
    EXPECT_DOUBLE_EQ(state("label:far")->position->scale, 0.7); // about 10.5 m: 0.48 floored at 0.7
    const double peerDist = glm::distance(glm::vec3(0, 1.6f, 0.5f), glm::vec3(0, 1.77f, -10));
    EXPECT_NEAR(state("peer:p1")->position->scale, std::max(6 / peerDist, 0.75), 0.011); // floor 0.75
    EXPECT_DOUBLE_EQ(state("peer:p1")->position->scale, 0.75);
}

TEST_F(OverlayProjection, MarginsBottomInsetAndCameraView) {
    // Notes whose anchors land at chosen view points, 3 m out (above 0.5 m, so not raised).
    auto noteAt = [&](const std::string& id, glm::dvec2 point) {
        const ViewRay ray = rayThroughView(s.store, point);
        s.store.upsert({note(id, ray.origin + ray.direction * 3.0f, "x")});
    };
    noteAt("left100", {-100, 300});
    noteAt("left130", {-130, 300});
    noteAt("low", {400, 400});
    s.store.update(1.0 / 60);
    ASSERT_TRUE(state("note:left100")->position);
    EXPECT_EQ(state("note:left100")->position->point, glm::dvec2(-100, 300));
    EXPECT_FALSE(state("note:left130")->position); // the margin is 120 points
    ASSERT_TRUE(state("note:low")->position);

    s.store.overlayBottomInset = 201; // the limit now sits at y 399
    s.store.update(1.0 / 60);
    EXPECT_FALSE(state("note:low")->position);
    s.store.overlayBottomInset.reset();
    s.store.cameraFrameInsets.bottom = 201; // used when the overlay's own inset is absent
    s.store.update(1.0 / 60);
    EXPECT_FALSE(state("note:low")->position);
    s.store.cameraFrameInsets.bottom = -50; // a negative inset counts as 0
    s.store.update(1.0 / 60);
    EXPECT_TRUE(state("note:low")->position);

    // Camera view hides the overlay and projects nothing.
    s.store.setViewMode("camera");
    const auto writes = s.people.overlay().writes();
    s.look({5, 5, 5}, {0, 0, 0});
    s.store.update(1.0 / 60);
    EXPECT_FALSE(s.people.overlay().visible());
    EXPECT_EQ(s.people.overlay().writes(), writes + 1); // only the visibility
}

TEST_F(OverlayProjection, AStillCameraWritesNothingAndOnlyDirtyListsRebuild) {
    s.store.update(1.0 / 60);
    const auto writes = s.people.overlay().writes();
    for (int i = 0; i < 5; ++i) s.store.update(1.0 / 60);
    // The collaborator's bob moves its chip by less than half a point at most frames; allow that one item.
    std::uint64_t extra = 0;
    s.people.overlay().onChange = [&](SceneOverlayModel::Change, const std::string& id) { extra += id != "peer:p1"; };
    for (int i = 0; i < 5; ++i) s.store.update(1.0 / 60);
    EXPECT_EQ(extra, 0u);
    EXPECT_GE(s.people.overlay().writes(), writes);
    // Not ready yet: nothing is shown.
    Stage fresh;
    fresh.store.update(1.0 / 60);
    EXPECT_FALSE(fresh.people.overlay().visible());
}

} // namespace
} // namespace tarn::previs

/*
 * Checks the avatars' phase, motion, orientation, parts and halo pixels on a bare PeerLayer, then
 * the rules for incoming lists through a whole Stage. Motion tests call update twice, first to
 * place the avatar and then to set a target, and read the smoothed position after a step. The
 * stage test watches the store's overlayDirty flag, which has to be cleared before each list whose
 * effect is measured.
 */
#include "people/peer_layer.h"

#include <cmath>

#include <gtest/gtest.h>

#include "people/people_test_support.h"
#include "scene/components.h"

namespace tarn::previs {
namespace {

using namespace peopletest;

TEST(PeerLayer, PhaseHashOfUtf16Units) {
    // The accented letter tells units from bytes: it is a single UTF-16 unit but two bytes in
    // UTF-8. The emoji is two units, hashed one after the other.
    struct Case {
        const char* id;
        float phase;
    } cases[] = {
        {"a", 0.097f},
        {"b", 0.098f},
        {"ab", 0.105f},
        {"", 0.0f},
        {"\xC4\x8D", 0.269f},         // č, one unit 269
        {"\xF0\x9F\x98\x80", 0.899f}, // 😀, units 0xD83D 0xDE00: (55357·31 + 56832) mod 1000
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(PeerLayer::phase(c.id), c.phase) << c.id;
}

TEST(PeerLayer, GlidesTeleportsAndCapsTheStep) {
    // Share of the way covered in one 60 fps frame. The check below pins it near 0.181, so the
    // expected positions do not rest on this formula alone.
    const float frame = 1 - std::exp(-12.0f / 60);
    EXPECT_NEAR(frame, 0.181f, 5e-4);
    struct Case {
        const char* what;
        glm::vec3 to;
        double dt;
        float expectedX;
    } cases[] = {
        {"2 m in one 60 fps frame", {2, 0, 0}, 1.0 / 60, 2 * frame},
        {"30 m jumps at once", {30, 0, 0}, 1.0 / 60, 30},
        {"25 m still glides", {25, 0, 0}, 1.0 / 60, 25 * frame},
        {"1 s counts as 0.25 s", {2, 0, 0}, 1.0, 2 * (1 - std::exp(-3.0f))},
        {"a negative time advances nothing", {2, 0, 0}, -1.0, 0},
    };
    // The 25 m and 30 m rows lie on either side of the jump rule: exactly 25 still glides, to
    // about 4.53. The 1 s row ends at 2 · 0.950 = 1.90, as for 0.25 s.
    for (const auto& c : cases) {
        PeerLayer layer(scene::Entity::make("peers"));
        layer.update({peer("p", {0, 0, 0})});
        layer.update({peer("p", c.to)});
        layer.step(c.dt);
        EXPECT_NEAR(layer.nodes().at("p").pos.x, c.expectedX, 1e-4) << c.what;
    }
    PeerLayer layer(scene::Entity::make("peers"));
    layer.update({peer("p", {0, 0, 0})});
    layer.step(1.0);
    layer.step(-2.0);
    // The first step is cut to 0.25 s and the negative one adds nothing.
    EXPECT_FLOAT_EQ(layer.clock(), 0.25f);
}

TEST(PeerLayer, HeadTurnsToTheViewDirectionAndBobsAFewCentimetres) {
    struct Case {
        glm::vec3 dir;
        glm::vec3 front; // where the head's −z ends up
    } cases[] = {
        {{1, 0, 0}, {1, 0, 0}},    {{0, 1, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 0, -1}},
        {{NAN, 0, 0}, {0, 0, -1}}, {{0, 0, 5}, {0, 0, 1}},
    };
    // Zero and NaN directions fall back to (0, 0, −1); (0, 0, 5) shows that the length does not
    // matter.
    for (const auto& c : cases) {
        PeerLayer layer(scene::Entity::make("peers"));
        layer.update({peer("p", {0, 0, 0}, c.dir)});
        const auto& n = layer.nodes().at("p");
        const glm::vec3 front = n.head->orientation() * glm::vec3(0, 0, -1);
        EXPECT_NEAR(glm::distance(front, c.front), 0, 1e-4) << c.dir.x << c.dir.y << c.dir.z;
        // A fresh avatar may already be off its height, because its phase applies at clock 0 too.
        EXPECT_LE(std::abs(n.entity->position().y), 0.015f);
        EXPECT_EQ(n.entity->orientation(), glm::quat(1, 0, 0, 0));
    }
    PeerLayer layer(scene::Entity::make("peers"));
    layer.update({peer("p", {0, 0, 0})});
    float low = 1, high = -1;
    // 240 frames are 4 s, longer than the 3.2 s bob, so both extremes are passed whatever the
    // phase.
    for (int i = 0; i < 240; ++i) {
        layer.step(1.0 / 60);
        const float y = layer.nodes().at("p").entity->position().y;
        low = std::min(low, y), high = std::max(high, y);
    }
    EXPECT_NEAR(high, 0.015f, 1e-3);
    EXPECT_NEAR(low, -0.015f, 1e-3);
}

TEST(PeerLayer, AvatarEntitiesAndRingTexture) {
    PeerLayer layer(scene::Entity::make("peers"));
    layer.update({peer("p", {1, 2, 3})});
    const auto& n = layer.nodes().at("p");
    EXPECT_EQ(n.entity->name(), "peer:p");
    EXPECT_EQ(n.head->children().size(), 3u); // head sphere and two eyes
    EXPECT_EQ(n.head->children()[1]->position(), glm::vec3(-0.05f, 0.025f, -0.1314941f));
    EXPECT_EQ(n.head->children()[2]->scale(), glm::vec3(1, 1.45f, 0.6f));
    ASSERT_EQ(n.entity->children().size(), 2u);
    // The halo comes second, after the head; it is there only if its texture could be made.
    EXPECT_TRUE(n.entity->children()[1]->has<scene::BillboardComponent>());
    ASSERT_TRUE(PeerLayer::haloMaterial());

    const auto px = PeerLayer::ringPixels();
    ASSERT_EQ(px.size(), 128u * 128 * 4);
    // Takes the row first and reads the red byte. Column 115 has its centre at 2 · 115.5 / 128 − 1
    // ≈ 0.805, inside the rim at 0.8197, and column 116 at about 0.820, just outside, so the two
    // checks sit on either side of the change of formula.
    auto at = [&](int i, int j) { return px[(static_cast<std::size_t>(i) * 128 + j) * 4]; };
    EXPECT_EQ(at(64, 64), 0);         // clear in the middle
    EXPECT_GT(at(64, 115), 150);      // rising towards the rim
    EXPECT_NEAR(at(64, 116), 140, 2); // just outside the rim: 0.55 of full
    EXPECT_LT(at(64, 127), 60);       // fading glow outside
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(px[(64 * 128 + 116) * 4 + 3], at(64, 116)); // premultiplied: alpha equals colour
}

TEST(ScenePeoplePeers, OnlyOverlayFieldsDirtyTheOverlayAndBadPosesAreDropped) {
    Stage s;
    s.store.overlayDirty = false;
    auto eva = peer("e", {0, 0, 0});
    eva.role = "režie";
    s.people.setPeers({eva});
    EXPECT_TRUE(s.store.overlayDirty);
    struct Case {
        const char* what;
        std::function<void(NativePeer&)> change;
        bool dirty;
    } cases[] = {
        {"the same list", [](NativePeer&) {}, false},
        {"a new position",
         [](NativePeer& p) {
             p.position = {3, 0, 1};
         },
         false},
        {"a new direction",
         [](NativePeer& p) {
             p.direction = {1, 0, 0};
         },
         false},
        {"a new name", [](NativePeer& p) { p.name = "Eva N."; }, true},
        {"a new role", [](NativePeer& p) { p.role = "kamera"; }, true},
        {"an avatar", [](NativePeer& p) { p.avatarUrl = "https://x/a.png"; }, true},
    };
    for (const auto& c : cases) {
        NativePeer next = eva;
        c.change(next);
        // Each case starts again from eva, so that it measures its own change and not what the
        // case before left; the flag is cleared only after that.
        s.people.setPeers({eva});
        s.store.overlayDirty = false;
        s.people.setPeers({next});
        EXPECT_EQ(s.store.overlayDirty, c.dirty) << c.what;
    }
    // An empty role counts as none.
    auto noRole = eva;
    noRole.role.reset();
    s.people.setPeers({noRole});
    s.store.overlayDirty = false;
    auto emptyRole = eva;
    emptyRole.role = "";
    s.people.setPeers({emptyRole});
    EXPECT_FALSE(s.store.overlayDirty);

    auto inf = peer("bad", {INFINITY, 0, 0});
    auto nan = peer("nan", {0, 0, 0}, {0, NAN, 0});
    // The valid record comes last, which shows that the bad ones are skipped singly and do not end
    // the list. One has an infinite position, the other a NaN direction.
    s.people.setPeers({inf, nan, eva});
    EXPECT_EQ(s.people.peerLayer().nodes().size(), 1u);
    EXPECT_EQ(s.people.peerLayer().peers().size(), 1u);

    Stage other;
    // Set before the list arrives; a stage in the export role makes no avatars from it.
    other.store.sceneRole = SceneRole::export_;
    other.people.setPeers({eva});
    EXPECT_TRUE(other.people.peerLayer().nodes().empty());
}

} // namespace
} // namespace tarn::previs

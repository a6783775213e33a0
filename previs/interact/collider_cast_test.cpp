/*
 * Compares castColliders with scene::raycast on random box trees, taking the scene's own ray cast
 * as the reference. Each of five seeded scenes gets 200 rays, and both results must agree in
 * count, order, entity, distance and position. Normals are not compared. The seeds are fixed, so a
 * failing pair of seed and ray number can be run again.
 */
#include "interact/collider_cast.h"

#include <random>

#include <gtest/gtest.h>

#include "scene/components.h"

namespace tarn::previs {
namespace {

// Boxes turned, scaled and nested at random, some disabled, one flat.
scene::EntityRef scatter(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto root = scene::Entity::make("root");
    // Moves the root off the origin, so a cast that ignored its transform would give different
    // hits.
    root->setPosition({0.5f, -0.2f, 0});
    for (int i = 0; i < 60; ++i) {
        auto e = scene::Entity::make("box");
        e->setPosition({u(rng) * 8, u(rng) * 3, u(rng) * 8});
        // The last part is at least 0.5, so the quaternion is never near zero length and can be
        // normalised.
        e->setOrientation(glm::normalize(glm::quat(u(rng), u(rng), u(rng), u(rng) + 1.5f)));
        e->setScale({1 + 0.5f * u(rng), 1 + 0.5f * u(rng), 1 + 0.5f * u(rng)});
        scene::CollisionComponent c;
        scene::CollisionShape s;
        // Boxes 0, 13, 26, 39 and 52 have no height.
        s.boxSize = {1 + u(rng), i % 13 == 0 ? 0.0f : 1 + u(rng), 1 + u(rng)};
        s.offset.translation = {0.3f * u(rng), 0.3f * u(rng), 0};
        c.shapes.push_back(s);
        e->set(c);
        if (i % 17 == 0) e->setEnabled(false);
        scene::Entity* parent = root.get();
        // Every third box hangs under the latest child of the root. Box 1 lands under box 0, which
        // is disabled, so hidden subtrees are covered too.
        if (i % 3 == 1 && !root->children().empty()) parent = root->children().back().get();
        parent->addChild(e);
    }
    return root;
}

TEST(ColliderCast, SameHitsAsTheSceneRaycast) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int rays = 0, hits = 0;
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const auto root = scatter(seed);
        for (int k = 0; k < 200; ++k) {
            const glm::vec3 origin(u(rng) * 12, u(rng) * 6, 12 + u(rng));
            const glm::vec3 dir(u(rng), u(rng) * 0.5f, -1.0f);
            // Every fourth ray is short enough to end among the boxes, which tests the cut at the
            // length.
            const float length = k % 4 == 0 ? 9.0f : 200.0f;
            const auto ours = castColliders(*root, origin, dir, length);
            const auto theirs = scene::raycast(*root, origin, dir, length);
            ++rays;
            ASSERT_EQ(ours.size(), theirs.size()) << seed << " " << k;
            for (std::size_t i = 0; i < ours.size(); ++i) {
                EXPECT_EQ(ours[i].entity, theirs[i].entity);
                EXPECT_NEAR(ours[i].distance, theirs[i].distance, 1e-3);
                EXPECT_NEAR(glm::length(ours[i].position - theirs[i].position), 0, 1e-3);
            }
            hits += ours.empty() ? 0 : 1;
        }
    }
    // More than 100 of the 1000 rays must hit, or the comparison could pass on empty lists.
    EXPECT_GT(hits, rays / 10); // the rays do meet boxes
    auto root = scatter(1);
    EXPECT_TRUE(castColliders(*root, {0, 0, 12}, {0, 0, 0}, 200).empty());
    root->setEnabled(false);
    EXPECT_TRUE(castColliders(*root, {0, 0, 12}, {0, 0, -1}, 200).empty());
}

} // namespace
} // namespace tarn::previs

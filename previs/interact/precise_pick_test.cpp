#include "interact/precise_pick.h"

#include <gtest/gtest.h>

#include "scene/components.h"
#include "store/store_test_support.h"

namespace tarn::previs {
namespace {

using storetest::makeBox;

scene::EntityRef part(const std::string& name, glm::vec3 size, glm::vec3 at) {
    auto e = makeBox(name, size);
    e->setPosition(at);
    return e;
}

// A seat on four thin legs: its box is nearly solid, its triangles are not.
scene::EntityRef chair() {
    auto content = scene::Entity::make("content");
    content->addChild(part("seat", {0.5f, 0.05f, 0.5f}, {0, 0.475f, 0}));
    for (float x : {-0.22f, 0.22f})
        for (float z : {-0.22f, 0.22f}) content->addChild(part("leg", {0.04f, 0.45f, 0.04f}, {x, 0.225f, z}));
    return content;
}

std::optional<float> shoot(const PreciseMesh& m, glm::vec3 from) { return m.raycast(from, {0, 0, -1}); }

TEST(PreciseMesh, ChairLegsAndTheGapBetweenThem) {
    const auto mesh = PrecisePickCache::buildMesh(*chair());
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->triangles.size(), 5u * 36u);
    EXPECT_NEAR(mesh->boundsMin.y, 0.0f, 1e-6);
    EXPECT_NEAR(mesh->boundsMax.y, 0.5f, 1e-6);
    EXPECT_FALSE(shoot(*mesh, {0, 0.2f, 2}));                      // between the legs
    EXPECT_NEAR(*shoot(*mesh, {0.22f, 0.2f, 2}), 2 - 0.24f, 1e-5); // the front leg
    EXPECT_NEAR(*shoot(*mesh, {0, 0.47f, 2}), 1.75f, 1e-5);        // the seat's edge
    EXPECT_FALSE(shoot(*mesh, {3, 0.2f, 2}));                      // outside the bounds
    EXPECT_FALSE(mesh->raycast({0.22f, 0.2f, 2}, {0, 0, 1}));      // pointing away
    EXPECT_FALSE(mesh->raycast({5, 0.2f, 0}, {0, 1e-13f, 0}));     // axis-parallel outside the slab
}

TEST(PreciseMesh, WhatMakesNoMesh) {
    // Disabled parts below the content are left out; the content's own flag is not looked at.
    auto c = chair();
    c->setEnabled(false);
    c->children().front()->setEnabled(false);
    auto mesh = PrecisePickCache::buildMesh(*c);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->triangles.size(), 4u * 36u);

    auto skinned = chair();
    skinned->children().back()->set(scene::SkinnedJointsComponent{});
    EXPECT_FALSE(PrecisePickCache::buildMesh(*skinned));

    EXPECT_FALSE(PrecisePickCache::buildMesh(*scene::Entity::make("content")));

    // 400,001 triangles over three vertices: past the ceiling.
    scene::MeshPart big;
    big.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    big.indices.reserve(3 * (PreciseMesh::kMaxTriangles + 1));
    for (std::size_t i = 0; i <= PreciseMesh::kMaxTriangles; ++i) big.indices.insert(big.indices.end(), {0, 1, 2});
    auto huge = scene::Entity::make("content");
    huge->set(scene::ModelComponent{*scene::MeshResource::generate("big", {big}), {}});
    EXPECT_FALSE(PrecisePickCache::buildMesh(*huge));
    big.indices.resize(3 * PreciseMesh::kMaxTriangles);
    auto atLimit = scene::Entity::make("content");
    atLimit->set(scene::ModelComponent{*scene::MeshResource::generate("big", {big}), {}});
    EXPECT_TRUE(PrecisePickCache::buildMesh(*atLimit));
}

TEST(PrecisePickCache, KeyFollowsTheContentVersion) {
    PrecisePickCache cache;
    auto c = chair();
    ASSERT_TRUE(cache.mesh("chair", *c));
    ASSERT_TRUE(cache.mesh("chair", *c));
    EXPECT_EQ(cache.builds(), 1);
    // A model arriving in the content changes the model count.
    c->addChild(part("cushion", {0.4f, 0.05f, 0.4f}, {0, 0.52f, 0}));
    ASSERT_TRUE(cache.mesh("chair", *c));
    EXPECT_EQ(cache.builds(), 2);
    // A new content entity with the same shape is a new key, even as a clone carrying the old tag.
    auto copy = c->clone();
    ASSERT_TRUE(cache.mesh("chair", *copy));
    EXPECT_EQ(cache.builds(), 3);
    EXPECT_FALSE(PrecisePickCache::keyOf(*copy) == PrecisePickCache::keyOf(*c));
    // An entry of "no mesh" is remembered too.
    auto empty = scene::Entity::make("content");
    EXPECT_FALSE(cache.mesh("lamp", *empty));
    EXPECT_FALSE(cache.mesh("lamp", *empty));
    EXPECT_EQ(cache.builds(), 4);
    cache.invalidate(std::set<std::string>{"lamp", "ghost"});
    EXPECT_EQ(cache.size(), 1u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(PrecisePickCache, SerialsOnlyGrow) {
    PreciseContentKey last;
    for (int i = 0; i < 3; ++i) {
        auto c = scene::Entity::make("content"); // freed at the end of each pass, so an address may come back
        const PreciseContentKey key = PrecisePickCache::keyOf(*c);
        EXPECT_GT(key.serial, last.serial);
        last = key;
    }
}

} // namespace
} // namespace tarn::previs

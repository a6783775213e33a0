#pragma once
// Builds the "content" entity that shows one previs scene object, the key
// that says when that content must be rebuilt, and the small entities the
// scene store needs around it (pick boxes, the selection ring). Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "assets/materials.h"
#include "entities/mesh_accumulator.h"
#include "scene/bounding_box.h"
#include "scene/entity.h"
#include "scene/material.h"
#include "wire/scene_object.h"

namespace tarn {

// Marks the entity that stands for a scene object; picking walks up to it.
struct PrevisIdComponent {
    std::string id;
};

namespace EntityFactory {

// The kinds pointer gestures may drag or rotate.
const std::set<std::string>& movableKinds();

// What a content build needs from the scene around the object.
struct ContentEnv {
    // Textured surfaces load through it; without one every surface gets its
    // untextured base material at once.
    previs::Materials* materials = nullptr;
    std::optional<std::string> textureBase;
    previs::Materials::OnLoaded onLoaded;
    // The translight backdrop of a "prop" (the outdoor environment builds
    // it); without a hook such a prop's content stays empty.
    std::function<void(const NativeTranslight&, scene::Entity& content)> addTranslight;
};

// A new, unattached entity named "content".
scene::EntityRef makeContent(const NativeObject& object, const ContentEnv& env);
// Nine fields joined by "|"; equal keys mean the content need not be rebuilt.
std::string visualKey(const NativeObject& object, bool modelLoaded);

void attachLight(const NativeObject& object, scene::Entity& content);
void attachLightModifier(const NativeObject& object, scene::Entity& content);
scene::EntityRef makePlaceholder(const NativeObject& object);

// A named model child from the accumulator; nothing for an empty one or a
// mesh that cannot be made.
void addMeshPart(const MeshAccumulator& m, const std::string& name, const scene::PhysicallyBasedMaterial& material,
                 scene::Entity& parent);
void addUnlitMeshPart(const MeshAccumulator& m, const std::string& name, const scene::UnlitMaterial& material,
                      scene::Entity& parent);
// Every material slot of the entity's model; "glass" and "windowFrame" keep theirs.
void replaceMaterials(scene::Entity& entity, const scene::PhysicallyBasedMaterial& material);
// A trigger box of at least 5 cm per axis and the pick id; nothing for empty
// bounds. Without bounds, the entity's own visual bounds.
void addPickBox(scene::Entity& entity, const std::string& id, const std::optional<scene::BoundingBox>& bounds);
scene::EntityRef makeSelectionRing(float radius);
// Columns to turn an equirectangular image of the width by so it faces the yaw.
std::int64_t hdriColumnShift(int width, float yawDeg);

// The surface material record and tiling a wall, floor or ceiling is built with.
struct SurfaceMaterial {
    NativeMaterial record;
    float tiling = 0.5f;
};
SurfaceMaterial surfaceMaterial(const std::string& kind, const std::optional<NativeMaterial>& material);
scene::PhysicallyBasedMaterial resolveMaterial(const std::optional<NativeMaterial>& material, float tiling,
                                               const ContentEnv& env);

} // namespace EntityFactory
} // namespace tarn

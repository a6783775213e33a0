#pragma once
// Walls with their doors, windows and arches, floors and ceiling slabs,
// built from an object's small geometry record into its content entity.
#include <optional>
#include <vector>

#include <glm/vec2.hpp>

#include "entities/entity_factory.h"
#include "entities/mesh_accumulator.h"
#include "wire/geometry.h"

namespace tarn::EntityFactory {

// Points of a floor or ceiling outline that are triangulated; the rest are dropped.
inline constexpr std::size_t kMaxOutlinePoints = 512;

void makeWall(const NativeGeom& g, const std::optional<NativeMaterial>& material, const ContentEnv& env,
              scene::Entity& content);
void makeFloor(const NativeGeom& g, const std::optional<NativeMaterial>& material, const ContentEnv& env,
               scene::Entity& content);
void makeCeiling(const NativeGeom& g, const std::optional<NativeMaterial>& material, const ContentEnv& env,
                 scene::Entity& content);

// A quarter-round fillet between floor and wall face on side ±1.
void appendCove(MeshAccumulator& m, int segments, glm::vec2 start, glm::vec2 direction, float length, float thickness,
                float radius, float side);
// Bottom facing down at y 0, top facing up at the thickness, sides facing out.
MeshAccumulator appendSlab(const std::vector<glm::vec2>& outline, float thickness);

} // namespace tarn::EntityFactory

#pragma once
// Grip equipment, camera bodies, mannequins, spheres and light heads built
// from a small parameter record.
#include "entities/mesh_accumulator.h"
#include "scene/entity.h"
#include "wire/geometry.h"
#include "wire/wire_limits.h"

namespace tarn::ParametricMesh {

// "parametric:" + kind; any kind it does not know gets a 0.5 m block.
scene::EntityRef makeParametric(const NativeParametric& p);
// "parametric:lightHead" with "body", "alu", "reflector", "shell", "lightFace".
scene::EntityRef makeLightHead(const NativeLightHead& head);

void appendStand(MeshAccumulator& metal, float height, float spread);
void appendCStand(MeshAccumulator& metal, MeshAccumulator& accent, float height, float arm);
void appendTripod(MeshAccumulator& metal, float height, float spread);
void appendLampHead(MeshAccumulator& metal, MeshAccumulator& accent, float size);
void appendCameraBody(MeshAccumulator& metal, MeshAccumulator& accent);
void appendMannequin(MeshAccumulator& accent, float height);

// Bounds on counts that size geometry.
inline constexpr int kMaxSoftboxSides = 64;
inline constexpr std::int64_t kMaxParametricSphereSegments = kSphereMaxSegments;

} // namespace tarn::ParametricMesh

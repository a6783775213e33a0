#pragma once
// Small models generated for tests: a skinned glTF/GLB with two parts, two
// materials and an embedded 2×2 PNG, an OBJ quad and a skinned COLLADA quad.
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::previs::testing {

std::vector<std::uint8_t> makeSkinnedGltf(bool binary);
std::string makeObjQuad();
// A COLLADA quad under "body" skinned to "hip" and its child "knee"; the
// third vertex weighs 0.6 hip and 0.2 knee (left unnormalised on purpose).
std::string makeSkinnedDae();

} // namespace tarn::previs::testing

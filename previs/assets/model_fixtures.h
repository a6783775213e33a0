#pragma once
// Small models generated for tests: a skinned glTF/GLB with two parts, two
// materials and an embedded 2×2 PNG, and an OBJ quad.
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::previs::testing {

std::vector<std::uint8_t> makeSkinnedGltf(bool binary);
std::string makeObjQuad();

} // namespace tarn::previs::testing

#pragma once
// Small models generated for tests: a skinned glTF/GLB with two parts, two
// materials and an embedded 2×2 PNG, an OBJ quad and a skinned COLLADA quad.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::previs::testing {

std::vector<std::uint8_t> makeSkinnedGltf(bool binary);
// A GLB of the JSON text and binary chunk as given (lengths written as they are).
std::vector<std::uint8_t> makeGlb(std::string json, const std::vector<std::uint8_t>& bin);
// A textured unit quad facing +z with an alpha-masked material (cut-off 0.3):
// the image's top half opaque red, its bottom half blue at alpha 0.1.
std::vector<std::uint8_t> makeCutOutQuadGltf();
// COLLADA whose <float_array> lacks its count: assimp 5.2 dereferences null on it.
std::string makeDaeWithoutArrayCount();
std::string makeObjQuad();
// A COLLADA quad under "body" skinned to "hip" and its child "knee"; the
// third vertex weighs 0.6 hip and 0.2 knee (left unnormalised on purpose).
std::string makeSkinnedDae();
// COLLADA of about 100 bytes a level whose nodes each instance the next
// level twice: 2^levels nodes for assimp to build.
std::string makeInstancingDae(int levels);

// One node per part, each with one triangle list and one plain material:
// the glTF twins of the USD fixtures.
struct GltfFixturePart {
    std::string name;
    std::vector<float> positions; // xyz per vertex
    std::vector<std::uint32_t> indices;
    std::array<float, 4> baseColor{1, 1, 1, 1};
    std::array<float, 3> translation{0, 0, 0};
};
std::vector<std::uint8_t> makeGlbOfParts(const std::vector<GltfFixturePart>& parts);
// A PNG of one colour.
std::string makePng(int width, int height, unsigned rgba);

} // namespace tarn::previs::testing

#pragma once
// USD fixtures the tests write themselves: USDZ packing (stored, 64-byte
// aligned, or deflate-flagged to be refused) and hand-written USDA layers.
#include <string>
#include <vector>

#include "usd/usd_layer.h"

namespace tarn::usd::testing {

struct ZipFile {
    std::string name;
    std::string bytes;
    bool compressed = false; // flagged as deflated (the bytes stay as given)
};

std::string makeUsdz(const std::vector<ZipFile>& files);

// A USDC crate (version 0.8.0) holding the layer: sections LZ4-framed, index
// lists integer-coded, int arrays of 16 or more compressed, scalars inlined
// where the format inlines them.
std::string writeUsdc(const Layer& layer);
// The layer of a USDA text the tests wrote, as a crate.
std::string usdcOf(const std::string& usda);
// A skinned grid of about `triangles` triangles (vertex normals and st, a
// three-joint skeleton, a textured material) with the texture's PNG bytes as
// given, as one layer.
Layer makeBigSkinnedLayer(std::size_t triangles);

// A 1 m cube centred at (0, 0.5, 0), faceVarying normals and st, one
// UsdPreviewSurface material whose diffuse colour is "tex/checker.png".
std::string texturedBoxUsda();
// Three unit quads side by side along +x; subsets "red" (face 0) and
// "green" (face 1) with their materials, face 2 with the mesh's "blue".
std::string subsetsMeshUsda();
// A skinned arm: joints Hips, Hips/LeftArm, Hips/LeftArm/LeftForeArm 0.3 m
// apart along +x from (0, 1, 0); a bar of 4 quads, each point bound to its
// nearest joint. Hips is turned 90° about y at rest.
std::string skinnedArmUsda();
// Variant set "size": "small" (0.5 m quad) and "big" (2 m quad), "big" selected.
std::string variantsUsda();
// "/Scene/Chair" references @parts/chair.usda@, moves it 2 m along +x and
// shrinks its seat to 0.5 m through an over; "/Scene/Missing" points outside.
std::string referencingUsda();
std::string referencedChairUsda(); // "parts/chair.usda": a 1 m quad "Seat"
// metersPerUnit 0.01, upAxis Z: a quad 100 × 100 units lying 50 units up z.
std::string centimetreZUpUsda();
// A few kilobytes whose references fan out: `width` prims on each of
// `levels` levels, each referencing the level below, with a triangle at the
// bottom (width^(levels − 1) copies of it under the top level once composed).
std::string fanOutUsda(int levels = 9, int width = 8);

} // namespace tarn::usd::testing

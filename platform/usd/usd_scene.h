#pragma once
// What a previs model holds, composed from a USDZ package (or one layer):
// the prim tree with local transforms, triangulated meshes, UsdPreviewSurface
// materials with their package textures, and UsdSkel skeletons. Units and
// up axis are applied at the root, so the result is in metres with +Y up.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "usd/usd_layer.h"

namespace tarn::usd {

// A texture file inside the package; its bytes are a view into the package.
struct TextureFile {
    std::string path;
    std::string_view bytes;
    // The output read: "rgb", or one channel "r", "g", "b", "a".
    std::string channel = "rgb";
};

// UsdPreviewSurface, metallic workflow.
struct SurfaceMaterial {
    std::string name;
    glm::vec3 diffuseColor{0.18f};
    float opacity = 1.0f;
    std::optional<float> opacityThreshold; // set above 0: a cut-out
    float roughness = 0.5f;
    float metallic = 0.0f;
    glm::vec3 emissiveColor{0.0f};
    std::optional<TextureFile> diffuseTexture, roughnessTexture, metallicTexture, normalTexture, emissiveTexture;
};

struct MeshGroup {
    std::string name;
    std::vector<std::uint32_t> indices; // three per triangle, counter-clockwise
    int material = -1;                  // into Scene::materials, −1 for none
};

struct MeshData {
    std::string name;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals; // empty or one per position
    std::vector<glm::vec2> uvs;     // empty or one per position, v up the image
    std::vector<MeshGroup> groups;  // the mesh's faces by material (GeomSubsets)
    // Skinning: four joints (into the skeleton's list) and weights per vertex, or empty.
    std::vector<std::array<std::uint16_t, 4>> joints;
    std::vector<glm::vec4> weights;
    int skeleton = -1; // into Scene::skeletons
};

struct SkeletonData {
    std::vector<std::string> joints; // joint paths ("hip/knee")
    std::vector<int> parents;        // −1 for a root; parents come first
    std::vector<glm::mat4> inverseBindMatrices;
    std::vector<glm::mat4> restTransforms; // local to the parent joint
};

struct Node {
    std::string name;
    glm::mat4 transform{1.0f}; // local to the parent node
    int mesh = -1;             // into Scene::meshes
    std::vector<Node> children;
};

struct Scene {
    Node root; // carries the units and up axis
    std::vector<MeshData> meshes;
    std::vector<SurfaceMaterial> materials;
    std::vector<SkeletonData> skeletons;
    // What was left out (external references, unsupported prims), for the log.
    std::vector<std::string> notes;
};

// What one model may hold, counted as it is composed and built so that the
// first cap passed ends the read. A previs model stands in for a set piece, a
// prop or a person while a shot is blocked: two million triangles in all
// (every referenced copy counted again) is well beyond what one needs and
// still draws at frame rate beside the rest of a scene.
struct SceneLimits {
    std::size_t maxVertices = std::size_t{1} << 24;       // per mesh
    std::size_t maxTriangles = 2'000'000;                 // per model
    std::size_t maxModelVertices = 3 * maxTriangles;      // per model: a vertex per corner at most
    std::size_t maxPrims = std::size_t{1} << 20;          // composed prims, references counted each time
    std::size_t maxComposedBytes = std::size_t{48} << 20; // the composed prim tree itself
    // The read ends, with a reason, once this turns true (a library closing).
    const std::atomic<bool>* cancelled = nullptr;
};

// Reads a USDZ package, or a lone USDA or USDC layer (its references then
// reach nothing). The bytes must outlive the scene: textures point into them.
UsdResult<Scene> readScene(std::string_view bytes, const SceneLimits& limits = {});

} // namespace tarn::usd

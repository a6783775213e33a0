#pragma once
// Internal: the GLSL texts of the renderer's programs.
namespace tarn::render::detail {

// The scene texts have no #version line: each variant is compiled behind a
// header with it and the variant's defines.
extern const char* const kSceneVertexShader;      // every mesh, skinned or not
extern const char* const kSceneFragmentShader;    // physically based, unlit and depth materials
extern const char* const kShadowFragmentShader;   // depth only
extern const char* const kFullscreenVertexShader; // no #version
extern const char* const kToneMapFragmentShader;  // resolve, exposure, filmic curve, display encoding (no #version)
extern const char* const kIrradianceKernel;       // diffuse image-based light
extern const char* const kPrefilterKernel;        // specular image-based light, one level per dispatch

// Where the programs expect their resources.
enum Binding : int {
    unitBaseColor = 0,
    unitRoughness = 1,
    unitMetallic = 2,
    unitNormal = 3,
    unitEmissive = 4,
    unitShadowMaps = 5,
    unitCookies = 6,
    unitIrradiance = 7,
    unitSpecular = 8,
    blockLights = 0,
    blockJoints = 1,
    blockLightLists = 2,
    blockClusters = 3,
    blockClusterLights = 4,
};

} // namespace tarn::render::detail

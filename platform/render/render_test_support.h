#pragma once
// Scenes and helpers the rendering tests, the pictures program and the
// benchmark share (not part of the renderer's interface).
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "gpu/device.h"
#include "render/renderer.h"
#include "render/texture_readback.h"
#include "scene/components.h"
#include "scene/entity.h"

namespace tarn::rendertest {

scene::MeshResourceRef boxMesh(glm::vec3 size);
scene::MeshResourceRef sphereMesh(float radius, int segments = 24, int rings = 16);
// A rectangle in the xy plane facing +z.
scene::MeshResourceRef quadMesh(float width, float height);

scene::EntityRef modelEntity(const std::string& name, scene::MeshResourceRef mesh, scene::Material material);
scene::PhysicallyBasedMaterial matte(glm::vec3 color, float roughness = 0.8f);
scene::UnlitMaterial unlit(glm::vec4 color);
scene::EntityRef camera(glm::vec3 from, glm::vec3 at, float fovDegrees = 50.0f, bool filmic = true,
                        float exposure = 0.0f);
// A checkerboard of n × n cells, white first (row 0 at the top).
scene::TextureResourceRef checkerboard(int side, int cells);
// Bright above the horizon, dark below.
scene::TextureResourceRef skyEnvironment(int width, int height);

// The test scene: floor, box, a shadowing spot light through a cookie, a
// directional light, an image-based-lit sphere, a transparent panel and an
// unlit marker, seen from "camera".
struct TestScene {
    scene::EntityRef root;
    scene::EntityRef camera;
};
TestScene makeTestScene();

struct Targets {
    render::RenderTarget target;
    int width = 0, height = 0;
};
Targets makeTargets(gpu::Device& device, int width, int height, gpu::PixelFormat format, bool depth = true);

// The pixel (GL order, row 0 at the bottom) where a world point lands.
glm::ivec2 project(const scene::Entity& camera, glm::vec3 world, int width, int height);

} // namespace tarn::rendertest

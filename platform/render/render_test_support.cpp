/*
 * Builds the meshes, materials, textures, scenes and render targets that the renderer's test code
 * draws with. The small makers feed makeTestScene, which returns a root entity and a camera kept
 * outside that root's tree; makeTargets supplies textures to render into, and project tells which
 * pixel a world point lands on. Everything is generated from its arguments and fixed constants, so
 * the same call describes the same scene. Meshes are centred on their own origin, and callers lift
 * them to stand on a floor at y = 0.
 */
#include "render/render_test_support.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "render/frame_plan.h"

namespace tarn::rendertest {

namespace {
constexpr float kPi = 3.14159265358979f;
} // namespace

// Gives each face four corners of its own, 24 vertices and 36 indices in all, because corners
// shared between faces could not carry a flat normal for each.
scene::MeshResourceRef boxMesh(glm::vec3 size) {
    scene::MeshPart p;
    const glm::vec3 h = size * 0.5f;
    const glm::vec3 normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (const auto& n : normals) {
        // For the top and bottom faces the cross product with the y axis would be zero and could
        // not be normalised, so the x axis is used instead.
        const glm::vec3 u =
            std::abs(n.y) > 0.5f ? glm::vec3(1, 0, 0) : glm::normalize(glm::cross(glm::vec3(0, 1, 0), n));
        // Makes u, v and n right-handed, so the corners run counter-clockwise seen from outside.
        // For n = +z, u is +x and v is +y.
        const glm::vec3 v = glm::cross(n, u);
        const auto base = static_cast<std::uint32_t>(p.positions.size());
        const float s[4] = {-1, 1, 1, -1}, t[4] = {-1, -1, 1, 1};
        for (int k = 0; k < 4; ++k) {
            // The bracket is a corner of a cube from -1 to 1, which the half size then scales per
            // axis. For the +z face of a unit box, k = 0 gives (-0.5, -0.5, 0.5).
            p.positions.push_back((n + s[k] * u + t[k] * v) * h);
            p.normals.push_back(n);
            p.uvs.push_back({s[k] * 0.5f + 0.5f, t[k] * 0.5f + 0.5f});
        }
        // Indices are offset by the vertices already stored: the second face has base 4 and adds
        // 4, 5, 6 and 4, 6, 7.
        p.indices.insert(p.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return scene::MeshResource::generate("box", {p}).value();
}

// A grid of (rings + 1) by (segments + 1) vertices, from the top pole down. The last column
// repeats the first column's positions with u = 1, so the texture does not run backwards across
// the seam. Both counts are divisors and must be at least 1.
scene::MeshResourceRef sphereMesh(float radius, int segments, int rings) {
    scene::MeshPart p;
    for (int i = 0; i <= rings; ++i) {
        const float theta = kPi * static_cast<float>(i) / static_cast<float>(rings);
        for (int j = 0; j <= segments; ++j) {
            const float phi = 2 * kPi * static_cast<float>(j) / static_cast<float>(segments);
            const glm::vec3 n(std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta));
            p.positions.push_back(n * radius);
            p.normals.push_back(n);
            p.uvs.push_back({static_cast<float>(j) / segments, static_cast<float>(i) / rings});
        }
    }
    const auto row = static_cast<std::uint32_t>(segments + 1);
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            const std::uint32_t a = static_cast<std::uint32_t>(i) * row + static_cast<std::uint32_t>(j), b = a + row;
            // Counter-clockwise from outside; b is the vertex one ring below a. With 4 segments a
            // row has 5 vertices, so i = 1, j = 2 gives a = 7 and b = 12. At each pole one
            // triangle of the pair collapses to no area.
            p.indices.insert(p.indices.end(), {a, a + 1, b, b, a + 1, b + 1});
        }
    }
    return scene::MeshResource::generate("sphere", {p}).value();
}

scene::MeshResourceRef quadMesh(float width, float height) {
    scene::MeshPart p;
    p.positions = {{-width / 2, -height / 2, 0},
                   {width / 2, -height / 2, 0},
                   {width / 2, height / 2, 0},
                   {-width / 2, height / 2, 0}};
    p.normals.assign(4, glm::vec3(0, 0, 1));
    p.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    p.indices = {0, 1, 2, 0, 2, 3};
    return scene::MeshResource::generate("quad", {p}).value();
}

// Supplies a single material, which suits the meshes made here since each has one part.
scene::EntityRef modelEntity(const std::string& name, scene::MeshResourceRef mesh, scene::Material material) {
    auto e = scene::Entity::make(name);
    e->set(scene::ModelComponent{std::move(mesh), {std::move(material)}});
    return e;
}

scene::PhysicallyBasedMaterial matte(glm::vec3 color, float roughness) {
    scene::PhysicallyBasedMaterial m;
    m.baseColorTint = glm::vec4(color, 1);
    m.roughness = roughness;
    return m;
}

scene::UnlitMaterial unlit(glm::vec4 color) {
    scene::UnlitMaterial m;
    m.color = color;
    // An alpha below 1 alone does not ask for blending, so the flag is set with it; opaque colours
    // keep the material's default.
    if (color.a < 1) {
        m.blending.transparent = true;
    }
    return m;
}

scene::EntityRef camera(glm::vec3 from, glm::vec3 at, float fovDegrees, bool filmic, float exposure) {
    auto c = scene::Entity::make("camera");
    scene::PerspectiveCameraComponent lens;
    lens.fieldOfViewInDegrees = fovDegrees;
    lens.near = 0.05f;
    lens.far = 100.0f;
    c->set(lens);
    c->set(scene::ToneMappingComponent{filmic, exposure});
    // look takes the target first and the position second, the reverse of this function's own
    // parameters.
    c->look(at, from);
    return c;
}

scene::TextureResourceRef checkerboard(int side, int cells) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(side) * side * 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Integer division gives the cell: with side 64 and 4 cells, x = 15 is in cell 0 and x
            // = 16 in cell 1. Alpha stays 255 in black cells too.
            const bool white = ((x * cells / side) + (y * cells / side)) % 2 == 0;
            for (int c = 0; c < 4; ++c)
                px[(static_cast<std::size_t>(y) * side + x) * 4 + c] = (white || c == 3) ? 255 : 0;
        }
    }
    return scene::TextureResource::makeRgba8(side, side, std::move(px), scene::TextureSemantic::raw, false).value();
}

scene::TextureResourceRef skyEnvironment(int width, int height) {
    std::vector<float> px(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // The upper half is 40 times brighter than the lower, so lighting taken from this map
        // clearly depends on direction.
        const float v = y < height / 2 ? 2.0f : 0.05f; // row 0 is straight up
        for (int x = 0; x < width; ++x) {
            float* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = v * 0.9f;
            p[1] = v * 0.95f;
            p[2] = v;
            p[3] = 1;
        }
    }
    return scene::TextureResource::makeRgba32Float(width, height, std::move(px), scene::TextureSemantic::hdrColor, true)
        .value();
}

TestScene makeTestScene() {
    TestScene s;
    s.root = scene::Entity::make("root");
    auto floor = modelEntity("floor", boxMesh({10, 0.1f, 10}), matte({0.8f, 0.8f, 0.8f}));
    floor->setPosition({0, -0.05f, 0});
    s.root->addChild(floor);
    auto box = modelEntity("box", boxMesh({1, 1, 1}), matte({0.8f, 0.3f, 0.2f}, 0.5f));
    box->setPosition({-1.5f, 0.5f, 0});
    s.root->addChild(box);

    auto spot = scene::Entity::make("spot");
    scene::SpotLightComponent sl;
    sl.intensity = 60000;
    sl.innerAngleInDegrees = 50;
    sl.outerAngleInDegrees = 70;
    sl.attenuationRadius = 20;
    sl.shadow = scene::LightShadow{};
    // Squares of 16 texels in the light's projected picture.
    sl.projectiveTexture = scene::SpotLightProjectiveTexture{checkerboard(64, 4)};
    spot->set(sl);
    spot->look({-0.5f, 0, 0}, {-3.5f, 4, 0});
    s.root->addChild(spot);

    auto sun = scene::Entity::make("sun");
    scene::DirectionalLightComponent dl;
    dl.intensity = 400;
    dl.shadow = scene::LightShadow{};
    sun->set(dl);
    sun->look({0, 0, 0}, {2, 5, 3});
    s.root->addChild(sun);

    auto ibl = scene::Entity::make("environment");
    ibl->set(scene::ImageBasedLightComponent{skyEnvironment(128, 64), 0.0f});
    s.root->addChild(ibl);
    scene::PhysicallyBasedMaterial chrome = matte({0.9f, 0.9f, 0.9f}, 0.3f);
    chrome.metallic = 1;
    auto sphere = modelEntity("sphere", sphereMesh(0.6f), chrome);
    sphere->setPosition({1.5f, 0.6f, 0});
    // Ties the sphere to the environment entity's light; the floor and box carry no such
    // component.
    sphere->set(scene::ImageBasedLightReceiverComponent{ibl});
    s.root->addChild(sphere);

    // Alpha 0.5 makes unlit() turn blending on for the panel, while the marker below, with alpha
    // 1, stays opaque.
    auto panel = modelEntity("panel", quadMesh(1.2f, 1.0f), unlit({0.1f, 0.4f, 1.0f, 0.5f}));
    panel->setPosition({0.2f, 0.6f, 1.6f});
    s.root->addChild(panel);
    auto marker = modelEntity("marker", quadMesh(0.3f, 0.3f), unlit({1.0f, 0.9f, 0.1f, 1.0f}));
    marker->setPosition({-0.2f, 1.6f, 0.5f});
    s.root->addChild(marker);

    s.camera = camera({0, 3, 6}, {0, 0.5f, 0}, 50, false);
    return s;
}

// Colour is also made shader-readable, as is depth, which exists only on request; otherwise
// target.depth is left as it was constructed.
Targets makeTargets(gpu::Device& device, int width, int height, gpu::PixelFormat format, bool depth) {
    Targets t;
    t.width = width;
    t.height = height;
    t.target.color = device
                         .makeTexture(gpu::TextureDescriptor::texture2D(format, width, height,
                                                                        gpu::usageRenderTarget | gpu::usageShaderRead))
                         .value();
    if (depth) {
        t.target.depth =
            device
                .makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, width, height,
                                                               gpu::usageRenderTarget | gpu::usageShaderRead))
                .value();
    }
    return t;
}

// Uses the renderer's own frame plan, so the result follows the same camera matrices as a frame.
// The root is empty because only the camera matters. Pass the target's size, since its ratio
// shapes the projection.
glm::ivec2 project(const scene::Entity& cam, glm::vec3 world, int width, int height) {
    auto root = scene::Entity::make();
    const auto plan = render::detail::buildFramePlan(*root, cam, static_cast<float>(width) / height);
    const glm::vec4 clip = plan.projection * plan.view * glm::vec4(world, 1);
    // Meant for points in front of the camera: w must not be zero, and a point behind it would
    // come out mirrored.
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    // y is not flipped, so row 0 matches ndc y = -1. At 640 by 360 the centre gives (320, 180),
    // and ndc 1 gives the width itself, one past the last column.
    return {static_cast<int>((ndc.x * 0.5f + 0.5f) * width), static_cast<int>((ndc.y * 0.5f + 0.5f) * height)};
}

} // namespace tarn::rendertest

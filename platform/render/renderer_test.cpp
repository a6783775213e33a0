#include "render/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <dlfcn.h>
#include <link.h>

#include <glm/gtc/matrix_transform.hpp>

#include "render/compute_mesh_component.h"
#include "render/render_test_support.h"
#include "render/texture_readback.h"

namespace tarn::render {
namespace {

using namespace rendertest;

// The GL driver is unloaded when the last EGL display goes, before the leak
// check at exit; its own one-time allocations would then be reported under a
// wrong module name and escape their suppression. Holding a reference keeps
// it mapped (and its name) until the process ends.
void keepGlDriverLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so")) {
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
            }
            return 0;
        },
        nullptr);
}

class RendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto d = gpu::Device::create();
        ASSERT_TRUE(d.has_value()) << d.error().message;
        device_ = std::move(*d);
        auto r = Renderer::create(*device_);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        renderer_ = std::move(*r);
        keepGlDriverLoaded();
    }
    static void TearDownTestSuite() {
        renderer_.reset();
        device_.reset();
    }

    // Renders and reads the colour back.
    Image draw(scene::Entity& root, const scene::Entity& cam, const Targets& t, RenderOptions options = {}) {
        auto cb = renderer_->render(root, cam, t.target, options);
        EXPECT_TRUE(cb.has_value());
        if (!cb) return {};
        (*cb)->waitUntilCompleted();
        EXPECT_EQ((*cb)->status(), gpu::CommandBufferStatus::completed) << (*cb)->error().value_or("");
        auto image = readTexture(*t.target.color);
        EXPECT_TRUE(image.has_value());
        return image ? *image : Image{};
    }
    static float luminance(const Image& im, glm::ivec2 p) {
        return 0.2126f * im.at(p.x, p.y, 0) + 0.7152f * im.at(p.x, p.y, 1) + 0.0722f * im.at(p.x, p.y, 2);
    }

    static std::unique_ptr<gpu::Device> device_;
    static std::unique_ptr<Renderer> renderer_;
};

std::unique_ptr<gpu::Device> RendererTest::device_;
std::unique_ptr<Renderer> RendererTest::renderer_;

// A floor facing +y, 10 m wide.
scene::EntityRef floorEntity() {
    auto floor = modelEntity("floor", boxMesh({10, 0.1f, 10}), matte({0.8f, 0.8f, 0.8f}));
    floor->setPosition({0, -0.05f, 0});
    return floor;
}

TEST_F(RendererTest, TheTestSceneShowsEveryFeature) {
    auto s = makeTestScene();
    auto t = makeTargets(*device_, 640, 360, gpu::PixelFormat::rgba16Float);
    const Image im = draw(*s.root, *s.camera, t);
    ASSERT_EQ(im.width, 640);

    // The unlit marker keeps its colour exactly (tone mapping is off).
    const auto marker = project(*s.camera, {-0.2f, 1.6f, 0.5f}, 640, 360);
    EXPECT_NEAR(im.at(marker.x, marker.y, 0), 1.0f, 1e-3f);
    EXPECT_NEAR(im.at(marker.x, marker.y, 1), 0.9f, 1e-3f);
    EXPECT_NEAR(im.at(marker.x, marker.y, 2), 0.1f, 1e-3f);

    // The half-transparent panel mixes its blue into what lies behind it.
    const auto panel = project(*s.camera, {0.2f, 0.6f, 1.6f}, 640, 360);
    EXPECT_GT(im.at(panel.x, panel.y, 2), 0.5f);
    EXPECT_LT(im.at(panel.x, panel.y, 2), 1.0f);

    // The box's shadow from the spot light falls on the floor beyond it (+x):
    // darker than the lit floor the same distance in front of the light.
    const glm::vec3 light(-3.5f, 4, 0), boxTop(-1.5f, 0.75f, 0);
    const float k = light.y / (light.y - boxTop.y);
    const glm::vec3 shadowed = light + (boxTop - light) * k;
    const glm::vec3 lit(shadowed.x, 0, shadowed.z + 1.2f);
    const float dark = luminance(im, project(*s.camera, shadowed, 640, 360));
    const float bright = luminance(im, project(*s.camera, lit, 640, 360));
    EXPECT_LT(dark, bright * 0.7f) << dark << " vs " << bright;

    // The sphere, lit by the sky from above, is brighter on top than below.
    const float top = luminance(im, project(*s.camera, {1.5f, 1.1f, 0.2f}, 640, 360));
    const float bottom = luminance(im, project(*s.camera, {1.5f, 0.15f, 0.3f}, 640, 360));
    EXPECT_GT(top, bottom);

    // The depth texture was written: nearer than the far plane where the box is.
    auto depth = readTexture(*t.target.depth);
    ASSERT_TRUE(depth.has_value());
    const auto boxPixel = project(*s.camera, {-1.5f, 0.5f, 0.5f}, 640, 360);
    EXPECT_LT(depth->at(boxPixel.x, boxPixel.y), 1.0f);
    EXPECT_EQ(depth->at(5, 359), 1.0f); // the sky above the floor
}

TEST_F(RendererTest, SpotShadowDarkensTheFloor) {
    auto root = scene::Entity::make("root");
    root->addChild(floorEntity());
    auto blocker = modelEntity("blocker", boxMesh({0.6f, 0.1f, 0.6f}), matte({0.5f, 0.5f, 0.5f}));
    blocker->setPosition({0, 1.5f, 0});
    root->addChild(blocker);
    auto spot = scene::Entity::make("spot");
    scene::SpotLightComponent sl;
    sl.intensity = 40000;
    sl.outerAngleInDegrees = 90;
    sl.innerAngleInDegrees = 80;
    sl.attenuationRadius = 20;
    sl.shadow = scene::LightShadow{};
    spot->set(sl);
    spot->look({0, 0, 0}, {0, 3, 0}, {0, 0, -1});
    root->addChild(spot);
    auto cam = camera({0, 2.5f, 3.5f}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 160, 90, gpu::PixelFormat::rgba16Float);
    const Image im = draw(*root, *cam, t);
    const float under = luminance(im, project(*cam, {0, 0, 0.2f}, 160, 90));
    const float beside = luminance(im, project(*cam, {0.9f, 0, 0.2f}, 160, 90));
    EXPECT_GT(beside, 0.05f);
    EXPECT_LT(under, beside * 0.3f) << under << " vs " << beside;

    // The same frame again reuses the shadow map; a moved blocker takes its shadow along.
    const Image again = draw(*root, *cam, t);
    EXPECT_EQ(luminance(again, project(*cam, {0, 0, 0.2f}, 160, 90)), under);
    blocker->setPosition({0.9f, 1.5f, 0});
    const Image moved = draw(*root, *cam, t);
    EXPECT_GT(luminance(moved, project(*cam, {0, 0, 0.2f}, 160, 90)), beside * 0.7f);
    const glm::vec3 newShadow(1.8f, 0, 0.2f); // the blocker's centre projected from the light
    EXPECT_LT(luminance(moved, project(*cam, newShadow, 160, 90)),
              luminance(again, project(*cam, newShadow, 160, 90)) * 0.3f);
    blocker->setPosition({0, 1.5f, 0});

    // Without the shadow the same spot is lit.
    spot->get<scene::SpotLightComponent>()->shadow.reset();
    const Image unshadowed = draw(*root, *cam, t);
    EXPECT_GT(luminance(unshadowed, project(*cam, {0, 0, 0.2f}, 160, 90)), beside * 0.7f);
}

TEST_F(RendererTest, DirectionalShadowDarkensTheFloor) {
    auto root = scene::Entity::make("root");
    root->addChild(floorEntity());
    auto blocker = modelEntity("blocker", boxMesh({1, 1, 1}), matte({0.5f, 0.5f, 0.5f}));
    blocker->setPosition({0, 1.5f, 0});
    root->addChild(blocker);
    auto sun = scene::Entity::make("sun");
    scene::DirectionalLightComponent dl;
    dl.shadow = scene::LightShadow{};
    sun->set(dl);
    sun->look({0, 0, 0}, {0, 5, 0}, {0, 0, -1}); // straight down
    root->addChild(sun);
    auto cam = camera({0, 2.5f, 4}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 160, 90, gpu::PixelFormat::rgba16Float);
    const Image im = draw(*root, *cam, t);
    const float under = luminance(im, project(*cam, {0, 0, 0.3f}, 160, 90));
    const float beside = luminance(im, project(*cam, {1.5f, 0, 0.3f}, 160, 90));
    EXPECT_NEAR(beside, 0.8f, 0.05f); // the default sun lights white paper to 1
    EXPECT_LT(under, beside * 0.2f);
}

// A draw's lights reach the shader as uniform records, or through the light
// buffer when there are more than the records hold. Light adds up: 36
// different lights (the buffer) light the floor as the sum of two halves of
// them (records each).
TEST_F(RendererTest, ManyLightsOnOneDrawAddUp) {
    auto cam = camera({0, 2.5f, 4}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 160, 90, gpu::PixelFormat::rgba16Float);
    auto floorLitBy = [&](int from, int to) {
        auto root = scene::Entity::make("root");
        root->addChild(floorEntity());
        for (int i = from; i < to; ++i) {
            auto light = scene::Entity::make("bulb");
            const float a = static_cast<float>(i) * 0.7f;
            scene::PointLightComponent c;
            c.color = {0.5f + 0.5f * std::sin(a), 0.5f + 0.5f * std::cos(a), static_cast<float>(i % 3) / 2};
            c.intensity = 4000;
            c.attenuationRadius = 3 + static_cast<float>(i % 4);
            light->set(c);
            light->setPosition({2 * std::sin(a), 0.8f + 0.05f * static_cast<float>(i), 2 * std::cos(a) - 0.5f});
            root->addChild(light);
        }
        return draw(*root, *cam, t);
    };
    const Image all = floorLitBy(0, 36), first = floorLitBy(0, 18), second = floorLitBy(18, 36);
    int lit = 0;
    for (int y = 2; y < 90; y += 11) {
        for (int x = 3; x < 160; x += 13) {
            for (int c = 0; c < 3; ++c) {
                const float sum = first.at(x, y, c) + second.at(x, y, c);
                EXPECT_NEAR(all.at(x, y, c), sum, 2e-3f + 2e-3f * sum) << x << "," << y << " channel " << c;
                if (sum > 0.05f) ++lit;
            }
        }
    }
    EXPECT_GT(lit, 50);
}

// From nine lights on, each pixel shades only the lights of its screen tile and
// depth slice. Sixteen lights, points and spots of several ranges (one with a
// shadow), light the floor as the sum of two groups of eight, each shaded
// through the draw's own list.
TEST_F(RendererTest, ClusteredLightsMatchTheDrawsOwnList) {
    auto cam = camera({0, 3, 6}, {0, 0, -1}, 60, false);
    auto t = makeTargets(*device_, 200, 112, gpu::PixelFormat::rgba16Float);
    auto floorLitBy = [&](int from, int to) {
        auto root = scene::Entity::make("root");
        auto floor = modelEntity("floor", boxMesh({20, 0.1f, 20}), matte({0.8f, 0.8f, 0.8f}));
        floor->setPosition({0, -0.05f, 0});
        root->addChild(floor);
        auto post = modelEntity("post", boxMesh({0.3f, 2, 0.3f}), matte({0.6f, 0.6f, 0.6f}));
        post->setPosition({0.5f, 1, -2});
        root->addChild(post);
        for (int i = from; i < to; ++i) {
            auto light = scene::Entity::make("light");
            const float a = static_cast<float>(i) * 1.3f;
            const glm::vec3 at(3.5f * std::sin(a), 1 + 0.1f * static_cast<float>(i % 5),
                               -2 + 4 * std::cos(a) - 0.3f * static_cast<float>(i));
            if (i % 2) {
                scene::SpotLightComponent c;
                c.intensity = 30000;
                c.outerAngleInDegrees = 30 + 10 * static_cast<float>(i % 4);
                c.innerAngleInDegrees = 20;
                c.attenuationRadius = 3 + static_cast<float>(i % 3);
                if (i == 3) c.shadow = scene::LightShadow{};
                light->set(c);
                light->look(at + glm::vec3(0.5f, -1, 0.2f), at);
            } else {
                scene::PointLightComponent c;
                c.color = {1, 0.6f + 0.02f * static_cast<float>(i), 0.5f};
                c.intensity = 6000;
                c.attenuationRadius = 1.5f + static_cast<float>(i % 4);
                light->set(c);
                light->setPosition(at);
            }
            root->addChild(light);
        }
        return draw(*root, *cam, t);
    };
    const Image all = floorLitBy(0, 16), first = floorLitBy(0, 8), second = floorLitBy(8, 16);
    int lit = 0;
    for (int y = 1; y < t.height; y += 3) {
        for (int x = 1; x < t.width; x += 3) {
            for (int c = 0; c < 3; ++c) {
                const float sum = first.at(x, y, c) + second.at(x, y, c);
                ASSERT_NEAR(all.at(x, y, c), sum, 3e-3f + 3e-3f * sum) << x << "," << y << " channel " << c;
                if (sum > 0.05f) ++lit;
            }
        }
    }
    EXPECT_GT(lit, 150);
}

TEST_F(RendererTest, CookiePatternIsProjected) {
    auto root = scene::Entity::make("root");
    auto floor = modelEntity("floor", quadMesh(10, 10), unlit({0, 0, 0, 1}));
    root->addChild(floor);
    // A matte floor facing +z, lit head-on by a spot 3 m away through a 2 × 2 checkerboard.
    floor->set(scene::ModelComponent{quadMesh(10, 10), {matte({1, 1, 1})}});
    auto spot = scene::Entity::make("spot");
    scene::SpotLightComponent sl;
    sl.intensity = 40000;
    sl.outerAngleInDegrees = 60;
    sl.innerAngleInDegrees = 59;
    sl.projectiveTexture = scene::SpotLightProjectiveTexture{checkerboard(8, 2)};
    spot->set(sl);
    spot->look({0, 0, 0}, {0, 0, 3});
    root->addChild(spot);
    auto cam = camera({0, 0.5f, 3}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 160, 90, gpu::PixelFormat::rgba16Float);
    const Image im = draw(*root, *cam, t);
    // Row 0 (white first) is at the light's +y: top-left and bottom-right quarters lit.
    const float q = 0.5f; // well inside each quarter of the cone's square
    const float topLeft = luminance(im, project(*cam, {-q, q, 0}, 160, 90));
    const float topRight = luminance(im, project(*cam, {q, q, 0}, 160, 90));
    const float bottomLeft = luminance(im, project(*cam, {-q, -q, 0}, 160, 90));
    const float bottomRight = luminance(im, project(*cam, {q, -q, 0}, 160, 90));
    EXPECT_GT(topLeft, 0.05f);
    EXPECT_GT(bottomRight, 0.05f);
    EXPECT_LT(topRight, topLeft * 0.05f);
    EXPECT_LT(bottomLeft, bottomRight * 0.05f);
}

TEST_F(RendererTest, MultisampledEdgesBlendTheTwoColours) {
    auto root = scene::Entity::make("root");
    auto quad = modelEntity("quad", quadMesh(1, 1), unlit({1, 0, 0, 1}));
    quad->setOrientation(glm::angleAxis(0.4f, glm::vec3(0, 0, 1)));
    root->addChild(quad);
    auto cam = camera({0, 0, 2}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 160, 90, gpu::PixelFormat::rgba16Float);
    RenderOptions options;
    options.clearColor = {0, 0, 1, 1};
    auto countMixed = [&](int samples) {
        options.sampleCount = samples;
        const Image im = draw(*root, *cam, t, options);
        int mixed = 0;
        for (int y = 0; y < im.height; ++y) {
            for (int x = 0; x < im.width; ++x) {
                const float r = im.at(x, y, 0), b = im.at(x, y, 2);
                EXPECT_NEAR(r + b, 1.0f, 2e-3f); // only the two colours and their mixes
                if (r > 0.1f && r < 0.9f) ++mixed;
            }
        }
        return mixed;
    };
    EXPECT_GT(countMixed(4), 20);
    EXPECT_EQ(countMixed(1), 0);
}

// With samples, a lit pixel whose samples all lie behind a nearer draw skips its lights;
// one with any sample in view must not. A lit red quad over a lit green wall: every
// pixel is the quad's colour, the wall's, or a mix of the two (neither side's edge
// samples darker than the surface they belong to).
TEST_F(RendererTest, MultisampledLitEdgesOverAHiddenSurfaceBlendTheTwoColours) {
    auto root = scene::Entity::make("root");
    auto quad = modelEntity("quad", quadMesh(1, 1), matte({1, 0, 0}, 1.0f));
    quad->setOrientation(glm::angleAxis(0.4f, glm::vec3(0, 0, 1)));
    root->addChild(quad);
    auto wall = modelEntity("wall", quadMesh(8, 8), matte({0, 1, 0}, 1.0f));
    wall->setPosition({0, 0, -0.5f});
    root->addChild(wall);
    auto sun = scene::Entity::make("sun");
    sun->set(scene::DirectionalLightComponent{});
    sun->look({0, 0, 0}, {0, 0, 5}, {0, 1, 0}); // from behind the camera
    root->addChild(sun);
    auto cam = camera({0, 0, 2}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 160, 90, gpu::PixelFormat::rgba16Float);
    RenderOptions options;
    options.sampleCount = 4;
    const Image im = draw(*root, *cam, t, options);
    // Specular light is grey, on both alike: blue measures it, the rest is each colour's diffuse.
    const float red = im.at(80, 45, 0) - im.at(80, 45, 2);
    const float green = im.at(2, 2, 1) - im.at(2, 2, 2);
    ASSERT_GT(red, 0.1f);
    ASSERT_GT(green, 0.1f);
    int mixed = 0;
    for (int y = 0; y < im.height; ++y) {
        for (int x = 0; x < im.width; ++x) {
            const float quadShare = (im.at(x, y, 0) - im.at(x, y, 2)) / red;
            const float wallShare = (im.at(x, y, 1) - im.at(x, y, 2)) / green;
            EXPECT_NEAR(quadShare + wallShare, 1.0f, 0.05f) << x << "," << y;
            if (quadShare > 0.1f && quadShare < 0.9f) ++mixed;
        }
    }
    EXPECT_GT(mixed, 20);
}

TEST_F(RendererTest, DepthMaterialAtTwoMetres) {
    auto root = scene::Entity::make("root");
    root->addChild(modelEntity("wall", quadMesh(4, 4), scene::DepthMaterial{}));
    auto cam = camera({0, 0, 2}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 160, 90, gpu::PixelFormat::rgba16Float);
    const Image im = draw(*root, *cam, t);
    EXPECT_NEAR(im.at(80, 45, 0), 0.4642f, 1e-3f);
    EXPECT_NEAR(im.at(80, 45, 0), scene::DepthMaterial::value(2.0f), 1e-3f);
    // Depth along the view axis: a wall facing the camera reads the same across a row.
    for (const int x : {2, 40, 120, 157}) EXPECT_NEAR(im.at(x, 45, 0), im.at(80, 45, 0), 1e-3f) << x;
}

TEST_F(RendererTest, ToneMappingAndExposure) {
    auto root = scene::Entity::make("root");
    root->addChild(modelEntity("wall", quadMesh(4, 4), unlit({0.3f, 0.3f, 0.3f, 1})));
    auto t = makeTargets(*device_, 32, 18, gpu::PixelFormat::rgba16Float, false);
    struct Case {
        bool filmic;
        float exposure;
        float expected;
    };
    const float aces = (0.3f * (2.51f * 0.3f + 0.03f)) / (0.3f * (2.43f * 0.3f + 0.59f) + 0.14f);
    // Multisampled frames are resolved as they are tone mapped; a single-sample
    // frame without curve or exposure goes straight into the target.
    for (const int samples : {4, 1}) {
        RenderOptions options;
        options.sampleCount = samples;
        for (const Case c : {Case{false, 0, 0.3f}, Case{false, 1, 0.6f}, Case{true, 0, aces}}) {
            auto cam = camera({0, 0, 2}, {0, 0, 0}, 60, c.filmic, c.exposure);
            const Image im = draw(*root, *cam, t, options);
            EXPECT_NEAR(im.at(16, 9, 1), c.expected, 1e-3f) << c.filmic << " " << c.exposure << " " << samples;
        }
        // Display targets are sRGB-encoded.
        auto display = makeTargets(*device_, 32, 18, gpu::PixelFormat::rgba8Unorm, false);
        auto cam = camera({0, 0, 2}, {0, 0, 0}, 60, false);
        const Image im = draw(*root, *cam, display, options);
        EXPECT_NEAR(im.at(16, 9, 0), 1.055f * std::pow(0.3f, 1 / 2.4f) - 0.055f, 2.0f / 255) << samples;
    }
}

TEST_F(RendererTest, TransparentModelsSortBackToFront) {
    auto cam = camera({0, 0, 3}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 32, 18, gpu::PixelFormat::rgba16Float, false);
    // Whatever the tree order, the red panel (nearer) is blended last.
    for (bool redFirst : {true, false}) {
        auto root = scene::Entity::make("root");
        auto red = modelEntity("red", quadMesh(2, 2), unlit({1, 0, 0, 0.5f}));
        red->setPosition({0, 0, 1});
        auto green = modelEntity("green", quadMesh(2, 2), unlit({0, 1, 0, 0.5f}));
        root->addChild(redFirst ? red : green);
        root->addChild(redFirst ? green : red);
        const Image im = draw(*root, *cam, t);
        EXPECT_NEAR(im.at(16, 9, 0), 0.5f, 2e-3f);
        EXPECT_NEAR(im.at(16, 9, 1), 0.25f, 2e-3f);
    }
}

TEST_F(RendererTest, DepthWritesAndFaceCullingPerMaterial) {
    auto cam = camera({0, 0, 3}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 32, 18, gpu::PixelFormat::rgba16Float, false);
    for (bool writes : {true, false}) {
        auto root = scene::Entity::make("root");
        auto nearMaterial = unlit({1, 0, 0, 1});
        nearMaterial.writesDepth = writes;
        auto nearPanel = modelEntity("near", quadMesh(2, 2), nearMaterial);
        nearPanel->setPosition({0, 0, 1});
        root->addChild(nearPanel); // drawn first
        root->addChild(modelEntity("far", quadMesh(2, 2), unlit({0, 1, 0, 1})));
        const Image im = draw(*root, *cam, t);
        EXPECT_EQ(im.at(16, 9, 0), writes ? 1.0f : 0.0f);
    }
    for (auto culling : {scene::FaceCulling::back, scene::FaceCulling::none}) {
        auto root = scene::Entity::make("root");
        auto m = unlit({1, 1, 1, 1});
        m.faceCulling = culling;
        auto backFacing = modelEntity("quad", quadMesh(2, 2), m);
        backFacing->setOrientation(glm::angleAxis(3.14159265f, glm::vec3(0, 1, 0)));
        root->addChild(backFacing);
        const Image im = draw(*root, *cam, t);
        EXPECT_EQ(im.at(16, 9, 0), culling == scene::FaceCulling::none ? 1.0f : 0.0f);
    }
}

TEST_F(RendererTest, ReadableDepthMatchesTheProjection) {
    auto root = scene::Entity::make("root");
    root->addChild(modelEntity("wall", quadMesh(4, 4), unlit({1, 1, 1, 1})));
    auto cam = camera({0, 0, 2}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 32, 18, gpu::PixelFormat::rgba16Float);
    draw(*root, *cam, t);
    auto depth = readTexture(*t.target.depth);
    ASSERT_TRUE(depth.has_value());
    const float n = 0.05f, f = 100.0f, z = 2.0f;
    const float ndc = (f + n) / (f - n) - 2 * f * n / ((f - n) * z);
    EXPECT_NEAR(depth->at(16, 9), ndc * 0.5f + 0.5f, 1e-4f);
}

TEST_F(RendererTest, PostProcessHookSeesTheFrame) {
    auto root = scene::Entity::make("root");
    root->addChild(modelEntity("wall", quadMesh(4, 4), unlit({0.25f, 0.5f, 0.75f, 1})));
    auto cam = camera({0, 0, 2}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 32, 18, gpu::PixelFormat::rgba16Float);
    auto copy = device_
                    ->makeTexture(
                        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, 32, 18, gpu::usageShaderRead))
                    .value();
    RenderOptions options;
    bool called = false;
    options.postProcess = [&](const PostProcessContext& c) {
        called = c.color == t.target.color && c.depth == t.target.depth;
        auto blit = c.commandBuffer.makeBlitEncoder();
        blit->copyTexture(c.color, copy);
        blit->endEncoding();
    };
    draw(*root, *cam, t, options);
    EXPECT_TRUE(called);
    auto copied = readTexture(*copy);
    ASSERT_TRUE(copied.has_value());
    EXPECT_NEAR(copied->at(16, 9, 2), 0.75f, 1e-3f);
}

TEST_F(RendererTest, SkinnedMeshFollowsItsJoints) {
    scene::MeshPart part;
    part.positions = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    part.normals.assign(4, glm::vec3(0, 0, 1));
    part.indices = {0, 1, 2, 0, 2, 3};
    part.jointIndices.assign(4, {0, 0, 0, 0});
    part.jointWeights.assign(4, glm::vec4(1, 0, 0, 0));
    auto mesh = scene::MeshResource::generate("skinned", {part}).value();
    auto root = scene::Entity::make("root");
    auto e = modelEntity("skinned", mesh, unlit({1, 1, 1, 1}));
    scene::SkinnedJointsComponent skin;
    skin.jointNames = {"root"};
    skin.parents = {-1};
    skin.inverseBindMatrices = {glm::mat4(1)};
    scene::Transform pose;
    pose.translation = {1.0f, 0, 0};
    skin.jointTransforms = {pose};
    e->set(skin);
    root->addChild(e);
    auto cam = camera({0, 0, 3}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 160, 90, gpu::PixelFormat::rgba16Float, false);
    const Image im = draw(*root, *cam, t);
    const auto centre = project(*cam, {0, 0, 0}, 160, 90);
    const auto moved = project(*cam, {1, 0, 0}, 160, 90);
    EXPECT_EQ(im.at(centre.x, centre.y, 0), 0.0f);
    EXPECT_EQ(im.at(moved.x, moved.y, 0), 1.0f);
}

TEST_F(RendererTest, ComputeFilledVertexBuffer) {
    // A kernel writes one triangle; the renderer draws it from the same buffer.
    auto library = device_->makeLibrary(R"(#version 450 core
layout(std430, binding = 0) buffer Vertices { float v[]; };
void writeTriangle() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= 3u) return;
    vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(0.0, 1.0));
    v[i * 8u + 0u] = corners[i].x; v[i * 8u + 1u] = corners[i].y; v[i * 8u + 2u] = 0.0;
    v[i * 8u + 3u] = 0.0; v[i * 8u + 4u] = 0.0; v[i * 8u + 5u] = 1.0;
    v[i * 8u + 6u] = 0.0; v[i * 8u + 7u] = 0.0;
}
)");
    ASSERT_TRUE(library.has_value()) << library.error().message;
    auto pipeline = (*library)->makeComputePipeline("writeTriangle");
    ASSERT_TRUE(pipeline.has_value());
    auto buffer = device_->makeBuffer(3 * computeMeshVertexFloats * sizeof(float)).value();
    auto queue = device_->makeCommandQueue();
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeComputeEncoder();
    enc->setPipeline(*pipeline);
    enc->setBuffer(0, buffer);
    enc->dispatchThreads({3, 1, 1});
    enc->endEncoding();
    cb->commit();

    auto root = scene::Entity::make("root");
    auto e = scene::Entity::make("rain");
    scene::BoundingBox bounds;
    bounds.add({-1, -1, 0});
    bounds.add({1, 1, 0});
    e->set(ComputeMeshComponent{buffer, 3, unlit({0, 1, 0, 1}), bounds});
    root->addChild(e);
    auto cam = camera({0, 0, 3}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 32, 18, gpu::PixelFormat::rgba16Float, false);
    const Image im = draw(*root, *cam, t);
    EXPECT_EQ(im.at(16, 7, 1), 1.0f);
}

TEST_F(RendererTest, BadTargetsAreRefused) {
    auto root = scene::Entity::make("root");
    auto cam = camera({0, 0, 3}, {0, 0, 0});
    auto plain =
        device_
            ->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, 8, 8, gpu::usageShaderRead))
            .value();
    EXPECT_FALSE(renderer_->render(*root, *cam, RenderTarget{plain, nullptr}).has_value());
    EXPECT_FALSE(renderer_->render(*root, *cam, RenderTarget{}).has_value());
    auto t = makeTargets(*device_, 16, 16, gpu::PixelFormat::rgba8Unorm);
    auto smallDepth = makeTargets(*device_, 8, 8, gpu::PixelFormat::rgba8Unorm);
    EXPECT_FALSE(renderer_->render(*root, *cam, RenderTarget{t.target.color, smallDepth.target.depth}).has_value());
    RenderOptions twoSamples;
    twoSamples.sampleCount = 2;
    EXPECT_FALSE(renderer_->render(*root, *cam, t.target, twoSamples).has_value());
}

// Luminance of the floor row through `at`, across x in [from, to] (world), as pixels.
std::vector<float> floorProfile(const Image& im, const scene::Entity& cam, glm::vec3 from, glm::vec3 to) {
    const glm::ivec2 a = project(cam, from, im.width, im.height), b = project(cam, to, im.width, im.height);
    std::vector<float> out;
    for (int x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x)
        out.push_back(0.2126f * im.at(x, a.y, 0) + 0.7152f * im.at(x, a.y, 1) + 0.0722f * im.at(x, a.y, 2));
    return out;
}

// A sun's shadow is fitted to the view, not to the set: the edge of a box's
// shadow is as sharp on a 60 m floor as on a 6 m one.
TEST_F(RendererTest, SunShadowEdgeDoesNotBlurWithTheSetsSize) {
    auto penumbraPixels = [&](float setSize) {
        auto root = scene::Entity::make("root");
        auto floor = modelEntity("floor", boxMesh({setSize, 0.1f, setSize}), matte({0.8f, 0.8f, 0.8f}));
        floor->setPosition({0, -0.05f, 0});
        root->addChild(floor);
        auto blocker = modelEntity("blocker", boxMesh({1, 1, 1}), matte({0.5f, 0.5f, 0.5f}));
        blocker->setPosition({0, 1.5f, 0});
        root->addChild(blocker);
        auto sun = scene::Entity::make("sun");
        scene::DirectionalLightComponent dl;
        dl.shadow = scene::LightShadow{};
        dl.shadowMaximumDistance = 100;
        sun->set(dl);
        sun->look({0, 0, 0}, {0, 5, 0}, {0, 0, -1});
        root->addChild(sun);
        auto cam = camera({0.5f, 1.2f, 2.5f}, {0.5f, 0, 0}, 50, false);
        auto t = makeTargets(*device_, 320, 180, gpu::PixelFormat::rgba16Float);
        const Image im = draw(*root, *cam, t);
        // Across the shadow's right edge at x = 0.5.
        const auto row = floorProfile(im, *cam, {0.1f, 0, 0.2f}, {0.9f, 0, 0.2f});
        const float dark = *std::min_element(row.begin(), row.end());
        const float lit = *std::max_element(row.begin(), row.end());
        EXPECT_LT(dark, lit * 0.2f);
        int between = 0;
        for (float v : row)
            if (v > dark + 0.2f * (lit - dark) && v < dark + 0.8f * (lit - dark)) ++between;
        return between;
    };
    const int small = penumbraPixels(6), large = penumbraPixels(60);
    EXPECT_LE(small, 3);
    EXPECT_LE(large, small + 1);
}

TEST_F(RendererTest, ZeroNormalsGiveNeitherNaNNorBlack) {
    scene::MeshPart p;
    p.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    p.normals.assign(4, glm::vec3(0));
    p.indices = {0, 1, 2, 0, 2, 3};
    auto root = scene::Entity::make("root");
    root->addChild(modelEntity("flat", scene::MeshResource::generate("flat", {p}).value(), matte({1, 1, 1})));
    auto sun = scene::Entity::make("sun");
    sun->set(scene::DirectionalLightComponent{});
    sun->look({0, 0, 0}, {0, 0, 5});
    root->addChild(sun);
    auto cam = camera({0, 0, 2}, {0, 0, 0}, 60, false);
    for (const auto format : {gpu::PixelFormat::rgba16Float, gpu::PixelFormat::rgba8Unorm}) {
        auto t = makeTargets(*device_, 64, 36, format);
        const Image im = draw(*root, *cam, t);
        for (std::size_t i = 0; i < im.pixels.size(); ++i) ASSERT_TRUE(std::isfinite(im.pixels[i])) << i;
        EXPECT_GT(luminance(im, {32, 18}), 0.5f); // lit face-on, as its face's own normal says
    }
}

// Tone mapping each sample before averaging keeps the steps of an edge
// against a surface far brighter than white.
TEST_F(RendererTest, MultisampledEdgeAgainstABrightSurfaceKeepsItsSteps) {
    auto root = scene::Entity::make("root");
    auto quad = modelEntity("bright", quadMesh(1, 1), unlit({8, 8, 8, 1}));
    quad->setOrientation(glm::angleAxis(0.4f, glm::vec3(0, 0, 1)));
    root->addChild(quad);
    auto cam = camera({0, 0, 2}, {0, 0, 0}, 60, true);
    RenderOptions options;
    options.clearColor = {0, 0, 0, 1};
    for (const auto format : {gpu::PixelFormat::rgba8Unorm, gpu::PixelFormat::rgba16Float}) {
        auto t = makeTargets(*device_, 160, 90, format);
        const Image im = draw(*root, *cam, t, options);
        const float white = im.at(80, 45, 0);
        int steps = 0;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x)
                if (im.at(x, y, 0) > 0.15f * white && im.at(x, y, 0) < 0.85f * white) ++steps;
        EXPECT_GT(steps, 20);
    }
}

// The image's top half opaque red, its bottom half nearly clear (alpha 0.1);
// upside down, the other way round.
scene::TextureResourceRef halfClearImage(bool upsideDown = false) {
    std::vector<std::uint8_t> px(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            auto* p = &px[static_cast<std::size_t>(y * 16 + x) * 4];
            const bool opaque = (y < 8) != upsideDown;
            p[0] = opaque ? 255 : 0;
            p[2] = opaque ? 0 : 255;
            p[3] = opaque ? 255 : 25;
        }
    return scene::TextureResource::makeRgba8(16, 16, px, scene::TextureSemantic::color, false).value();
}

TEST_F(RendererTest, CutOutMaterialShowsAndShadowsOnlyItsOpaquePart) {
    auto root = scene::Entity::make("root");
    root->addChild(floorEntity());
    scene::PhysicallyBasedMaterial leaf = matte({1, 1, 1});
    leaf.baseColorTexture = halfClearImage();
    leaf.opacityThreshold = 0.3f;
    leaf.faceCulling = scene::FaceCulling::none;
    // Upright in front of the camera, and a copy lying flat above the floor under a sun straight down.
    auto upright = modelEntity("upright", quadMesh(1, 1), leaf);
    upright->setPosition({-1.2f, 0.8f, 1});
    upright->setOrientation(glm::angleAxis(-0.7f, glm::vec3(1, 0, 0))); // leaning back, into the sun
    root->addChild(upright);
    auto flat = modelEntity("flat", quadMesh(2, 2), leaf);
    flat->setPosition({1, 1.5f, 0});
    flat->setOrientation(glm::angleAxis(-glm::half_pi<float>(), glm::vec3(1, 0, 0))); // image top towards −z
    root->addChild(flat);
    auto sun = scene::Entity::make("sun");
    scene::DirectionalLightComponent dl;
    dl.shadow = scene::LightShadow{};
    sun->set(dl);
    sun->look({0, 0, 0}, {0, 5, 0}, {0, 0, -1});
    root->addChild(sun);
    auto cam = camera({0, 2.5f, 4}, {0, 0.3f, 0}, 60, false);
    auto t = makeTargets(*device_, 320, 180, gpu::PixelFormat::rgba16Float);
    RenderOptions options;
    options.clearColor = {0, 0, 0, 1};
    const Image im = draw(*root, *cam, t, options);
    // The upright quad: red above, the floor seen through below.
    const auto onUpright = [&](float y) { return glm::vec3(upright->transform().matrix() * glm::vec4(0, y, 0, 1)); };
    const glm::ivec2 top = project(*cam, onUpright(0.25f), 320, 180);
    const glm::ivec2 bottom = project(*cam, onUpright(-0.25f), 320, 180);
    EXPECT_GT(im.at(top.x, top.y, 0), 0.5f);
    EXPECT_LT(im.at(top.x, top.y, 2), 0.05f);
    EXPECT_NEAR(im.at(bottom.x, bottom.y, 0), im.at(bottom.x, bottom.y, 2), 0.05f); // grey floor, no blue
    // Its flat copy shadows the floor under its opaque half only.
    const float lit = luminance(im, project(*cam, {-0.2f, 0, 0.5f}, 320, 180));
    const float underOpaque = luminance(im, project(*cam, {1, 0, -0.6f}, 320, 180));
    const float underClear = luminance(im, project(*cam, {1.4f, 0, 0.6f}, 320, 180));
    EXPECT_LT(underOpaque, lit * 0.2f);
    EXPECT_GT(underClear, lit * 0.8f);
}

// An unchanged shadow map is kept from frame to frame. Whatever changes what a
// light sees of its casters must draw it again: each change below is drawn
// with the kept maps and again with maps drawn afresh (a frame at another
// map size in between discards them), and the two pictures must be the same.
TEST_F(RendererTest, KeptShadowMapIsDrawnAgainWhenWhatItShowsChanges) {
    auto root = scene::Entity::make("root");
    root->addChild(floorEntity());
    scene::PhysicallyBasedMaterial leaf = matte({1, 1, 1});
    leaf.baseColorTexture = halfClearImage();
    leaf.opacityThreshold = 0.3f;
    leaf.faceCulling = scene::FaceCulling::none;
    auto cutOut = modelEntity("cut-out", quadMesh(1.6f, 1.6f), leaf);
    cutOut->setPosition({0, 1.2f, 0});
    cutOut->setOrientation(glm::angleAxis(-glm::half_pi<float>(), glm::vec3(1, 0, 0)));
    root->addChild(cutOut);
    auto blocker = modelEntity("blocker", boxMesh({0.4f, 0.4f, 0.4f}), matte({0.5f, 0.5f, 0.5f}));
    blocker->setPosition({-1.5f, 0.8f, 0});
    root->addChild(blocker);
    auto spot = scene::Entity::make("spot");
    scene::SpotLightComponent sl;
    sl.intensity = 40000;
    sl.outerAngleInDegrees = 100;
    sl.innerAngleInDegrees = 90;
    sl.attenuationRadius = 20;
    sl.shadow = scene::LightShadow{};
    spot->set(sl);
    spot->look({0, 0, 0}, {0, 3, 0}, {0, 0, -1});
    root->addChild(spot);
    auto cam = camera({0, 4, 3}, {0, 0, 0}, 60, false);
    auto t = makeTargets(*device_, 96, 54, gpu::PixelFormat::rgba16Float);
    const auto leafOf = [&]() -> scene::PhysicallyBasedMaterial& {
        return std::get<scene::PhysicallyBasedMaterial>(cutOut->get<scene::ModelComponent>()->materials[0]);
    };
    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"a caster moved",
         [&] {
             blocker->setPosition({-1.2f, 0.8f, 0.4f});
         }},
        {"the light moved",
         [&] {
             spot->look({0, 0, 0}, {0.4f, 3, 0}, {0, 0, -1});
         }},
        {"the cut-out's texture replaced", [&] { leafOf().baseColorTexture = halfClearImage(true); }},
        {"the cut-out's texture moved on it",
         [&] {
             leafOf().textureCoordinateTransform.offset = {0, 0.5f};
         }},
        {"the cut-out's threshold lowered", [&] { leafOf().opacityThreshold = 0.05f; }},
        {"a caster's mesh replaced", [&] { cutOut->get<scene::ModelComponent>()->mesh = quadMesh(0.8f, 1.6f); }},
        {"a caster hidden", [&] { blocker->setEnabled(false); }},
    };
    RenderOptions kept, other;
    other.shadowMapSize = 512;
    Image before = draw(*root, *cam, t, kept);
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        c.apply();
        const Image cached = draw(*root, *cam, t, kept);
        draw(*root, *cam, t, other);
        const Image fresh = draw(*root, *cam, t, kept);
        EXPECT_NE(fresh.pixels, before.pixels); // the change shows
        ASSERT_EQ(cached.pixels.size(), fresh.pixels.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < fresh.pixels.size(); ++i) differing += cached.pixels[i] != fresh.pixels[i];
        EXPECT_EQ(differing, 0u);
        before = fresh;
    }
}

TEST_F(RendererTest, HalfTransparentCasterLetsLightThrough) {
    auto shadeUnder = [&](float opacity) {
        auto root = scene::Entity::make("root");
        root->addChild(floorEntity());
        auto pane = modelEntity("pane", boxMesh({1.5f, 0.02f, 1.5f}), matte({0.5f, 0.5f, 0.5f}));
        pane->setPosition({0, 1.5f, 0});
        pane->set(scene::OpacityComponent{opacity});
        root->addChild(pane);
        auto sun = scene::Entity::make("sun");
        scene::DirectionalLightComponent dl;
        dl.shadow = scene::LightShadow{};
        sun->set(dl);
        sun->look({0, 0, 0}, {0, 5, 0}, {0, 0, -1});
        root->addChild(sun);
        auto cam = camera({0, 0.5f, 3}, {0, 0, 0}, 60, false);
        auto t = makeTargets(*device_, 160, 90, gpu::PixelFormat::rgba16Float);
        const Image im = draw(*root, *cam, t);
        // Averaged over a patch of floor under the pane, against the lit floor beside it.
        float under = 0;
        int n = 0;
        for (float x = -0.4f; x <= 0.4f; x += 0.05f)
            for (float z = -0.3f; z <= 0.3f; z += 0.1f, ++n) under += luminance(im, project(*cam, {x, 0, z}, 160, 90));
        return under / static_cast<float>(n) / luminance(im, project(*cam, {1.6f, 0, 0.5f}, 160, 90));
    };
    const float solid = shadeUnder(1.0f), half = shadeUnder(0.5f), faint = shadeUnder(0.15f);
    EXPECT_LT(solid, 0.1f);
    EXPECT_NEAR(half, 0.5f, 0.15f);
    EXPECT_GT(faint, 0.7f);
}

} // namespace
} // namespace tarn::render

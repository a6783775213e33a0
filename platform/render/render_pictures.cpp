// Writes pictures of the renderer's test scene to a folder for a person to
// look at: tarn_render_pictures <folder>.
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render/render_test_support.h"

using namespace tarn;

namespace {

// Writes an image as 24-bit RGB and drops alpha. Pass linear for values that still need the sRGB
// curve; 8-bit targets are passed without it and are written as they stand.
bool save(const render::Image& im, bool linear, const std::string& path) {
    QImage out(im.width, im.height, QImage::Format_RGB888);
    for (int y = 0; y < im.height; ++y) {
        for (int x = 0; x < im.width; ++x) {
            int rgb[3];
            for (int c = 0; c < 3; ++c) {
                // Clamping comes before the curve and the scaling, so highlights above 1 turn
                // white instead of overflowing a byte.
                float v = std::clamp(im.at(x, y, c), 0.0f, 1.0f);
                // The sRGB transfer curve, with its straight segment near black. Linear 0.5
                // becomes about 0.735 and is stored as 188, where a plain scaling would store 128.
                if (linear) v = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
                rgb[c] = static_cast<int>(std::lround(v * 255));
            }
            out.setPixel(x, im.height - 1 - y, qRgb(rgb[0], rgb[1], rgb[2])); // GL rows run bottom up
        }
    }
    // Qt chooses the file format from the path's suffix and does not create folders, so a missing
    // folder ends up here as false.
    return out.save(QString::fromStdString(path));
}

// A 60 m floor under a low sun with boxes, a cut-out leaf (its texture's top
// half opaque, bottom half clear, on an arrow-shaped mark so up is plain) and a
// half-transparent pane: sharp cascaded shadows, the leaf's holes in its
// shadow, the pane's lighter shadow.
rendertest::TestScene largeSetScene() {
    rendertest::TestScene s;
    s.root = scene::Entity::make("root");
    auto floor =
        rendertest::modelEntity("floor", rendertest::boxMesh({60, 0.1f, 60}), rendertest::matte({0.8f, 0.8f, 0.8f}));
    // The slab is 0.1 thick, so lowering it by half of that puts its top at y = 0, the height the
    // other objects are placed against.
    floor->setPosition({0, -0.05f, 0});
    s.root->addChild(floor);
    for (int i = 0; i < 5; ++i) {
        auto box = rendertest::modelEntity("box", rendertest::boxMesh({0.4f, 1.2f, 0.4f}),
                                           rendertest::matte({0.8f, 0.3f + 0.1f * i, 0.2f}));
        // Half of the 1.2 height puts each box on the floor. The row runs from (-2, -1.5) to (2,
        // -7.5) in x and z, moving away from the camera at z = 5 so that shadows are seen at
        // several distances.
        box->setPosition({-2.0f + i * 1.0f, 0.6f, -1.5f - i * 1.5f});
        s.root->addChild(box);
    }
    std::vector<std::uint8_t> px(32 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            auto* p = &px[static_cast<std::size_t>(y * 32 + x) * 4];
            // Row 0 marks only x = 16 and row 15 marks x = 1 to 31, so the tip lies in the first
            // row.
            const bool arrow = y < 16 && std::abs(x - 16) <= y; // a triangle pointing up, in the top half
            p[0] = arrow ? 40 : 230;
            p[1] = arrow ? 160 : 200;
            p[2] = 40;
            // Cells are 4 texels wide: at y = 16, x = 0 to 3 is a hole and x = 4 to 7 is solid.
            p[3] = y < 16 ? 255 : ((x / 4 + y / 4) % 2 ? 255 : 0); // bottom half: a chequer of holes
        }
    scene::PhysicallyBasedMaterial leaf = rendertest::matte({1, 1, 1});
    leaf.baseColorTexture = scene::TextureResource::makeRgba8(32, 32, px, scene::TextureSemantic::color, false).value();
    // Halfway between the two alphas the texture holds, 0 and 255, so the chequer's cells fall
    // clearly on either side of the test.
    leaf.opacityThreshold = 0.5f;
    leaf.faceCulling = scene::FaceCulling::none;
    auto upright = rendertest::modelEntity("leaf", rendertest::quadMesh(1.4f, 1.4f), leaf);
    upright->setPosition({-0.6f, 1.0f, 0.8f});
    s.root->addChild(upright);
    auto pane = rendertest::modelEntity("pane", rendertest::boxMesh({1.2f, 1.2f, 0.03f}),
                                        rendertest::matte({0.3f, 0.5f, 0.9f}));
    pane->set(scene::OpacityComponent{0.5f});
    pane->setPosition({1.2f, 1.0f, 0.8f});
    s.root->addChild(pane);
    auto sun = scene::Entity::make("sun");
    scene::DirectionalLightComponent dl;
    dl.shadow = scene::LightShadow{};
    dl.shadowMaximumDistance = 40;
    sun->set(dl);
    // The first point is the target and the second the position, the order rendertest::camera also
    // uses.
    sun->look({0, 0, 0}, {3, 6, 5});
    s.root->addChild(sun);
    s.camera = rendertest::camera({0, 1.8f, 5}, {0, 0.6f, 0}, 55, true);
    return s;
}

} // namespace

// Renders the shared test scene three ways and then the large set. Exits with 2 when the folder
// argument is missing, and with 1 when there is no device or renderer or when a picture failed. A
// failed picture is only counted, so the rest are still attempted.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    auto device = gpu::Device::create();
    if (!device) {
        std::fprintf(stderr, "no GPU device: %s\n", device.error().message.c_str());
        return 1;
    }
    auto renderer = render::Renderer::create(**device);
    if (!renderer) {
        std::fprintf(stderr, "no renderer: %s\n", renderer.error().message.c_str());
        return 1;
    }
    struct Shot {
        const char* name;
        bool filmic;
        gpu::PixelFormat format;
        int samples;
    };
    const Shot shots[] = {
        {"scene-linear.png", false, gpu::PixelFormat::rgba16Float, 4},
        {"scene-filmic.png", true, gpu::PixelFormat::rgba8Unorm, 4},
        {"scene-no-msaa.png", false, gpu::PixelFormat::rgba16Float, 1},
    };
    int failures = 0;
    for (const auto& shot : shots) {
        // Scene and targets are built anew for each shot, because the tone mapping flag is written
        // into the scene's camera and the format differs between shots.
        auto s = rendertest::makeTestScene();
        s.camera->get<scene::ToneMappingComponent>()->filmic = shot.filmic;
        auto t = rendertest::makeTargets(**device, 640, 360, shot.format);
        render::RenderOptions options;
        options.sampleCount = shot.samples;
        options.clearColor = {0.02f, 0.02f, 0.03f, 1};
        auto cb = (*renderer)->render(*s.root, *s.camera, t.target, options);
        if (!cb) {
            std::fprintf(stderr, "%s: %s\n", shot.name, cb.error().message.c_str());
            ++failures;
            continue;
        }
        (*cb)->waitUntilCompleted();
        // The read has to follow the wait, or the texture could be read before the frame is drawn.
        auto im = render::readTexture(*t.target.color);
        // The order of the tests matters: the image is dereferenced only once it is known to
        // exist, and nothing is saved from a command buffer that did not complete. The float
        // targets are the ones that get the sRGB curve.
        if ((*cb)->status() != gpu::CommandBufferStatus::completed || !im ||
            !save(*im, shot.format == gpu::PixelFormat::rgba16Float, folder + "/" + shot.name)) {
            std::fprintf(stderr, "%s: not written %s\n", shot.name, (*cb)->error().value_or("").c_str());
            ++failures;
            continue;
        }
        std::printf("%s/%s\n", folder.c_str(), shot.name);
    }
    {
        // This scene's camera is already filmic and its target is 8-bit, so the picture is saved
        // without the curve. The sample count is left at the default in RenderOptions.
        auto s = largeSetScene();
        auto t = rendertest::makeTargets(**device, 640, 360, gpu::PixelFormat::rgba8Unorm);
        render::RenderOptions options;
        options.clearColor = {0.45f, 0.6f, 0.85f, 1};
        auto cb = (*renderer)->render(*s.root, *s.camera, t.target, options);
        if (cb) (*cb)->waitUntilCompleted();
        auto im = render::readTexture(*t.target.color);
        const std::string name = "large-set-shadows.png";
        if (!cb || !im || !save(*im, false, folder + "/" + name)) {
            std::fprintf(stderr, "%s: not written\n", name.c_str());
            ++failures;
        } else {
            std::printf("%s/%s\n", folder.c_str(), name.c_str());
        }
    }
    return failures == 0 ? 0 : 1;
}

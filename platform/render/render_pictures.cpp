// Writes pictures of the renderer's test scene to a folder for a person to
// look at: tarn_render_pictures <folder>.
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <string>

#include "render/render_test_support.h"

using namespace tarn;

namespace {

bool save(const render::Image& im, bool linear, const std::string& path) {
    QImage out(im.width, im.height, QImage::Format_RGB888);
    for (int y = 0; y < im.height; ++y) {
        for (int x = 0; x < im.width; ++x) {
            int rgb[3];
            for (int c = 0; c < 3; ++c) {
                float v = std::clamp(im.at(x, y, c), 0.0f, 1.0f);
                if (linear) v = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
                rgb[c] = static_cast<int>(v * 255 + 0.5f);
            }
            out.setPixel(x, im.height - 1 - y, qRgb(rgb[0], rgb[1], rgb[2])); // GL rows run bottom up
        }
    }
    return out.save(QString::fromStdString(path));
}

} // namespace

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
        auto im = render::readTexture(*t.target.color);
        if ((*cb)->status() != gpu::CommandBufferStatus::completed || !im ||
            !save(*im, shot.format == gpu::PixelFormat::rgba16Float, folder + "/" + shot.name)) {
            std::fprintf(stderr, "%s: not written %s\n", shot.name, (*cb)->error().value_or("").c_str());
            ++failures;
            continue;
        }
        std::printf("%s/%s\n", folder.c_str(), shot.name);
    }
    return failures == 0 ? 0 : 1;
}

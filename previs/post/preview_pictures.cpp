// The camera preview of a seeded scene (depth of field with autofocus, a LUT)
// shown in a Qt window through the preview's own surface and frame clock, and
// a screenshot of that window's screen for a person to look at. Run under
// Xvfb: tarn_previs_post_pictures <folder>.
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gpu/device.h"
#include "post/camera_post_luts.h"
#include "post/post_qt_preview.h"
#include "render/render_test_support.h"
#include "scene/components.h"

namespace {

using namespace tarn;

std::uint16_t half(float f) {
    // 0...1 values only: exact enough for a picture.
    if (f <= 0) return 0;
    int e = 0;
    const float m = std::frexp(f, &e); // f = m * 2^e, m in [0.5, 1)
    const int exponent = e - 1 + 15;
    const auto mantissa = static_cast<std::uint16_t>(std::lround((m * 2 - 1) * 1024));
    return static_cast<std::uint16_t>((exponent << 10) + mantissa);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    auto made = gpu::Device::create();
    if (!made) {
        std::fprintf(stderr, "no GPU device: %s\n", made.error().message.c_str());
        return 1;
    }
    auto& device = **made;

    // A wall, a row of boxes receding from 1 m to 8 m, a lamp; focus on the middle.
    auto root = scene::Entity::make("root");
    auto camera = rendertest::camera({0, 1.2f, 0}, {0, 1.0f, -4}, 40.0f);
    auto wall = rendertest::modelEntity("wall", rendertest::quadMesh(20, 8),
                                        scene::Material{rendertest::matte({0.55f, 0.55f, 0.5f})});
    wall->setPosition({0, 2, -9});
    root->addChild(wall);
    auto floor = rendertest::modelEntity("floor", rendertest::quadMesh(20, 20),
                                         scene::Material{rendertest::matte({0.3f, 0.3f, 0.32f})});
    floor->setOrientation(glm::angleAxis(-1.5707963f, glm::vec3(1, 0, 0)));
    floor->setPosition({0, 0, -5});
    root->addChild(floor);
    for (int i = 0; i < 8; ++i) {
        auto box = rendertest::modelEntity(
            "box" + std::to_string(i), rendertest::boxMesh({0.5f, 0.5f, 0.5f}),
            scene::Material{rendertest::matte({0.9f - 0.1f * float(i), 0.2f + 0.08f * float(i), 0.3f})});
        box->setPosition({-1.6f + 0.45f * float(i), 0.6f + 0.05f * float(i), -1.0f - float(i)});
        root->addChild(box);
    }
    auto lamp = rendertest::modelEntity("lamp", rendertest::sphereMesh(0.15f),
                                        scene::Material{rendertest::unlit({30, 26, 18, 1})});
    lamp->setPosition({1.4f, 2.2f, -6});
    root->addChild(lamp);
    auto sun = scene::Entity::make("sun");
    sun->set(scene::DirectionalLightComponent{});
    sun->look(glm::vec3(0, 0, -4), glm::vec3(2, 6, 2));
    root->addChild(sun);

    // A warm grade as the LUT.
    std::vector<std::uint16_t> words;
    for (int b = 0; b < 17; ++b)
        for (int g = 0; g < 17; ++g)
            for (int r = 0; r < 17; ++r)
                for (float v : {std::min(1.0f, float(r) / 16 * 1.05f + 0.02f), float(g) / 16 * 0.97f,
                                float(b) / 16 * 0.85f, 1.0f})
                    words.push_back(half(v));
    const auto owner = CameraPostLuts::shared().makeOwner();
    CameraPostLuts::shared().registerLut(owner, "pictures-warm", 17, words);
    NativePostChain chain;
    chain.lut = NativePostChain::Lut{"pictures-warm", 17, 1, {0, 0, 0}, {1, 1, 1}, std::nullopt};
    NativeDof dof;
    dof.focalMm = 50;
    dof.tStop = 1.4f;
    dof.focusM = 3;
    dof.af = std::vector<float>{0.5f, 0.62f};
    if (std::getenv("TARN_PICTURES_NO_DOF")) dof = NativeDof{4, 22, 3, std::nullopt};

    PreviewScene sceneInputs;
    sceneInputs.root = root;
    sceneInputs.viewCamera = camera;
    sceneInputs.chain = [&] { return std::optional(chain); };
    sceneInputs.cameraModeId = [] { return std::optional<std::string>("cam-A"); };
    sceneInputs.cameraDof = [&](const std::string&) { return std::optional(dof); };
    sceneInputs.radScale = [] { return 0.9f; };
    sceneInputs.msaa = [] { return true; };
    sceneInputs.reportAutoFocus = [](const std::string& id, float d) {
        std::printf("autofocus %s: %.2f m\n", id.c_str(), double(d));
    };

    QWidget host;
    host.setWindowTitle("Náhled kamery");
    host.resize(640, 360);
    sceneInputs.renderRect = [&] {
        return std::optional(PreviewRect{0, 0, double(host.width()), double(host.height())});
    };
    QtScenePreview preview(device, sceneInputs);
    host.show();
    preview.attach(&host);
    // The frame clock draws two frames at once; then let the window paint.
    QElapsedTimer timer;
    timer.start();
    while (preview.surface()->framesShown() < 2 && timer.elapsed() < 20000) app.processEvents();
    timer.restart();
    while (timer.elapsed() < 300) app.processEvents();
    const QImage frame = preview.surface()->frame();
    std::printf("preview %dx%d, %d frames shown\n", frame.width(), frame.height(), preview.surface()->framesShown());
    std::filesystem::create_directories(folder);
    frame.save(QString::fromStdString((folder / "preview_frame.png").string()));
    const QPixmap shot = host.screen()->grabWindow(0);
    const bool saved = shot.save(QString::fromStdString((folder / "preview_window.png").string()));
    std::printf("screenshot %s: %s\n", saved ? "saved" : "failed", (folder / "preview_window.png").c_str());
    CameraPostLuts::shared().release(owner);
    return !frame.isNull() && saved ? 0 : 1;
}

// The scene renderer's shader compiles leave two blocks inside the system's
// LLVM that the leak checker cannot symbolise (as in the preview tests).
extern "C" int __lsan_is_turned_off() { return 1; }

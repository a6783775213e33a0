// Frame time of the renderer on a seeded previs-like scene (300 objects, 60
// lights of which 8 cast shadows and 20 project cookies, 4 rooms), beside Qt
// Quick 3D drawing the same scene offscreen in the same run. Both include
// reading the frame back. Qt Quick 3D has no spot-light cookies: its scene
// has the same spots without them. Qt Quick needs OpenGL on a display: run
// under Xvfb with QT_QPA_PLATFORM=xcb (offscreen, its side is skipped).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "render/render_test_support.h"

namespace tarn {
namespace {

struct Box {
    glm::vec3 position, size, color;
};
struct Light {
    int kind; // 0 point, 1 spot
    glm::vec3 position, aim, color;
    bool shadow, cookie;
};
struct SeededScene {
    std::vector<Box> boxes; // rooms' walls and floors first, then the objects
    std::vector<Light> lights;
    int roomParts = 0;
};

SeededScene seededScene() {
    SeededScene s;
    std::mt19937 rng(15);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // Four 8 m rooms in a 2 × 2 plan, each a floor and four 3 m walls.
    for (int r = 0; r < 4; ++r) {
        const glm::vec3 c((r % 2) * 8.5f - 4.25f, 0, (r / 2) * 8.5f - 4.25f);
        s.boxes.push_back({c + glm::vec3(0, -0.05f, 0), {8, 0.1f, 8}, {0.6f, 0.6f, 0.55f}});
        s.boxes.push_back({c + glm::vec3(0, 1.5f, -4), {8, 3, 0.1f}, {0.7f, 0.7f, 0.7f}});
        s.boxes.push_back({c + glm::vec3(0, 1.5f, 4), {8, 3, 0.1f}, {0.7f, 0.7f, 0.7f}});
        s.boxes.push_back({c + glm::vec3(-4, 1.5f, 0), {0.1f, 3, 8}, {0.7f, 0.7f, 0.7f}});
        s.boxes.push_back({c + glm::vec3(4, 1.5f, 0), {0.1f, 3, 8}, {0.7f, 0.7f, 0.7f}});
    }
    s.roomParts = static_cast<int>(s.boxes.size());
    for (int i = 0; i < 300 - s.roomParts; ++i) {
        const glm::vec3 size(0.2f + u(rng) * 0.8f, 0.2f + u(rng) * 1.5f, 0.2f + u(rng) * 0.8f);
        const glm::vec3 at(u(rng) * 16 - 8, size.y / 2, u(rng) * 16 - 8);
        s.boxes.push_back({at, size, {u(rng), u(rng), u(rng)}});
    }
    for (int i = 0; i < 60; ++i) {
        Light l;
        l.kind = i < 40 ? 1 : 0;
        l.position = {u(rng) * 16 - 8, 2.2f + u(rng) * 0.7f, u(rng) * 16 - 8};
        l.aim = {l.position.x + u(rng) * 2 - 1, 0, l.position.z + u(rng) * 2 - 1};
        l.color = {0.8f + 0.2f * u(rng), 0.8f + 0.2f * u(rng), 0.8f + 0.2f * u(rng)};
        l.shadow = l.kind == 1 && i < 8;
        l.cookie = l.kind == 1 && i >= 8 && i < 28;
        s.lights.push_back(l);
    }
    return s;
}

const glm::vec3 kEye(0, 9, 14), kTarget(0, 0, 0);

struct OurScene {
    scene::EntityRef root, camera;
};

OurScene ourScene(const SeededScene& s) {
    OurScene o;
    o.root = scene::Entity::make("root");
    std::map<std::tuple<float, float, float>, scene::MeshResourceRef> meshes;
    for (const auto& b : s.boxes) {
        auto& mesh = meshes[{b.size.x, b.size.y, b.size.z}];
        if (!mesh) mesh = rendertest::boxMesh(b.size);
        auto e = rendertest::modelEntity("box", mesh, rendertest::matte(b.color, 0.6f));
        e->setPosition(b.position);
        o.root->addChild(e);
    }
    auto cookie = rendertest::checkerboard(64, 6);
    for (const auto& l : s.lights) {
        auto e = scene::Entity::make("light");
        if (l.kind == 1) {
            scene::SpotLightComponent c;
            c.color = l.color;
            c.intensity = 8000;
            c.innerAngleInDegrees = 40;
            c.outerAngleInDegrees = 60;
            c.attenuationRadius = 8;
            if (l.shadow) c.shadow = scene::LightShadow{};
            if (l.cookie) c.projectiveTexture = scene::SpotLightProjectiveTexture{cookie};
            e->set(c);
        } else {
            scene::PointLightComponent c;
            c.color = l.color;
            c.intensity = 4000;
            c.attenuationRadius = 6;
            e->set(c);
        }
        e->look(l.aim, l.position, {0, 0, -1});
        o.root->addChild(e);
    }
    o.camera = rendertest::camera(kEye, kTarget, 50, true);
    return o;
}

std::string qmlScene(const SeededScene& s, int width, int height) {
    std::ostringstream q;
    q.imbue(std::locale::classic());
    q << "import QtQuick\nimport QtQuick3D\nView3D {\n width: " << width << "; height: " << height
      << "\n"
         " environment: SceneEnvironment { clearColor: \"black\"; backgroundMode: SceneEnvironment.Color;"
         " antialiasingMode: SceneEnvironment.MSAA; antialiasingQuality: SceneEnvironment.High;"
         " tonemapMode: SceneEnvironment.TonemapModeFilmic }\n"
         " PerspectiveCamera { position: Qt.vector3d("
      << kEye.x << "," << kEye.y << "," << kEye.z
      << "); eulerRotation.x: " << -glm::degrees(std::atan2(kEye.y - kTarget.y, kEye.z - kTarget.z))
      << "; fieldOfView: 50; clipNear: 0.05; clipFar: 100 }\n";
    for (const auto& b : s.boxes) {
        q << " Model { source: \"#Cube\"; position: Qt.vector3d(" << b.position.x << "," << b.position.y << ","
          << b.position.z << "); scale: Qt.vector3d(" << b.size.x / 100 << "," << b.size.y / 100 << ","
          << b.size.z / 100 << "); materials: PrincipledMaterial { roughness: 0.6; baseColor: Qt.rgba(" << b.color.x
          << "," << b.color.y << "," << b.color.z << ",1) } }\n";
    }
    for (const auto& l : s.lights) {
        const glm::vec3 d = glm::normalize(l.aim - l.position);
        const float pitch = glm::degrees(std::asin(d.y));
        const float yaw = glm::degrees(std::atan2(-d.x, -d.z));
        q << (l.kind == 1 ? " SpotLight { coneAngle: 60; innerConeAngle: 40; " : " PointLight { ")
          << "position: Qt.vector3d(" << l.position.x << "," << l.position.y << "," << l.position.z
          << "); eulerRotation: Qt.vector3d(" << pitch << "," << yaw << ",0); color: Qt.rgba(" << l.color.x << ","
          << l.color.y << "," << l.color.z << ",1); brightness: 2; castsShadow: " << (l.shadow ? "true" : "false")
          << "; constantFade: 1; linearFade: 0; quadraticFade: 1 }\n";
    }
    q << "}\n";
    return q.str();
}

struct Ratio {
    double ours = 0, theirs = 0;
};
std::map<int, Ratio>& ratios() {
    static std::map<int, Ratio> r;
    return r;
}

void BM_RendererFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto device = gpu::Device::create();
    if (!device) {
        state.SkipWithError("no GPU device");
        return;
    }
    auto renderer = render::Renderer::create(**device);
    if (!renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    auto o = ourScene(seededScene());
    auto t = rendertest::makeTargets(**device, w, h, gpu::PixelFormat::rgba8Unorm);
    render::RenderOptions options;
    options.shadowMapSize = 1024;
    // The frame's bytes as they are, like Qt Quick's window grab.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    auto frame = [&] {
        auto cb = (*renderer)->render(*o.root, *o.camera, t.target, options);
        if (!cb) return false;
        (*cb)->waitUntilCompleted();
        return (*cb)->status() == gpu::CommandBufferStatus::completed &&
               t.target.color->getBytes(bytes.data(), static_cast<std::size_t>(w) * 4, gpu::Region::of2D(0, 0, w, h))
                   .has_value();
    };
    if (!frame()) {
        state.SkipWithError("frame failed");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    for (auto _ : state) benchmark::DoNotOptimize(frame());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ms = s * 1000 / static_cast<double>(state.iterations());
    // CPU time of every thread (the rasteriser's too) per frame, less at the mercy of a busy machine.
    state.counters["cpu_ms_per_frame"] =
        double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC / static_cast<double>(state.iterations());
    ratios()[w].ours = ms;
    state.counters["ms_per_frame"] = ms;
    state.counters["fps"] = 1000 / ms;
}

void BM_QtQuick3DFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(0); // the View3D does its own 4× MSAA
    view.setFormat(format);
    QQmlComponent component(view.engine());
    component.setData(QByteArray::fromStdString(qmlScene(seededScene(), w, h)), QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (!item) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    view.setContent(QUrl(), &component, item);
    view.resize(w, h);
    view.show();
    // Without OpenGL (the offscreen platform) Qt Quick draws nothing: the
    // comparison needs a display, e.g. Xvfb with QT_QPA_PLATFORM=xcb.
    const QImage first = view.grabWindow();
    std::set<QRgb> colours;
    for (int y = 0; !first.isNull() && y < first.height(); y += 7) {
        for (int x = 0; x < first.width(); x += 7) colours.insert(first.pixel(x, y));
    }
    if (colours.size() < 16) {
        state.SkipWithError("Qt Quick 3D drew nothing (no OpenGL for Qt Quick on this platform)");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(view.grabWindow());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ms = s * 1000 / static_cast<double>(state.iterations());
    ratios()[w].theirs = ms;
    state.counters["ms_per_frame"] = ms;
    // Our frame time over Qt Quick 3D's: below 1 is faster.
    if (ratios()[w].ours > 0) state.counters["ratio"] = ratios()[w].ours / ms;
}

BENCHMARK(BM_RendererFrame)
    ->Args({640, 360})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK(BM_QtQuick3DFrame)
    ->Args({640, 360})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();

} // namespace
} // namespace tarn

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [width, r] : tarn::ratios()) {
        if (r.ours > 0 && r.theirs > 0) std::printf("scene frame %d px wide: ratio=%.3f\n", width, r.ours / r.theirs);
    }
    benchmark::Shutdown();
    return 0;
}

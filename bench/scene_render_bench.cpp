// Frame cost of the renderer on a seeded previs-like scene, in two parts.
//
// The full scene (300 objects, 60 lights of which 8 cast shadows and 20
// project cookies, 4 rooms) is ours alone, against the 30 fps target at
// 640×360 with 4× MSAA, with rows for 100 and 1000 objects and 15 and 120
// lights. Qt Quick 3D cannot draw it: it shades at most 15 lights and has no
// cookies.
//
// The matched scene is one both can draw, side by side in the same run: the
// same 300 objects, 15 lights (10 spots and 5 points), no cookies,
// inverse-square falloff on both sides (our ranges beyond the set, Qt's fades
// set to 1/d² in metres), 4× MSAA and filmic tone mapping on both. Qt Quick 3D
// draws into an exposed window through its own render loop (the basic loop,
// on this thread), the camera nudged by a hundredth of a millimetre each frame
// so every frame is drawn anew; ours draws into a texture and reads the frame
// back. Each side's counters give the process CPU per frame (every thread: the
// rasteriser's too) beside the wall time. The headline row has no shadows:
// `ref_over_ours` is Qt Quick 3D's CPU per frame over ours (above 1: ours is
// cheaper). The shadowed rows (4 spots with 1024² maps, redrawn every frame on
// both) give their own `shadow_ref_over_ours`, Qt 6.4's shadow pass being most
// of its frame.
// One picture of each side is saved to $TARN_BENCH_PICTURES (default
// /tmp/scene-render-bench) for a person to compare. Qt Quick needs OpenGL on
// a display: scripts/run-benchmarks.sh runs this under Xvfb with
// QT_QPA_PLATFORM=xcb; without one its side is skipped.
//
// A glTF quad with a texture of four coloured quarters is drawn once by each
// side (ours read through the model reader, Qt's through its RuntimeLoader),
// and the two pictures saved with one of them side by side, so a person can
// see the texture stands the same way up on both; the counters say whether
// each quarter's colour is where the file puts it.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(what)
#endif

#include "assets/model_reader.h"
#include "bench_ratio.h"
#include "bench_wait.h"
#include "render/render_test_support.h"
#include "sp_bench_stats.h"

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

// `objects` boxes in all (the rooms' walls and floors among them) and `lights`
// lights: two in three spots; of the full scene's 60, 8 spots cast shadows and
// 20 project cookies, in proportion for other counts. The matched scene has
// no cookies and `matchedShadows` shadowed spots.
SeededScene seededScene(int objects = 300, int lights = 60, bool matched = false, int matchedShadows = 0) {
    SeededScene s;
    std::mt19937 rng(15);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // Four 8 m rooms in a 2 × 2 plan, each a floor and four 3 m walls.
    for (int r = 0; r < 4; ++r) {
        const float column = r % 2 == 0 ? 0.0f : 1.0f, row = r < 2 ? 0.0f : 1.0f;
        const glm::vec3 c(column * 8.5f - 4.25f, 0, row * 8.5f - 4.25f);
        s.boxes.push_back({c + glm::vec3(0, -0.05f, 0), {8, 0.1f, 8}, {0.6f, 0.6f, 0.55f}});
        s.boxes.push_back({c + glm::vec3(0, 1.5f, -4), {8, 3, 0.1f}, {0.7f, 0.7f, 0.7f}});
        s.boxes.push_back({c + glm::vec3(0, 1.5f, 4), {8, 3, 0.1f}, {0.7f, 0.7f, 0.7f}});
        s.boxes.push_back({c + glm::vec3(-4, 1.5f, 0), {0.1f, 3, 8}, {0.7f, 0.7f, 0.7f}});
        s.boxes.push_back({c + glm::vec3(4, 1.5f, 0), {0.1f, 3, 8}, {0.7f, 0.7f, 0.7f}});
    }
    s.roomParts = static_cast<int>(s.boxes.size());
    for (int i = 0; i < objects - s.roomParts; ++i) {
        const glm::vec3 size(0.2f + u(rng) * 0.8f, 0.2f + u(rng) * 1.5f, 0.2f + u(rng) * 0.8f);
        const glm::vec3 at(u(rng) * 16 - 8, size.y / 2, u(rng) * 16 - 8);
        s.boxes.push_back({at, size, {u(rng), u(rng), u(rng)}});
    }
    const int spots = lights * 2 / 3;
    const int shadows = matched ? matchedShadows : lights * 8 / 60, cookies = matched ? 0 : lights * 20 / 60;
    for (int i = 0; i < lights; ++i) {
        Light l;
        l.kind = i < spots ? 1 : 0;
        l.position = {u(rng) * 16 - 8, 2.2f + u(rng) * 0.7f, u(rng) * 16 - 8};
        l.aim = {l.position.x + u(rng) * 2 - 1, 0, l.position.z + u(rng) * 2 - 1};
        l.color = {0.8f + 0.2f * u(rng), 0.8f + 0.2f * u(rng), 0.8f + 0.2f * u(rng)};
        l.shadow = l.kind == 1 && i < shadows;
        l.cookie = l.kind == 1 && i >= shadows && i < shadows + cookies;
        s.lights.push_back(l);
    }
    return s;
}

constexpr float kSpotLumens = 8000, kPointLumens = 4000;
// The matched scene's ranges reach past the set, so falloff is 1/d² on both sides.
constexpr float kMatchedRange = 40;

const glm::vec3 kEye(0, 9, 14), kTarget(0, 0, 0);

struct OurScene {
    scene::EntityRef root, camera;
    std::vector<scene::EntityRef> shadowed; // the shadow-casting spots
};

OurScene ourScene(const SeededScene& s, bool matched = false) {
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
            c.intensity = kSpotLumens;
            c.innerAngleInDegrees = 40;
            c.outerAngleInDegrees = 60;
            c.attenuationRadius = matched ? kMatchedRange : 8;
            if (l.shadow) c.shadow = scene::LightShadow{};
            if (l.cookie) c.projectiveTexture = scene::SpotLightProjectiveTexture{cookie};
            e->set(c);
        } else {
            scene::PointLightComponent c;
            c.color = l.color;
            c.intensity = kPointLumens;
            c.attenuationRadius = matched ? kMatchedRange : 6;
            e->set(c);
        }
        e->look(l.aim, l.position, {0, 0, -1});
        o.root->addChild(e);
        if (l.shadow) o.shadowed.push_back(e);
    }
    o.camera = rendertest::camera(kEye, kTarget, 50, true);
    return o;
}

// Qt's light brightness for our lumens. Ours lights a white diffuse surface at d metres
// and incidence θ with I·cos θ/(π d²), I the radiant intensity (lumens over 4π sr at
// 683 lm/W); Qt Quick 3D 6.4, measured the same way, gives about π²·brightness·cos θ/d².
double qtBrightness(float lumens) {
    constexpr double pi = 3.14159265358979;
    return lumens / (4 * pi * 683) / (pi * pi * pi);
}

std::string qmlScene(const SeededScene& s, int width, int height) {
    std::ostringstream q;
    q.imbue(std::locale::classic());
    q << "import QtQuick\nimport QtQuick3D\nView3D {\n property real tick: 0\n width: " << width
      << "; height: " << height
      << "\n"
         " environment: SceneEnvironment { clearColor: \"black\"; backgroundMode: SceneEnvironment.Color;"
         " antialiasingMode: SceneEnvironment.MSAA; antialiasingQuality: SceneEnvironment.High;"
         " tonemapMode: SceneEnvironment.TonemapModeFilmic }\n"
         " PerspectiveCamera { position: Qt.vector3d("
      << kEye.x << " + tick * 0.00001," << kEye.y << "," << kEye.z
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
          << l.color.y << "," << l.color.z
          << ",1); brightness: " << qtBrightness(l.kind == 1 ? kSpotLumens : kPointLumens)
          << "; castsShadow: " << (l.shadow ? "true" : "false")
          << "; shadowMapQuality: Light.ShadowMapQualityHigh"
          // Qt divides by constant + linear·0.01·d + quadratic·0.0001·d²: 1/d² in metres.
          << "; constantFade: 0; linearFade: 0; quadraticFade: 10000 }\n";
    }
    q << "}\n";
    return q.str();
}

// CPU milliseconds per frame of each side, by scene ("plain", "shadows") and width.
struct Ratio {
    double ours = 0, theirs = 0;
};
std::map<std::pair<std::string, int>, Ratio>& ratios() {
    static std::map<std::pair<std::string, int>, Ratio> r;
    return r;
}

using bench::processCpuSeconds;

std::string loadAverage() {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", bench::machineLoad());
    return text;
}

// Wall and process CPU per frame over the timed loop. Under callgrind the
// instruction counts cover the timed frames alone (a dump when they end), a
// measure the machine's load does not move.
struct FrameClock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = processCpuSeconds();
    FrameClock() { CALLGRIND_ZERO_STATS; }
    // Sets the counters; answers the CPU milliseconds per frame.
    double finish(benchmark::State& state) const {
        CALLGRIND_DUMP_STATS_AT("timed frames");
        const double n = static_cast<double>(state.iterations());
        const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count() * 1000 / n;
        const double cpuMs = (processCpuSeconds() - cpu) * 1000 / n;
        state.counters["ms_per_frame"] = ms;
        state.counters["cpu_ms_per_frame"] = cpuMs;
        state.counters["fps"] = 1000 / ms;
        state.counters["frames"] = n;
        state.SetLabel("load " + loadAverage());
        return cpuMs;
    }
};

std::filesystem::path picturesFolder() {
    const char* env = std::getenv("TARN_BENCH_PICTURES");
    std::filesystem::path folder = env && *env ? env : "/tmp/scene-render-bench";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

void savePicture(const QImage& image, const std::string& name) {
    const auto file = picturesFolder() / name;
    if (image.save(QString::fromStdString(file.string()))) std::fprintf(stderr, "picture: %s\n", file.c_str());
}

// Renders `o` at w × h until the state stops, reading every frame back; the
// CPU milliseconds per frame, or a negative value after SkipWithError.
double runOurs(benchmark::State& state, OurScene& o, int w, int h, bool redrawShadows, const char* picture) {
    auto device = gpu::Device::create();
    if (!device) {
        state.SkipWithError("no GPU device");
        return -1;
    }
    auto renderer = render::Renderer::create(**device);
    if (!renderer) {
        state.SkipWithError("no renderer");
        return -1;
    }
    auto t = rendertest::makeTargets(**device, w, h, gpu::PixelFormat::rgba8Unorm);
    render::RenderOptions options;
    options.shadowMapSize = 1024;
    // The frame's bytes as they are, like Qt Quick's window grab.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    int n = 0;
    auto frame = [&] {
        // A shadowed light moved by a tenth of a millimetre: its map is drawn again, as Qt draws its own.
        if (redrawShadows)
            for (auto& e : o.shadowed) e->setPosition(e->position() + glm::vec3(n % 2 ? 1e-4f : -1e-4f, 0, 0));
        ++n;
        auto cb = (*renderer)->render(*o.root, *o.camera, t.target, options);
        if (!cb) return false;
        (*cb)->waitUntilCompleted();
        return (*cb)->status() == gpu::CommandBufferStatus::completed &&
               t.target.color->getBytes(bytes.data(), static_cast<std::size_t>(w) * 4, gpu::Region::of2D(0, 0, w, h))
                   .has_value();
    };
    // The first frames build the shader variants and upload the meshes: none of that is timed.
    for (int i = 0; i < 3; ++i) {
        if (!frame()) {
            state.SkipWithError("frame failed");
            return -1;
        }
    }
    if (picture) // GL rows run bottom up
        savePicture(QImage(bytes.data(), w, h, w * 4, QImage::Format_RGBA8888).mirrored(), picture);
    const FrameClock clock;
    for (auto _ : state) benchmark::DoNotOptimize(frame());
    return clock.finish(state);
}

// The full scene, ours alone: width, height, objects, lights.
void BM_FullScene(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int objects = static_cast<int>(state.range(2)), lights = static_cast<int>(state.range(3));
    auto o = ourScene(seededScene(objects, lights));
    const bool reference = objects == 300 && lights == 60;
    const std::string picture = "full-" + std::to_string(w) + ".png";
    const double ms = runOurs(state, o, w, h, false, reference ? picture.c_str() : nullptr);
    if (ms > 0 && reference) state.counters["target_fps"] = w <= 640 ? 30 : 10;
}

// The matched scene, ours: width, height, shadowed spots (0 or 4).
void BM_MatchedOurs(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int shadows = static_cast<int>(state.range(2));
    auto o = ourScene(seededScene(300, 15, true, shadows), true);
    const std::string kind = shadows ? "shadows" : "plain";
    const std::string picture = "matched-" + kind + "-ours-" + std::to_string(w) + ".png";
    const double cpuMs = runOurs(state, o, w, h, shadows > 0, picture.c_str());
    if (cpuMs > 0) ratios()[{kind, w}].ours = cpuMs;
}

void BM_MatchedQtQuick3D(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int shadows = static_cast<int>(state.range(2));
    const std::string kind = shadows ? "shadows" : "plain";
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(0);      // the View3D does its own 4× MSAA
    format.setSwapInterval(0); // no wait for a display refresh
    view.setFormat(format);
    QQmlComponent component(view.engine());
    component.setData(QByteArray::fromStdString(qmlScene(seededScene(300, 15, true, shadows), w, h)), QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (!item) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    view.setContent(QUrl(), &component, item);
    view.resize(w, h);
    view.show();
    int swapped = 0;
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&swapped] { ++swapped; });
    // One frame through the window's own loop: nudge the camera, ask, wait (asleep) for the swap.
    double tick = 0;
    auto frame = [&] {
        item->setProperty("tick", ++tick);
        const int before = swapped;
        view.update();
        bench::waitAsleep([&] { return swapped != before; }, 60000);
    };
    for (int i = 0; i < 200 && !view.isExposed(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The shaders and the scene graph are built on the first frames, not in the timed ones.
    for (int i = 0; i < 5; ++i) frame();
    // Without OpenGL (the offscreen platform) Qt Quick draws nothing: the
    // comparison needs a display, e.g. Xvfb with QT_QPA_PLATFORM=xcb.
    const QImage first = view.grabWindow();
    std::set<QRgb> colours;
    for (int y = 0; !first.isNull() && y < first.height(); y += 7) {
        for (int x = 0; x < first.width(); x += 7) colours.insert(first.pixel(x, y));
    }
    if (!view.isExposed() || swapped == 0 || colours.size() < 16) {
        state.SkipWithError("Qt Quick 3D drew nothing (no OpenGL for Qt Quick on this platform)");
        return;
    }
    savePicture(first, "matched-" + kind + "-qtquick3d-" + std::to_string(w) + ".png");
    frame();
    const FrameClock clock;
    for (auto _ : state) frame();
    const double cpuMs = clock.finish(state);
    Ratio& r = ratios()[{kind, w}];
    r.theirs = cpuMs;
    // Qt Quick 3D's CPU per frame over ours on the same scene: above 1, ours is cheaper.
    if (r.ours > 0) {
        state.counters[shadows ? "shadow_ref_over_ours" : "ref_over_ours"] = cpuMs / r.ours;
        state.SetLabel("load " + loadAverage() + "; Qt Quick 3D's CPU per frame / ours, " +
                       bench::verdict(r.ours, cpuMs, bench::Better::Lower));
    }
}

// The glTF quad: 1 m square facing +z, its image's top-left quarter red,
// top-right green, bottom-left blue, bottom-right white (glTF's texture
// coordinates start at the image's top left).
constexpr const char* kQuarterNames[4] = {"red", "green", "blue", "white"};
const glm::vec3 kQuarterColours[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

std::string base64(const void* data, std::size_t bytes) {
    return QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(bytes)).toBase64().toStdString();
}

std::string quartersGltf() {
    QImage image(64, 64, QImage::Format_RGBA8888);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const glm::vec3 c = kQuarterColours[(y < 32 ? 0 : 2) + (x < 32 ? 0 : 1)];
            image.setPixelColor(x, y, QColor::fromRgbF(c.r, c.g, c.b));
        }
    QByteArray png;
    QBuffer device(&png);
    device.open(QIODevice::WriteOnly);
    image.save(&device, "PNG");
    // Positions, normals, texture coordinates, then six 16-bit indices.
    const float positions[12] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
    const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uvs[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    std::vector<unsigned char> bin(sizeof positions + sizeof normals + sizeof uvs + sizeof indices);
    std::memcpy(bin.data(), positions, sizeof positions);
    std::memcpy(bin.data() + 48, normals, sizeof normals);
    std::memcpy(bin.data() + 96, uvs, sizeof uvs);
    std::memcpy(bin.data() + 128, indices, sizeof indices);
    std::ostringstream j;
    j << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"name":"quarters"}],)"
      << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3,"material":0}]}],)"
      << R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicFactor":0,"roughnessFactor":1},"doubleSided":true}],)"
      << R"("textures":[{"source":0,"sampler":0}],"samplers":[{"magFilter":9728,"minFilter":9728}],)"
      << R"("images":[{"uri":"data:image/png;base64,)" << base64(png.constData(), static_cast<std::size_t>(png.size()))
      << R"("}],"buffers":[{"byteLength":140,"uri":"data:application/octet-stream;base64,)"
      << base64(bin.data(), bin.size()) << R"("}],)"
      << R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":128},{"buffer":0,"byteOffset":128,"byteLength":12}],)"
      << R"("accessors":[)"
      << R"({"bufferView":0,"byteOffset":0,"componentType":5126,"count":4,"type":"VEC3","min":[-0.5,-0.5,0],"max":[0.5,0.5,0]},)"
      << R"({"bufferView":0,"byteOffset":48,"componentType":5126,"count":4,"type":"VEC3"},)"
      << R"({"bufferView":0,"byteOffset":96,"componentType":5126,"count":4,"type":"VEC2"},)"
      << R"({"bufferView":1,"byteOffset":0,"componentType":5123,"count":6,"type":"SCALAR"}]})";
    return j.str();
}

constexpr int kModelWidth = 480, kModelHeight = 360;
constexpr float kModelDistance = 2.0f, kModelFov = 50;

// How many of the four quarters show their own colour in a picture (rows top down):
// each quarter's centre is sampled where the camera sees it.
int uprightQuarters(const QImage& picture, const scene::Entity& camera) {
    int right = 0;
    for (int q = 0; q < 4; ++q) {
        const glm::vec3 at(q % 2 ? 0.25f : -0.25f, q < 2 ? 0.25f : -0.25f, 0);
        const glm::ivec2 p = rendertest::project(camera, at, picture.width(), picture.height());
        const QColor c = picture.pixelColor(p.x, picture.height() - 1 - p.y);
        const glm::vec3 seen(c.redF(), c.greenF(), c.blueF());
        // The nearest of the four colours, brightness aside.
        int nearest = 0;
        float best = 1e9f;
        for (int k = 0; k < 4; ++k) {
            const float d = glm::length(seen / std::max(glm::length(seen), 1e-3f) - glm::normalize(kQuarterColours[k]));
            if (d < best) {
                best = d;
                nearest = k;
            }
        }
        right += nearest == q;
        if (nearest != q) std::fprintf(stderr, "quarter %s shows %s\n", kQuarterNames[q], kQuarterNames[nearest]);
    }
    return right;
}

void BM_GltfTextureUpright(benchmark::State& state) {
    const auto file = picturesFolder() / "quarters.gltf";
    {
        std::ofstream out(file, std::ios::binary);
        out << quartersGltf();
    }
    auto camera = rendertest::camera({0, 0, kModelDistance}, {0, 0, 0}, kModelFov, false);
    // Ours: the model reader, a sun from behind the camera.
    QImage ours;
    {
        auto model = previs::readModelFile(file);
        auto device = gpu::Device::create();
        if (!model || !device) {
            state.SkipWithError(model ? "no GPU device" : model.error().c_str());
            return;
        }
        auto renderer = render::Renderer::create(**device);
        if (!renderer) {
            state.SkipWithError("no renderer");
            return;
        }
        auto root = scene::Entity::make("root");
        root->addChild(*model);
        auto sun = scene::Entity::make("sun");
        sun->set(scene::DirectionalLightComponent{});
        sun->look({0, 0, 0}, {0, 0, 5}, {0, 1, 0});
        root->addChild(sun);
        auto t = rendertest::makeTargets(**device, kModelWidth, kModelHeight, gpu::PixelFormat::rgba8Unorm);
        auto cb = (*renderer)->render(*root, *camera, t.target);
        if (!cb) {
            state.SkipWithError("frame failed");
            return;
        }
        (*cb)->waitUntilCompleted();
        std::vector<unsigned char> bytes(static_cast<std::size_t>(kModelWidth) * kModelHeight * 4);
        if (!t.target.color->getBytes(bytes.data(), kModelWidth * 4,
                                      gpu::Region::of2D(0, 0, kModelWidth, kModelHeight))) {
            state.SkipWithError("read-back failed");
            return;
        }
        ours = QImage(bytes.data(), kModelWidth, kModelHeight, kModelWidth * 4, QImage::Format_RGBA8888)
                   .mirrored()
                   .convertToFormat(QImage::Format_RGB32);
    }
    savePicture(ours, "gltf-quarters-ours.png");
    state.counters["upright_quarters_ours"] = uprightQuarters(ours, *camera);
    // Qt Quick 3D: its own glTF loader, a directional light from behind the camera.
    QQuickView view;
    QQmlComponent component(view.engine());
    std::ostringstream q;
    q.imbue(std::locale::classic());
    q << "import QtQuick\nimport QtQuick3D\nimport QtQuick3D.AssetUtils\nView3D {\n width: " << kModelWidth
      << "; height: " << kModelHeight
      << "\n environment: SceneEnvironment { clearColor: \"black\"; backgroundMode: SceneEnvironment.Color }\n"
         " PerspectiveCamera { position: Qt.vector3d(0, 0, "
      << kModelDistance << "); fieldOfView: " << kModelFov
      << "; clipNear: 0.05; clipFar: 100 }\n"
         " DirectionalLight { brightness: 1 }\n"
         " RuntimeLoader { source: \""
      << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString().toStdString() << "\" }\n}\n";
    component.setData(QByteArray::fromStdString(q.str()), QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (!item) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    view.setContent(QUrl(), &component, item);
    view.resize(kModelWidth, kModelHeight);
    view.show();
    QImage theirs;
    // The loader reads the file on its first frames.
    for (int i = 0; i < 20; ++i) {
        theirs = view.grabWindow();
        QCoreApplication::processEvents();
    }
    for (auto _ : state) benchmark::DoNotOptimize(theirs);
    if (theirs.isNull() ||
        theirs.pixelColor(kModelWidth / 2 - kModelWidth / 8, kModelHeight / 2) == QColor(Qt::black)) {
        state.SkipWithError("Qt Quick 3D drew nothing (no OpenGL for Qt Quick on this platform)");
        return;
    }
    theirs = theirs.convertToFormat(QImage::Format_RGB32);
    savePicture(theirs, "gltf-quarters-qtquick3d.png");
    state.counters["upright_quarters_qtquick3d"] = uprightQuarters(theirs, *camera);
    QImage both(kModelWidth * 2, kModelHeight, QImage::Format_RGB32);
    QPainter painter(&both);
    painter.drawImage(0, 0, ours);
    painter.drawImage(kModelWidth, 0, theirs);
    painter.setPen(Qt::white);
    painter.drawText(8, 16, "ours");
    painter.drawText(kModelWidth + 8, 16, "Qt Quick 3D");
    painter.end();
    savePicture(both, "gltf-quarters-side-by-side.png");
}

BENCHMARK(BM_FullScene)
    ->ArgNames({"w", "h", "objects", "lights"})
    ->Args({640, 360, 300, 60})
    ->Args({1920, 1080, 300, 60})
    ->Args({640, 360, 100, 60})
    ->Args({640, 360, 1000, 60})
    ->Args({640, 360, 300, 15})
    ->Args({640, 360, 300, 120})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK(BM_GltfTextureUpright)->Iterations(1)->Unit(benchmark::kMillisecond);
// Each side right after the other at each size, the plain scene first; 1080p frames
// are slow enough to need a longer run for a steady figure.
BENCHMARK(BM_MatchedOurs)
    ->ArgNames({"w", "h", "shadows"})
    ->Args({640, 360, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK(BM_MatchedQtQuick3D)
    ->ArgNames({"w", "h", "shadows"})
    ->Args({640, 360, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK(BM_MatchedOurs)
    ->ArgNames({"w", "h", "shadows"})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(10)
    ->UseRealTime();
BENCHMARK(BM_MatchedQtQuick3D)
    ->ArgNames({"w", "h", "shadows"})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(10)
    ->UseRealTime();
BENCHMARK(BM_MatchedOurs)
    ->ArgNames({"w", "h", "shadows"})
    ->Args({640, 360, 4})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK(BM_MatchedQtQuick3D)
    ->ArgNames({"w", "h", "shadows"})
    ->Args({640, 360, 4})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK(BM_MatchedOurs)
    ->ArgNames({"w", "h", "shadows"})
    ->Args({1920, 1080, 4})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK(BM_MatchedQtQuick3D)
    ->ArgNames({"w", "h", "shadows"})
    ->Args({1920, 1080, 4})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();

} // namespace
} // namespace tarn

int main(int argc, char** argv) {
    // Qt Quick renders on this thread, so the frame loop and its CPU are measured as one.
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [key, r] : tarn::ratios()) {
        if (r.ours > 0 && r.theirs > 0)
            std::printf("matched scene (%s), frame %d px wide, CPU per frame Qt Quick 3D %.2f ms, ours %.2f ms: "
                        "%s=%.3f (load %s)\n",
                        key.first.c_str(), key.second, r.theirs, r.ours,
                        key.first == "plain" ? "ref_over_ours" : "shadow_ref_over_ours", r.theirs / r.ours,
                        tarn::loadAverage().c_str());
    }
    benchmark::Shutdown();
    return 0;
}

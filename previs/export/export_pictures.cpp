// Stills and a short animatic of a yard for a person to look at, made the way
// the app makes them: the store's still capture (clear, under fog, through a
// camera node) and an export of 48 frames with letterbox bars and a burnt-in
// overlay, written beside each other in the given folder.
// tarn_previs_export_pictures <folder>
// tarn_previs_export_pictures --post-probe <folder>: the camera look probe
// instead, its progress on stdout and "post-probe.json" in the folder.
#include <QGuiApplication>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/animatic_export_session.h"
#include "export/post_probe.h"
#include "export/store_frame_source.h"
#include "outdoor/outdoor_test_support.h"

using namespace tarn;
using namespace tarn::previs;
namespace fs = std::filesystem;

namespace {

NativeObject picturesCamera(float z, float yaw) {
    NativeObject cam;
    cam.id = "cam-a";
    cam.kind = "camera";
    cam.transform = NativeTransform(0, 1.6f, z, yaw, -3, 0);
    cam.camera = NativeCameraSpec{};
    return cam;
}

bool picturesStill(outdoortest::RenderStage& stage, const fs::path& to) {
    NativeCaptureOptions o;
    o.width = 960;
    o.height = 540;
    o.format = "png";
    o.cameraId = "cam-a";
    auto r = stage.store.capture(stage.device.get(), o, std::nullopt);
    if (!r) {
        std::fprintf(stderr, "still failed: %s\n", r.error().message.c_str());
        return false;
    }
    std::error_code ec;
    fs::rename(r->uri.substr(7), to, ec);
    std::printf("%s %s\n", ec ? "could not write" : "wrote", to.c_str());
    return !ec;
}

NativeOverlayOp picturesText(std::string text, double x, double y, std::string align) {
    NativeOverlayOp op;
    op.k = "text";
    op.text = std::move(text);
    op.x = x;
    op.y = y;
    op.px = 22;
    op.weight = 600;
    op.mono = true;
    op.align = std::move(align);
    op.rgba = {255, 255, 255, 0.9};
    return op;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv); // the overlay's texts need the font database
    if (argc > 1 && std::string_view(argv[1]) == "--post-probe") {
        BenchConfig config;
        config.outDir = argc > 2 ? argv[2] : ".";
        config.label = "tarn_previs_export_pictures";
        const auto results = PostProbe::run(config, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
        return results.value("ok", false) && !results.contains("error") ? 0 : 1;
    }
    const fs::path folder = argc > 1 ? argv[1] : ".";
    fs::create_directories(folder);
    outdoortest::RenderStage stage;
    if (!stage.ready()) {
        std::fprintf(stderr, "no GPU device or renderer\n");
        return 1;
    }
    stage.buildYard(true);
    stage.store.upsert({picturesCamera(0, 0)});
    stage.clock.runPending();
    bool ok = picturesStill(stage, folder / "export_still_clear.png");
    stage.store.applyEnv(outdoortest::fogEnv());
    ok = picturesStill(stage, folder / "export_still_fog.png") && ok;

    // 2 s of animatic at 24 fps: the camera dollies in under the fog.
    NativeExportConfig c;
    c.width = 1280;
    c.height = 720;
    c.fps = 24;
    c.codec = "h264";
    c.bitrate = 6'000'000;
    c.keyInterval = 24;
    c.totalFrames = 48;
    c.quality = "best";
    auto session = AnimaticExportSession::start(c);
    if (!session) return 1;
    StoreFrameSource source(stage.store, stage.device.get(), c.quality);
    for (int i = 0; i < c.totalFrames && ok; ++i) {
        stage.store.upsert({picturesCamera(-0.08f * static_cast<float>(i), 0)});
        stage.clock.runPending();
        NativeExportFrame f;
        f.index = i;
        f.cameraId = "cam-a";
        f.timeSec = i / 24.0;
        f.durationSec = 1 / 24.0;
        f.fit = {0, 88, 1280, 544}; // 2.35:1 inside 16:9
        NativeOverlayOp bar;
        bar.k = "rect";
        bar.x = 0;
        bar.y = 680;
        bar.w = 1280;
        bar.h = 40;
        bar.rgba = {0, 0, 0, 0.5};
        char tc[32];
        std::snprintf(tc, sizeof tc, "00:00:%02d:%02d", i / 24, i % 24);
        f.overlay = NativeOverlayDraw{
            1280, 720, {bar, picturesText("SC 12 / TK 3", 20, 708, "left"), picturesText(tc, 1260, 708, "right")}};
        ok = (*session)->writeFrame(f, source).has_value() && ok;
    }
    auto done = (*session)->finish();
    source.end();
    if (!done) return 1;
    std::error_code ec;
    const fs::path movie = folder / "export_animatic.mp4";
    fs::copy_file(QUrl(QString::fromStdString(done->uri)).toLocalFile().toStdString(), movie,
                  fs::copy_options::overwrite_existing, ec);
    std::printf("%s %s\n", ec ? "could not write" : "wrote", movie.c_str());
    return ok && !ec ? 0 : 1;
}

// The scene renderer's shader compiles leave blocks inside the system's LLVM
// that the leak checker cannot symbolise (as in the preview tests).
extern "C" int __lsan_is_turned_off() { return 1; }

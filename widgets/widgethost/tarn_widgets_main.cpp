// tarn-widgets: the desktop widget host. Shows each placed widget as a
// frameless window on the desktop, and the gallery to add them.
//   tarn-widgets                       run the host (started with the session)
//   tarn-widgets --gallery             run it and open the gallery
//   tarn-widgets --help                print the usage
//   tarn-widgets --render KIND --size S --snapshot FILE --out PNG
//                                      draw one face (KIND a widget kind or piece.NAME)
//   tarn-widgets --render-all DIR [--snapshot FILE | --busy] [--scale 1]
//                                      draw every widget in every size, dark and light
#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/app_paths.h"
#include "widgethost/widget_bundle.h"
#include "widgethost/widget_data.h"
#include "widgethost/widget_host.h"
#include "widgethost/wq_faces.h"

namespace {

constexpr const char* kUsage =
    "Použití: tarn-widgets [--gallery]\n"
    "         tarn-widgets --render DRUH --size small|medium|large|tall|wide [--snapshot SOUBOR]\n"
    "                      [--scheme dark|light] [--mode full|accented|vibrant] --out PNG\n"
    "         tarn-widgets --render-all SLOŽKA [--snapshot SOUBOR | --busy] [--scale 1]\n"
    "\n"
    "Bez voleb ukáže widgety Tarn na ploše; běží jedny na relaci, další spuštění\n"
    "předá svou žádost těm běžícím a skončí.\n"
    "  --gallery     otevře galerii, ze které se widgety přidávají\n"
    "  --render      nakreslí jeden widget (DRUH je druh widgetu nebo piece.NÁZEV) do PNG\n"
    "  --render-all  nakreslí do složky každý widget v každé velikosti, tmavě i světle\n"
    "  --help        vypíše tuto nápovědu\n";

// Every widget in every size and both schemes, as KIND-SIZE-SCHEME.png.
int renderAll(const std::string& dir, const tarn::widgets::TarnEntry& entry, tarn::widgets::RenderingMode mode,
              double scale) {
    using namespace tarn::widgets;
    if (!tarn::ensureDirectory(dir)) {
        std::fprintf(stderr, "složku nelze vytvořit: %s\n", dir.c_str());
        return 1;
    }
    for (const WidgetFace& face : widgetFaces())
        for (TarnSize size : kAllSizes)
            for (ColorScheme scheme : {ColorScheme::Dark, ColorScheme::Light}) {
                const std::string file = dir + "/" + face.kind.substr(kKindPrefix.size()) + "-" + sizeName(size) +
                                         (scheme == ColorScheme::Dark ? "-dark" : "-light") + ".png";
                RenderedFace r = renderFace(face, size, entry, TarnInk{mode, scheme}, scale);
                if (!r.image.save(QString::fromStdString(file), "PNG")) {
                    std::fprintf(stderr, "PNG nelze zapsat: %s\n", file.c_str());
                    return 1;
                }
            }
    return 0;
}

int renderOne(int argc, char** argv) {
    using namespace tarn::widgets;
    std::string kind, sizeText = "medium", snapshotPath, out, scheme = "dark", mode = "full", allDir;
    double now = wallNow();
    bool busy = false;
    double scale = 2.0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--busy") {
            busy = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (a == "--render")
            kind = argv[++i];
        else if (a == "--render-all")
            allDir = argv[++i];
        else if (a == "--size")
            sizeText = argv[++i];
        else if (a == "--snapshot")
            snapshotPath = argv[++i];
        else if (a == "--out")
            out = argv[++i];
        else if (a == "--scheme")
            scheme = argv[++i];
        else if (a == "--mode")
            mode = argv[++i];
        else if (a == "--scale")
            scale = std::clamp(std::atof(argv[++i]), 1.0, 4.0);
        else if (a == "--now")
            now = std::atof(argv[++i]);
    }
    auto size = sizeNamed(sizeText);
    std::optional<WidgetFace> face = pieceFace(kind);
    if (!face)
        if (const WidgetFace* f = widgetFace(kind)) face = *f;
    if (allDir.empty() && (!face || !size || out.empty())) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    TarnEntry entry = placeholderEntry(now);
    if (busy) entry = buildTimeline(busyDaySnapshot(now), {}, now).entries.front();
    if (!snapshotPath.empty()) {
        auto text = tarn::readFile(snapshotPath, kMaxSnapshotBytes);
        if (!text) {
            std::fprintf(stderr, "snapshot nelze přečíst: %s\n", text.error().message.c_str());
            return 1;
        }
        auto decoded = decodeSnapshot(*text);
        if (!decoded) {
            std::fprintf(stderr, "Dekódování snapshotu selhalo: %s\n", decoded.error().describe().c_str());
            return 1;
        }
        entry = buildTimeline(*decoded, WidgetActionStore::loadStates(), now).entries.front();
    }
    TarnInk ink{mode == "accented"  ? RenderingMode::Accented
                : mode == "vibrant" ? RenderingMode::Vibrant
                                    : RenderingMode::FullColor,
                scheme == "light" ? ColorScheme::Light : ColorScheme::Dark};
    if (!allDir.empty()) return renderAll(allDir, entry, ink.mode, scale);
    RenderedFace r = renderFace(*face, *size, entry, ink, scale);
    if (!r.image.save(QString::fromStdString(out), "PNG")) {
        std::fprintf(stderr, "PNG nelze zapsat: %s\n", out.c_str());
        return 1;
    }
    return 0;
}

bool hasArg(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Answered here: a start with any other request would hand it to the running host.
    if (hasArg(argc, argv, "--help") || hasArg(argc, argv, "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Pictures come from the shared folder: keep a bad one from taking the memory.
    QImageReader::setAllocationLimit(64);
    if (hasArg(argc, argv, "--render") || hasArg(argc, argv, "--render-all")) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return renderOne(argc, argv);
    }
    return tarn::widgets::runWidgetHost(argc, argv, hasArg(argc, argv, "--gallery"));
}

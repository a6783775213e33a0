// tarn-widgets: the desktop widget host. Shows each placed widget as a
// frameless window on the desktop, and the gallery to add them.
//   tarn-widgets                       run the host (started with the session)
//   tarn-widgets --gallery             run it and open the gallery
//   tarn-widgets --render KIND --size S --snapshot FILE --out PNG
//                                      draw one face (KIND a widget kind or piece.NAME)
#include <QGuiApplication>
#include <QImageReader>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/app_paths.h"
#include "widgethost/widget_data.h"
#include "widgethost/widget_host.h"
#include "widgethost/wq_faces.h"

namespace {

int renderOne(int argc, char** argv) {
    using namespace tarn::widgets;
    std::string kind, sizeText = "medium", snapshotPath, out, scheme = "dark", mode = "full";
    double now = wallNow();
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--render")
            kind = argv[++i];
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
        else if (a == "--now")
            now = std::atof(argv[++i]);
    }
    auto size = sizeNamed(sizeText);
    std::optional<WidgetFace> face = pieceFace(kind);
    if (!face)
        if (const WidgetFace* f = widgetFace(kind)) face = *f;
    if (!face || !size || out.empty()) {
        std::fprintf(stderr, "použití: tarn-widgets --render DRUH --size small|medium|large|tall|wide "
                             "[--snapshot SOUBOR] --out PNG\n");
        return 2;
    }
    TarnEntry entry = placeholderEntry(now);
    if (!snapshotPath.empty()) {
        auto text = tarn::readFile(snapshotPath);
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
    RenderedFace r = renderFace(*face, *size, entry, ink, 2.0);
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
    // Pictures come from the shared folder: keep a bad one from taking the memory.
    QImageReader::setAllocationLimit(64);
    if (hasArg(argc, argv, "--render")) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return renderOne(argc, argv);
    }
    return tarn::widgets::runWidgetHost(argc, argv, hasArg(argc, argv, "--gallery"));
}

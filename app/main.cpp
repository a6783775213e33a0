#include <QApplication>
#include <QTimer>

#include <cstdlib>

#include "app_modules.h"
#include "core/logger.h"
#include "shell/app_delegate.h"
#include "shell/instance_link.h"
#include "shell/tarn_scenes.h"
#include "ui/application.h"

namespace {
const tarn::Logger& log() {
    static const tarn::Logger l("cz.tarn.app", "app");
    return l;
}
} // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Tarn");
    QApplication::setOrganizationDomain("cz.tarn");
    QApplication::setDesktopFileName("tarn");

    // One Tarn per user: a later launch hands its links to the running one.
    const auto launch = tarn::shell::instanceMessageFromArguments(QCoreApplication::arguments());
    auto socket = tarn::shell::instanceSocketPath();
    if (!socket) log().error("Předávání odkazů mezi spuštěními není k dispozici: ", socket.error().message);
    if (socket && tarn::shell::InstanceLink::forward(*socket, launch)) return 0;

    auto& registry = tarn::host::ModuleRegistry::shared();
    tarn::registerAppModules(registry);

    tarn::shell::InstanceLink link;
    tarn::ui::Application app;
    app.setQtBacked(true);
    app.setInfoDictionary({{"CFBundleShortVersionString", TARN_VERSION}, {"CFBundleVersion", TARN_BUILD}});
    tarn::shell::registerTarnScenes(app);
    auto delegate = std::make_shared<tarn::shell::AppDelegate>(registry);
    // For the headless smoke test: quit a moment after the bundle ran, failing when it did not.
    if (const char* exitAfter = std::getenv("TARN_EXIT_AFTER_LOAD")) {
        double seconds = std::atof(exitAfter);
        delegate->onBundleLoaded = [seconds](bool ran) {
            QTimer::singleShot(static_cast<int>(seconds * 1000), [ran] { QApplication::exit(ran ? 0 : 1); });
        };
    }
    app.setDelegate(delegate);
    if (!app.finishLaunching()) log().error("Spuštění aplikace odmítl některý z modulů");

    if (socket) {
        auto listening = link.listen(*socket, [&app](tarn::shell::InstanceMessage m) {
            app.connectScene(tarn::ui::SceneSessionRole::WindowApplication, tarn::shell::connectionOptions(m));
        });
        if (!listening) log().error("Další spuštění nebudou předávat odkazy: ", listening.error().message);
    }
    app.connectScene(tarn::ui::SceneSessionRole::WindowApplication, tarn::shell::connectionOptions(launch));
    return qapp.exec();
}

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <optional>

#include "app_modules.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "gpu/shader_cache.h"
#include "shell/app_delegate.h"
#include "shell/app_icon.h"
#include "shell/instance_link.h"
#include "shell/tarn_about_window.h"
#include "shell/tarn_scenes.h"
#include "ui/application.h"
#include "ui/qt_backend.h"
#include "ui/qt_language.h"
#include "widgetbridge/widget_action_host.h"
#include "widgetbridge/widget_intents.h"

namespace {
const tarn::Logger& log() {
    static const tarn::Logger l("cz.tarn.app", "app");
    return l;
}
} // namespace

int main(int argc, char** argv) {
    // Before any thread reads the environment, and before Mesa opens its cache on a full disk.
    tarn::gpu::prepareShaderCache();
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Tarn");
    QApplication::setOrganizationDomain("cz.tarn");
    QApplication::setDesktopFileName("tarn");
    QApplication::setWindowIcon(tarn::shell::applicationIcon());
    // Qt's own dialogs (file pickers, standard buttons) speak Czech like the rest.
    tarn::ui::installAppTranslations();

    // One Tarn per user: a later launch hands its links to the running one.
    const auto launch = tarn::shell::instanceMessageFromArguments(QCoreApplication::arguments());
    // Whether one runs is decided by the lock it holds, never by how fast it answers.
    auto socket = tarn::shell::instanceSocketPath();
    if (!socket) log().error("Předávání odkazů mezi spuštěními není k dispozici: ", socket.error().message);
    std::optional<tarn::shell::InstanceLock> instanceLock;
    if (socket) {
        auto claimed = tarn::shell::claimOrForward(*socket, launch);
        if (!claimed) {
            log().error("Předávání odkazů mezi spuštěními není k dispozici: ", claimed.error().message);
            socket = tarn::unexpected(claimed.error());
        } else if (claimed->kind == tarn::shell::InstanceLaunch::Kind::Forwarded) {
            return 0;
        } else if (claimed->kind == tarn::shell::InstanceLaunch::Kind::Unreachable) {
            return 1;
        } else {
            instanceLock = std::move(claimed->lock);
        }
    }

    auto& registry = tarn::host::ModuleRegistry::shared();
    tarn::registerAppModules(registry);

    tarn::shell::InstanceLink link;
    tarn::ui::Application app;
    tarn::ui::useQtWindowSystem(app);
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
    // For the quit test: press Ctrl+Q (Tarn → Ukončit Tarn) a moment after the bundle ran,
    // with the About window open too when TARN_QUIT_WITH_ABOUT is set.
    if (const char* quitAfter = std::getenv("TARN_QUIT_AFTER_LOAD")) {
        double seconds = std::atof(quitAfter);
        const bool withAbout = std::getenv("TARN_QUIT_WITH_ABOUT") != nullptr;
        delegate->onBundleLoaded = [seconds, withAbout](bool) {
            if (withAbout) tarn::shell::TarnAboutWindow::open();
            QTimer::singleShot(static_cast<int>(seconds * 1000), [withAbout] {
                int shown = 0;
                for (QWidget* w : QApplication::topLevelWidgets()) shown += w->isVisible() ? 1 : 0;
                if (withAbout && shown < 2) return QApplication::exit(3); // the About window never came
                QWidget* target =
                    QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (!target && w->isVisible()) target = w;
                if (!target) return QApplication::exit(2);
                // Qt owns a posted event.
                for (auto type : {QEvent::KeyPress, QEvent::KeyRelease})
                    QApplication::postEvent(
                        target, std::make_unique<QKeyEvent>(type, Qt::Key_Q, Qt::ControlModifier, "q").release());
            });
        };
    }
    app.setDelegate(delegate);
    if (!app.finishLaunching()) log().error("Spuštění aplikace odmítl některý z modulů");

    if (socket) {
        auto listening = link.listen(*socket, [&app](tarn::shell::InstanceMessage m) {
            if (tarn::widgets::runWidgetActivities(m, tarn::widgets::appIntentEnvironment()))
                app.connectScene(tarn::ui::SceneSessionRole::WindowApplication, tarn::shell::connectionOptions(m));
        });
        if (!listening) log().error("Další spuštění nebudou předávat odkazy: ", listening.error().message);
    }
    // Started for a widget's run: the run waits in the queue file until the
    // JavaScript layer takes it; the window comes up as for any launch.
    auto first = launch;
    tarn::widgets::runWidgetActivities(first, tarn::widgets::appIntentEnvironment());
    app.connectScene(tarn::ui::SceneSessionRole::WindowApplication, tarn::shell::connectionOptions(first));
    tarn::widgets::WidgetActionHost::shared().sceneConnected();
    return qapp.exec();
}

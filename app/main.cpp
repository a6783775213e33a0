#include <QApplication>
#include <QTimer>

#include <cstdlib>

#include "app_modules.h"
#include "core/logger.h"
#include "host/host_delegate.h"
#include "main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarn");
    QApplication::setOrganizationDomain("cz.tarn");

    auto& registry = tarn::host::ModuleRegistry::shared();
    tarn::registerAppModules(registry);

    tarn::MainWindow window;
    tarn::host::HostFactory factory(std::make_shared<tarn::host::HostDelegate>(), registry);

    // For the headless smoke test: quit a moment after the bundle ran,
    // failing when it did not.
    const char* exitAfter = std::getenv("TARN_EXIT_AFTER_LOAD");
    auto runtime = factory.startApplication("main", &window, [exitAfter](bool ran) {
        if (!exitAfter) return;
        double seconds = std::atof(exitAfter);
        QTimer::singleShot(static_cast<int>(seconds * 1000), [ran] { QApplication::exit(ran ? 0 : 1); });
    });
    window.show();
    int rc = app.exec();
    runtime.reset();
    return rc;
}

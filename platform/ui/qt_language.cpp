/*
 * Loads Qt's Czech texts from the installed Qt's translations folder and hands them to the running
 * application. Success is remembered in a static pointer, so later calls return at once; a failure
 * leaves it null and the next call tries again.
 */
#include "ui/qt_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

#include "core/logger.h"

namespace tarn::ui {

namespace {
const Logger& languageLog() {
    static const Logger l("cz.tarn.app", "ui");
    return l;
}
} // namespace

QLocale appLocale() { return QLocale(QLocale::Czech, QLocale::Czechia); }

bool installAppTranslations() {
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    // Kept by the application from the first call on.
    static QTranslator* installed = nullptr;
    if (installed) return true;
    // Freed on either failed return; only after Qt accepts it does release leave it to its parent,
    // the application.
    auto translator = std::make_unique<QTranslator>(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(appLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        languageLog().error("Překlady Qt do češtiny nejsou v ", folder.toStdString(),
                            " (balíček qt6-translations-l10n); dialogy Qt zůstanou anglicky");
        return false;
    }
    if (!QCoreApplication::installTranslator(translator.get())) return false;
    installed = translator.release();
    return true;
}

} // namespace tarn::ui

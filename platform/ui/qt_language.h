#pragma once
// The application speaks Czech whatever the process's locale: its dates and
// Qt's own dialogs (file pickers, standard buttons) follow it.
#include <QLocale>

namespace tarn::ui {

// Czech, as used for month and day names in the application's views.
QLocale appLocale();

// Loads Qt's Czech translations into the running application (once). False,
// with a log line, when the installed Qt has none.
bool installAppTranslations();

} // namespace tarn::ui

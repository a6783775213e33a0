#pragma once
// The symbols the settings list draws, by their system names: the ones
// settings rows commonly carry and the list's own (search, clear, check
// mark, chevron), as SVG outlines drawn in one colour. A name not in the
// set draws nothing; the list shows the name's initial instead.
#include <string>

#include <QColor>
#include <QPixmap>

namespace tarn::components {

bool settingsHasSymbol(const std::string& name);
// The symbol `points` square at the application's pixel density; null for an unknown name.
QPixmap settingsSymbol(const std::string& name, const QColor& color, int points);

} // namespace tarn::components

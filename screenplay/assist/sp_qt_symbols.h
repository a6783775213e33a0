#pragma once
// The system symbols the assistance draws, by their names, as freedesktop
// icons of the Adwaita theme; a simple drawing where the theme lacks one.
#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace tarn {

// The freedesktop icon name standing in for a symbol; empty when unknown.
QString spFreedesktopIconName(const QString& symbol);
void spDrawSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color);

} // namespace tarn

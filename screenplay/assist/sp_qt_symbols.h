#pragma once
// The system symbols the assistance draws, by their names: outlines shipped
// in the program, so they look alike on every desktop and icon theme.
#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace tarn {

// Whether the program has an outline for the symbol.
bool spHasSymbol(const QString& symbol);
// Draws the symbol in `color`; a symbol without an outline draws a rounded square.
void spDrawSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color);

} // namespace tarn

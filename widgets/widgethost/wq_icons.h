#pragma once
// The widgets' small icon set: symbols drawn from SVG through QtSvg in a
// given colour, and the app icons ("icon-" + key) behind headers.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

#include <optional>
#include <string>
#include <string_view>

namespace tarn::widgets {

// A symbol fitted into `rect`; an unknown name draws a small dot.
void drawSymbol(QPainter& p, std::string_view name, const QRectF& rect, const QColor& color);
bool hasSymbol(std::string_view name);
// The app icon of a key, `desaturated` outside photos.
void drawAppIcon(QPainter& p, std::string_view key, const QRectF& rect, bool onPhoto);

// A cached picture from the shared folder's "WidgetImages"; absent for no
// name, a name that is not a plain file name, or a missing or bad file.
std::optional<QImage> widgetImage(const std::optional<std::string>& name);

} // namespace tarn::widgets

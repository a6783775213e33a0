#pragma once
// The widgets' small icon set: symbols drawn from SVG through QtSvg in a
// given colour, and the app icons ("icon-" + key) behind headers.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::widgets {

// A symbol fitted into `rect`; an unknown name draws a small dot.
void drawSymbol(QPainter& p, std::string_view name, const QRectF& rect, const QColor& color);
bool hasSymbol(std::string_view name);
// The app icon of a key, `desaturated` outside photos.
void drawAppIcon(QPainter& p, std::string_view key, const QRectF& rect, bool onPhoto);

// The app stores pictures of at most 1200 × 1200 pixels; a file far larger is refused unread.
inline constexpr std::size_t kMaxWidgetImageBytes = std::size_t{8} << 20;

// A cached picture from the shared folder's "WidgetImages"; absent for no
// name, a name that is not a plain file name, or a missing or bad file (one
// that is no regular file, a link or over kMaxWidgetImageBytes is refused
// unread, logged once).
std::optional<QImage> widgetImage(const std::optional<std::string>& name);

} // namespace tarn::widgets

#pragma once
// The desktop's light or dark preference, which the host's faces follow.
#include <QColor>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "widgethost/widget_theme.h"

namespace tarn::widgets {

// The portal's "color-scheme" where the desktop states a preference (1 dark,
// 2 light); otherwise the platform palette's window colour: a dark window
// means a dark desktop.
ColorScheme schemeFromDesktop(std::optional<unsigned> portalColorScheme, const QColor& window);

// Follows the preference while alive: the portal's setting as it changes and
// the application's palette; `changed` hears each new scheme.
class DesktopSchemeWatch : public QObject {
    Q_OBJECT
public:
    explicit DesktopSchemeWatch(std::function<void(ColorScheme)> changed, QObject* parent = nullptr);
    ColorScheme scheme() const { return scheme_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void update();

    std::function<void(ColorScheme)> changed_;
    std::optional<unsigned> portal_;
    ColorScheme scheme_ = ColorScheme::Light;
};

} // namespace tarn::widgets

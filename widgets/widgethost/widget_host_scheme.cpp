/*
 * Settles whether the desktop is light or dark and reports when that answer changes. The
 * constructor reads the portal once and sets the first scheme without calling back. From then on
 * the portal's signal and the application's palette events both lead to update(), which decides
 * again from the remembered portal value and the current window colour. The callback runs when the
 * result differs from the stored one, so repeated or irrelevant events stay silent.
 */
#include "widgethost/widget_host_scheme.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace tarn::widgets {

namespace {

constexpr const char* kSchemePortal = "org.freedesktop.portal.Desktop";
constexpr const char* kSchemePortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSchemeSettings = "org.freedesktop.portal.Settings";
constexpr const char* kSchemeGroup = "org.freedesktop.appearance";
constexpr const char* kSchemeKey = "color-scheme";

// A value that toUInt cannot convert gives nullopt, which leaves the decision to the palette.
std::optional<unsigned> schemePortalValue(QVariant value) {
    // The portal's Read wraps the value once more than its signal does.
    while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const unsigned v = value.toUInt(&ok);
    return ok ? std::optional<unsigned>(v) : std::nullopt;
}

std::optional<unsigned> schemeReadPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusInterface portal(kSchemePortal, kSchemePortalPath, kSchemeSettings, bus);
    if (!portal.isValid()) return std::nullopt;
    // The call below blocks, so this limits its wait for a silent portal to 500 ms.
    portal.setTimeout(500);
    QDBusReply<QDBusVariant> reply = portal.call("Read", kSchemeGroup, kSchemeKey);
    if (!reply.isValid()) return std::nullopt;
    return schemePortalValue(reply.value().variant());
}

} // namespace

// A portal value of 0, or any other than 1 and 2, counts as no preference. Lightness runs from 0
// to 255: #2A2A2A has 42 and is dark, #EFEFEF has 239 and is light.
ColorScheme schemeFromDesktop(std::optional<unsigned> portalColorScheme, const QColor& window) {
    if (portalColorScheme == 1u) return ColorScheme::Dark;
    if (portalColorScheme == 2u) return ColorScheme::Light;
    return window.lightness() < 128 ? ColorScheme::Dark : ColorScheme::Light;
}

DesktopSchemeWatch::DesktopSchemeWatch(std::function<void(ColorScheme)> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), portal_(schemeReadPortal()) {
    scheme_ = schemeFromDesktop(portal_, QGuiApplication::palette().color(QPalette::Window));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.connect(kSchemePortal, kSchemePortalPath, kSchemeSettings, "SettingChanged", this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

bool DesktopSchemeWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) update();
    // The filter just listens; true would keep the event from its receiver.
    return false;
}

void DesktopSchemeWatch::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != QLatin1String(kSchemeGroup) || key != QLatin1String(kSchemeKey)) return;
    portal_ = schemePortalValue(value.variant());
    update();
}

void DesktopSchemeWatch::update() {
    const ColorScheme now = schemeFromDesktop(portal_, QGuiApplication::palette().color(QPalette::Window));
    if (now == scheme_) return;
    // Stored before the callback, so that a callback asking scheme() gets the new value.
    scheme_ = now;
    if (changed_) changed_(now);
}

} // namespace tarn::widgets

/*
 * Reads the desktop signals that decide whether the bot may move and tells subscribers when one
 * changes. PowerProfileWatch reads the current power profile over the system bus and follows the
 * daemon's signals; a change of its flag ends in notify(), and so does a change of the
 * application's state. Reduced motion is read over the session bus once, at construction, and
 * keeps that value afterwards. notify() carries no value, so subscribers ask the getters again.
 */
#include "bot/bot_environment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>

#include <memory>

namespace tarn::bot {
namespace {

// The xdg portal's setting, where a desktop gives one: animations turned off means reduced motion.
bool botEnvReduceMotion() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface portal("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                          "org.freedesktop.portal.Settings", bus);
    if (!portal.isValid()) return false;
    portal.setTimeout(500);
    QDBusReply<QDBusVariant> reply = portal.call("Read", "org.gnome.desktop.interface", "enable-animations");
    if (!reply.isValid()) return false;
    QVariant value = reply.value().variant();
    // The portal wraps the value once more.
    if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    // Only a real boolean false means reduced motion; a value of another type counts as "animate",
    // like the early returns above.
    return value.typeId() == QMetaType::Bool && !value.toBool();
}

class SystemBotEnvironment : public BotEnvironment {
public:
    // power_ may find a low profile while it is being built and call notify() at once. That
    // reaches nobody: the base class's subscriber map exists by then and is still empty.
    SystemBotEnvironment()
        : reduceMotion_(botEnvReduceMotion()), power_([this](bool) { notify(); }), state_(new QObject) {
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QObject::connect(app, &QGuiApplication::applicationStateChanged, state_.get(), [this] { notify(); });
    }
    bool lowPower() const override { return power_.lowPower(); }
    bool reduceMotion() const override { return reduceMotion_; }
    bool appActive() const override { return QGuiApplication::applicationState() == Qt::ApplicationActive; }
    // An inactive or hidden application is neither: appActive() and background() are both false
    // then.
    bool background() const override { return QGuiApplication::applicationState() == Qt::ApplicationSuspended; }

private:
    bool reduceMotion_;
    PowerProfileWatch power_;
    std::unique_ptr<QObject> state_;
};

} // namespace

int BotEnvironment::subscribe(std::function<void()> changed) {
    // Tokens count up from 1 and are not reused, so an old token cannot remove a newer subscriber.
    const int token = next_++;
    subscribers_[token] = std::move(changed);
    return token;
}

void BotEnvironment::unsubscribe(int token) { subscribers_.erase(token); }

void BotEnvironment::notify() {
    auto copy = subscribers_; // a subscriber may unsubscribe while told
    for (auto& [token, fn] : copy)
        if (fn) fn();
}

BotEnvironment& BotEnvironment::system() {
    static BotEnvironment* env = new SystemBotEnvironment(); // lives as long as the process
    return *env;
}

PowerProfileWatch::PowerProfileWatch(std::function<void(bool)> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()) return;
    // The daemon's newer name first, then the one older releases use.
    const struct {
        const char* service;
        const char* path;
    } names[] = {{"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
                 {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"}};
    for (const auto& n : names) {
        if (bus.interface()->isServiceRegistered(n.service)) {
            service_ = n.service;
            path_ = n.path;
            interface_ = n.service;
            break;
        }
    }
    if (service_.isEmpty()) return;
    // Connected before read(), so a change that falls between the two still arrives as a signal.
    bus.connect(service_, path_, "org.freedesktop.DBus.Properties", "PropertiesChanged", this,
                SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    read();
}

bool PowerProfileWatch::isLowPowerProfile(const QString& profile) { return profile == QLatin1String("power-saver"); }

void PowerProfileWatch::read() {
    QDBusInterface props(service_, path_, "org.freedesktop.DBus.Properties", QDBusConnection::systemBus());
    props.setTimeout(500);
    QDBusReply<QDBusVariant> reply = props.call("Get", interface_, "ActiveProfile");
    const bool low = reply.isValid() && isLowPowerProfile(reply.value().variant().toString());
    if (low == lowPower_) return;
    // Stored before the callback runs, so a listener that asks lowPower() already gets the new
    // value.
    lowPower_ = low;
    if (changed_) changed_(low);
}

void PowerProfileWatch::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    // The path's other interfaces send this same signal, and it lists only the properties that
    // changed.
    if (interface != interface_ || !changed.contains("ActiveProfile")) return;
    const bool low = isLowPowerProfile(changed.value("ActiveProfile").toString());
    if (low == lowPower_) return;
    lowPower_ = low;
    if (changed_) changed_(low);
}

} // namespace tarn::bot

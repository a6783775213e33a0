#pragma once
// What decides whether the bot character may move: the power profile, the
// desktop's reduced-motion setting and the application's state. The system
// environment reads them from the desktop; tests give their own.
#include <QObject>

#include <functional>
#include <map>

namespace tarn::bot {

class BotEnvironment {
public:
    virtual ~BotEnvironment() = default;
    virtual bool lowPower() const = 0;
    virtual bool reduceMotion() const = 0;
    virtual bool appActive() const = 0;
    virtual bool background() const = 0;

    // `changed` runs on the main thread after any of them changed.
    int subscribe(std::function<void()> changed);
    void unsubscribe(int token);

    // The desktop's, made on first use on the main thread.
    static BotEnvironment& system();

protected:
    void notify();

private:
    std::map<int, std::function<void()>> subscribers_;
    int next_ = 1;
};

// Low power while power-profiles-daemon's active profile is "power-saver";
// never low where the daemon or the system bus is missing.
class PowerProfileWatch : public QObject {
    Q_OBJECT
public:
    explicit PowerProfileWatch(std::function<void(bool)> changed, QObject* parent = nullptr);
    bool lowPower() const { return lowPower_; }
    // The profile's name as the daemon reports it.
    static bool isLowPowerProfile(const QString& profile);

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void read();

    std::function<void(bool)> changed_;
    QString service_;
    QString path_;
    QString interface_;
    bool lowPower_ = false;
};

} // namespace tarn::bot

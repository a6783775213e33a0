#pragma once
// The application's life-cycle subscribers: modules register them with the
// registry, and the application delegate forwards to them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "host/module_registry.h"
#include "ui/scene.h"

namespace tarn::host {

// A user activity handed to the application (Handoff, the About request, ...).
using UserActivity = ui::UserActivity;

// Interface orientations as a bit mask (portrait 2, upside down 4,
// landscape left 16, landscape right 8; all = 30).
using OrientationMask = std::uint32_t;

class AppLifecycleSubscriber {
public:
    virtual ~AppLifecycleSubscriber() = default;
    virtual bool didFinishLaunching(const Json& launchOptions) {
        (void)launchOptions;
        return true;
    }
    virtual void didBecomeActive() {}
    virtual void willResignActive() {}
    virtual void didEnterBackground() {}
    virtual void willEnterForeground() {}
    virtual void willTerminate() {}
    virtual bool openURL(const std::string& url, const Json& options) {
        (void)url, (void)options;
        return false;
    }
    virtual bool continueUserActivity(const UserActivity& activity) {
        (void)activity;
        return false;
    }
    // The window may be absent.
    virtual std::optional<OrientationMask> supportedInterfaceOrientations(ui::Window* window) {
        (void)window;
        return std::nullopt;
    }
};

// Calls every subscriber in registration order.
class SubscriberManager {
public:
    void add(std::shared_ptr<AppLifecycleSubscriber> s);
    std::size_t size() const;

    // Every subscriber is called; the launch fails when any of them returns false.
    bool didFinishLaunching(const Json& launchOptions);
    void didBecomeActive();
    void willResignActive();
    void didEnterBackground();
    void willEnterForeground();
    void willTerminate();
    // True when some subscriber handled it; every subscriber is asked.
    bool openURL(const std::string& url); // with no options
    bool openURL(const std::string& url, const Json& options);
    bool continueUserActivity(const UserActivity& activity);
    // The first subscriber with an answer decides.
    std::optional<OrientationMask> supportedInterfaceOrientations(ui::Window* window);

private:
    std::vector<std::shared_ptr<AppLifecycleSubscriber>> snapshot() const;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AppLifecycleSubscriber>> subscribers_;
};

// The subscribers kept with `registry`.
SubscriberManager& subscribersOf(ModuleRegistry& registry);

} // namespace tarn::host

/*
 * Fans the application's life-cycle calls out to the registered subscribers. The mutex guards the
 * list alone: each forwarded call copies the list under the lock and then runs the subscribers
 * with the lock released. A subscriber may therefore call add from inside a callback without
 * deadlock, and the newcomer is first reached by the next call.
 */
#include "host/app_lifecycle.h"

#include "core/json_fields.h"

namespace tarn::host {

void SubscriberManager::add(std::shared_ptr<AppLifecycleSubscriber> s) {
    // Nulls are dropped here, so the loops can dereference without a check.
    if (!s) return;
    std::lock_guard lock(mutex_);
    subscribers_.push_back(std::move(s));
}

std::size_t SubscriberManager::size() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

std::vector<std::shared_ptr<AppLifecycleSubscriber>> SubscriberManager::snapshot() const {
    std::lock_guard lock(mutex_);
    return subscribers_;
}

bool SubscriberManager::didFinishLaunching(const Json& launchOptions) {
    bool ok = true;
    // The call stands left of &&, so an earlier false does not skip it: answers false, true give
    // false with both asked.
    for (auto& s : snapshot()) ok = s->didFinishLaunching(launchOptions) && ok;
    return ok;
}

void SubscriberManager::didBecomeActive() {
    for (auto& s : snapshot()) s->didBecomeActive();
}
void SubscriberManager::willResignActive() {
    for (auto& s : snapshot()) s->willResignActive();
}
void SubscriberManager::didEnterBackground() {
    for (auto& s : snapshot()) s->didEnterBackground();
}
void SubscriberManager::willEnterForeground() {
    for (auto& s : snapshot()) s->willEnterForeground();
}
void SubscriberManager::willTerminate() {
    for (auto& s : snapshot()) s->willTerminate();
}

bool SubscriberManager::openURL(const std::string& url) { return openURL(url, Json::object()); }

bool SubscriberManager::openURL(const std::string& url, const Json& options) {
    bool handled = false;
    // As at launch, the call comes first so that || cannot skip it.
    for (auto& s : snapshot()) handled = s->openURL(url, options) || handled;
    return handled;
}

bool SubscriberManager::continueUserActivity(const UserActivity& activity) {
    bool handled = false;
    for (auto& s : snapshot()) handled = s->continueUserActivity(activity) || handled;
    return handled;
}

std::optional<OrientationMask> SubscriberManager::supportedInterfaceOrientations(ui::Window* window) {
    for (auto& s : snapshot())
        if (auto m = s->supportedInterfaceOrientations(window)) return m;
    return std::nullopt;
}

SubscriberManager& subscribersOf(ModuleRegistry& registry) { return registry.packageData<SubscriberManager>(); }

} // namespace tarn::host

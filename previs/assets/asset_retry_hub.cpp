/*
 * Tells registered listeners to retry their assets when the app becomes active or the network path
 * changes. The first registration starts both watchers, and each leads to trigger, which limits
 * how often a round runs. Listeners are held weakly and filed by address, so they need not sign
 * off.
 */
#include "assets/asset_retry_hub.h"

#include <algorithm>

#include "core/scheduler.h"

namespace tarn::previs {

AssetRetryHub& AssetRetryHub::shared() {
    static AssetRetryHub hub;
    return hub;
}

AssetRetryHub::AssetRetryHub(MonitorFactory monitorFactory, NotificationCenter& center)
    : monitorFactory_(std::move(monitorFactory)), center_(center) {}

void AssetRetryHub::registerListener(WeakPtr<AssetRetryListener> listener) {
    const void* id = listener.get();
    if (id) {
        // An address seen before has its entry replaced, so registering twice brings one call per
        // round, and a new object at a dead one's address takes over its place.
        auto same = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& e) { return e.first == id; });
        if (same != listeners_.end())
            same->second = listener;
        else
            listeners_.emplace_back(id, listener);
    }
    std::erase_if(listeners_, [](const auto& e) { return !e.second; });
    start();
}

void AssetRetryHub::start() {
    if (started_) return;
    started_ = true;
    auto weak = weakFactory_.getWeakPtr();
    activation_ = center_.addObserver(kDidBecomeActiveNotification, Delivery::MainQueue, [weak](const Notification&) {
        if (auto* hub = weak.get()) hub->trigger("popředí");
    });
    if (monitorFactory_) monitor_ = monitorFactory_();
    if (monitor_) {
        monitor_->start([weak](bool satisfied, std::vector<InterfaceType> interfaces) {
            if (auto* hub = weak.get()) hub->pathChanged(satisfied, std::move(interfaces));
        });
    }
}

void AssetRetryHub::pathChanged(bool satisfied, std::vector<InterfaceType> interfaces) {
    // The first report only sets a baseline, and losing the network is merely noted. The reports
    // true, false, true thus call trigger once, at the third; true followed by true calls it only
    // if the interfaces differ.
    if (lastSatisfied_ && satisfied) {
        if (*lastSatisfied_ && interfaces == lastInterfaces_) {
            lastInterfaces_ = std::move(interfaces);
            return;
        }
        trigger("síť");
        lastSatisfied_ = true;
    } else {
        lastSatisfied_ = satisfied;
    }
    lastInterfaces_ = std::move(interfaces);
}

void AssetRetryHub::trigger(const std::string& reason) {
    const double now = mainQueue().now();
    // A call inside the interval, its end included, is dropped and not made up for later. It
    // leaves lastTrigger_ alone, so frequent calls cannot push the next round back.
    if (lastTrigger_ && now <= *lastTrigger_ + kMinimumInterval) return;
    lastTrigger_ = now;
    log_.info("Assety znovu (", reason, ")");
    if (retryMaterials_) retryMaterials_(false);
    // Walks a separate list, so a listener that registers another one during its retry does not
    // disturb the loop.
    for (auto* listener : liveListeners()) listener->retryAssets(false);
}

std::vector<AssetRetryListener*> AssetRetryHub::liveListeners() const {
    std::vector<AssetRetryListener*> live;
    for (const auto& e : listeners_)
        if (auto* l = e.second.get()) live.push_back(l);
    return live;
}

} // namespace tarn::previs

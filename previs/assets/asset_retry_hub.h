#pragma once
// Restarts stalled asset loads of every live scene store and of the
// material presets when the application becomes active again or the
// network comes back or changes, at most once every 5 s.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/path_monitor.h"
#include "core/logger.h"
#include "core/notification_center.h"
#include "core/weak_ptr.h"

namespace tarn::previs {

class AssetRetryListener {
public:
    virtual ~AssetRetryListener() = default;
    // Restarts the listener's stalled loads.
    virtual void retryAssets(bool force) = 0;
    // Told the URL of a texture the server refused as expired.
    std::function<void(const std::string& url)> onAssetExpired;
};

class AssetRetryHub {
public:
    using MonitorFactory = std::function<std::unique_ptr<PathMonitor>()>;

    // Posted by the application shell when it comes to the foreground.
    static constexpr const char* kDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
    static constexpr double kMinimumInterval = 5.0;

    static AssetRetryHub& shared();

    explicit AssetRetryHub(MonitorFactory monitorFactory = makeNetlinkPathMonitor,
                           NotificationCenter& center = NotificationCenter::defaultCenter());
    AssetRetryHub(const AssetRetryHub&) = delete;
    AssetRetryHub& operator=(const AssetRetryHub&) = delete;

    // All on the main queue.
    void registerListener(WeakPtr<AssetRetryListener> listener);
    void start();
    void trigger(const std::string& reason);
    std::vector<AssetRetryListener*> liveListeners() const;
    void pathChanged(bool satisfied, std::vector<InterfaceType> interfaces);

    // The material presets' retry of pending texture sets (includeFailed).
    void setPendingMaterialsRetry(std::function<void(bool)> retry) { retryMaterials_ = std::move(retry); }

    std::size_t entryCount() const { return listeners_.size(); }

private:
    MonitorFactory monitorFactory_;
    NotificationCenter& center_;
    std::vector<std::pair<const void*, WeakPtr<AssetRetryListener>>> listeners_; // registration order
    bool started_ = false;
    ObserverToken activation_;
    std::unique_ptr<PathMonitor> monitor_;
    std::optional<bool> lastSatisfied_;
    std::vector<InterfaceType> lastInterfaces_;
    // None until the first trigger, so that one passes however early it comes.
    std::optional<double> lastTrigger_;
    std::function<void(bool)> retryMaterials_;
    Logger log_{"cz.tarn.scene3d", "assets"};
    WeakPtrFactory<AssetRetryHub> weakFactory_{this};
};

} // namespace tarn::previs

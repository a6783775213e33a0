#pragma once
// The app's end of the widget action relay: answers the run intent's offer
// at once (taken when the JavaScript layer listens, starting once a window
// scene has connected), raises onWidgetAction to the attached module, hands
// the queue over whole, and posts the outcome back. A refresh request reaches
// the JavaScript layer at most once a minute and is answered by
// finishWidgetRefresh or, failing that, after 24 s.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/notification_center.h"
#include "core/task_handle.h"
#include "host/app_lifecycle.h"

namespace tarn::widgets {

inline constexpr double kRefreshSpacing = 60;
inline constexpr double kRefreshTimeout = 24;

class WidgetActionHost {
public:
    static WidgetActionHost& shared();
    // A host of its own, for tests.
    WidgetActionHost();
    ~WidgetActionHost();
    WidgetActionHost(const WidgetActionHost&) = delete;
    WidgetActionHost& operator=(const WidgetActionHost&) = delete;

    // Where the module's events go; the module keeps it, the host a weak reference.
    using EventTarget = std::function<void(const std::string& event)>;
    void attach(const std::shared_ptr<EventTarget>& target);
    void detach(const EventTarget* target);
    void start(); // startWidgetActions
    std::string take();
    void clear();
    void finish(const std::string& id, bool ok, const std::optional<std::string>& previous);
    void sceneConnected();
    // `completion(newData)` runs on the main queue; refused at once when the
    // app is in front, the layer does not listen, or the last was within 60 s.
    void requestRefresh(bool inBackground, std::function<void(bool newData)> completion);
    void completeRefresh(bool ok);

    bool ready() const;

private:
    struct State {
        bool ready = false;
        bool sceneConnected = false;
        std::optional<double> lastRefresh;
        std::vector<std::function<void(bool)>> waiting;
    };
    void onAction(const Notification& n);
    std::shared_ptr<EventTarget> module() const;

    mutable std::mutex stateMutex_;
    State state_;
    mutable std::mutex moduleMutex_;
    std::weak_ptr<EventTarget> module_;
    ObserverToken actionObserver_;
    std::vector<TaskHandle> timeouts_;
};

// Forwards the delegate's launch to the host, so its observer is in place
// before any run can be offered.
class TarnSharedFilesAppDelegateSubscriber : public host::AppLifecycleSubscriber {
public:
    bool didFinishLaunching(const Json& launchOptions) override;
    void didEnterBackground() override;
};

} // namespace tarn::widgets

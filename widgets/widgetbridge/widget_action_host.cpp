/*
 * Keeps the small state that decides whether the app can take a widget action and whether a
 * refresh may run. Offers arrive through the notification centre and are answered in the box they
 * carry; the module then drains the queue with take() and reports through finish(). Two mutexes
 * guard the state and the module reference, and callbacks run with neither held, because a
 * listener may call straight back into the host.
 */
#include "widgetbridge/widget_action_host.h"

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "widgetbridge/widget_action_bridge.h"
#include "widgetcore/widget_actions.h"

namespace tarn::widgets {

WidgetActionHost& WidgetActionHost::shared() {
    static WidgetActionHost* host = new WidgetActionHost(); // lives for the process
    return *host;
}

// Observing starts in the constructor with immediate delivery, because the poster reads the box as
// soon as its post returns.
WidgetActionHost::WidgetActionHost() {
    actionObserver_ = NotificationCenter::defaultCenter().addObserver(kActionNotification, Delivery::Immediate,
                                                                      [this](const Notification& n) { onAction(n); });
}

WidgetActionHost::~WidgetActionHost() = default;

void WidgetActionHost::onAction(const Notification& n) {
    const auto* box = std::any_cast<std::shared_ptr<ActionBox>>(&n.object);
    if (!box || !*box) return;
    bool ready = false, scene = false;
    {
        std::lock_guard lock(stateMutex_);
        ready = state_.ready;
        scene = state_.sceneConnected;
    }
    (*box)->taken = ready;
    (*box)->starting = scene;
    // With ready false and sceneConnected true the poster sees starting, but no event is raised.
    if (!ready) return;
    if (auto m = module()) (*m)("onWidgetAction");
}

// Returns a strong reference, so the target itself survives the call even if the module lets go of
// it meanwhile.
std::shared_ptr<WidgetActionHost::EventTarget> WidgetActionHost::module() const {
    std::lock_guard lock(moduleMutex_);
    return module_.lock();
}

void WidgetActionHost::attach(const std::shared_ptr<EventTarget>& target) {
    std::lock_guard lock(moduleMutex_);
    module_ = target;
}

void WidgetActionHost::detach(const EventTarget* module) {
    {
        std::lock_guard lock(moduleMutex_);
        auto current = module_.lock();
        if (current && current.get() != module) return; // a newer instance stays
        module_.reset();
    }
    {
        std::lock_guard lock(stateMutex_);
        state_.ready = false;
    }
    // Requests still waiting are answered with no data, as nobody is left to answer them. This
    // stays outside the block above, since completeRefresh locks stateMutex_ itself and the mutex
    // is not recursive.
    completeRefresh(false);
}

void WidgetActionHost::start() {
    std::lock_guard lock(stateMutex_);
    state_.ready = true;
}

bool WidgetActionHost::ready() const {
    std::lock_guard lock(stateMutex_);
    return state_.ready;
}

std::string WidgetActionHost::take() { return WidgetActionStore::take(); }

void WidgetActionHost::clear() { WidgetActionStore::clear(); }

void WidgetActionHost::finish(const std::string& id, bool ok, const std::optional<std::string>& previous) {
    Json info = Json::object({{"id", id}, {"ok", ok}});
    if (previous) info["previous"] = *previous;
    // The desktop keeps a running app running: no keep-alive task is needed.
    NotificationCenter::defaultCenter().post(kResultNotification, std::move(info));
}

void WidgetActionHost::sceneConnected() {
    std::lock_guard lock(stateMutex_);
    state_.sceneConnected = true;
}

void WidgetActionHost::requestRefresh(bool inBackground, std::function<void(bool)> completion) {
    if (!inBackground) return completion(false);
    const double now = mainQueue().now();
    bool accepted = false;
    {
        std::lock_guard lock(stateMutex_);
        // Strictly more than the spacing: after a refresh accepted at 0 s, one at 60 s is refused
        // and one at 61 s accepted. Refused requests do not move lastRefresh.
        if (state_.ready && (!state_.lastRefresh || now - *state_.lastRefresh > kRefreshSpacing)) {
            accepted = true;
            state_.lastRefresh = now;
            // Queued before the event goes out, so even an immediate answer finds it. The wrapper
            // moves the completion to the main queue whichever thread answers.
            state_.waiting.push_back([completion](bool ok) { onMain([completion, ok] { completion(ok); }); });
        }
    }
    if (!accepted) return onMain([completion] { completion(false); });
    if (auto m = module()) (*m)("onWidgetRefresh");
    // The timer needs no cancelling: it fires 24 s after acceptance, and the next request can be
    // accepted only after 60 s, so it cannot end a later one.
    timeouts_.push_back(afterOnMain(kRefreshTimeout, [this] { completeRefresh(false); }));
}

void WidgetActionHost::completeRefresh(bool ok) {
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard lock(stateMutex_);
        // Swapping empties the list under the lock, so each completion runs once; a late answer or
        // the timer then finds nothing to do.
        waiting.swap(state_.waiting);
    }
    for (auto& fn : waiting) fn(ok);
}

bool TarnSharedFilesAppDelegateSubscriber::didFinishLaunching(const Json&) {
    // The call is made for its side effect: the first use builds the host and registers its
    // observer.
    WidgetActionHost::shared();
    return true;
}

void TarnSharedFilesAppDelegateSubscriber::didEnterBackground() { WidgetActionHost::shared(); }

} // namespace tarn::widgets

#pragma once
// Hands a widget action from the run intent to the app's relay in-process,
// and carries the outcome back, through two notifications of the default
// centre. The action's data travels in the queue file, never in them:
//   "cz.tarn.widget.action"  object: a shared ActionBox, user info {"id"}
//   "cz.tarn.widget.result"  user info {"id", "ok", "previous"?}
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/notification_center.h"
#include "core/task_handle.h"

namespace tarn::widgets {

inline constexpr const char* kActionNotification = "cz.tarn.widget.action";
inline constexpr const char* kResultNotification = "cz.tarn.widget.result";

// Set by a taker during the post: delivered now, or taken once it has started.
struct ActionBox {
    bool taken = false;
    bool starting = false;
};

struct ActionOutcome {
    bool ok = false;
    std::optional<std::string> previous;
    bool operator==(const ActionOutcome&) const = default;
};

namespace WidgetActionBridge {

// True when an observer took the action (or will, once started).
bool post(const std::string& id);

// Waits for the first result for `id`, at most `timeout` seconds on the main
// queue's clock; `done` runs once on the main queue with the outcome or
// nothing. The observer is in place when this returns; dropping the wait
// removes it and the timer.
class OutcomeWait {
public:
    OutcomeWait(const std::string& id, double timeout, std::function<void(std::optional<ActionOutcome>)> done);
    ~OutcomeWait();
    OutcomeWait(const OutcomeWait&) = delete;
    OutcomeWait& operator=(const OutcomeWait&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
    ObserverToken observer_;
    TaskHandle timer_;
};

// Reads a result's user info; absent when it is not for `id`.
std::optional<ActionOutcome> outcomeFor(const std::string& id, const Json& userInfo);

} // namespace WidgetActionBridge
} // namespace tarn::widgets

/*
 * Offers an action to the app and waits for its result, with the notification centre as the only
 * link between the two sides. post() learns the answer from a box the observers fill in during the
 * call, while OutcomeWait listens for a later result and races it against a timer. Both routes end
 * in State::finish, which lets the first one through. Create the wait before anything can post the
 * result, since it hears only what is posted after it.
 */
#include "widgetbridge/widget_action_bridge.h"

#include <mutex>

#include "core/json_fields.h"
#include "core/scheduler.h"

namespace tarn::widgets::WidgetActionBridge {

bool post(const std::string& id) {
    // The flags are read right after the post, so only an observer with immediate delivery can
    // answer in time. With no observer both stay false and the offer counts as not taken.
    auto box = std::make_shared<ActionBox>();
    NotificationCenter::defaultCenter().post(kActionNotification, Json::object({{"id", id}}), box);
    return box->taken || box->starting;
}

// Another id, a missing id or one that is not a string means the result is not ours. For a match,
// malformed fields fall back: "ok" that is no boolean reads as false, and "previous": 7 is
// dropped.
std::optional<ActionOutcome> outcomeFor(const std::string& id, const Json& info) {
    if (!info.is_object()) return std::nullopt;
    auto it = info.find("id");
    if (it == info.end() || !it->is_string() || it->get<std::string>() != id) return std::nullopt;
    ActionOutcome o;
    if (auto ok = info.find("ok"); ok != info.end() && ok->is_boolean()) o.ok = ok->get<bool>();
    if (auto prev = info.find("previous"); prev != info.end() && prev->is_string())
        o.previous = prev->get<std::string>();
    return o;
}

// Finished once: by the first matching result, the time limit, or the wait's end.
struct OutcomeWait::State {
    std::mutex mutex;
    bool finished = false;
    std::function<void(std::optional<ActionOutcome>)> done;

    void finish(std::optional<ActionOutcome> outcome) {
        std::function<void(std::optional<ActionOutcome>)> fn;
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            finished = true;
            // The callback is moved out under the lock and called after it is released, so it may
            // take its time or call back in without blocking another finisher.
            fn = std::move(done);
        }
        if (fn) fn(std::move(outcome));
    }
};

OutcomeWait::OutcomeWait(const std::string& id, double timeout, std::function<void(std::optional<ActionOutcome>)> done)
    : state_(std::make_shared<State>()) {
    state_->done = std::move(done);
    // The callbacks hold the state weakly, so they cannot keep a dropped wait alive.
    std::weak_ptr<State> weak = state_;
    // Results come on whichever thread finished the action; the answer goes to the main queue.
    observer_ = NotificationCenter::defaultCenter().addObserver(kResultNotification, Delivery::Immediate,
                                                                [weak, id](const Notification& n) {
                                                                    auto outcome = outcomeFor(id, *n.userInfo);
                                                                    if (!outcome) return;
                                                                    onMain([weak, o = *outcome] {
                                                                        if (auto s = weak.lock()) s->finish(o);
                                                                    });
                                                                });
    timer_ = afterOnMain(timeout, [weak] {
        if (auto s = weak.lock()) s->finish(std::nullopt);
    });
}

OutcomeWait::~OutcomeWait() {
    // Once the state is gone too, a result already queued for the main queue fails to lock it, and
    // done is not called.
    observer_.reset();
    timer_.cancel();
}

} // namespace tarn::widgets::WidgetActionBridge

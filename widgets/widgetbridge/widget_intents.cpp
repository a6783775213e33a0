/*
 * Carries out a widget's tap: an ask only marks the item, while a run marks it busy, queues an
 * action, offers it to the relay and waits for the outcome. Each run is an object that its own
 * pending callbacks keep alive until the final state is written. Runs arrive directly or as user
 * activities picked out of a message to the app. The environment's clock must be set, as it is
 * called unchecked; its other two callbacks may be empty.
 */
#include "widgetbridge/widget_intents.h"

#include <QGuiApplication>
#include <QUuid>
#include <QWindow>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "widgetbridge/widget_action_bridge.h"
#include "widgetcore/widget_actions.h"

namespace tarn::widgets {

namespace {

// One run, alive from its start until its final state is written.
class WidgetRun : public std::enable_shared_from_this<WidgetRun> {
public:
    // key_ is built from p_, since p has been moved from by then; p_ must therefore stay declared
    // before key_.
    WidgetRun(RunIntentParams p, IntentEnvironment env, std::function<void()> finished)
        : p_(std::move(p)), env_(std::move(env)), finished_(std::move(finished)), key_(actionKey(p_.kind, p_.item)) {}

    void start() {
        const double now = env_.now();
        auto states = WidgetActionStore::loadStates();
        // Loading does not prune, so the expiry is checked here: a busy mark whose run never
        // settled stops blocking after 25 s. A refused run calls finished before start returns.
        if (auto it = states.find(key_);
            it != states.end() && it->second.phase == ActionPhase::Busy && it->second.until > now)
            return end();
        action_ = {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(),
                   p_.kind,
                   p_.item,
                   p_.owner,
                   p_.rev,
                   p_.to,
                   now * 1000.0};
        // The busy mark outlasts the wait: started at 100, it holds until 125 while the wait gives
        // up at 120, so the item stays refused until settle writes.
        WidgetActionStore::setState(WidgetActionState{ActionPhase::Busy, now + kBusyLife, {}, {}}, key_, now);
        WidgetActionStore::append(action_, now * 1000.0);
        if (env_.reloadTimelines) env_.reloadTimelines();
        auto self = shared_from_this();
        // Listening starts after the action is queued but before the first post, so a quick
        // outcome finds its listener.
        wait_ = std::make_unique<WidgetActionBridge::OutcomeWait>(
            action_.id, kOutcomeLimit, [self](std::optional<ActionOutcome> o) { self->settle(std::move(o)); });
        handOver(1);
    }

private:
    void handOver(int attempt) {
        if (WidgetActionBridge::post(action_.id)) return;
        // Refused posts go out at about 0, 0.25, 0.5, 0.75 and 1 s. The fifth refusal does not end
        // the run; the wait stays open for an outcome or its limit.
        if (attempt >= kHandOverPosts) {
            if (env_.continueInForeground) env_.continueInForeground();
            return;
        }
        auto self = shared_from_this();
        pause_ = afterOnMain(kHandOverPause, [self, attempt] { self->handOver(attempt + 1); });
    }

    void settle(std::optional<ActionOutcome> outcome) {
        // An outcome can come while a retry is pending; cancelling keeps a finished action from
        // being posted again.
        pause_.cancel();
        // After a timeout the action may still be queued; removing it keeps a later take from
        // delivering a run already recorded as failed.
        WidgetActionStore::remove(action_.id);
        const double now = env_.now();
        std::optional<WidgetActionState> state;
        if (outcome && outcome->ok && (p_.to.empty() || p_.to == "done"))
            state = WidgetActionState{ActionPhase::Done, now + kAskLife, outcome->previous, now};
        else if (!(outcome && outcome->ok))
            state = WidgetActionState{ActionPhase::Failed, now + kAskLife, outcome ? outcome->previous : std::nullopt,
                                      std::nullopt};
        // state is still empty when a run with another target, such as an undo, succeeded; that
        // erases the key.
        WidgetActionStore::setState(state, key_, now);
        if (env_.reloadTimelines) env_.reloadTimelines();
        // The wait is ours; let it go after its callback has returned.
        onMain([self = shared_from_this()] {
            self->wait_.reset();
            self->end();
        });
    }

    void end() {
        if (finished_) finished_();
    }

    RunIntentParams p_;
    IntentEnvironment env_;
    std::function<void()> finished_;
    std::string key_;
    WidgetAction action_;
    // Its callback holds this run, which in turn owns the wait, so the run lives until wait_ is
    // reset.
    std::unique_ptr<WidgetActionBridge::OutcomeWait> wait_;
    TaskHandle pause_;
};

} // namespace

void performAskIntent(const std::string& kind, const std::string& item, const IntentEnvironment& env) {
    const double now = env.now();
    WidgetActionStore::setState(WidgetActionState{ActionPhase::Ask, now + kAskLife, {}, {}}, actionKey(kind, item),
                                now);
}

void performRunIntent(const RunIntentParams& params, const IntentEnvironment& env, std::function<void()> finished) {
    std::make_shared<WidgetRun>(params, env, std::move(finished))->start();
}

} // namespace tarn::widgets

namespace tarn::widgets {

IntentEnvironment appIntentEnvironment() {
    IntentEnvironment env;
    env.now = [] { return wallNow(); };
    env.reloadTimelines = [] { notifyWidgetHost(); };
    env.continueInForeground = [] {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible()) {
                w->raise();
                w->requestActivate();
            }
    };
    return env;
}

// True means the activity was a run and is used up, even if it named no item and nothing started.
// Missing or non-string fields read as empty.
bool performRunActivity(const std::string& activityType, const Json& userInfo, const IntentEnvironment& env) {
    if (activityType != kRunActivity) return false;
    auto field = [&](const char* key) {
        auto it = userInfo.is_object() ? userInfo.find(key) : userInfo.end();
        return it != userInfo.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    RunIntentParams p{field("kind"), field("item"), field("owner"), field("rev"), field("to")};
    // Without an item there is nothing to act on.
    if (p.kind.empty() || p.item.empty()) return true;
    performRunIntent(p, env);
    return true;
}

bool runWidgetActivities(shell::InstanceMessage& m, const IntentEnvironment& env) {
    // Taken before the runs are removed: a message holding just one run ends up empty too, but
    // must return false and open no window.
    const bool empty = m.urls.empty() && m.activities.empty();
    std::erase_if(m.activities,
                  [&](const ui::UserActivity& a) { return performRunActivity(a.activityType, *a.userInfo, env); });
    return empty || !m.urls.empty() || !m.activities.empty();
}

} // namespace tarn::widgets

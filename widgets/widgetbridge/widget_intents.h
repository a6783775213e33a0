#pragma once
// The two widget intents. An ask marks the item for 10 s. A run, always in
// the app's process: refused while the item is busy; else busy for 25 s,
// queued, offered to the relay up to 5 times 0.25 s apart (then the app is
// brought forward), and after the outcome or 20 s recorded as done, failed,
// or cleared after an undo. Timers run on the main queue's clock.
#include <functional>
#include <memory>
#include <string>

#include "core/json_fwd.h"
#include "shell/instance_link.h"

namespace tarn::widgets {

struct RunIntentParams {
    std::string kind, item, owner, rev, to;
};

struct IntentEnvironment {
    std::function<double()> now;                // seconds since 1970
    std::function<void()> reloadTimelines;      // tells the widget host
    std::function<void()> continueInForeground; // brings the app forward
};

// The app's own: the wall clock, the host's reload message, the front window raised.
IntentEnvironment appIntentEnvironment();

inline constexpr double kAskLife = 10;
inline constexpr double kBusyLife = 25;
inline constexpr double kOutcomeLimit = 20;
inline constexpr double kHandOverPause = 0.25;
inline constexpr int kHandOverPosts = 5;

void performAskIntent(const std::string& kind, const std::string& item, const IntentEnvironment& env);

// Starts a run; `finished` (may be empty) runs on the main queue when it ends.
void performRunIntent(const RunIntentParams& params, const IntentEnvironment& env, std::function<void()> finished = {});

// A run handed over as the user activity "cz.tarn.widget.run" (userInfo:
// kind, item, owner, rev, to); false for any other activity.
inline constexpr const char* kRunActivity = "cz.tarn.widget.run";
bool performRunActivity(const std::string& activityType, const Json& userInfo, const IntentEnvironment& env);

// Runs the widget runs a message to the app carries and takes them out of
// it; true when it should still open a window (anything else was in it, or
// it was empty, as a plain second launch is).
bool runWidgetActivities(shell::InstanceMessage& message, const IntentEnvironment& env);

} // namespace tarn::widgets

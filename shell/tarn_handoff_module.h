#pragma once
// TarnHandoff: JavaScript publishes the page the user is on as a user
// activity another device may continue, and hears which page to open when
// such an activity is continued here. On the desktop a continued activity
// arrives from a later launch (`tarn --activity ...`) through the
// single-instance link.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/logger.h"
#include "core/weak_ptr.h"
#include "host/app_lifecycle.h"
#include "host/native_module.h"
#include "ui/scene.h"

namespace tarn::shell {

inline constexpr const char* kPageActivityType = "cz.tarn.app.page";
inline constexpr std::size_t kMaxHandoffRouteBytes = 2048;

// A route we open: begins with "/" but not "//", holds no control
// character and is at most 2 KiB long.
bool isAcceptableRoute(std::string_view route);
// The page's web address: an http or https URL with a host; none otherwise.
std::optional<std::string> handoffWebpageURL(std::string_view text);

class TarnHandoffModule;

// Shared by the module and the subscriber; main thread only.
class TarnHandoffState {
public:
    static TarnHandoffState& shared();

    std::optional<std::string> pendingRoute;
    std::shared_ptr<ui::UserActivity> current;
    WeakPtr<TarnHandoffModule> module;
    const Logger log{"cz.tarn.app", "handoff"};

    // The continue-activity call: true when the activity was ours and its route accepted.
    bool continueActivity(const ui::UserActivity& activity);
};

class TarnHandoffModule : public host::NativeModule {
public:
    explicit TarnHandoffModule(TarnHandoffState& state = TarnHandoffState::shared());
    ~TarnHandoffModule() override;

    host::ModuleDefinition definition() override;

    void setActivity(const std::string& route, const std::string& title, const std::string& url);
    void clearActivity();
    std::optional<std::string> takePendingRoute();

private:
    TarnHandoffState& state_;
    WeakPtrFactory<TarnHandoffModule> weakFactory_{this};
};

class TarnHandoffAppDelegateSubscriber : public host::AppLifecycleSubscriber {
public:
    explicit TarnHandoffAppDelegateSubscriber(TarnHandoffState& state = TarnHandoffState::shared()) : state_(state) {}
    bool continueUserActivity(const ui::UserActivity& activity) override { return state_.continueActivity(activity); }

private:
    TarnHandoffState& state_;
};

} // namespace tarn::shell

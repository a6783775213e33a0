#pragma once
// TarnAppLock: JavaScript switches the app lock on and off, configures its
// shield, locks, asks for the owner's password and reads whether it is locked.
#include <functional>

#include "core/weak_ptr.h"
#include "host/app_lifecycle.h"
#include "host/native_module.h"

namespace tarn::signin {

class TarnAppLockState;

// configure refused to switch the lock on: no password could open it.
inline constexpr const char* kAppLockUnavailable = "ERR_APP_LOCK_UNAVAILABLE";

// The process's lock state on the desktop: the user's defaults, PAM and the
// Qt shields; made on first use, on the main thread.
TarnAppLockState& appLockShared();

class TarnAppLockModule : public host::NativeModule {
public:
    using StateSource = std::function<TarnAppLockState&()>;
    explicit TarnAppLockModule(StateSource state = appLockShared);
    ~TarnAppLockModule() override;
    host::ModuleDefinition definition() override;

private:
    StateSource state_;
    WeakPtrFactory<TarnAppLockModule> weakFactory_{this};
};

// Applies the saved lock at launch, before JavaScript runs.
class TarnAppLockAppDelegateSubscriber : public host::AppLifecycleSubscriber {
public:
    explicit TarnAppLockAppDelegateSubscriber(TarnAppLockModule::StateSource state = appLockShared)
        : state_(std::move(state)) {}
    bool didFinishLaunching(const Json& launchOptions) override;

private:
    TarnAppLockModule::StateSource state_;
};

} // namespace tarn::signin

#pragma once
// TarnOrientation: the phone portrait lock, the fold state and the reserved
// display regions for JavaScript. The rule itself lives in the shared
// TarnOrientationState; on the desktop every window turns freely.
#include <memory>
#include <optional>
#include <vector>

#include "core/notification_center.h"
#include "host/app_lifecycle.h"
#include "host/native_module.h"
#include "shell/tarn_orientation_state.h"

namespace tarn::shell {

class TarnOrientationModule : public host::NativeModule {
public:
    explicit TarnOrientationModule(TarnOrientationState& state = TarnOrientationState::shared());
    ~TarnOrientationModule() override;

    host::ModuleDefinition definition() override;

    Json getFoldState() const;
    Json getReservedRegions() const;
    void sendReservedRegions(const std::vector<TarnReservedRegionSnapshot>& regions) const;

private:
    TarnOrientationState& state_;
    WeakPtrFactory<TarnOrientationModule> weakFactory_{this};
};

class TarnOrientationAppDelegateSubscriber : public host::AppLifecycleSubscriber {
public:
    explicit TarnOrientationAppDelegateSubscriber(TarnOrientationState& state = TarnOrientationState::shared())
        : state_(state) {}

    bool didFinishLaunching(const Json& launchOptions) override;
    std::optional<host::OrientationMask> supportedInterfaceOrientations(ui::Window* window) override;

private:
    TarnOrientationState& state_;
    std::vector<ObserverToken> tokens_;
};

// What the main window's scene delegate answers for its scene.
struct TarnOrientationScene {
    static InterfaceOrientationMask supportedOrientations(ui::WindowScene& scene);
};

} // namespace tarn::shell

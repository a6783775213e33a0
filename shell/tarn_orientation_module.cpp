/*
 * Connects JavaScript and the application lifecycle to the shared orientation state. The module
 * hands the state a weak pointer to itself, answers queries from the locked stores, and sends an
 * event when a region tracker finds a change. The lifecycle subscriber feeds scenes into the state
 * as they connect, activate and disconnect, and both it and the scene helper pass orientation
 * questions on to the same rule.
 */
#include "shell/tarn_orientation_module.h"

#include "core/scheduler.h"
#include "ui/application.h"
#include "ui/window.h"

namespace tarn::shell {

namespace {
using CallResult = Expected<Json, host::ModuleError>;

// any_cast matches the exact stored type, so the notification has to carry a ui::Scene*; anything
// else, or a scene that isn't a T, gives null and the observers do nothing.
template <class T>
T* sceneOf(const Notification& n) {
    auto* const* scene = std::any_cast<ui::Scene*>(&n.object);
    return scene ? dynamic_cast<T*>(*scene) : nullptr;
}
} // namespace

TarnOrientationModule::TarnOrientationModule(TarnOrientationState& state) : state_(state) {
    // The state gets only a weak pointer, so a module destroyed before this task runs, or later,
    // reads as null when regions are to be sent.
    onMain([&state, weak = weakFactory_.getWeakPtr()] {
        state.setModule(weak);
        state.attachAll();
    });
}

TarnOrientationModule::~TarnOrientationModule() = default;

host::ModuleDefinition TarnOrientationModule::definition() {
    using host::ArgType;
    return host::ModuleDefinition("TarnOrientation")
        .events({"onReservedRegionsChange"})
        .asyncFunction("setPhonePortraitLock", {host::arg(ArgType::Bool)},
                       [this](const host::Args& a, host::Promise p) {
                           state_.setPhonePortraitLock(a.boolean(0));
                           p.resolve();
                       })
        // The synchronous ones run on the JavaScript thread: they read the stores only.
        .function("getFoldState", {}, [this](const host::Args&) -> CallResult { return getFoldState(); })
        .function("getReservedRegions", {}, [this](const host::Args&) -> CallResult { return getReservedRegions(); })
        .function("supportsBarAxisBehavior", {}, [](const host::Args&) -> CallResult { return true; });
}

Json TarnOrientationModule::getFoldState() const {
    TarnFoldSnapshot s = state_.foldSnapshotStore().get();
    return Json{{"isDuo", s.isDuo}, {"unfolded", s.isDuo && s.unfolded}};
}

Json TarnOrientationModule::getReservedRegions() const {
    return regionDictionaries(state_.reservedRegionStore().get());
}

void TarnOrientationModule::sendReservedRegions(const std::vector<TarnReservedRegionSnapshot>& regions) const {
    sendEvent("onReservedRegionsChange", Json{{"regions", regionDictionaries(regions)}});
}

bool TarnOrientationAppDelegateSubscriber::didFinishLaunching(const Json&) {
    auto& center = NotificationCenter::defaultCenter();
    // Delivered at once (the window system posts on the main thread): a queued
    // delivery could find its scene already gone.
    tokens_.push_back(
        center.addObserver(ui::kSceneWillConnectNotification, Delivery::Immediate, [this](const Notification& n) {
            if (auto* s = sceneOf<ui::WindowScene>(n)) state_.attach(*s);
        }));
    tokens_.push_back(
        center.addObserver(ui::kSceneDidActivateNotification, Delivery::Immediate, [this](const Notification& n) {
            if (auto* s = sceneOf<ui::WindowScene>(n)) {
                // Attaching again registers nothing twice, and it picks up windows added since the
                // scene connected.
                state_.attach(*s);
                state_.evaluate(*s, false);
            }
        }));
    tokens_.push_back(
        center.addObserver(ui::kSceneDidDisconnectNotification, Delivery::Immediate, [this](const Notification& n) {
            if (auto* s = sceneOf<ui::Scene>(n)) state_.detach(*s);
        }));
    // Scenes that connected before the observers existed are caught here.
    state_.attachAll();
    return true;
}

std::optional<host::OrientationMask>
TarnOrientationAppDelegateSubscriber::supportedInterfaceOrientations(ui::Window* window) {
    // A null window makes the state answer for its primary scene.
    return state_.supportedOrientations(window ? window->windowScene() : nullptr);
}

InterfaceOrientationMask TarnOrientationScene::supportedOrientations(ui::WindowScene& scene) {
    return TarnOrientationState::shared().supportedOrientations(&scene);
}

} // namespace tarn::shell

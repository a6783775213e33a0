/*
 * Connects the app lock's state to JavaScript and to the launch of the app. appLockShared builds
 * the one desktop state with its authenticator, shields and icon fetcher. The module turns
 * JavaScript calls into calls on that state and sends its changes back as onLockChange, while the
 * subscriber starts the observing at launch. Both reach the state through a StateSource, which by
 * default must be called on the main thread.
 */
#include "signin/tarn_app_lock_module.h"

#include <nlohmann/json.hpp>

#include "core/scheduler.h"
#include "core/user_defaults.h"
#include "signin/app_lock_state.h"
#include "signin/lock_icon.h"
#include "signin/owner_auth.h"
#include "signin/qt_lock_shield.h"

namespace tarn::signin {

TarnAppLockState& appLockShared() {
    TARN_DCHECK_ON_MAIN_THREAD();
    // Lives for the process, like the windows it covers.
    static TarnAppLockState* state = [] {
        // None of these objects is ever deleted, so the references and raw pointers they hold to
        // each other stay valid.
        auto* auth = new PamOwnerAuthenticator();
        auto* scenes = new QtLockScenes();
        auto* s = new TarnAppLockState(UserDefaults::standard(), *auth, *scenes);
        // The state needs the scenes to be built and the scenes need the state to observe, so this
        // link can be made only now.
        scenes->observe(s);
        // The icon kept from an earlier fetch is put on the shield at once, without waiting for
        // configure to name one.
        if (auto icon = loadStoredLockIcon(lockIconFile())) scenes->setIcon(*icon);
        auto* icons = new LockIconFetcher(lockIconFile(), [scenes](const QImage& icon) { scenes->setIcon(icon); });
        s->setIconFetcher([icons](const std::string& uri) { icons->fetch(uri); });
        TarnAppLockState::setShared(s);
        return s;
    }();
    return *state;
}

TarnAppLockModule::TarnAppLockModule(StateSource state) : state_(std::move(state)) {
    // The state is touched on the main thread, wherever the module is made. The module may be
    // destroyed before this task runs, so the weak pointer is checked before any member is used.
    onMain([this, weak = weakFactory_.getWeakPtr()] {
        if (!weak.get()) return;
        TarnAppLockState& s = state_();
        // Set before observing starts, so a change reported during startObserving already has a
        // receiver. The state can outlive the module, hence the weak pointer in the sink.
        s.setLockChangeSink([weak](bool locked) {
            if (auto* m = weak.get()) m->sendEvent("onLockChange", Json{{"locked", locked}});
        });
        s.startObserving();
    });
}

TarnAppLockModule::~TarnAppLockModule() = default;

host::ModuleDefinition TarnAppLockModule::definition() {
    using host::ArgType;
    return host::ModuleDefinition("TarnAppLock")
        .events({"onLockChange"})
        // One dictionary of options; anything else is refused by the host.
        .asyncFunction("configure", {host::arg(ArgType::Object)},
                       [this](const host::Args& a, host::Promise p) {
                           auto o = parseLockConfigureOptions(a[0]);
                           // The promise is settled by the callback and not when apply returns: a
                           // refusal text rejects it, no text resolves it.
                           state_().apply(o.enabled, o.config, o.iconUri, [p](std::optional<std::string> refusal) {
                               if (refusal)
                                   p.reject(kAppLockUnavailable, *refusal);
                               else
                                   p.resolve();
                           });
                       })
        .asyncFunction("lock", {},
                       [this](const host::Args&, host::Promise p) {
                           state_().lockNow();
                           p.resolve();
                       })
        .asyncFunction("authenticate", {},
                       [this](const host::Args&, host::Promise p) {
                           // The promise carries no outcome: it resolves when promptUnlock
                           // returns, whether or not the lock was opened.
                           state_().promptUnlock();
                           p.resolve();
                       })
        // The JavaScript thread: reads only the mirrored flag.
        .function("isLocked", {}, [](const host::Args&) -> Expected<Json, host::ModuleError> {
            // The static call avoids state_(), whose default source checks for the main thread.
            return Json(TarnAppLockState::isLocked());
        });
}

bool TarnAppLockAppDelegateSubscriber::didFinishLaunching(const Json&) {
    // The module's constructor calls startObserving as well, on the same state by default, so that
    // method has to tolerate a repeated call.
    state_().startObserving();
    return true;
}

} // namespace tarn::signin

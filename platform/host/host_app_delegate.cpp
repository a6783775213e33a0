/*
 * Connects application and scene events to the module subscribers and starts the JavaScript
 * application in a new main window. The scene delegate looks up the application delegate as a
 * factory provider when it needs one, and copes with there being none. On connection it makes the
 * window, starts the runtime, attaches pointer handling, shows the window and then delivers the
 * URLs and activities that came with the launch.
 */
#include "host/host_app_delegate.h"

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "host/pointer_events.h"
#include "ui/qt_view.h"

namespace tarn::host {

bool HostAppDelegate::didFinishLaunching(ui::Application&, const Json& launchOptions) {
    return subscriberManager().didFinishLaunching(launchOptions);
}

void HostAppDelegate::didBecomeActive(ui::Application&) { subscriberManager().didBecomeActive(); }

void HostAppDelegate::willResignActive(ui::Application&) { subscriberManager().willResignActive(); }

std::optional<std::uint32_t> HostAppDelegate::supportedInterfaceOrientations(ui::Application&, ui::Window* window) {
    return subscriberManager().supportedInterfaceOrientations(window);
}

HostSceneDelegate::~HostSceneDelegate() {
    TARN_DCHECK_ON_MAIN_THREAD(); // the runtime, and with it the host, goes here
    // The handler was built on the runtime's host, so it goes first.
    pointerHandler_.reset();
    runtime_.reset();
}

FactoryProvider* HostSceneDelegate::provider() {
    ui::Application* app = ui::Application::shared();
    // Null when there is no application, or when its delegate does not implement FactoryProvider.
    return app ? dynamic_cast<FactoryProvider*>(app->delegate()) : nullptr;
}

SubscriberManager* HostSceneDelegate::subscribers() const {
    FactoryProvider* p = provider();
    return p && p->hostFactory() ? &subscribersOf(p->hostFactory()->registry()) : nullptr;
}

void HostSceneDelegate::willConnect(ui::Scene& scene, ui::SceneSession&, const ui::ConnectionOptions& options) {
    TARN_DCHECK_ON_MAIN_THREAD();
    auto* windowScene = dynamic_cast<ui::WindowScene*>(&scene);
    if (!windowScene) return;
    FactoryProvider* p = provider();
    window_ = std::make_shared<ui::Window>(windowScene);
    window_->setTitle("Tarn");
    root_ = std::make_shared<RootScreenViewController>();
    window_->setRootViewController(root_);
    // Set before the start, because a missing bundle makes startApplication report back at once,
    // and bundleDidLoad should find the window in place.
    if (p) p->setWindow(window_);
    if (p && p->hostFactory()) {
        // The callback captures nothing and looks the provider up again, so it does not depend on
        // this scene delegate still existing when the bundle finishes.
        runtime_ = p->hostFactory()->startApplication(p->rootModuleName(), root_.get(), [](bool ran) {
            if (FactoryProvider* now = provider()) now->bundleDidLoad(ran);
        });
    } else {
        Logger("cz.tarn.app", "host").error("Aplikace nemá továrnu hostitele; JavaScript se nespustí");
    }
    // Beside the touch handling every window has.
    if (runtime_ && pointerEventsEnabled())
        pointerHandler_ = std::make_unique<PointerHandler>(ui::widgetOf(root_->view()), runtime_->host());
    window_->makeKeyAndVisible();
    if (!options.urlContexts.empty()) openURLContexts(scene, options.urlContexts);
    for (const auto& a : options.userActivities) continueUserActivity(scene, a);
}

void HostSceneDelegate::didDisconnect(ui::Scene&) {
    TARN_DCHECK_ON_MAIN_THREAD();
    pointerHandler_.reset();
    runtime_.reset();
    // Cleared only while the provider still holds this window; another scene may have set its own
    // since.
    if (FactoryProvider* p = provider(); p && p->window() == window_) p->setWindow(nullptr);
}

void HostSceneDelegate::openURLContexts(ui::Scene&, const std::vector<ui::URLContext>& contexts) {
    SubscriberManager* s = subscribers();
    if (!s) return;
    for (const auto& c : contexts) s->openURL(c.url, c.options);
}

void HostSceneDelegate::continueUserActivity(ui::Scene&, const ui::UserActivity& activity) {
    if (SubscriberManager* s = subscribers()) s->continueUserActivity(activity);
}

} // namespace tarn::host

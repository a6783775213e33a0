#pragma once
// The host's application-delegate base, which forwards the application's
// life cycle to the subscribers that modules register, and its scene
// delegate base, which makes the main window and starts the JavaScript
// application in it through the application delegate's factory provider.
#include <memory>
#include <string>

#include "host/app_lifecycle.h"
#include "host/host_delegate.h"
#include "host/pointer_events.h"
#include "host/screen_view_controller.h"
#include "ui/application.h"
#include "ui/window.h"

namespace tarn::host {

class HostAppDelegate : public ui::ApplicationDelegate {
public:
    explicit HostAppDelegate(ModuleRegistry& registry = ModuleRegistry::shared()) : registry_(registry) {}

    ModuleRegistry& registry() const { return registry_; }
    SubscriberManager& subscriberManager() const { return subscribersOf(registry_); }

    bool didFinishLaunching(ui::Application& app, const Json& launchOptions) override;
    void didBecomeActive(ui::Application& app) override;
    void willResignActive(ui::Application& app) override;
    std::optional<std::uint32_t> supportedInterfaceOrientations(ui::Application& app, ui::Window* window) override;

private:
    ModuleRegistry& registry_;
};

// What the scene delegate base needs of the application delegate.
class FactoryProvider {
public:
    virtual ~FactoryProvider() = default;
    virtual std::shared_ptr<ui::Window> window() const = 0;
    virtual void setWindow(std::shared_ptr<ui::Window> window) = 0;
    virtual HostFactory* hostFactory() const = 0;
    // The name of the JavaScript root component to start.
    virtual std::string rootModuleName() const = 0;
    // The main window's bundle has run, or failed to.
    virtual void bundleDidLoad(bool ran) { (void)ran; }
};

class HostSceneDelegate : public ui::SceneDelegate {
public:
    ~HostSceneDelegate() override;

    void willConnect(ui::Scene& scene, ui::SceneSession& session, const ui::ConnectionOptions& options) override;
    void didDisconnect(ui::Scene& scene) override;
    // URLs and user activities go to the modules' subscribers.
    bool respondsToOpenURLContexts() const override { return true; }
    void openURLContexts(ui::Scene& scene, const std::vector<ui::URLContext>& contexts) override;
    bool respondsToContinueUserActivity() const override { return true; }
    void continueUserActivity(ui::Scene& scene, const ui::UserActivity& activity) override;

    ui::Window* window() const { return window_.get(); }
    RootScreenViewController* rootViewController() const { return root_.get(); }
    JSRuntime* runtime() const { return runtime_.get(); }

private:
    static FactoryProvider* provider();
    SubscriberManager* subscribers() const;

    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<RootScreenViewController> root_;
    std::unique_ptr<JSRuntime> runtime_; // released before the window that shows its views
    std::unique_ptr<PointerHandler> pointerHandler_;
};

} // namespace tarn::host

#pragma once
// The application delegate: launches the JavaScript host, schedules the
// window chrome, hands out scene configurations, builds the menu bar and
// turns menu and key commands into in-process notifications.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/notification_center.h"
#include "core/scheduler.h"
#include "host/host_app_delegate.h"

namespace tarn::shell {

inline constexpr const char* kMenuActionNotification = "cz.tarn.menuAction";
// The object is the key command's property list as a tarn::Json; empty when it has none.
inline constexpr const char* kMenuKeyCommandNotification = "cz.tarn.menuKeyCommand";
inline constexpr const char* kCloseRequestNotification = "cz.tarn.closeRequest";
inline constexpr const char* kCheckForUpdatesNotification = "cz.tarn.checkForUpdates";
inline constexpr const char* kOverlayOpenKey = "cz.tarn.overlayOpen";
inline constexpr const char* kMenuKeyCommandSelector = ui::kMenuKeyCommandAction;

// The screen hook: every screen of the host's navigation shows its content
// below a 64-point extra top inset. Installed once per process.
void installScreenInsetHook();

class AppDelegate : public host::HostAppDelegate, public host::FactoryProvider {
public:
    using ChromePass = std::function<void()>;
    explicit AppDelegate(host::ModuleRegistry& registry = host::ModuleRegistry::shared(), ChromePass chromePass = {});
    ~AppDelegate() override;

    bool didFinishLaunching(ui::Application& app, const Json& launchOptions) override;
    ui::SceneConfiguration configurationForConnecting(ui::SceneSession& session,
                                                      const ui::ConnectionOptions& options) override;
    void buildMenu(ui::MenuBuilder& builder) override;
    bool canPerformAction(const ui::Action& action, const ui::Command* sender) const override;

    // Posts the menu action of an About window link and brings the main window forward.
    void postAboutMenuAction(const std::string& id);
    static bool aboutWindowIsKey();

    // FactoryProvider
    std::shared_ptr<ui::Window> window() const override { return window_; }
    void setWindow(std::shared_ptr<ui::Window> w) override { window_ = std::move(w); }
    host::HostFactory* hostFactory() const override { return hostFactory_.get(); }
    std::string rootModuleName() const override { return "main"; }
    void bundleDidLoad(bool ran) override {
        if (onBundleLoaded) onBundleLoaded(ran);
    }
    std::function<void(bool ran)> onBundleLoaded;

    host::HostDelegate* hostDelegate() const { return hostDelegate_.get(); }

private:
    void runChromePass();
    void postMenuAction(const std::string& id);
    static void activateMainWindow();

    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<host::HostDelegate> hostDelegate_;
    std::unique_ptr<host::HostFactory> hostFactory_;
    ChromePass chromePass_;
    // Held for the life of the delegate, which is the life of the process.
    std::vector<ObserverToken> chromeObservers_;
    TaskHandle chromeTimer_;
};

} // namespace tarn::shell

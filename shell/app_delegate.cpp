/*
 * Ties the application's life cycle to the JavaScript host. The constructor registers the menu
 * actions, which mostly post in-process notifications; launching then creates the host factory,
 * installs the screen inset hook, schedules the window chrome passes and sets the shared URL
 * cache. Closing and activating windows works on the connected scenes, where the configuration
 * name tells the About scene from the rest. The overlay flag lives in the user defaults and steers
 * both the close command and the enabling of the overlay command.
 */
#include "shell/app_delegate.h"

#include "core/json_fields.h"
#include "core/url_cache.h"
#include "core/user_defaults.h"
#include "host/screen_view_controller.h"
#include "shell/menu_bar.h"
#include "shell/menu_model.h"
#include "shell/tarn_about_window.h"
#include "shell/tarn_mac_vibrancy.h"
#include "shell/tarn_scenes.h"
#include "shell/window_chrome.h"
#include "ui/window.h"

namespace tarn::shell {

namespace {
// Keeps only a reference, so the registry must outlive the provider.
class RegistryProvider : public host::DependencyProvider {
public:
    explicit RegistryProvider(host::ModuleRegistry& r) : registry_(r) {}
    host::ModuleRegistry& registry() override { return registry_; }

private:
    host::ModuleRegistry& registry_;
};

constexpr double kChromeAfterLaunch = 1.0;
constexpr double kChromeInterval = 2.0;
constexpr double kChromeFollowUp = 0.25;
constexpr std::size_t kCacheMemory = 32 * 1024 * 1024;
constexpr std::size_t kCacheDisk = 200 * 1024 * 1024;

// Read afresh on each call, so a changed flag counts from the next command or menu check on.
bool overlayOpen() { return UserDefaults::standard().boolValue(kOverlayOpenKey); }
} // namespace

void installScreenInsetHook() {
    static bool installed = false;
    // A second install would take the first wrapper as the previous method and wrap it again.
    if (installed) return;
    installed = true;
    auto previous = host::ScreenViewController::willAppearMethod();
    host::ScreenViewController::replaceWillAppearMethod([previous](host::ScreenViewController& screen, bool animated) {
        // The earlier method runs first, so the check below sees the insets it leaves behind.
        previous(screen, animated);
        // Only the top is compared. A screen already at 64 keeps its other insets, while {10, 1,
        // 2, 3} becomes {64, 0, 0, 0}.
        if (screen.additionalSafeAreaInsets().top == kScreenTopInset) return;
        screen.setAdditionalSafeAreaInsets(ui::EdgeInsets{kScreenTopInset, 0, 0, 0});
    });
}

AppDelegate::AppDelegate(host::ModuleRegistry& registry, ChromePass chromePass)
    : HostAppDelegate(registry), chromePass_(chromePass ? std::move(chromePass) : ChromePass(applyWindowChrome)) {
    addAction(kMenuActionSelector, [](const ui::Command* sender) {
        // The id must be text; a missing sender, a null or an object posts nothing.
        if (!sender || !sender->propertyList->is_string()) return;
        NotificationCenter::defaultCenter().post(kMenuActionNotification,
                                                 Json{{"id", sender->propertyList->get<std::string>()}});
        if (aboutWindowIsKey()) activateMainWindow();
    });
    addAction(kMenuKeyCommandSelector, [](const ui::Command* sender) {
        // A null property list leaves the object empty, so an observer can tell "none" from a JSON
        // value with std::any_cast.
        std::any object;
        if (sender && !sender->propertyList->is_null()) object = *sender->propertyList;
        NotificationCenter::defaultCenter().post(kMenuKeyCommandNotification, nullptr, std::move(object));
    });
    addAction("tarnCheckUpdates",
              [](const ui::Command*) { NotificationCenter::defaultCenter().post(kCheckForUpdatesNotification); });
    addAction("tarnCloseOverlay", [](const ui::Command*) {
        NotificationCenter::defaultCenter().post(kCloseRequestNotification, Json{{"kind", "escape"}});
    });
    addAction("tarnShowAbout", [](const ui::Command*) { TarnAboutWindow::open(); });
    addAction("tarnCloseWindow", [](const ui::Command*) {
        ui::Application* app = ui::Application::shared();
        if (!app) return;
        // The first case that applies wins: a key About window is closed, else an open overlay
        // gets a close request, else another window scene is closed.
        const auto scenes = app->connectedScenes();
        for (ui::Scene* s : scenes) {
            auto* ws = dynamic_cast<ui::WindowScene*>(s);
            if (!ws || s->session().configuration().name != kAboutConfiguration) continue;
            for (ui::Window* w : ws->windows()) {
                if (w->isKeyWindow()) return app->requestSceneSessionDestruction(&s->session());
            }
        }
        if (overlayOpen()) {
            // This only asks; the window stays open until some later command closes it.
            NotificationCenter::defaultCenter().post(kCloseRequestNotification, Json{{"kind", "window"}});
            return;
        }
        // The first scene that isn't About is the fallback, and a foreground-active one replaces
        // it and ends the search. With neither, nothing is closed.
        ui::Scene* taken = nullptr;
        for (ui::Scene* s : scenes) {
            if (!dynamic_cast<ui::WindowScene*>(s) || s->session().configuration().name == kAboutConfiguration)
                continue;
            if (!taken) taken = s;
            if (s->activationState() == ui::SceneActivationState::ForegroundActive) {
                taken = s;
                break;
            }
        }
        if (taken) app->requestSceneSessionDestruction(&taken->session());
    });
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::runChromePass() {
    if (chromePass_) chromePass_();
}

bool AppDelegate::didFinishLaunching(ui::Application&, const Json& launchOptions) {
    hostDelegate_ = std::make_shared<host::HostDelegate>();
    hostFactory_ = std::make_unique<host::HostFactory>(hostDelegate_);
    // The factory got this same host delegate above, so it works with the application's registry.
    hostDelegate_->setDependencyProvider(std::make_shared<RegistryProvider>(registry()));

    installScreenInsetHook();
    // The window-button layout JavaScript asks for may come before the first chrome pass.
    TarnMacVibrancy::followLayoutRequests();

    static const char* const kChromeNotifications[] = {
        ui::kWindowDidBecomeKeyNotification,      ui::kWindowDidBecomeMainNotification,
        ui::kWindowDidResizeNotification,         ui::kWindowDidEnterFullScreenNotification,
        ui::kWindowDidExitFullScreenNotification, ui::kWindowDidDeminiaturizeNotification,
        ui::kSceneDidActivateNotification,
    };
    // The callbacks hold a weak handle and check it on each run, because detached tasks can come
    // due after the delegate is gone.
    auto weak = ui::Responder::weak(this);
    for (const char* name : kChromeNotifications) {
        chromeObservers_.push_back(
            NotificationCenter::defaultCenter().addObserver(name, Delivery::MainQueue, [weak](const Notification&) {
                AppDelegate* self = weak.get();
                if (!self) return;
                self->runChromePass();
                // Each notification leads to two passes, one now and one 0.25 s later. They are
                // not merged, so six notifications make twelve passes.
                afterOnMain(kChromeFollowUp, [weak] {
                    if (AppDelegate* s = weak.get()) s->runChromePass();
                }).detach();
            }));
    }
    afterOnMain(kChromeAfterLaunch, [weak] {
        if (AppDelegate* s = weak.get()) s->runChromePass();
    }).detach();
    // The first repeat comes after a full interval: with the single pass above, passes fall at 1.0
    // s, 2.0 s, 4.0 s and so on.
    chromeTimer_ = repeatOnMain(kChromeInterval, [weak] {
        if (AppDelegate* s = weak.get()) s->runChromePass();
    });

    URLCache::setShared(std::make_shared<URLCache>(kCacheMemory, kCacheDisk, "tarn_img_cache"));

    // The subscribers' answer is the launch's; the base class adds nothing of its own.
    return subscriberManager().didFinishLaunching(launchOptions);
}

ui::SceneConfiguration AppDelegate::configurationForConnecting(ui::SceneSession& session,
                                                               const ui::ConnectionOptions& options) {
    return TarnScenes::configuration(session, options);
}

void AppDelegate::buildMenu(ui::MenuBuilder& builder) {
    // The base class goes first, so the menu bar is built on top of what it has put in the
    // builder.
    HostAppDelegate::buildMenu(builder);
    buildMenuBar(builder);
}

bool AppDelegate::canPerformAction(const ui::Action& action, const ui::Command* sender) const {
    // While this is false the Escape key command finds no target and the key press stays unhandled
    // by the menu.
    if (action == "tarnCloseOverlay") return overlayOpen() && !aboutWindowIsKey();
    return HostAppDelegate::canPerformAction(action, sender);
}

bool AppDelegate::aboutWindowIsKey() {
    ui::Application* app = ui::Application::shared();
    if (!app) return false;
    for (ui::Scene* s : app->connectedScenes()) {
        auto* ws = dynamic_cast<ui::WindowScene*>(s);
        if (!ws || s->session().configuration().name != kAboutConfiguration) continue;
        for (ui::Window* w : ws->windows())
            if (w->isKeyWindow()) return true;
    }
    return false;
}

void AppDelegate::activateMainWindow() {
    ui::Application* app = ui::Application::shared();
    if (!app) return;
    // The null argument leaves no session out of the search. If there is no main session, nothing
    // is activated.
    if (ui::SceneSession* main = TarnScenes::mainSession(nullptr)) app->requestSceneSessionActivation(main);
}

void AppDelegate::postAboutMenuAction(const std::string& id) {
    // Unlike the menu action handler, this raises the main window without checking which window is
    // key.
    NotificationCenter::defaultCenter().post(kMenuActionNotification, Json{{"id", id}});
    activateMainWindow();
}

} // namespace tarn::shell

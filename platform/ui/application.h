#pragma once
// The application object: its delegate, the scene manifest, the open scene
// sessions and connected scenes, the key window, the main menu, actions sent
// along the responder chain and key presses. One exists at a time (tests
// make their own); the running program gives it a window system (Qt's).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json_box.h"
#include "core/json_fwd.h"
#include "ui/menu.h"
#include "ui/responder.h"
#include "ui/scene.h"

namespace tarn::ui {

class DesktopWindow;
class Window;
class WindowSystem;

// Notifications of the window system, on the default notification centre.
// The object of the scene notifications is the ui::Scene*.
inline constexpr const char* kSceneWillConnectNotification = "UISceneWillConnectNotification";
inline constexpr const char* kSceneDidActivateNotification = "UISceneDidActivateNotification";
inline constexpr const char* kSceneDidDisconnectNotification = "UISceneDidDisconnectNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kTextFieldDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";
inline constexpr const char* kTextViewDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";
// Posted by the desktop windows of the running program (the object is the ui::Window*).
inline constexpr const char* kWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
inline constexpr const char* kWindowDidBecomeMainNotification = "NSWindowDidBecomeMainNotification";
inline constexpr const char* kWindowDidResizeNotification = "NSWindowDidResizeNotification";
inline constexpr const char* kWindowDidEnterFullScreenNotification = "NSWindowDidEnterFullScreenNotification";
inline constexpr const char* kWindowDidExitFullScreenNotification = "NSWindowDidExitFullScreenNotification";
inline constexpr const char* kWindowDidDeminiaturizeNotification = "NSWindowDidDeminiaturizeNotification";

class Application;

// The action of key commands that modules build in their own menus; the
// application delegate answers it for every module.
inline constexpr const char* kMenuKeyCommandAction = "tarnMenuKeyCommand:";
// Whether such key commands can be built: the application's delegate answers
// kMenuKeyCommandAction (a desktop program is never on a phone).
bool menuKeyCommandsAvailable();

class ApplicationDelegate : public Responder {
public:
    virtual bool didFinishLaunching(Application& app, const Json& launchOptions) {
        (void)app, (void)launchOptions;
        return true;
    }
    virtual SceneConfiguration configurationForConnecting(SceneSession& session, const ConnectionOptions& options) {
        (void)options;
        return SceneConfiguration{"Default Configuration", session.role()};
    }
    // Called whenever a menu system is built; the builder says which.
    virtual void buildMenu(MenuBuilder& builder) { (void)builder; }
    virtual void didBecomeActive(Application& app) { (void)app; }
    virtual void willResignActive(Application& app) { (void)app; }
    // The orientations a window (or, without one, the application) may take; none: all.
    virtual std::optional<std::uint32_t> supportedInterfaceOrientations(Application& app, Window* window) {
        (void)app, (void)window;
        return std::nullopt;
    }
};

using ErrorHandler = std::function<void(const std::string& message)>;
using SceneDelegateFactory = std::function<std::unique_ptr<SceneDelegate>()>;

class Application : public Responder {
public:
    Application();
    ~Application() override;

    // The application that exists now; null when there is none.
    static Application* shared();

    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    ApplicationDelegate* delegate() const { return delegate_.get(); }

    // The scene manifest: configuration name → delegate class.
    void registerSceneConfiguration(std::string name, SceneDelegateFactory factory);
    bool supportsMultipleScenes = true;

    // Launch: the delegate's didFinishLaunching, then the first build of the main menu.
    bool finishLaunching();
    bool finishLaunching(const Json& launchOptions);

    // The platform connects a scene: for a session it restores, or for a new
    // one; the delegate gives the configuration, the manifest the delegate.
    WindowScene* connectScene(SceneSessionRole role, const ConnectionOptions& options = {});
    const std::vector<std::shared_ptr<SceneSession>>& openSessions() const { return sessions_; }
    std::vector<Scene*> connectedScenes() const;
    // The desktop windows of the connected scenes' shown windows, scene by scene.
    std::vector<DesktopWindow*> desktopWindows() const;

    // The main bundle's information dictionary ("CFBundleShortVersionString",
    // "CFBundleVersion"), given by the program.
    const Json& infoDictionary() const { return *infoDictionary_; }
    void setInfoDictionary(Json info);

    // Brings the session's scene forward (connecting it when it is not), or,
    // without a session, connects a new scene carrying the user activity.
    void requestSceneSessionActivation(SceneSession* session, const std::optional<UserActivity>& activity = {},
                                       ErrorHandler onError = {});
    // Disconnects the session's scene, closes its windows and forgets the session.
    void requestSceneSessionDestruction(SceneSession* session, ErrorHandler onError = {});

    Window* keyWindow() const { return keyWindow_; }

    bool isActive() const { return active_; }
    void setActive(bool active);

    // Sends an action to `target`, or to the first responder of the key window
    // that can perform it. False when no responder took it.
    bool sendAction(const Action& action, Responder* target, const Command* sender);
    // Where an action would go from the key window's first responder.
    Responder* targetForActionFromFirstResponder(const Action& action, const Command* sender);

    // Key presses of the key window. Priority key commands first, then the
    // first responder's chain, then the other key commands of the chain and
    // the main menu. True when something took every press.
    bool sendPressesBegan(const PressSet& presses);
    bool sendPressesEnded(const PressSet& presses);
    bool sendPressesCancelled(const PressSet& presses);

    MenuSystem& mainMenuSystem() { return mainMenu_; }
    // The undo manager of the key window's first responder (the Edit menu's Undo and Redo).
    UndoManager* firstResponderUndoManager() const;

    // The running program shows windows and the menu bar on the desktop
    // through its window system; without one the application is headless.
    void setWindowSystem(std::unique_ptr<WindowSystem> system);
    WindowSystem* windowSystem() const { return windowSystem_.get(); }

    Responder* nextResponder() const override { return delegate_.get(); }
    bool canPerformAction(const Action& action, const Command* sender) const override;

    // The end of every responder chain: presses that got here go to the platform.
    void noteUnhandled(const PressSet& presses);

private:
    friend class Window;
    void setKeyWindow(Window* w);
    void windowGone(Window* w);
    void updateActivation();
    void disconnect(SceneSession& session);
    void releaseRetiredScenes();
    bool dispatchPresses(int phase, const PressSet& presses);
    bool performKeyCommand(const Key& key, bool priorityOnly);

    std::shared_ptr<ApplicationDelegate> delegate_;
    std::map<std::string, SceneDelegateFactory> manifest_;
    std::vector<std::shared_ptr<SceneSession>> sessions_;
    std::vector<std::shared_ptr<Scene>> scenes_;
    std::vector<std::shared_ptr<Scene>> retired_; // disconnected, released on the next turn of the main queue
    Window* keyWindow_ = nullptr;
    bool active_ = true;
    MenuSystem mainMenu_;
    std::uint64_t nextSessionId_ = 1;
    JsonBox infoDictionary_ = JsonBox::object();
    PressSet* unhandled_ = nullptr; // during a dispatch
    std::unique_ptr<WindowSystem> windowSystem_;
    Application* previous_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::ui

#pragma once
// The one lock state of the process: when the application is locked, a
// shield over every window scene, owner authentication and the release.
// Everything runs on the main thread except isLocked().
//
// Unlike a lock that opens when the owner cannot be checked, this one fails
// closed: it stays locked, logs why, and keeps the unlock button. Switching
// the lock off while locked is stored but opens only after authentication.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/logger.h"
#include "core/task_handle.h"
#include "signin/lock_config.h"

namespace tarn {
class UserDefaults;
} // namespace tarn

namespace tarn::signin {

class OwnerAuthenticator;
struct OwnerAuthCheck;

// What every shield shows; one model serves all of them.
class TarnLockShieldModel {
public:
    const TarnLockConfig& config() const { return config_; }
    bool interactive() const { return interactive_; }
    bool authenticating() const { return authenticating_; }
    // Counts prompts: each new one asks the shields to focus the password field.
    std::uint64_t promptCount() const { return promptCount_; }
    // The last failure to show under the password field; empty when none.
    const std::string& message() const { return message_; }

    void setConfig(const TarnLockConfig& c);
    void setInteractive(bool on);
    void setAuthenticating(bool on);
    void setMessage(std::string m);
    void prompt();

    // Called after each change that should re-render the shields.
    std::function<void()> onChange;
    // The unlock button with the entered password.
    std::function<void(std::string password)> onUnlock;

private:
    void changed();
    TarnLockConfig config_;
    bool interactive_ = true;
    bool authenticating_ = false;
    std::uint64_t promptCount_ = 0;
    std::string message_;
};

// A scene's shield window, as the window system makes it.
class LockShieldWindow {
public:
    virtual ~LockShieldWindow() = default;
    virtual bool isHidden() const = 0;
    // Shown at full opacity above everything of the scene; stops a fade.
    virtual void show() = 0;
    // Hidden, opacity back to 1.
    virtual void hide() = 0;
    // Starts the fade to transparent; the state finishes it after `seconds`.
    virtual void fadeOut(double seconds) = 0;
    virtual bool isKey() const = 0;
    virtual void makeKey() = 0;
    virtual void setScheme(const std::string& scheme) = 0;
};

using LockSceneId = const void*;
using LockWindowId = const void*;

// Asks the owner for the account's password before the lock goes on.
// Destroying it closes it without calling back.
class OwnerPasswordPrompt {
public:
    virtual ~OwnerPasswordPrompt() = default;
    // The entered password is being checked: the prompt waits meanwhile.
    virtual void setChecking(bool on) = 0;
    // Why the last password did not do; empty clears it.
    virtual void setMessage(const std::string& message) = 0;
};

// The window system the lock covers.
class LockScenes {
public:
    virtual ~LockScenes() = default;
    virtual std::vector<LockSceneId> connectedWindowScenes() = 0;
    virtual std::unique_ptr<LockShieldWindow> makeShieldWindow(LockSceneId scene, TarnLockShieldModel& model,
                                                               const std::string& scheme) = 0;
    // The scene's key window, none when it has none.
    virtual LockWindowId keyWindow(LockSceneId scene) = 0;
    virtual bool isShieldWindow(LockSceneId scene, LockWindowId window) = 0;
    // Ends editing in every window of the scene but the shield.
    virtual void endEditing(LockSceneId scene) = 0;
    // Makes the window key again, when it still exists.
    virtual void makeKey(LockSceneId scene, LockWindowId window) = 0;
    // Gives a scene that is not key its previous focus back, where the window
    // system keeps one per scene.
    virtual void restoreFocus(LockSceneId scene, LockWindowId window) { (void)scene, (void)window; }
    virtual bool reduceMotion() = 0;
    // After each lock and unlock, once `locked` has its new value.
    virtual void lockChanged(bool locked) { (void)locked; }
    // Shows a prompt for the owner's password: `submit` hears each password
    // entered (the empty one too), `cancel` that the owner gave up. None
    // when there is nothing to show it on.
    virtual std::unique_ptr<OwnerPasswordPrompt> askOwnerPassword(std::function<void(std::string password)> submit,
                                                                  std::function<void()> cancel) = 0;
};

class TarnAppLockState {
public:
    static constexpr double kFadeSeconds = 0.25;

    // coverOnDeactivate: a scene that stops being active is covered while
    // open (not on a desktop, where switching windows is ordinary).
    TarnAppLockState(UserDefaults& defaults, OwnerAuthenticator& auth, LockScenes& scenes,
                     bool coverOnDeactivate = false);
    ~TarnAppLockState();
    TarnAppLockState(const TarnAppLockState&) = delete;
    TarnAppLockState& operator=(const TarnAppLockState&) = delete;

    // The process's state, made by the application at launch; null before.
    static TarnAppLockState* shared();
    static void setShared(TarnAppLockState* state);

    // The value of `locked` after every transition; any thread.
    static bool isLocked();

    bool enabled() const { return enabled_; }
    bool locked() const { return locked_; }
    bool pendingAutoPrompt() const { return pendingAutoPrompt_; }
    bool authenticating() const { return authenticating_; }
    TarnLockShieldModel& model() { return model_; }
    const std::optional<std::string>& iconSource() const { return iconSource_; }

    // Where "onLockChange" goes; empty: no module recorded.
    void setLockChangeSink(std::function<void(bool locked)> sink) { sink_ = std::move(sink); }
    // Where a new icon address goes (download and rendering).
    void setIconFetcher(std::function<void(const std::string& uri)> fetch) { fetchIcon_ = std::move(fetch); }

    // Why switching the lock on was refused; empty when the call was applied.
    using ApplyDone = std::function<void(std::optional<std::string> refusal)>;
    // Applies one configure call. The lock goes on only once the system has
    // accepted the owner in this process (an unlock, or the password asked
    // for here), so that no account locks itself out: first the account is
    // checked, then, unless the system accepted it without a question, the
    // owner is asked for the password until it is accepted or the owner
    // gives up. Until then nothing of the call is applied; a refusal or
    // giving up leaves everything as it was, and `done` hears why. A later
    // call replaces one still waiting, which hears no refusal.
    void apply(bool enabled, const TarnLockConfig& config, const std::optional<std::string>& iconUri,
               ApplyDone done = {});
    // Whether the system has accepted the owner in this process.
    bool ownerProven() const { return ownerProven_; }
    void startObserving();
    bool observing() const { return observing_; }
    void lockNow();
    // Asks for the password: the shields focus their field.
    void promptUnlock();
    // Checks the entered password.
    void submitPassword(std::string password);
    void unlock();
    void hideShields(bool animated);

    // The scene notifications.
    void sceneWillConnect(LockSceneId scene);
    void sceneWillEnterForeground(LockSceneId scene);
    void sceneWillDeactivate(LockSceneId scene);
    void sceneDidEnterBackground(LockSceneId scene);
    void sceneDidActivate(LockSceneId scene);
    void sceneDidDisconnect(LockSceneId scene);

    void showShield(LockSceneId scene);
    LockShieldWindow* shieldWindow(LockSceneId scene) const;

private:
    void applyNow(bool enabled, const TarnLockConfig& config, const std::optional<std::string>& iconUri);
    void setLocked(bool on);
    void authenticationEnded(bool success, const std::optional<std::string>& error);
    // The steps of a switch-on that waits for the owner.
    void switchOnAccountChecked(const OwnerAuthCheck& check);
    void switchOnPasswordEntered(std::string password);
    void switchOnPasswordChecked(bool success, const std::optional<std::string>& error);
    void switchOnEnded(std::optional<std::string> refusal);

    UserDefaults& defaults_;
    OwnerAuthenticator& auth_;
    LockScenes& scenes_;
    Logger log_{"cz.tarn.app", "app-lock"};
    bool enabled_ = false;
    bool locked_ = false;
    bool pendingAutoPrompt_ = false;
    bool authenticating_ = false;
    bool observing_ = false;
    bool coverOnDeactivate_ = false;
    bool ownerProven_ = false;
    std::uint64_t applyGeneration_ = 0; // bumped by each call, so a waiting switch-on knows it was replaced
    // A switch-on waiting for the account check or the owner's password.
    struct SwitchOn {
        std::uint64_t generation = 0;
        TarnLockConfig config;
        std::optional<std::string> iconUri;
        ApplyDone done;
        std::unique_ptr<OwnerPasswordPrompt> prompt;
        bool checking = false;
    };
    std::unique_ptr<SwitchOn> switchOn_;
    struct Shield {
        std::unique_ptr<LockShieldWindow> window;
        TaskHandle fade;
    };
    std::map<LockSceneId, Shield> windows_;
    std::map<LockSceneId, LockWindowId> previousKey_;
    std::optional<std::string> iconSource_;
    TarnLockShieldModel model_;
    std::function<void(bool)> sink_;
    std::function<void(const std::string&)> fetchIcon_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::signin

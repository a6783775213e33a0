/*
 * Holds the lock state, puts shields over scenes while it is locked and takes them away once the
 * owner is accepted. Scene notifications lock, cover and prompt; a password entered on a shield
 * comes back through the model's onUnlock to submitPassword, and the authenticator's answer ends
 * in unlock. Switching the lock on takes a separate path that waits for proof of the owner before
 * anything is stored. Answers from the authenticator are passed through onMain and checked against
 * the object's lifetime before they touch it.
 */
#include "signin/app_lock_state.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/scheduler.h"
#include "core/user_defaults.h"
#include "signin/owner_auth.h"

namespace tarn::signin {
namespace {

// Guards the mirror, the copy of locked_ that other threads may read. lockStateShared is not under
// it and belongs to the main thread.
std::mutex lockStateMirrorMutex;
bool lockStateMirror = false;
TarnAppLockState* lockStateShared = nullptr;

void setLockStateMirror(bool on) {
    std::lock_guard guard(lockStateMirrorMutex);
    lockStateMirror = on;
}

constexpr const char* kLockStateWrongPassword = "Heslo nesouhlasí.";
constexpr const char* kLockStateCannotCheck = "Zámek nelze ověřit.";
constexpr const char* kLockStateNotConfirmed = "Zámek zůstal vypnutý: heslo účtu nebylo ověřeno.";
std::string lockStateUnavailable(const std::string& why) {
    return "Zámek nelze zapnout: systém tento účet heslem neověří (" + why + "), takže by aplikaci nešlo odemknout.";
}

} // namespace

// Like the other setters here, returns early on an equal value, so the shields do not render again
// for nothing.
void TarnLockShieldModel::setConfig(const TarnLockConfig& c) {
    if (c == config_) return;
    config_ = c;
    changed();
}

void TarnLockShieldModel::setInteractive(bool on) {
    if (on == interactive_) return;
    interactive_ = on;
    changed();
}

void TarnLockShieldModel::setAuthenticating(bool on) {
    if (on == authenticating_) return;
    authenticating_ = on;
    changed();
}

void TarnLockShieldModel::setMessage(std::string m) {
    if (m == message_) return;
    message_ = std::move(m);
    changed();
}

// Has no such early return: a repeated prompt must reach the shields even when nothing else has
// changed.
void TarnLockShieldModel::prompt() {
    ++promptCount_;
    changed();
}

void TarnLockShieldModel::changed() {
    if (onChange) onChange();
}

// Restores the stored settings and starts locked when the lock is enabled. No shield exists yet;
// startObserving or a scene notification shows the first. The mirror is set directly, not through
// setLocked, so neither the scenes nor the sink hear of this initial state.
TarnAppLockState::TarnAppLockState(UserDefaults& defaults, OwnerAuthenticator& auth, LockScenes& scenes,
                                   bool coverOnDeactivate)
    : defaults_(defaults), auth_(auth), scenes_(scenes), coverOnDeactivate_(coverOnDeactivate) {
    enabled_ = defaults_.boolValue(kLockEnabledKey);
    model_.setConfig(storedLockConfig(defaults_.value(kLockConfigKey)));
    model_.onUnlock = [this](std::string password) { submitPassword(std::move(password)); };
    if (enabled_) {
        locked_ = true;
        pendingAutoPrompt_ = true;
    }
    setLockStateMirror(locked_);
}

// Answers still under way hold a weak pointer to the alive flag and return without touching this
// object. The shared pointer is cleared just when it points here, so a state that has since
// replaced this one stays registered.
TarnAppLockState::~TarnAppLockState() {
    *alive_ = false;
    if (lockStateShared == this) lockStateShared = nullptr;
}

TarnAppLockState* TarnAppLockState::shared() { return lockStateShared; }
void TarnAppLockState::setShared(TarnAppLockState* state) { lockStateShared = state; }

bool TarnAppLockState::isLocked() {
    std::lock_guard guard(lockStateMirrorMutex);
    return lockStateMirror;
}

// The field and the mirror change before anyone is told, so a listener that asks gets the new
// value. There is no test for an equal value; callers check locked_ first to avoid a second
// notification.
void TarnAppLockState::setLocked(bool on) {
    locked_ = on;
    setLockStateMirror(on);
    scenes_.lockChanged(on);
    if (sink_) sink_(on);
    log_.info(on ? "Tarn zamčena" : "Tarn odemčena");
}

void TarnAppLockState::apply(bool enabled, const TarnLockConfig& config, const std::optional<std::string>& iconUri,
                             ApplyDone done) {
    // Raised before the waiting switch-on is ended: if that one has generation 4 and this call
    // makes it 5, switchOnEnded sees the difference and does not apply the old settings, even with
    // the owner already proven.
    const std::uint64_t generation = ++applyGeneration_;
    if (switchOn_) switchOnEnded(std::nullopt); // this call decides instead; its prompt goes
    // Nobody can be shut out by switching off, by changing the settings of a lock already on, or
    // once the owner has been accepted, so these apply at once.
    if (!enabled || enabled_ || ownerProven_) {
        applyNow(enabled, config, iconUri);
        if (done) done(std::nullopt);
        return;
    }
    // A lock no password opens would shut the owner out for good: the
    // system has to accept the owner before the flag is stored.
    switchOn_ = std::make_unique<SwitchOn>(SwitchOn{generation, config, iconUri, std::move(done), nullptr, false});
    std::weak_ptr<bool> alive = alive_;
    auth_.checkAccount([this, alive, generation](OwnerAuthCheck check) {
        // By the time this runs the state may be destroyed, the switch-on ended or another one
        // waiting in its place. The flag is tested first, because the other tests read members.
        onMain([this, alive, generation, check = std::move(check)] {
            auto a = alive.lock();
            if (!a || !*a || !switchOn_ || switchOn_->generation != generation) return;
            switchOnAccountChecked(check);
        });
    });
}

// Ends in one of three ways: refused when the account cannot be checked, switched on when the
// system accepts without a question, or waiting on a password prompt.
void TarnAppLockState::switchOnAccountChecked(const OwnerAuthCheck& check) {
    if (!check.available) {
        const std::string why = check.error.empty() ? std::string("?") : check.error;
        log_.error("Zámek nelze zapnout, účet nelze ověřit (", why, ")");
        switchOnEnded(lockStateUnavailable(why));
        return;
    }
    if (check.accepted) {
        ownerProven_ = true;
        switchOnEnded(std::nullopt);
        return;
    }
    // The system asks for a password, which may be one that opens nothing
    // (locked, or empty where it is refused): the owner shows that one opens.
    switchOn_->prompt =
        scenes_.askOwnerPassword([this](std::string password) { switchOnPasswordEntered(std::move(password)); },
                                 [this] {
                                     log_.info("Zámek nezapnut: heslo účtu nebylo ověřeno");
                                     switchOnEnded(kLockStateNotConfirmed);
                                 });
    // No prompt means there is nowhere to ask, and waiting on would leave the caller without an
    // answer.
    if (!switchOn_->prompt) switchOnEnded(lockStateUnavailable("o heslo není kde požádat"));
}

void TarnAppLockState::switchOnPasswordEntered(std::string password) {
    // One check runs at a time. A password that comes during it, or after the switch-on has ended,
    // is wiped and not queued.
    if (!switchOn_ || switchOn_->checking) {
        wipeSecret(password);
        return;
    }
    switchOn_->checking = true;
    switchOn_->prompt->setMessage({});
    switchOn_->prompt->setChecking(true);
    // Lets the answer be matched to this switch-on; if the owner gives up or a new apply call
    // takes over meanwhile, it is dropped.
    const std::uint64_t generation = switchOn_->generation;
    std::weak_ptr<bool> alive = alive_;
    auth_.evaluate(switchOn_->config.reason, std::move(password),
                   [this, alive, generation](bool success, const std::optional<std::string>& error) {
                       onMain([this, alive, generation, success, error] {
                           auto a = alive.lock();
                           if (!a || !*a || !switchOn_ || switchOn_->generation != generation) return;
                           switchOnPasswordChecked(success, error);
                       });
                   });
}

void TarnAppLockState::switchOnPasswordChecked(bool success, const std::optional<std::string>& error) {
    if (success) {
        ownerProven_ = true;
        switchOnEnded(std::nullopt);
        return;
    }
    // A wrong password leaves the switch-on waiting: the flag is cleared so that the next password
    // is taken. Attempts are not counted here.
    switchOn_->checking = false;
    switchOn_->prompt->setChecking(false);
    switchOn_->prompt->setMessage(error.value_or(kLockStateWrongPassword));
}

// Needs a waiting switch-on. It is moved out first, so switchOn_ is already null when `done` runs,
// and a callback that calls apply again does not find the ended one. The prompt closes before the
// settings are applied.
void TarnAppLockState::switchOnEnded(std::optional<std::string> refusal) {
    std::unique_ptr<SwitchOn> ended = std::move(switchOn_);
    ended->prompt.reset();
    // Applied only when the owner was accepted and no later call took over.
    if (!refusal && ownerProven_ && ended->generation == applyGeneration_)
        applyNow(true, ended->config, ended->iconUri);
    if (ended->done) ended->done(std::move(refusal));
}

// Handles settings, icon and switch separately and stores or passes on just what differs. Turning
// the lock on does not lock at once; the next lockNow does.
void TarnAppLockState::applyNow(bool enabled, const TarnLockConfig& config, const std::optional<std::string>& iconUri) {
    if (config != model_.config()) {
        model_.setConfig(config);
        defaults_.set(kLockConfigKey, Json(encodeLockConfig(config)));
        // A shield gets its scheme when it is made, so those that exist have to be told of a new
        // one.
        for (auto& [scene, shield] : windows_) shield.window->setScheme(config.scheme);
    }
    // No address means the icon stays as it is, and a repeated address is not fetched again.
    if (iconUri && iconSource_ != iconUri) {
        iconSource_ = iconUri;
        if (fetchIcon_) fetchIcon_(*iconUri);
    }
    if (enabled != enabled_) {
        enabled_ = enabled;
        defaults_.set(kLockEnabledKey, Json(enabled));
        if (!enabled) {
            // JavaScript alone never opens a locked application: the owner
            // still has to authenticate, and then it stays open.
            if (locked_) {
                log_.info("Zámek vypnut; aplikace se otevře po ověření");
            } else {
                // Already open, but a scene may still carry a cover from sceneWillDeactivate; this
                // takes it away.
                unlock();
            }
        }
    }
}

void TarnAppLockState::startObserving() {
    if (observing_) return;
    observing_ = true;
    // Gives shields to scenes that were connected before observing began, as when the state starts
    // out locked.
    if (locked_) {
        for (auto scene : scenes_.connectedWindowScenes()) showShield(scene);
    }
}

void TarnAppLockState::lockNow() {
    if (!enabled_) return;
    pendingAutoPrompt_ = true;
    // Comes before the shields are shown, because showShield reads locked_ to decide on
    // interaction and focus. When already locked, listeners are not told again, but the shields
    // are shown again.
    if (!locked_) setLocked(true);
    for (auto scene : scenes_.connectedWindowScenes()) showShield(scene);
}

void TarnAppLockState::promptUnlock() {
    if (!locked_ || authenticating_) return;
    auto check = auth_.canEvaluate();
    if (!check.available) {
        // Fails closed: the application stays locked and the button stays.
        log_.error("Zámek nelze ověřit (", check.error.empty() ? std::string("?") : check.error, ") — zůstává zamčeno");
        model_.setMessage(kLockStateCannotCheck);
        // The button has to work so that the owner can try again later.
        model_.setInteractive(true);
        return;
    }
    model_.prompt();
}

// Wipes the password on each path that does not hand it to the authenticator.
void TarnAppLockState::submitPassword(std::string password) {
    // An empty password too: whether it opens is the system's to say.
    if (!locked_ || authenticating_) {
        wipeSecret(password);
        return;
    }
    auto check = auth_.canEvaluate();
    if (!check.available) {
        wipeSecret(password);
        log_.error("Zámek nelze ověřit (", check.error.empty() ? std::string("?") : check.error, ") — zůstává zamčeno");
        model_.setMessage(kLockStateCannotCheck);
        return;
    }
    // Set before evaluate, so a second password sent during the check is turned away above.
    authenticating_ = true;
    model_.setAuthenticating(true);
    std::weak_ptr<bool> alive = alive_;
    auth_.evaluate(model_.config().reason, std::move(password),
                   [this, alive](bool success, const std::optional<std::string>& error) {
                       onMain([this, alive, success, error] {
                           if (auto a = alive.lock(); a && *a) authenticationEnded(success, error);
                       });
                   });
}

void TarnAppLockState::authenticationEnded(bool success, const std::optional<std::string>& error) {
    authenticating_ = false;
    model_.setAuthenticating(false);
    if (!success) {
        model_.setMessage(error.value_or(kLockStateWrongPassword));
        // Raises the prompt count after the message is set, so the shields focus the field for
        // another try.
        model_.prompt();
        return;
    }
    // Remembered for as long as this object lives, so a later apply can switch the lock on without
    // asking.
    ownerProven_ = true;
    model_.setMessage({});
    unlock();
}

// Also works when nothing is locked: listeners are then not told, and covers are still removed.
void TarnAppLockState::unlock() {
    pendingAutoPrompt_ = false;
    if (locked_) setLocked(false);
    hideShields(true);
}

void TarnAppLockState::hideShields(bool animated) {
    bool fade = animated && !scenes_.reduceMotion();
    for (auto& [scene, shield] : windows_) {
        if (shield.window->isHidden()) continue;
        std::optional<LockWindowId> previous;
        // Taken out of the map now and carried by `finish`, so each noted window is given focus
        // back at most once.
        if (auto it = previousKey_.find(scene); it != previousKey_.end()) {
            previous = it->second;
            previousKey_.erase(it);
        }
        LockShieldWindow* window = shield.window.get();
        LockSceneId id = scene;
        auto finish = [this, window, id, previous] {
            // Read before hiding, which can take the key status away. A shield that was not key
            // must not pull the key window over to its scene, so that scene just gets its own
            // focus restored.
            bool wasKey = window->isKey();
            window->hide();
            if (!previous) return;
            if (wasKey) {
                scenes_.makeKey(id, *previous);
            } else {
                scenes_.restoreFocus(id, *previous);
            }
        };
        if (!fade) {
            shield.fade.cancel();
            finish();
            continue;
        }
        window->fadeOut(kFadeSeconds);
        // The task holds a plain pointer to the window, so the fade has to be cancelled before the
        // window is destroyed, as sceneDidDisconnect does.
        shield.fade = afterOnMain(kFadeSeconds, [this, window, finish] {
            if (locked_) {
                window->show(); // locked again during the fade: the shield stays
                return;
            }
            finish();
        });
    }
}

// Makes the scene's shield on first use and reuses it afterwards. While locked it also takes the
// focus and notes the window that had it; as a cover while open it is not interactive.
void TarnAppLockState::showShield(LockSceneId scene) {
    auto it = windows_.find(scene);
    if (it == windows_.end()) {
        it = windows_.emplace(scene, Shield{scenes_.makeShieldWindow(scene, model_, model_.config().scheme), {}}).first;
    }
    Shield& shield = it->second;
    model_.setInteractive(locked_);
    // Otherwise the end of an earlier fade could still run against the shield shown here.
    shield.fade.cancel();
    shield.window->show();
    if (!locked_) return; // a cover while open leaves focus where it is
    // The key window is noted before editing ends: on a desktop, ending it takes the focus away.
    const bool shieldIsKey = shield.window->isKey();
    // When the shield is already key, the window noted earlier stays the one to return to; asking
    // now would find the shield itself.
    const LockWindowId key = shieldIsKey ? nullptr : scenes_.keyWindow(scene);
    scenes_.endEditing(scene);
    if (!shieldIsKey) {
        if (key && !scenes_.isShieldWindow(scene, key)) previousKey_[scene] = key;
        shield.window->makeKey();
    }
}

// Null for a scene that has had no shield; a hidden shield is still returned.
LockShieldWindow* TarnAppLockState::shieldWindow(LockSceneId scene) const {
    auto it = windows_.find(scene);
    return it == windows_.end() ? nullptr : it->second.window.get();
}

void TarnAppLockState::sceneWillConnect(LockSceneId scene) {
    if (locked_) showShield(scene);
}

void TarnAppLockState::sceneWillEnterForeground(LockSceneId scene) {
    if (locked_) showShield(scene);
}

void TarnAppLockState::sceneWillDeactivate(LockSceneId scene) {
    if (enabled_ && coverOnDeactivate_) showShield(scene);
}

// One scene going to the background locks the application, with shields over each connected scene.
void TarnAppLockState::sceneDidEnterBackground(LockSceneId) { lockNow(); }

void TarnAppLockState::sceneDidActivate(LockSceneId scene) {
    if (!locked_) {
        // Lifts the covers of the other scenes too, not just of the one that became active.
        hideShields(true);
        return;
    }
    showShield(scene);
    if (pendingAutoPrompt_) {
        // Cleared first, so one lock brings one automatic prompt: with two scenes activated in
        // turn, the first prompts and the second just shows its shield. lockNow sets it again.
        pendingAutoPrompt_ = false;
        promptUnlock();
    }
}

void TarnAppLockState::sceneDidDisconnect(LockSceneId scene) {
    if (auto it = windows_.find(scene); it != windows_.end()) {
        it->second.fade.cancel();
        it->second.window->hide();
        windows_.erase(it);
    }
    // Scenes are told apart by pointer value; a later scene with the same value must not inherit
    // this one's window.
    previousKey_.erase(scene);
}

} // namespace tarn::signin

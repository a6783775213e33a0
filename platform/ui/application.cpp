/*
 * Keeps the application's scenes, sessions, key window and main menu, and routes actions and key
 * presses. Connecting creates a session and a scene, lets the delegate and the manifest configure
 * them, and announces the result; destroying a session detaches the scene at once but frees it
 * later on the main queue. The key window and the active flag together decide which scene is
 * active, so changes to either end in updateActivation. Actions and presses start at the key
 * window's first responder, and key commands fall back to the main menu.
 */
#include "ui/application.h"

#include <algorithm>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/notification_center.h"
#include "core/scheduler.h"
#include "ui/standard_actions.h"
#include "ui/window.h"
#include "ui/window_system.h"

namespace tarn::ui {

namespace {
// Applications may nest: the constructor saves the earlier one in previous_ and the destructor
// puts it back, which relies on the newest being destroyed first.
Application* gCurrent = nullptr;

const Logger& log() {
    static const Logger l("cz.tarn.app", "ui");
    return l;
}

// Passed to dispatchPresses as an int, as the header does not know this enum.
enum Phase { Began, Ended, Cancelled };
} // namespace

const char* roleName(SceneSessionRole role) {
    switch (role) {
    case SceneSessionRole::WindowApplication: return "UIWindowSceneSessionRoleApplication";
    case SceneSessionRole::WindowExternalDisplay: return "UIWindowSceneSessionRoleExternalDisplay";
    }
    return "";
}

// Like the setters below, stores the value before calling onChange, because the scene's hook makes
// the window peers apply the settings at once. Setting an equal value notifies too, and without a
// hook the value is just stored.
void SceneSizeRestrictions::setMinimumSize(Size size) {
    minimum_ = size;
    if (onChange) onChange();
}
void SceneSizeRestrictions::setMaximumSize(Size size) {
    maximum_ = size;
    if (onChange) onChange();
}
void SceneSizeRestrictions::setAllowsFullScreen(bool on) {
    allowsFullScreen_ = on;
    if (onChange) onChange();
}
void SceneTitlebar::setTitleVisibility(TitleVisibility v) {
    visibility_ = v;
    if (onChange) onChange();
}
void SceneTitlebar::setToolbar(std::shared_ptr<Toolbar> toolbar) {
    toolbar_ = std::move(toolbar);
    if (onChange) onChange();
}
void SceneWindowingBehaviors::setMiniaturizable(bool on) {
    miniaturizable_ = on;
    if (onChange) onChange();
}

// Goes through the setters rather than the fields, so that each default object gets its onChange
// hook.
WindowScene::WindowScene(std::shared_ptr<SceneSession> session) : Scene(std::move(session)) {
    setSizeRestrictions(std::make_shared<SceneSizeRestrictions>());
    setTitlebar(std::make_shared<SceneTitlebar>());
    setWindowingBehaviors(std::make_shared<SceneWindowingBehaviors>());
}

// Windows and the settings objects held here may outlive the scene. The windows' back pointers and
// the hooks, which capture a raw this, are therefore cleared.
WindowScene::~WindowScene() {
    for (Window* w : std::vector<Window*>(windows_)) w->scene_ = nullptr;
    if (sizeRestrictions_) sizeRestrictions_->onChange = nullptr;
    if (titlebar_) titlebar_->onChange = nullptr;
    if (windowingBehaviors_) windowingBehaviors_->onChange = nullptr;
}

void WindowScene::setTitle(std::string t) {
    Scene::setTitle(std::move(t));
    settingsChanged();
}

void WindowScene::setSizeRestrictions(std::shared_ptr<SceneSizeRestrictions> r) {
    sizeRestrictions_ = std::move(r);
    if (sizeRestrictions_) sizeRestrictions_->onChange = [this] { settingsChanged(); };
    settingsChanged();
}

void WindowScene::setTitlebar(std::shared_ptr<SceneTitlebar> t) {
    titlebar_ = std::move(t);
    if (titlebar_) titlebar_->onChange = [this] { settingsChanged(); };
    settingsChanged();
}

void WindowScene::setWindowingBehaviors(std::shared_ptr<SceneWindowingBehaviors> b) {
    windowingBehaviors_ = std::move(b);
    if (windowingBehaviors_) windowingBehaviors_->onChange = [this] { settingsChanged(); };
    settingsChanged();
}

// Windows without a peer, as in a headless application, are passed over.
void WindowScene::settingsChanged() {
    for (Window* w : windows_)
        if (WindowPeer* p = w->windowPeer()) p->applySceneSettings();
}

Application::Application()
    : mainMenu_([this](MenuBuilder& b) {
          // The delegate is looked up at each menu build, so it may be set after construction.
          if (delegate_) delegate_->buildMenu(b);
      }),
      previous_(gCurrent) {
    gCurrent = this;
    addAction(kTerminateAction, [this](const Command*) {
        if (windowSystem_) windowSystem_->terminate();
    });
    addAction(kArrangeInFrontAction, [this](const Command*) {
        for (const auto& s : scenes_)
            if (auto* ws = dynamic_cast<WindowScene*>(s.get()))
                for (Window* w : ws->windows())
                    if (w->windowPeer() && !w->isHidden()) w->windowPeer()->raise();
    });
}

bool Application::canPerformAction(const Action& action, const Command* sender) const {
    // Quitting and raising windows concern the desktop program only.
    if (action == kTerminateAction || action == kArrangeInFrontAction) return windowSystem_ != nullptr;
    return Responder::canPerformAction(action, sender);
}

// The window system goes first, while scenes and windows still exist. The scenes are moved out
// before being freed, so code run by their teardown finds scenes_ empty, and whatever that
// teardown retires is released next. gCurrent is restored last, so shared() still answers during
// all of this.
Application::~Application() {
    windowSystem_.reset();
    // Scenes first: their delegates own the windows.
    auto scenes = std::move(scenes_);
    scenes.clear();
    releaseRetiredScenes();
    sessions_.clear();
    // Makes tasks still queued by disconnect do nothing when they run.
    alive_.reset();
    if (gCurrent == this) gCurrent = previous_;
}

Application* Application::shared() { return gCurrent; }

bool menuKeyCommandsAvailable() {
    Application* app = Application::shared();
    return app && app->delegate() && app->delegate()->respondsTo(kMenuKeyCommandAction);
}

void Application::registerSceneConfiguration(std::string name, SceneDelegateFactory factory) {
    manifest_[std::move(name)] = std::move(factory);
}

bool Application::finishLaunching() { return finishLaunching(Json::object()); }

void Application::setInfoDictionary(Json info) { infoDictionary_ = std::move(info); }

// The menu is built after the delegate has launched, whatever the delegate returned; the result is
// only passed on.
bool Application::finishLaunching(const Json& launchOptions) {
    bool ok = delegate_ ? delegate_->didFinishLaunching(*this, launchOptions) : true;
    mainMenu_.rebuild();
    return ok;
}

// Returns null when the delegate destroyed the session while connecting, so callers must check.
// Session names count up from "scene-1" and are not reused.
WindowScene* Application::connectScene(SceneSessionRole role, const ConnectionOptions& options) {
    auto session = std::make_shared<SceneSession>(role, "scene-" + std::to_string(nextSessionId_++));
    sessions_.push_back(session);
    SceneConfiguration config = delegate_ ? delegate_->configurationForConnecting(*session, options)
                                          : SceneConfiguration{"Default Configuration", role};
    session->configuration_ = config;
    auto scene = std::make_shared<WindowScene>(session);
    // A name that the manifest lacks, or holds with an empty factory, is logged, and the scene
    // connects without a delegate. A configuration with no name does the same silently.
    if (config.name) {
        auto it = manifest_.find(*config.name);
        if (it != manifest_.end() && it->second)
            scene->delegate_ = it->second();
        else
            log().error("Konfigurace scény ", *config.name, " nemá delegáta");
    }
    // The scene is listed, linked to its session and given a state before anyone is told, so
    // observers and the delegate find it already connected.
    scenes_.push_back(scene);
    session->scene_ = scene.get();
    scene->state_ = SceneActivationState::ForegroundInactive;
    NotificationCenter::defaultCenter().post(kSceneWillConnectNotification, nullptr, static_cast<Scene*>(scene.get()));
    // The delegate may destroy its own session while connecting; `scene` keeps it alive meanwhile.
    if (scene->delegate_) scene->delegate_->willConnect(*scene, *session, options);
    bool stillConnected = std::find(scenes_.begin(), scenes_.end(), scene) != scenes_.end();
    if (!stillConnected) return nullptr;
    // Gives the scene its proper state in case its window is already the key window.
    updateActivation();
    return scene.get();
}

std::vector<DesktopWindow*> Application::desktopWindows() const {
    std::vector<DesktopWindow*> out;
    for (const auto& s : scenes_)
        if (auto* ws = dynamic_cast<WindowScene*>(s.get()))
            for (Window* w : ws->windows())
                if (WindowPeer* p = w->windowPeer(); p && !w->isHidden()) out.push_back(&p->desktopWindow());
    return out;
}

std::vector<Scene*> Application::connectedScenes() const {
    std::vector<Scene*> out;
    for (const auto& s : scenes_) out.push_back(s.get());
    return out;
}

void Application::requestSceneSessionActivation(SceneSession* session, const std::optional<UserActivity>& activity,
                                                ErrorHandler onError) {
    // Without a session the call asks for a new scene; onError is not used on this path.
    if (!session) {
        ConnectionOptions options;
        if (activity) options.userActivities.push_back(*activity);
        connectScene(SceneSessionRole::WindowApplication, options);
        return;
    }
    // Only addresses are compared, so a session that is already gone leads to the error instead of
    // a read through its pointer.
    auto open = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
    if (open == sessions_.end()) {
        if (onError) onError("Relace scény už neexistuje.");
        return;
    }
    if (auto* ws = dynamic_cast<WindowScene*>(session->scene())) {
        if (!ws->windows().empty()) ws->windows().front()->makeKeyAndVisible();
    }
}

// Detaches a scene from its session in a fixed order: unlink, remove from scenes_, hide the
// windows, tell the delegate, post the notification, retire. The session's link is cut first, so a
// nested call for the same session returns at the null check.
void Application::disconnect(SceneSession& session) {
    Scene* scene = session.scene_;
    session.scene_ = nullptr;
    if (!scene) return;
    auto it = std::find_if(scenes_.begin(), scenes_.end(), [&](const auto& s) { return s.get() == scene; });
    if (it == scenes_.end()) return;
    // Erasing may drop the last other owner, and the raw pointer is used until the end of the
    // method.
    std::shared_ptr<Scene> keep = *it;
    scenes_.erase(it);
    scene->state_ = SceneActivationState::Unattached;
    if (auto* ws = dynamic_cast<WindowScene*>(scene)) {
        // Iterates over a copy, so the scene's own list may change while windows are being hidden.
        for (Window* w : std::vector<Window*>(ws->windows())) {
            // Cleared directly instead of through setKeyWindow, so that no activation update runs
            // halfway; requestSceneSessionDestruction does it afterwards.
            if (keyWindow_ == w) keyWindow_ = nullptr;
            w->setHidden(true);
        }
    }
    if (scene->delegate_) scene->delegate_->didDisconnect(*scene);
    NotificationCenter::defaultCenter().post(kSceneDidDisconnectNotification, nullptr, scene);
    // Released later, as the caller may be one of the scene's own callbacks or
    // windows. The application keeps it meanwhile, not the queued task: a task
    // still queued when the program quits is dropped by Qt under its event
    // lock, where the scene's windows could not take their widgets down.
    retired_.push_back(std::move(keep));
    // The task may run after the application is gone. The weak pointer is tested before the raw
    // this is used.
    onMain([alive = std::weak_ptr<bool>(alive_), this] {
        if (!alive.expired()) releaseRetiredScenes();
    });
}

void Application::releaseRetiredScenes() {
    // A scene's teardown may retire another one: release until none is left.
    while (!retired_.empty()) {
        // The batch is moved out before it is freed, so a scene retired meanwhile goes into the
        // emptied retired_ and is taken by the next pass, not added to a vector being destroyed.
        auto scenes = std::move(retired_);
        retired_.clear();
        scenes.clear();
    }
}

// A null session and one no longer open are reported alike. Activation is updated once the scene
// is out of the list, and the window system hears of it last.
void Application::requestSceneSessionDestruction(SceneSession* session, ErrorHandler onError) {
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
    if (!session || it == sessions_.end()) {
        if (onError) onError("Relace scény už neexistuje.");
        return;
    }
    // Erasing drops the list's ownership, but disconnect still needs the session.
    std::shared_ptr<SceneSession> keep = *it;
    sessions_.erase(it);
    disconnect(*keep);
    updateActivation();
    if (windowSystem_) windowSystem_->sceneDestroyed();
}

void Application::setKeyWindow(Window* w) {
    if (keyWindow_ == w) return;
    keyWindow_ = w;
    updateActivation();
}

// Unlike setKeyWindow, acts only if the given window is the key one, so the loss of another window
// leaves the key window alone.
void Application::windowGone(Window* w) {
    if (keyWindow_ == w) {
        keyWindow_ = nullptr;
        updateActivation();
    }
}

// The two directions are not symmetric. Resigning is announced while active_ is still true and the
// scenes keep their state; becoming active is announced after both have changed. Setting the
// current value again announces nothing.
void Application::setActive(bool active) {
    if (active_ == active) return;
    if (!active) {
        if (delegate_) delegate_->willResignActive(*this);
        NotificationCenter::defaultCenter().post(kApplicationWillResignActiveNotification);
    }
    active_ = active;
    updateActivation();
    if (active) {
        if (delegate_) delegate_->didBecomeActive(*this);
        NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    }
}

// Makes the key window's scene active and the others inactive, telling only about real changes.
// When the key window moves from scene A to scene B, B gets didBecomeActive and the notification,
// while A changes state silently. The loop runs over a copy, because the callbacks may connect or
// disconnect scenes.
void Application::updateActivation() {
    for (const auto& s : std::vector<std::shared_ptr<Scene>>(scenes_)) {
        bool front = active_ && keyWindow_ && keyWindow_->windowScene() == s.get();
        auto next = front ? SceneActivationState::ForegroundActive : SceneActivationState::ForegroundInactive;
        if (s->state_ == next) continue;
        s->state_ = next;
        if (next == SceneActivationState::ForegroundActive) {
            if (s->delegate_) s->delegate_->didBecomeActive(*s);
            NotificationCenter::defaultCenter().post(kSceneDidActivateNotification, nullptr, s.get());
        }
    }
}

Responder* Application::targetForActionFromFirstResponder(const Action& action, const Command* sender) {
    // The search starts at the key window's first responder, else at the key window, else at the
    // application itself.
    Responder* start = keyWindow_ ? (keyWindow_->firstResponder() ? keyWindow_->firstResponder() : keyWindow_)
                                  : static_cast<Responder*>(this);
    return start->targetForAction(action, sender);
}

// The target is where the search starts, not necessarily the performer. When it finds no one, the
// result is false, with no second search from the key window.
bool Application::sendAction(const Action& action, Responder* target, const Command* sender) {
    Responder* r = target ? target->targetForAction(action, sender) : targetForActionFromFirstResponder(action, sender);
    if (!r) return false;
    r->perform(action, sender);
    return true;
}

UndoManager* Application::firstResponderUndoManager() const {
    if (!keyWindow_ || !keyWindow_->firstResponder()) return nullptr;
    return keyWindow_->firstResponder()->undoManager();
}

// Collects into the list of the dispatch in progress; outside a dispatch there is none and the
// presses are dropped.
void Application::noteUnhandled(const PressSet& presses) {
    if (unhandled_) unhandled_->insert(unhandled_->end(), presses.begin(), presses.end());
}

// Tries the commands of each responder from the innermost outwards, then those of the main menu. A
// match whose action has no target does not end the search. With priorityOnly, the other commands
// and the whole menu are left out.
bool Application::performKeyCommand(const Key& key, bool priorityOnly) {
    Responder* start = keyWindow_ ? (keyWindow_->firstResponder() ? keyWindow_->firstResponder() : keyWindow_)
                                  : static_cast<Responder*>(this);
    for (Responder* r = start; r; r = r->nextResponder()) {
        for (const auto& kc : r->keyCommands()) {
            if (!kc || (priorityOnly && !kc->wantsPriorityOverSystemBehavior)) continue;
            if ((kc->attributes & MenuAttribute::Disabled) || !kc->matches(key)) continue;
            if (Responder* target = r->targetForAction(kc->action, kc.get())) {
                target->perform(kc->action, kc.get());
                return true;
            }
        }
    }
    if (priorityOnly || !mainMenu_.root()) return false;
    MenuPtr root = mainMenu_.root(); // a command may rebuild the menu
    for (const auto& kc : keyCommandsOf(*root)) {
        if ((kc->attributes & MenuAttribute::Disabled) || !kc->matches(key)) continue;
        if (Responder* target = targetForActionFromFirstResponder(kc->action, kc.get())) {
            target->perform(kc->action, kc.get());
            return true;
        }
    }
    return false;
}

// Example for Began with presses A and B, where A matches a priority command: A runs and only B
// goes to the responders. If B reaches the end of the chain, noteUnhandled records it and the
// ordinary commands are tried; if none takes it, the result is false. Ended and Cancelled skip all
// key commands, so a press whose start was taken by a command still delivers its end to the
// responders.
bool Application::dispatchPresses(int phase, const PressSet& presses) {
    if (presses.empty()) return true;
    PressSet remaining;
    if (phase == Began) {
        for (const auto& p : presses)
            if (!p.key || !performKeyCommand(*p.key, true)) remaining.push_back(p);
        if (remaining.empty()) return true;
    } else {
        remaining = presses;
    }
    Responder* start = keyWindow_ ? (keyWindow_->firstResponder() ? keyWindow_->firstResponder() : keyWindow_)
                                  : static_cast<Responder*>(this);
    PressSet unhandled;
    // A responder may send presses itself. The outer list is saved and put back, so a nested
    // dispatch does not mix its leftovers into it.
    PressSet* outer = unhandled_;
    unhandled_ = &unhandled;
    if (phase == Began)
        start->pressesBegan(remaining);
    else if (phase == Ended)
        start->pressesEnded(remaining);
    else
        start->pressesCancelled(remaining);
    unhandled_ = outer;
    if (phase == Began) {
        // A focused text field's editing keys go on to the field itself.
        auto* field = keyWindow_ ? dynamic_cast<TextInput*>(keyWindow_->firstResponder()) : nullptr;
        PressSet left;
        for (const auto& p : unhandled)
            if (!p.key || (field && field->editsWithKey(*p.key)) || !performKeyCommand(*p.key, false))
                left.push_back(p);
        // Presses without a key, the field's editing keys and unmatched ones remain. The editing
        // test comes before the command search, so a menu shortcut on such a key does not run
        // while the field has focus.
        unhandled = std::move(left);
    }
    return unhandled.empty();
}

bool Application::sendPressesBegan(const PressSet& presses) { return dispatchPresses(Began, presses); }
bool Application::sendPressesEnded(const PressSet& presses) { return dispatchPresses(Ended, presses); }
bool Application::sendPressesCancelled(const PressSet& presses) { return dispatchPresses(Cancelled, presses); }

void Application::setWindowSystem(std::unique_ptr<WindowSystem> system) { windowSystem_ = std::move(system); }

} // namespace tarn::ui

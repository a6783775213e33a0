/*
 * Drives TarnAppLockState through fakes for the owner check, the window scenes and the password
 * prompt, with a virtual clock as the main queue. A test sets the fakes up, creates the state,
 * sends it calls or scene events, then answers the held authentication replies by hand, so the
 * states between question and answer can be examined. Work posted to the main queue runs only when
 * the clock is told to run, which makes fades and late answers repeatable. Results are read from
 * the state, the stored defaults, the shield windows, the log and the recorded lock events.
 */
#include "signin/app_lock_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/scheduler.h"
#include "core/user_defaults.h"
#include "signin/owner_auth.h"
#include "testing/temp_dir.h"

namespace tarn::signin {
namespace {

// Holds each password check open until a test calls answer(), so a test can stop in the middle of
// authenticating. canEvaluate and checkAccount are separate gates: the first is consulted when
// unlocking, the second when the lock is switched on.
struct FakeOwnerAuth : OwnerAuthenticator {
    OwnerAuthCheck check{true, {}};
    // Entries stay after their reply is given, so the size counts all checks started in the test,
    // not the ones still open.
    std::vector<std::pair<std::string, std::string>> asked; // reason, secret
    std::vector<OwnerAuthReply> replies;

    OwnerAuthCheck canEvaluate() override { return check; }
    void evaluate(const std::string& reason, std::string secret, OwnerAuthReply reply) override {
        asked.emplace_back(reason, std::move(secret));
        replies.push_back(std::move(reply));
    }
    // The account check: answered at once with `account`, or held while `holdAccount`.
    // By default the system accepts the owner without a question.
    OwnerAuthCheck account{true, {}, true};
    // Read when checkAccount is called, so it has to be set before the apply() whose answer should
    // be held back.
    bool holdAccount = false;
    std::vector<std::function<void(OwnerAuthCheck)>> accountReplies;
    void checkAccount(std::function<void(OwnerAuthCheck)> reply) override {
        if (holdAccount) return accountReplies.push_back(std::move(reply));
        reply(account);
    }
    void answer(bool ok) {
        // Replies are answered oldest first, and there must be one waiting. The reply leaves the
        // vector before it runs, so a new evaluate() made from inside it can append without
        // disturbing the one being called.
        auto reply = std::move(replies.front());
        replies.erase(replies.begin());
        reply(ok, ok ? std::nullopt : std::optional<std::string>("Authentication failure"));
    }
};

// Declared ahead because the two fakes need each other: the window keeps a reference to the
// scenes, and the scenes create windows. For the same reason isKey and makeKey are defined after
// both types.
struct FakeLockScenes;

struct FakeShieldWindow : LockShieldWindow {
    FakeLockScenes& scenes;
    LockSceneId scene;
    // A new window starts hidden, so a test that finds it visible knows that show() was called.
    bool hidden = true;
    double alpha = 1;
    std::string scheme;
    FakeShieldWindow(FakeLockScenes& s, LockSceneId id, std::string sch)
        : scenes(s), scene(id), scheme(std::move(sch)) {}
    bool isHidden() const override { return hidden; }
    // Resets alpha as well, so a shield shown again in the middle of a fade is opaque and not
    // merely unhidden.
    void show() override { hidden = false, alpha = 1; }
    void hide() override { hidden = true, alpha = 1; }
    // Ignores the duration and leaves hidden as it is. Hiding the window once the fade time has
    // passed is left to the state under test.
    void fadeOut(double) override { alpha = 0; }
    bool isKey() const override;
    void makeKey() override;
    void setScheme(const std::string& s) override { scheme = s; }
};

// The password prompt before the lock goes on.
struct FakePasswordPrompt : OwnerPasswordPrompt {
    // Points at FakeLockScenes::promptOpen, which outlives the prompt. The destructor clears it,
    // so a test sees the prompt close without touching the destroyed object.
    bool* open;
    bool checking = false;
    std::string message;
    explicit FakePasswordPrompt(bool* o) : open(o) { *open = true; }
    ~FakePasswordPrompt() override { *open = false; }
    void setChecking(bool on) override { checking = on; }
    void setMessage(const std::string& m) override { message = m; }
};

// Plays the window system. Key windows live in one map that real windows and shields share, so a
// shield taking the focus replaces the scene's entry, and giving it back is visible as the old
// entry returning.
struct FakeLockScenes : LockScenes {
    std::vector<LockSceneId> connected;
    bool promptOpen = false;
    // Not owned: the caller of askOwnerPassword holds the prompt. Use it only while promptOpen is
    // true.
    FakePasswordPrompt* prompt = nullptr;
    std::function<void(std::string)> submitPassword;
    std::function<void()> cancelPrompt;
    std::map<LockSceneId, LockWindowId> key; // the key window of each scene
    // Pointers to windows owned by the state. An entry isn't removed when its window is destroyed,
    // so a test that drops a shield erases the entry itself.
    std::map<LockSceneId, FakeShieldWindow*> shields;
    std::vector<LockSceneId> editingEnded;
    bool reduce = false;

    std::vector<LockSceneId> connectedWindowScenes() override { return connected; }
    std::unique_ptr<LockShieldWindow> makeShieldWindow(LockSceneId scene, TarnLockShieldModel&,
                                                       const std::string& scheme) override {
        auto w = std::make_unique<FakeShieldWindow>(*this, scene, scheme);
        shields[scene] = w.get();
        return w;
    }
    // Checks count() first because operator[] would insert an empty entry for an unknown scene.
    LockWindowId keyWindow(LockSceneId scene) override { return key.count(scene) ? key[scene] : nullptr; }
    bool isShieldWindow(LockSceneId scene, LockWindowId w) override {
        return shields.count(scene) && shields[scene] == w;
    }
    void endEditing(LockSceneId scene) override { editingEnded.push_back(scene); }
    void makeKey(LockSceneId scene, LockWindowId w) override { key[scene] = w; }
    bool reduceMotion() override { return reduce; }
    std::unique_ptr<OwnerPasswordPrompt> askOwnerPassword(std::function<void(std::string)> submit,
                                                          std::function<void()> cancel) override {
        // Both callbacks are kept so a test can act as the user, typing a password through one or
        // giving up through the other.
        submitPassword = std::move(submit);
        cancelPrompt = std::move(cancel);
        auto p = std::make_unique<FakePasswordPrompt>(&promptOpen);
        prompt = p.get();
        return p;
    }
};

// The scene's entry must be this very window, so a scene without an entry, or with its ordinary
// window as key, gives false.
bool FakeShieldWindow::isKey() const { return scenes.key.count(scene) && scenes.key.at(scene) == this; }
void FakeShieldWindow::makeKey() { scenes.key[scene] = this; }

// Only the addresses of these constants serve as scene and window ids; their values are never
// read.
const int sceneA = 1, sceneB = 2;
const int windowA = 3, windowB = 4;

// Members are destroyed in reverse order, so state goes first, while the defaults, fakes and event
// list it refers to still exist. The clock likewise outlives the main queue override built on it,
// and the directory outlives the store in it.
struct AppLockFixture : ::testing::Test {
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    testutil::TempDir dir;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
    FakeOwnerAuth auth;
    FakeLockScenes scenes;
    std::vector<bool> events;
    std::unique_ptr<TarnAppLockState> state;

    AppLockFixture() {
        scenes.connected = {&sceneA, &sceneB};
        scenes.key = {{&sceneA, &windowA}, {&sceneB, &windowB}};
    }
    // Called by the test and not by the constructor, so stored defaults and fake answers can be
    // prepared before launch. The sink is attached before observing starts, so an event raised by
    // starting would be recorded.
    TarnAppLockState& make() {
        state = std::make_unique<TarnAppLockState>(*defaults, auth, scenes);
        state->setLockChangeSink([this](bool locked) { events.push_back(locked); });
        state->startObserving();
        return *state;
    }
    // The call's refusal, if it was refused; the account check's answer is taken on the main queue.
    std::optional<std::string> configure(const Json& options) {
        auto o = parseLockConfigureOptions(options);
        // Empty means accepted, but it is also the value before any answer. Tests whose answer
        // comes later therefore call apply() directly with a variable of their own.
        std::optional<std::string> refusal;
        state->apply(o.enabled, o.config, o.iconUri, [&](std::optional<std::string> r) { refusal = std::move(r); });
        clock.runPending();
        return refusal;
    }
    // Throws through at() if no shield was made for the scene, so a missing window fails the test
    // instead of creating an empty entry.
    FakeShieldWindow& shield(const int& scene) { return *scenes.shields.at(&scene); }
    // Locked, the prompt asked for, the password entered.
    void enterPassword(const std::string& password) {
        state->promptUnlock();
        state->model().onUnlock(password);
    }
    void answer(bool ok) {
        // The reply may post its effects to the main queue, so pending work is run before the
        // caller checks anything. Time doesn't move, so a fade that began here is still in
        // progress afterwards.
        auth.answer(ok);
        clock.runPending();
    }
};

TEST_F(AppLockFixture, TransitionTable) {
    auto& s = make();
    EXPECT_FALSE(s.enabled());
    EXPECT_FALSE(TarnAppLockState::isLocked());

    // The static isLocked() is checked beside the object's own locked() because both have to
    // follow each transition.
    s.lockNow(); // Off: nothing
    EXPECT_FALSE(s.locked());
    EXPECT_TRUE(scenes.shields.empty());

    configure({{"enabled", true}}); // Off -> Open: stored, not locked yet
    EXPECT_TRUE(s.enabled());
    EXPECT_FALSE(s.locked());
    EXPECT_TRUE(defaults->boolValue(kLockEnabledKey));

    ScopedLogCapture log;
    s.lockNow(); // Open -> Locked
    EXPECT_TRUE(s.locked());
    EXPECT_TRUE(s.pendingAutoPrompt());
    EXPECT_TRUE(TarnAppLockState::isLocked());
    // Both scenes are covered, yet there is one event: the sink hears of lock changes, not of
    // shields.
    EXPECT_EQ(events, std::vector<bool>{true});
    EXPECT_TRUE(log.contains("Tarn zamčena"));
    EXPECT_FALSE(shield(sceneA).hidden);
    EXPECT_FALSE(shield(sceneB).hidden);
    EXPECT_TRUE(shield(sceneA).isKey());
    EXPECT_EQ(scenes.editingEnded.size(), 2u);

    s.lockNow(); // Locked -> Locked: no second event
    EXPECT_EQ(events.size(), 1u);

    // Activation uses up the pending prompt by raising promptCount. The system is not asked until
    // a password is entered through onUnlock.
    s.sceneDidActivate(&sceneA); // pending prompt: asks for the password
    EXPECT_FALSE(s.pendingAutoPrompt());
    EXPECT_EQ(s.model().promptCount(), 1u);
    s.model().onUnlock("heslo"); // Locked -> Authenticating
    EXPECT_TRUE(s.authenticating());
    EXPECT_TRUE(s.model().authenticating());
    ASSERT_EQ(auth.asked.size(), 1u);
    EXPECT_EQ(auth.asked[0], (std::pair<std::string, std::string>{"Odemknout Tarn", "heslo"}));

    s.promptUnlock();            // Authenticating: nothing
    s.model().onUnlock("again"); // nor a second check
    EXPECT_EQ(auth.asked.size(), 1u);

    // The check already running isn't restarted. The pending flag set here is cleared by the
    // successful unlock below.
    s.lockNow(); // Authenticating -> Authenticating, shields shown, pending set
    EXPECT_TRUE(s.authenticating());
    EXPECT_TRUE(s.pendingAutoPrompt());

    answer(false); // refused: stays locked, button usable
    EXPECT_TRUE(s.locked());
    EXPECT_FALSE(s.authenticating());
    EXPECT_FALSE(s.model().authenticating());
    EXPECT_TRUE(s.model().interactive());
    EXPECT_FALSE(s.model().message().empty());
    // Still the single event from locking: a refused password changes authenticating and the
    // message, but not the lock.
    EXPECT_EQ(events.size(), 1u);

    s.model().onUnlock("heslo");
    answer(true); // Authenticating -> Open
    EXPECT_FALSE(s.locked());
    EXPECT_FALSE(s.pendingAutoPrompt());
    EXPECT_FALSE(TarnAppLockState::isLocked());
    EXPECT_EQ(events, (std::vector<bool>{true, false}));
    EXPECT_TRUE(log.contains("Tarn odemčena"));

    // An empty object carries no enabled option, which counts as off. The lock is already open, so
    // switching off adds no event and the count stays at 2.
    configure(Json::object()); // Open -> Off
    EXPECT_FALSE(s.enabled());
    EXPECT_FALSE(defaults->boolValue(kLockEnabledKey));
    EXPECT_EQ(events.size(), 2u);
    // No password ever reached the log.
    for (const auto& r : log.records()) EXPECT_EQ(r.message.find("heslo"), std::string::npos) << r.message;
}

TEST_F(AppLockFixture, FailsClosedWhenTheOwnerCannotBeChecked) {
    defaults->set(kLockEnabledKey, true);
    // The stored key alone locks the state at launch. No event follows because nothing changed
    // from open to locked.
    auto& s = make(); // launch with the lock on: locked, no event
    EXPECT_TRUE(s.locked());
    EXPECT_TRUE(TarnAppLockState::isLocked());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(shield(sceneA).hidden);

    // With canEvaluate failing, the entered password must not get as far as evaluate, which is why
    // asked stays empty below.
    auth.check = {false, "pam_start: service missing"};
    ScopedLogCapture log;
    s.sceneDidActivate(&sceneA);
    enterPassword("heslo");
    // Lets delayed work run, so an unlock or hide that was merely scheduled would show up in the
    // checks that follow.
    clock.advance(1);
    EXPECT_TRUE(s.locked());
    EXPECT_TRUE(TarnAppLockState::isLocked());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(auth.asked.empty());
    EXPECT_FALSE(shield(sceneA).hidden);
    EXPECT_TRUE(s.model().interactive());
    EXPECT_TRUE(log.contains("Zámek nelze ověřit (pam_start: service missing) — zůstává zamčeno"));

    auth.check = {true, {}}; // once it can be checked, the button works
    enterPassword("heslo");
    answer(true);
    EXPECT_FALSE(s.locked());
}

// No password could open a lock on an account the system cannot
// authenticate (root without a password, a locked account): switching it on
// is refused with the reason, and nothing of the call is applied.
TEST_F(AppLockFixture, SwitchingOnIsRefusedForAnAccountThatCannotBeAuthenticated) {
    auto& s = make();
    auth.account = {false, "Authentication failure"};
    ScopedLogCapture log;
    auto refusal = configure({{"enabled", true}, {"title", "Zamčeno"}});
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("Zámek nelze zapnout"), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("Authentication failure"), std::string::npos) << *refusal;
    EXPECT_TRUE(log.contains("Zámek nelze zapnout"));
    EXPECT_FALSE(s.enabled());
    EXPECT_FALSE(defaults->boolValue(kLockEnabledKey));
    // The title came in the same call as the refused enabled option, so it must still be the
    // default.
    EXPECT_EQ(s.model().config().title, TarnLockConfig{}.title);
    s.lockNow();
    EXPECT_FALSE(s.locked());

    // Switching off, or on for an account that can be checked, is applied.
    EXPECT_FALSE(configure({{"title", "Zamčeno"}}));
    EXPECT_EQ(s.model().config().title, "Zamčeno");
    auth.account = {true, {}, true};
    EXPECT_FALSE(configure({{"enabled", true}}));
    EXPECT_TRUE(s.enabled());
    // Once on, a further call is not checked again.
    auth.account = {false, "Authentication failure"};
    EXPECT_FALSE(configure({{"enabled", true}, {"title", "Znovu"}}));
    EXPECT_EQ(s.model().config().title, "Znovu");
}

// The system asks for a password, which may be one that opens nothing (a
// locked or empty one): the lock goes on only once the owner's password is
// accepted, and giving up leaves it off with nothing stored.
TEST_F(AppLockFixture, SwitchingOnWaitsForAnAcceptedPassword) {
    auto& s = make();
    auth.account = {true, {}, false};
    // A sentinel: an accepted call sets this to empty, so only a leftover text proves that the
    // callback hasn't run yet.
    std::optional<std::string> refusal = std::string("none yet");
    auto o = parseLockConfigureOptions({{"enabled", true}, {"title", "Zamčeno"}});
    s.apply(o.enabled, o.config, o.iconUri, [&](std::optional<std::string> r) { refusal = std::move(r); });
    // The account check's answer is taken on the main queue, so the prompt opens only after this.
    clock.runPending();
    ASSERT_TRUE(scenes.promptOpen);
    EXPECT_EQ(refusal, "none yet") << "the call waits";
    EXPECT_FALSE(s.enabled());

    scenes.submitPassword("špatné");
    EXPECT_TRUE(scenes.prompt->checking);
    // A refusal ends the checking state and shows a message but keeps the prompt open, so the next
    // password goes through the same submit callback.
    answer(false);
    EXPECT_FALSE(scenes.prompt->checking);
    EXPECT_FALSE(scenes.prompt->message.empty());
    scenes.submitPassword(""); // an empty one is the system's to judge too
    ASSERT_EQ(auth.asked.size(), 2u);
    EXPECT_EQ(auth.asked[1].second, "");
    answer(false);
    EXPECT_FALSE(s.enabled());
    // Uses value() and not boolValue(), since a stored false would also read as off. The key must
    // be absent altogether.
    EXPECT_FALSE(defaults->value(kLockEnabledKey));
    EXPECT_FALSE(defaults->value(kLockConfigKey));

    // Giving up answers the waiting call with a refusal. No proof of the owner was gained, so the
    // next attempt has to open the prompt again.
    scenes.cancelPrompt();
    EXPECT_FALSE(scenes.promptOpen);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("heslo účtu nebylo ověřeno"), std::string::npos) << *refusal;
    EXPECT_FALSE(s.enabled());
    EXPECT_FALSE(s.ownerProven());
    EXPECT_FALSE(defaults->value(kLockEnabledKey));
    s.lockNow();
    EXPECT_FALSE(s.locked());

    // Accepted: on, with the call's texts; the prompt goes.
    refusal = std::string("none yet");
    s.apply(o.enabled, o.config, o.iconUri, [&](std::optional<std::string> r) { refusal = std::move(r); });
    clock.runPending();
    ASSERT_TRUE(scenes.promptOpen);
    scenes.submitPassword("heslo");
    answer(true);
    EXPECT_FALSE(refusal);
    EXPECT_FALSE(scenes.promptOpen);
    EXPECT_TRUE(s.enabled());
    EXPECT_TRUE(defaults->boolValue(kLockEnabledKey));
    EXPECT_EQ(s.model().config().title, "Zamčeno");

    // Off and on again in this process: the proof is at hand, nothing is asked.
    EXPECT_FALSE(configure(Json::object()));
    // The account still reports that a password is needed, so a closed prompt here can only come
    // from the proof kept from the accepted password.
    EXPECT_FALSE(configure({{"enabled", true}}));
    EXPECT_FALSE(scenes.promptOpen);
    EXPECT_TRUE(s.enabled());
}

// An unlock the system accepted is proof too; and an empty field reaches it.
TEST_F(AppLockFixture, AnAcceptedUnlockIsProofAndTheEmptyPasswordIsChecked) {
    defaults->set(kLockEnabledKey, true);
    // The third value false means switching on would normally ask for a password. That makes the
    // closed prompt at the end evidence that the unlock counted as proof.
    auth.account = {true, {}, false};
    auto& s = make();
    s.sceneDidActivate(&sceneA);
    s.model().onUnlock("");
    ASSERT_EQ(auth.asked.size(), 1u);
    EXPECT_EQ(auth.asked[0].second, "");
    answer(true);
    EXPECT_FALSE(s.locked());
    configure(Json::object());
    EXPECT_FALSE(configure({{"enabled", true}}));
    EXPECT_FALSE(scenes.promptOpen);
    EXPECT_TRUE(s.enabled());
}

TEST_F(AppLockFixture, ALaterCallReplacesASwitchOnStillBeingChecked) {
    auto& s = make();
    auth.holdAccount = true;
    auto o = parseLockConfigureOptions({{"enabled", true}});
    std::vector<std::string> heard;
    s.apply(o.enabled, o.config, o.iconUri, [&](std::optional<std::string> r) { heard.push_back(r ? *r : "ok"); });
    // Switching off needs no account check, so it is applied at once and only the first call's
    // reply is left waiting.
    EXPECT_FALSE(configure(Json::object())); // off, while the first is checked
    ASSERT_EQ(auth.accountReplies.size(), 1u);
    // The approval arrives after the later call. The first caller still hears exactly one answer,
    // without a refusal, but the lock stays off.
    auth.accountReplies[0]({true, {}});
    clock.runPending();
    EXPECT_EQ(heard, std::vector<std::string>{"ok"});
    EXPECT_FALSE(s.enabled()) << "the later call decided";
}

TEST_F(AppLockFixture, SwitchingOffWhileLockedOpensOnlyAfterAuthentication) {
    auto& s = make();
    configure({{"enabled", true}});
    s.lockNow();
    // The stored setting and the lock part ways here: the key turns false at once, while the
    // shields stay until the owner is authenticated. Otherwise switching the option off would be a
    // way past the lock.
    configure({{"enabled", false}}); // Locked: stored, still locked
    EXPECT_FALSE(defaults->boolValue(kLockEnabledKey));
    EXPECT_TRUE(s.locked());
    EXPECT_TRUE(TarnAppLockState::isLocked());
    EXPECT_FALSE(shield(sceneA).hidden);
    EXPECT_EQ(events, std::vector<bool>{true});

    enterPassword("heslo");
    configure(Json::object()); // while authenticating: still locked
    EXPECT_TRUE(s.locked());
    answer(true);
    EXPECT_FALSE(s.locked());
    EXPECT_EQ(events, (std::vector<bool>{true, false}));
    s.lockNow(); // off now: nothing locks
    EXPECT_FALSE(s.locked());
}

TEST_F(AppLockFixture, UnlockFadesAndGivesEachSceneItsKeyWindowBack) {
    auto& s = make();
    configure({{"enabled", true}});
    s.lockNow();
    EXPECT_TRUE(shield(sceneB).isKey());
    enterPassword("heslo");
    answer(true);
    // During the fade the window is transparent but not hidden. Hiding it, resetting alpha and
    // handing the key back come only after kFadeSeconds.
    EXPECT_EQ(shield(sceneA).alpha, 0); // fading
    EXPECT_FALSE(shield(sceneA).hidden);
    clock.advance(TarnAppLockState::kFadeSeconds);
    EXPECT_TRUE(shield(sceneA).hidden);
    EXPECT_TRUE(shield(sceneB).hidden);
    // Each scene gets back the window that was key before its shield took over, not one window
    // shared by both.
    EXPECT_EQ(scenes.key[&sceneA], &windowA);
    EXPECT_EQ(scenes.key[&sceneB], &windowB);
    EXPECT_EQ(shield(sceneA).alpha, 1);
}

TEST_F(AppLockFixture, LockingAgainDuringTheFadeKeepsTheShield) {
    auto& s = make();
    configure({{"enabled", true}});
    s.lockNow();
    enterPassword("x");
    answer(true);
    clock.advance(0.1);
    s.lockNow();
    // Runs past the moment when the first unlock would have hidden the shield. That older fade
    // must not act on a lock that has since been renewed.
    clock.advance(1);
    EXPECT_FALSE(shield(sceneA).hidden);
    EXPECT_EQ(shield(sceneA).alpha, 1);
    EXPECT_TRUE(shield(sceneA).isKey());
}

TEST_F(AppLockFixture, ReduceMotionHidesAtOnce) {
    scenes.reduce = true;
    auto& s = make();
    configure({{"enabled", true}});
    s.lockNow();
    enterPassword("x");
    answer(true);
    // The clock hasn't been advanced, so the shield was hidden without waiting for a fade.
    EXPECT_TRUE(shield(sceneA).hidden);
    EXPECT_EQ(scenes.key[&sceneA], &windowA);
}

TEST_F(AppLockFixture, SceneObservers) {
    auto& s = make();
    configure({{"enabled", true}});
    s.sceneWillDeactivate(&sceneA); // a desktop: no cover on deactivation
    // No shield exists yet: the windows are made when first needed, not when the lock is switched
    // on.
    EXPECT_TRUE(scenes.shields.empty());

    s.sceneDidEnterBackground(&sceneA); // locks every scene
    EXPECT_TRUE(s.locked());
    EXPECT_EQ(scenes.shields.size(), 2u);

    // A scene that disconnects drops its shield; a new scene gets one.
    s.sceneDidDisconnect(&sceneB);
    EXPECT_EQ(s.shieldWindow(&sceneB), nullptr);
    const int sceneC = 0;
    // The state has destroyed this shield, so the fake's pointer to it is dropped before anything
    // can look it up.
    scenes.shields.erase(&sceneB);
    s.sceneWillConnect(&sceneC);
    ASSERT_NE(s.shieldWindow(&sceneC), nullptr);
    EXPECT_FALSE(s.shieldWindow(&sceneC)->isHidden());

    // The activation caused by the prompt itself starts no second one.
    s.sceneDidActivate(&sceneA);
    s.model().onUnlock("x");
    // The first activation used up the pending prompt and a check is now running, so this one must
    // not add a second entry to asked.
    s.sceneDidActivate(&sceneA);
    EXPECT_EQ(auth.asked.size(), 1u);
}

TEST_F(AppLockFixture, CoversWhileOpenLeaveFocusAlone) {
    // Built directly because make() leaves coverOnDeactivate at its default. Without a sink, no
    // events are recorded in this test.
    state = std::make_unique<TarnAppLockState>(*defaults, auth, scenes, /*coverOnDeactivate=*/true);
    configure({{"enabled", true}});
    state->sceneWillDeactivate(&sceneA);
    EXPECT_FALSE(shield(sceneA).hidden);
    EXPECT_FALSE(state->model().interactive()); // no button on a cover
    // The lock is open, so the cover must not take the key as a locking shield does; the scene's
    // own window keeps it throughout.
    EXPECT_EQ(scenes.key[&sceneA], &windowA);
    state->sceneDidActivate(&sceneA);
    clock.advance(1);
    EXPECT_TRUE(shield(sceneA).hidden);
}

TEST_F(AppLockFixture, ConfigurationIsStoredOnlyWhenItChangesAndRestylesShields) {
    auto& s = make();
    configure({{"enabled", true}});
    s.lockNow();
    configure({{"enabled", true}, {"scheme", "dark"}, {"title", "Zamčeno"}});
    EXPECT_EQ(shield(sceneA).scheme, "dark");
    auto stored = defaults->value(kLockConfigKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(storedLockConfig(stored).title, "Zamčeno");

    // Removing the stored value makes a write detectable: if the identical configuration were
    // saved again, the key would reappear.
    defaults->remove(kLockConfigKey);
    configure({{"enabled", true}, {"scheme", "dark"}, {"title", "Zamčeno"}}); // the same: nothing stored
    EXPECT_FALSE(defaults->value(kLockConfigKey));

    // A restart reads both keys.
    configure({{"enabled", true}, {"title", "Znovu"}});
    // A second state on the same defaults stands for a restart. It is locked from construction
    // because the enabled key is true, and the title shows that the changed configuration was
    // written again.
    auto again = std::make_unique<TarnAppLockState>(*defaults, auth, scenes);
    EXPECT_TRUE(again->locked());
    EXPECT_EQ(again->model().config().title, "Znovu");
}

TEST_F(AppLockFixture, IconAddressIsFetchedOncePerChange) {
    auto& s = make();
    std::vector<std::string> fetched;
    s.setIconFetcher([&](const std::string& uri) { fetched.push_back(uri); });
    configure({{"iconUri", "https://example.invalid/a.png"}});
    configure({{"iconUri", "https://example.invalid/a.png"}});
    // Clearing the address fetches nothing, and neither does repeating it. Four calls with a, a,
    // none and b therefore give two fetches, a and b.
    configure(Json::object());
    configure({{"iconUri", "https://example.invalid/b.png"}});
    EXPECT_EQ(fetched, (std::vector<std::string>{"https://example.invalid/a.png", "https://example.invalid/b.png"}));
}

} // namespace
} // namespace tarn::signin

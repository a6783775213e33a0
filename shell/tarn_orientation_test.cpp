/*
 * Checks the orientation rule, the fold snapshot, the hinge handling and the reserved-region list
 * against a fake device whose facts each test sets. Most tests build a World, which puts a virtual
 * clock behind the main queue, so delayed rechecks run only when the test advances time. The fake
 * environment keeps the callbacks and trackers that the state hands it, and the test calls them to
 * play the system's part. Results are read back from the recorded geometry requests, controller
 * update counts, module events and captured log lines. The device facts must be set before make(),
 * because the state reads the model when it is built.
 */
#include "shell/tarn_orientation_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "host/module_host.h"
#include "shell/tarn_scenes.h"
#include "ui/application.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::shell;

namespace {
// Masks are sums of orientation bits: 30 is 2 + 4 + 8 + 16, while 24 is 8 + 16 and so lacks the
// portrait bit 2. That gap is what makes a landscape-only root escape the portrait lock.
constexpr ui::InterfaceOrientationMask kPortrait = 2, kAll = 30, kLandscape = 24;

// Device and screen facts the test decides.
struct FakeEnvironment : OrientationEnvironment {
    InterfaceIdiom idiomValue = InterfaceIdiom::Phone;
    std::string model = "iPhone17,1";
    bool available = true;
    int screenObject = 0;
    // The address stands for the screen and its contents do not matter. Pointing this at another
    // object is how a test moves the scene to a different screen without changing the size.
    const void* screenIdentity = &screenObject;
    ui::Size screenSize{393, 852};
    EffectiveGeometry geometry{{393, 852}, InterfaceOrientation::Portrait};
    std::optional<std::string> refuseWith;
    std::set<const ui::Window*> alertLevel;
    std::map<ReservedRegionKind, std::vector<ReservedRegion>> regions;

    // Mutable because screen() is const yet has to record its calls.
    mutable std::vector<double> screenReads; // times evaluate (or attach) looked
    std::vector<std::pair<const ui::WindowScene*, ui::InterfaceOrientationMask>> geometryRequests;
    std::map<const ui::WindowScene*, std::function<void()>> geometryChanged;
    // Weak on purpose: the state holds the only strong reference to the token, so an expired entry
    // proves that the state let go of its observation.
    std::map<const ui::WindowScene*, std::weak_ptr<void>> geometryObservations;
    std::vector<std::pair<ui::Window*, std::function<void(std::optional<long>)>>> hinges;
    std::vector<std::pair<ui::Window*, std::shared_ptr<TarnReservedRegionTracker>>> trackers;

    InterfaceIdiom idiom() const override { return idiomValue; }
    std::string modelIdentifier() const override { return model; }
    bool hingeAndRegionsAvailable() const override { return available; }
    OrientationScreen screen(const ui::WindowScene&) const override {
        // Stamps the read with virtual time, so a main queue must be installed before anything
        // asks for the screen. With one scene on a desktop, each entry marks one evaluation.
        screenReads.push_back(mainQueue().now());
        return {screenIdentity, screenSize};
    }
    EffectiveGeometry effectiveGeometry(const ui::WindowScene&) const override { return geometry; }
    void requestGeometryUpdate(ui::WindowScene& scene, ui::InterfaceOrientationMask mask,
                               std::function<void(const std::string&)> onError) override {
        // The request is recorded before any refusal, so refused requests count too. The error
        // callback runs inside this call, not later on the queue.
        geometryRequests.emplace_back(&scene, mask);
        if (refuseWith) onError(*refuseWith);
    }
    Registration observeEffectiveGeometry(ui::WindowScene& scene, std::function<void()> changed) override {
        geometryChanged[&scene] = std::move(changed);
        auto r = std::make_shared<int>(0);
        geometryObservations[&scene] = r;
        return r;
    }
    Registration registerForSizeClassChanges(ui::WindowScene&, std::function<void()>) override {
        // The callback is dropped, so size-class changes never fire in these tests; only a
        // non-null token goes back.
        return std::make_shared<int>(0);
    }
    bool isNormalLevel(const ui::Window& w) const override { return !alertLevel.count(&w); }
    void addHingeInteraction(ui::Window& w, std::function<void(std::optional<long>)> update) override {
        hinges.emplace_back(&w, std::move(update));
    }
    void addRegionTracker(ui::Window& w, std::shared_ptr<TarnReservedRegionTracker> t) override {
        // Shares ownership, which keeps the tracker alive for the test to drive. The tracker holds
        // a plain reference to the state, so it must not be called once the state is gone.
        trackers.emplace_back(&w, std::move(t));
    }
    std::vector<ReservedRegion> reservedRegions(const TarnReservedRegionTracker&,
                                                ReservedRegionKind kind) const override {
        auto it = regions.find(kind);
        return it == regions.end() ? std::vector<ReservedRegion>{} : it->second;
    }
};

struct Controller : ui::ViewController {
    ui::InterfaceOrientationMask supported = kAll;
    int updates = 0;
    ui::InterfaceOrientationMask supportedInterfaceOrientations() const override { return supported; }
    void setNeedsUpdateOfSupportedInterfaceOrientations() override { ++updates; }
};

// Members are destroyed in reverse order, so the application goes before the scoped queue and the
// queue before its clock. Anything a test builds on the state, such as a module, has to be
// declared after the World so that it goes first.
struct World {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    ui::Application app;
    std::shared_ptr<FakeEnvironment> env = std::make_shared<FakeEnvironment>();
    std::unique_ptr<TarnOrientationState> state;
    std::vector<std::unique_ptr<ui::Window>> windows; // before the scenes go
    std::vector<std::string> events;

    World() {
        // Scenes need a delegate under the default configuration name; a plain one is enough,
        // since these tests call the state directly.
        app.registerSceneConfiguration("Default Configuration", [] { return std::make_unique<ui::SceneDelegate>(); });
    }
    // Must run before module(), which dereferences the state. It also comes after the environment
    // is filled in, because whether the model is a foldable is fixed at construction.
    TarnOrientationState& make() {
        state = std::make_unique<TarnOrientationState>(env);
        return *state;
    }
    ui::WindowScene* scene() { return app.connectScene(ui::SceneSessionRole::WindowApplication); }
    ui::Window* window(ui::WindowScene* s, std::shared_ptr<Controller> root) {
        windows.push_back(std::make_unique<ui::Window>(s));
        windows.back()->setFrame(ui::Rect{{0, 0}, {393, 852}});
        if (root) windows.back()->setRootViewController(root);
        return windows.back().get();
    }
    std::unique_ptr<TarnOrientationModule> module() {
        // The event sink captures this World, and each event is stored as its name followed
        // directly by its JSON, for example onReservedRegionsChange{"regions":[]}.
        auto m = std::make_unique<TarnOrientationModule>(*state);
        m->setEventSink([this](const std::string& e, const Json& p) { events.push_back(e + json::dumpJson(p)); });
        clock.runPending(); // its creation task
        return m;
    }
    ~World() {
        windows.clear();
        state.reset();
    }
};

std::shared_ptr<Controller> controller(ui::InterfaceOrientationMask supported = kAll) {
    auto c = std::make_shared<Controller>();
    c->supported = supported;
    return c;
}
} // namespace

// Each row sets one combination of device, lock, hinge, sizes and root. The order of precedence
// shows in the rows: desktop and pad ignore the lock, a reported open or closed hinge beats the
// size, and the size counts only for a foldable whose hinge phase is unknown.
TEST(TarnOrientation, RuleTable) {
    enum class Root { PortraitCapable, LandscapeOnly, NoRoot, NoWindow, NoScene };
    struct Case {
        const char* name;
        InterfaceIdiom idiom;
        bool locked;
        const char* model;
        // Empty means that no update ever came, which differs from status 0: a 0 still proves
        // there is a hinge, so an iPhone17,1 with a 600-point screen then turns freely.
        std::optional<long> hinge;
        ui::Size screen;
        ui::Size geometry;
        Root root;
        ui::InterfaceOrientationMask expected;
    };
    const auto phone = InterfaceIdiom::Phone;
    // The shorter side is compared with 600: 600x900 counts as unfolded, while 599x900 does not
    // despite its long side. Either the screen or the geometry may qualify, so a 599 screen with a
    // 700x800 geometry is unfolded.
    const ui::Size small{393, 852}, wide{600, 900}, almost{599, 900}, roomy{700, 800};
    Case cases[] = {
        {"desktop", InterfaceIdiom::Mac, true, "x86_64", {}, small, small, Root::PortraitCapable, kAll},
        {"pad", InterfaceIdiom::Pad, true, "iPad16,1", {}, small, small, Root::PortraitCapable, kAll},
        {"lock off", phone, false, "iPhone17,1", {}, small, small, Root::PortraitCapable, kAll},
        {"lock on", phone, true, "iPhone17,1", {}, small, small, Root::PortraitCapable, kPortrait},
        {"root without portrait", phone, true, "iPhone17,1", {}, small, small, Root::LandscapeOnly, kAll},
        {"window without root", phone, true, "iPhone17,1", {}, small, small, Root::NoRoot, kPortrait},
        {"scene without window", phone, true, "iPhone17,1", {}, small, small, Root::NoWindow, kPortrait},
        {"no scene at all", phone, true, "iPhone17,1", {}, small, small, Root::NoScene, kAll},
        {"big screen, not foldable", phone, true, "iPhone17,1", {}, wide, wide, Root::PortraitCapable, kPortrait},
        {"foldable, 600 exactly", phone, true, "iPhone19,4", {}, wide, small, Root::PortraitCapable, kAll},
        {"foldable, 599 screen, wide geometry",
         phone,
         true,
         "iPhone19,4",
         {},
         almost,
         roomy,
         Root::PortraitCapable,
         kAll},
        {"foldable, both narrow", phone, true, "iPhone19,4", {}, almost, almost, Root::PortraitCapable, kPortrait},
        {"foldable, closed", phone, true, "iPhone19,4", 1, wide, wide, Root::PortraitCapable, kPortrait},
        {"foldable, open", phone, true, "iPhone19,4", 2, small, small, Root::PortraitCapable, kAll},
        {"hinge reported, open", phone, true, "iPhone17,1", 3, small, small, Root::PortraitCapable, kAll},
        {"hinge reported, unknown, wide", phone, true, "iPhone17,1", 0, wide, small, Root::PortraitCapable, kAll},
    };
    for (const auto& c : cases) {
        // A new World for each row, so neither the lock nor a hinge reported in one row carries
        // over to the next.
        World w;
        w.env->idiomValue = c.idiom;
        w.env->model = c.model;
        w.env->screenSize = c.screen;
        w.env->geometry.size = c.geometry;
        auto& state = w.make();
        ui::WindowScene* scene = c.root == Root::NoScene ? nullptr : w.scene();
        if (c.root == Root::PortraitCapable) w.window(scene, controller(kAll));
        if (c.root == Root::LandscapeOnly) w.window(scene, controller(kLandscape));
        if (c.root == Root::NoRoot) w.window(scene, nullptr);
        // The lock starts on, so only the unlocked rows need a call.
        if (!c.locked) state.setPhonePortraitLock(false);
        if (c.hinge) state.hingeDidUpdate(*c.hinge);
        EXPECT_EQ(state.supportedOrientations(scene), c.expected) << c.name;
        // Without a scene the rule asks about the primary one.
        if (scene) {
            EXPECT_EQ(state.supportedOrientations(nullptr), c.expected) << c.name;
        }
    }
}

// The device is a locked phone, so the answer depends on whether the deciding root allows
// portrait. With no key window the first window's root (30) does, giving 2; once the
// landscape-only window is key, 24 & 2 is 0 and the lock gives way to 30.
TEST(TarnOrientation, TheKeyWindowsRootDecides) {
    World w;
    auto& state = w.make();
    auto* scene = w.scene();
    w.window(scene, controller(kAll));
    ui::Window* key = w.window(scene, controller(kLandscape));
    EXPECT_EQ(state.supportedOrientations(scene), kPortrait); // first window's root
    key->makeKey();
    EXPECT_EQ(state.supportedOrientations(scene), kAll);
}

TEST(TarnOrientation, FoldStateFollowsTheUnfoldedThreshold) {
    struct Case {
        InterfaceIdiom idiom;
        const char* model;
        ui::Size screen;
        const char* before;
        const char* after;
    } cases[] = {
        {InterfaceIdiom::Phone,
         "iPhone19,4",
         {600, 900},
         R"({"isDuo":true,"unfolded":false})",
         R"({"isDuo":true,"unfolded":true})"},
        {InterfaceIdiom::Phone,
         "iPhone19,4",
         {599, 599},
         R"({"isDuo":true,"unfolded":false})",
         R"({"isDuo":true,"unfolded":false})"},
        {InterfaceIdiom::Phone,
         "iPhone17,1",
         {800, 900},
         R"({"isDuo":false,"unfolded":false})",
         R"({"isDuo":false,"unfolded":false})"},
        // The first snapshot goes by the model alone; the first evaluation corrects it.
        {InterfaceIdiom::Mac,
         "iPhone19,4",
         {800, 900},
         R"({"isDuo":true,"unfolded":false})",
         R"({"isDuo":false,"unfolded":false})"},
    };
    for (const auto& c : cases) {
        World w;
        w.env->idiomValue = c.idiom;
        w.env->model = c.model;
        w.env->screenSize = c.screen;
        // Far below 600, so that only the screen size can make the device count as unfolded.
        w.env->geometry.size = {10, 10};
        auto& state = w.make();
        auto module = w.module();
        auto* scene = w.scene();
        w.window(scene, controller());
        // The module answers from the stored snapshot and measures nothing itself, which is why a
        // 600-point screen still reads as folded until the first evaluation.
        EXPECT_EQ(json::dumpJson(module->getFoldState()), c.before) << c.model;
        state.evaluate(*scene, false);
        EXPECT_EQ(json::dumpJson(module->getFoldState()), c.after) << c.model;
    }
}

// Passes are due 50, 300 and 1000 ms after the schedule call. The second call comes at 0.2 s,
// after the first one's 0.05 pass has run, so its own passes fall at 0.25, 0.5 and 1.2. If the
// older schedule survived, extra reads at 0.3 and 1.0 would appear.
TEST(TarnOrientation, RechecksRunAt50And300And1000Milliseconds) {
    World w;
    w.env->idiomValue = InterfaceIdiom::Mac; // only evaluations look at the screen
    auto& state = w.make();
    auto* scene = w.scene();
    state.attach(*scene);
    // Attaching reads the screen as well, so its entry is removed before counting starts.
    w.env->screenReads.clear();

    state.scheduleRecheck();
    w.clock.advance(0.2);
    state.scheduleRecheck(); // replaces the first: its 300 and 1000 ms passes never run
    w.clock.advance(5);
    const std::vector<double> expected{0.05, 0.25, 0.5, 1.2};
    ASSERT_EQ(w.env->screenReads.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(w.env->screenReads[i], expected[i], 1e-9) << i;

    // A geometry change evaluates at once and rechecks.
    w.env->screenReads.clear();
    const double t0 = w.clock.now();
    w.env->geometryChanged.at(scene)();
    w.clock.advance(5);
    // One immediate evaluation plus the three passes of the recheck makes four reads, the last one
    // a full second after the change.
    ASSERT_EQ(w.env->screenReads.size(), 4u);
    EXPECT_NEAR(w.env->screenReads[0] - t0, 0, 1e-9);
    EXPECT_NEAR(w.env->screenReads[3] - t0, 1.0, 1e-9);
}

// Starts on a locked phone held sideways, so attaching records the portrait mask 2. From there the
// steps separate three things: whether a change is noticed, whether the controllers are told, and
// whether the system is asked to turn.
TEST(TarnOrientation, AppliesOnlyOnChangeOrWhenForced) {
    World w;
    w.env->geometry.interfaceOrientation = InterfaceOrientation::LandscapeLeft;
    w.env->refuseWith = "Nepodporováno";
    auto& state = w.make();
    ScopedLogCapture logs;
    auto* scene = w.scene();
    auto root = controller(kAll);
    auto presented = controller(kAll);
    w.window(scene, root);
    // The presented controller must hear of changes too, so telling only the root would not pass.
    root->present(presented, false);

    state.attach(*scene);
    state.evaluate(*scene, false); // attaching recorded mask and screen: nothing changed
    EXPECT_EQ(root->updates, 0);
    EXPECT_TRUE(w.env->geometryRequests.empty());

    state.setPhonePortraitLock(false); // a new value: applied at once
    EXPECT_EQ(root->updates, 1);
    EXPECT_EQ(presented->updates, 1);
    ASSERT_EQ(w.env->geometryRequests.size(), 1u);
    // Lifting the lock sends a request even though the device is already in an allowed
    // orientation; only the portrait mask checks the current orientation first.
    EXPECT_EQ(w.env->geometryRequests[0].second, kAll);
    EXPECT_TRUE(logs.contains("Scéna: volně (kloub: unknown)"));
    EXPECT_TRUE(logs.contains("Žádost o orientaci odmítnuta: Nepodporováno"));

    state.setPhonePortraitLock(false); // the same value: nothing re-applied
    EXPECT_EQ(root->updates, 1);

    // The mask goes from 30 back to 2, which is a second change and brings root->updates to 2.
    state.setPhonePortraitLock(true); // portrait while turned sideways: asked to turn
    ASSERT_EQ(w.env->geometryRequests.size(), 2u);
    EXPECT_EQ(w.env->geometryRequests[1].second, kPortrait);
    EXPECT_TRUE(logs.contains("Scéna: na výšku (kloub: unknown)"));

    // Portrait while upright: the controllers hear it, no request is made.
    w.env->geometry.interfaceOrientation = InterfaceOrientation::PortraitUpsideDown;
    state.evaluate(*scene, true);
    EXPECT_EQ(root->updates, 3);
    EXPECT_EQ(w.env->geometryRequests.size(), 2u);

    // Nothing changed: nothing applied; another screen counts as a change.
    state.evaluate(*scene, false);
    EXPECT_EQ(root->updates, 3);
    int otherScreen = 0;
    // Size and mask stay as they were and only the identity differs, so this update comes from the
    // recorded screen and not from the rule's answer.
    w.env->screenIdentity = &otherScreen;
    state.evaluate(*scene, false);
    EXPECT_EQ(root->updates, 4);
}

TEST(TarnOrientation, HingeStatusMapping) {
    struct Case {
        long status;
        TarnHingePhase phase;
    } cases[] = {{0, TarnHingePhase::unknown}, {1, TarnHingePhase::closed},  {2, TarnHingePhase::open},
                 {3, TarnHingePhase::open},    {4, TarnHingePhase::unknown}, {-1, TarnHingePhase::unknown}};
    for (const auto& c : cases) EXPECT_EQ(hingePhaseForStatus(c.status), c.phase) << c.status;
    // Compares the characters, since rawValue returns a C string and comparing pointers would
    // prove nothing.
    EXPECT_STREQ(rawValue(TarnHingePhase::open), "open");
}

// Walks one window through the statuses none, 0, 1, 2 and 3. Only a change of phase re-evaluates;
// learning that a hinge exists just updates the snapshot and writes a single log line.
TEST(TarnOrientation, HingeInteractionsAndUpdates) {
    World w;
    auto& state = w.make();
    ScopedLogCapture logs;
    auto* scene = w.scene();
    auto root = controller(kAll);
    w.window(scene, root);
    state.attach(*scene);
    state.attach(*scene);
    w.env->geometryChanged.at(scene)();
    // Lets the rechecks run out, so that a zero pending count further down speaks for the hinge
    // update alone.
    w.clock.advance(5);
    ASSERT_EQ(w.env->hinges.size(), 1u) << "one interaction per window";
    auto update = w.env->hinges[0].second;

    update(std::nullopt); // an update without a hinge
    EXPECT_FALSE(state.hasHinge());

    update(0);
    EXPECT_TRUE(state.hasHinge());
    EXPECT_EQ(state.hingePhase(), TarnHingePhase::unknown);
    EXPECT_EQ(w.clock.pendingCount(), 0u) << "no re-evaluation";
    // The model is iPhone17,1, so this comes from the reported hinge and not from the list of
    // foldable models.
    EXPECT_TRUE(state.foldSnapshotStore().get().isDuo);
    EXPECT_EQ(logs.count("Zařízení má kloub — skládací iPhone"), 1u);

    update(1);
    EXPECT_EQ(state.hingePhase(), TarnHingePhase::closed);
    EXPECT_GT(w.clock.pendingCount(), 0u);
    w.clock.advance(5);
    // The baseline is taken after the rechecks, so the next difference belongs to the opening
    // alone.
    const int closedUpdates = root->updates;

    update(2); // unfolded: the lock lifts at once
    EXPECT_EQ(state.hingePhase(), TarnHingePhase::open);
    // The clock has not moved, so this one update comes from the immediate evaluation, where the
    // mask goes from 2 to 30.
    EXPECT_EQ(root->updates, closedUpdates + 1);
    EXPECT_EQ(state.supportedOrientations(scene), kAll);
    w.clock.advance(5);

    update(3); // still open: nothing happens
    EXPECT_EQ(w.clock.pendingCount(), 0u);
    EXPECT_EQ(logs.count("Zařízení má kloub — skládací iPhone"), 1u);

    // Pass 0 is a desktop with the feature available, pass 1 a phone without it. Either condition
    // alone must keep both the hinge interaction and the region tracker from being installed.
    for (auto idiomOrOld : {0, 1}) {
        World other;
        if (idiomOrOld == 0)
            other.env->idiomValue = InterfaceIdiom::Mac;
        else
            other.env->available = false;
        auto& s = other.make();
        auto* sc = other.scene();
        other.window(sc, controller());
        s.attach(*sc);
        EXPECT_TRUE(other.env->hinges.empty());
        EXPECT_TRUE(other.env->trackers.empty());
        EXPECT_FALSE(s.hasHinge());
    }
}

TEST(TarnOrientation, ReservedRegionStoreReplacesOnlyWhenDifferent) {
    ReservedRegionStore store;
    TarnReservedRegionSnapshot a{0, 0, 100, 20, "division", true}, b{0, 800, 393, 52, "occlusion", false};
    // A new store is empty, so storing an empty list is no change.
    EXPECT_FALSE(store.replaceIfDifferent({}));
    EXPECT_TRUE(store.replaceIfDifferent({a, b}));
    EXPECT_FALSE(store.replaceIfDifferent({a, b}));
    EXPECT_TRUE(store.replaceIfDifferent({b, a})); // order counts
    auto c = a;
    // One differing field is enough, because the regions are compared member by member.
    c.width = 100.5;
    EXPECT_TRUE(store.replaceIfDifferent({b, c}));
    EXPECT_TRUE(store.replaceIfDifferent({}));
    EXPECT_TRUE(store.get().empty());
}

TEST(TarnOrientation, RegionTrackersReportChangedLists) {
    World w;
    auto& state = w.make();
    ScopedLogCapture logs;
    auto* scene = w.scene();
    w.window(scene, controller());
    ui::Window* alert = w.window(scene, controller());
    w.env->alertLevel.insert(alert);
    state.attach(*scene);
    state.attach(*scene);
    ASSERT_EQ(w.env->trackers.size(), 1u) << "normal-level windows only, once";
    auto& tracker = *w.env->trackers[0].second;
    // Installation must request a constraint pass, since the tracker reads the regions only during
    // constraint and layout passes.
    EXPECT_TRUE(tracker.needsUpdateConstraints());
    EXPECT_EQ(tracker.frame().size, (ui::Size{393, 852}));

    // Occlusion is filled in first here, yet the stored list below starts with the division: the
    // tracker orders regions by kind, not by arrival.
    w.env->regions[ReservedRegionKind::Occlusion] = {{{{0, 800}, {393, 52}}, false}};
    w.env->regions[ReservedRegionKind::Division] = {{{{0, 0}, {393, 30}}, true}};
    tracker.updateConstraints(); // no module yet: stored, not sent
    EXPECT_TRUE(w.events.empty());
    auto module = w.module();
    const char* stored = R"([{"x":0.0,"y":0.0,"width":393.0,"height":30.0,"kind":"division","active":true},)"
                         R"({"x":0.0,"y":800.0,"width":393.0,"height":52.0,"kind":"occlusion","active":false}])";
    // A module created later gets no event for the list already stored; it has to read it with
    // this call.
    EXPECT_EQ(json::dumpJson(module->getReservedRegions()), stored);
    EXPECT_EQ(logs.count("Reserved regions: 2"), 1u);

    tracker.layoutSubviews(); // the same list: nothing
    EXPECT_TRUE(w.events.empty());
    EXPECT_EQ(logs.count("Reserved regions: 2"), 1u);

    w.env->regions[ReservedRegionKind::Division] = {{{{0, 0}, {393, 30}}, true}, {{{10, 0}, {5, 5}}, true}};
    tracker.layoutSubviews();
    ASSERT_EQ(w.events.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // three regions' details unchecked.
    EXPECT_EQ(w.events[0].rfind("onReservedRegionsChange{\"regions\":[", 0), 0u);

    // Losing the last region is a change like any other, so JavaScript receives an empty list
    // rather than silence.
    w.env->regions.clear();
    tracker.layoutSubviews();
    ASSERT_EQ(w.events.size(), 2u);
    EXPECT_EQ(w.events[1], R"(onReservedRegionsChange{"regions":[]})");
    EXPECT_EQ(module->getReservedRegions(), Json::array());
}

TEST(TarnOrientation, ScenesAreWatchedFromConnectionToDisconnection) {
    World w;
    w.env->idiomValue = InterfaceIdiom::Mac;
    auto& state = w.make();
    TarnOrientationAppDelegateSubscriber subscriber(state);
    // Launching comes before any scene is connected, so the observation below can only come from
    // the subscriber noticing the connection.
    ASSERT_TRUE(subscriber.didFinishLaunching(Json::object()));
    auto* first = w.scene();
    ASSERT_TRUE(w.env->geometryObservations.count(first));
    // Copied out of the map because entries are keyed by scene address, and a later scene could
    // reuse the address and overwrite this one.
    std::weak_ptr<void> firstObservation = w.env->geometryObservations[first];
    EXPECT_FALSE(firstObservation.expired());

    w.app.requestSceneSessionDestruction(&first->session());
    EXPECT_TRUE(firstObservation.expired()) << "released on disconnection";
    auto* second = w.scene();
    ASSERT_TRUE(w.env->geometryObservations.count(second));
    // The count alone could be satisfied by a leftover entry at a reused address; a live token
    // shows that the second scene is really observed.
    EXPECT_FALSE(w.env->geometryObservations[second].expired());

    EXPECT_EQ(subscriber.supportedInterfaceOrientations(nullptr), kAll);
    w.clock.runPending();
}

TEST(TarnOrientation, ModuleFunctions) {
    World w;
    w.make();
    host::ModuleRegistry registry;
    // The factory reads w.state when the host creates the module, so the state has to exist before
    // the host does.
    registry.registerModule("TarnOrientation", [&] { return std::make_unique<TarnOrientationModule>(*w.state); });
    auto host = host::ModuleHost::create(registry, {});
    w.clock.runPending();
    EXPECT_EQ(host->definition("TarnOrientation")->events(), std::vector<std::string>{"onReservedRegionsChange"});
    EXPECT_EQ(host->callSync("TarnOrientation", "supportsBarAxisBehavior", Json::array()).value(), Json(true));
    EXPECT_EQ(host->callSync("TarnOrientation", "getReservedRegions", Json::array()).value(), Json::array());
    EXPECT_EQ(json::dumpJson(host->callSync("TarnOrientation", "getFoldState", Json::array()).value()),
              R"({"isDuo":false,"unfolded":false})");
    // The state keeps only a weak pointer, so the host owns the module and destroying the host
    // must leave null here.
    EXPECT_TRUE(w.state->module());
    host.reset();
    EXPECT_FALSE(w.state->module()) << "the reference goes with the instance";
}

TEST(TarnOrientation, TheDesktopTurnsFreely) {
    // The variable takes precedence over the real model name. It is process-wide, so it is unset
    // before the desktop part runs; without it the name is still required to be non-empty.
    setenv("SIMULATOR_MODEL_IDENTIFIER", "iPhone19,4", 1);
    EXPECT_EQ(deviceModelIdentifier(), "iPhone19,4");
    unsetenv("SIMULATOR_MODEL_IDENTIFIER");
    EXPECT_FALSE(deviceModelIdentifier().empty());

    VirtualClock clock;
    ScopedMainQueue use{clock};
    ui::Application app;
    app.registerSceneConfiguration("Default Configuration", [] { return std::make_unique<ui::SceneDelegate>(); });
    // Uses the real desktop environment, so the pieces of World are built by hand. The state is
    // declared after the application and is therefore destroyed before it.
    TarnOrientationState state(std::make_shared<DesktopOrientationEnvironment>());
    auto* scene = app.connectScene(ui::SceneSessionRole::WindowApplication);
    state.attach(*scene);
    for (bool locked : {true, false, true}) {
        state.setPhonePortraitLock(locked);
        EXPECT_EQ(state.supportedOrientations(scene), kAll);
    }
    EXPECT_FALSE(state.foldSnapshotStore().get().isDuo);
    EXPECT_TRUE(state.reservedRegionStore().get().empty());
    // The main window's scene delegate answers with the process's rule.
    EXPECT_EQ(shell::SceneDelegate().supportedInterfaceOrientations(*scene), kAll);
}

/*
 * Tests the TarnKeys module through a module host, with a virtual clock driving the main queue.
 * Each test builds a Bridge, which clears the stored keys, registers the module and records its
 * events as text. Settings are stored within the call and can be checked at once, while events and
 * menu rebuilds wait on the main queue until the test runs the clock's pending work. Several tests
 * rely on that gap, changing state between a post and its handling.
 */
#include "shell/tarn_keys_module.h"

#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "core/user_defaults.h"
#include "host/module_host.h"
#include "shell/app_delegate.h"
#include "shell/menu_model.h"
#include "ui/application.h"

using namespace tarn;
using namespace tarn::shell;

namespace {
// Member order matters: destruction runs in reverse, so the host goes first, while the registry,
// the events vector its listener writes to, the application and the main queue still exist.
struct Bridge {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    ui::Application app;
    host::ModuleRegistry registry;
    std::vector<std::string> events;
    std::shared_ptr<host::ModuleHost> host;
    Bridge() {
        // UserDefaults outlives a Bridge; a value left by an earlier test would turn a first write
        // into no change and upset the counts.
        for (const char* k : {kOverlayOpenKey, kMenuModelKey, kActiveShortcutsKey, kOrgShortcutsKey})
            UserDefaults::standard().remove(k);
        registry.registerModule<TarnKeysModule>("TarnKeys");
        host::ModuleHost::Listener l;
        l.moduleEvent = [this](const std::string&, const std::string& e, const Json& p) {
            // Name and payload become one string, such as onCloseRequest{"kind":"escape"}, so one
            // comparison checks both.
            events.push_back(e + json::dumpJson(p));
        };
        host = host::ModuleHost::create(registry, l);
    }
    // The unchecked cast rests on the registration under the same name in the constructor.
    TarnKeysModule& module() { return *static_cast<TarnKeysModule*>(host->module("TarnKeys")); }
    // Adding a listener makes the host start the observing; the pending work is run so that the
    // observers are in place before the test posts.
    void observe() {
        host->listenerAdded("TarnKeys");
        clock.runPending();
    }
    // args is the JSON array of all arguments, so a function that takes a list gets it nested:
    // [["a","b"]].
    Expected<Json, host::ModuleError> call(const char* fn, const char* args) {
        return host->callSync("TarnKeys", fn, Json::parse(args));
    }
    void post(const char* name, Json userInfo) { NotificationCenter::defaultCenter().post(name, std::move(userInfo)); }
};
} // namespace

// Null, a number as kind and a missing kind each fall back to "escape"; none of the four posts is
// dropped.
TEST(TarnKeys, CloseRequestKinds) {
    Bridge b;
    b.observe();
    b.post(kCloseRequestNotification, nullptr);
    b.post(kCloseRequestNotification, Json{{"kind", 5}});
    b.post(kCloseRequestNotification, Json{{"kind", "window"}});
    b.post(kCloseRequestNotification, Json{{"other", "window"}});
    UserDefaults::standard().set(kOverlayOpenKey, true); // plays no part here
    b.clock.runPending();
    EXPECT_EQ(b.events,
              (std::vector<std::string>{R"(onCloseRequest{"kind":"escape"})", R"(onCloseRequest{"kind":"escape"})",
                                        R"(onCloseRequest{"kind":"window"})", R"(onCloseRequest{"kind":"escape"})"}));
}

TEST(TarnKeys, MenuActionsAndShortcutsCarryTheOverlayFlagAtHandlingTime) {
    Bridge b;
    b.observe();
    b.post(kMenuActionNotification, Json{{"id", "new"}});
    b.clock.runPending();
    b.post(kMenuActionNotification, Json{{"id", "open"}});
    b.post(kShortcutNotification, Json{{"id", "s1"}});
    // This post and the next two carry no string id and raise nothing, so the five posts of this
    // round give two events.
    b.post(kMenuActionNotification, Json{{"id", 3}});
    b.post(kMenuActionNotification, nullptr);
    b.post(kShortcutNotification, Json{{"nope", "s1"}});
    // Set after posting, before handling: the events report it.
    ASSERT_TRUE(b.call("setOverlayOpen", "[true]"));
    b.clock.runPending();
    EXPECT_EQ(b.events, (std::vector<std::string>{R"(onMenuAction{"id":"new","overlay":false})",
                                                  R"(onMenuAction{"id":"open","overlay":true})",
                                                  R"(onShortcut{"id":"s1","overlay":true})"}));
}

TEST(TarnKeys, ObservingStartsOnceAndStopsSilently) {
    Bridge b;
    // Nobody observes yet, and the post is not kept for a later observer.
    b.post(kMenuActionNotification, Json{{"id", "before"}});
    b.clock.runPending();
    EXPECT_TRUE(b.events.empty());
    b.observe();
    b.module().startObserving(); // again, without stopping
    // A second registration would show here as 2, and below as two events for one post.
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kMenuActionNotification), 1u);
    b.post(kMenuActionNotification, Json{{"id", "one"}});
    b.clock.runPending();
    EXPECT_EQ(b.events.size(), 1u);
    // A post still queued when observing stops raises nothing.
    b.post(kMenuActionNotification, Json{{"id", "queued"}});
    b.module().stopObserving();
    b.clock.runPending();
    EXPECT_EQ(b.events.size(), 1u);
    // JavaScript's last listener gone: the host stops the observing.
    b.module().startObserving();
    b.host->listenerRemoved("TarnKeys");
    b.clock.runPending();
    EXPECT_FALSE(b.module().isObserving());
    b.post(kMenuActionNotification, Json{{"id", "after"}});
    b.clock.runPending();
    EXPECT_EQ(b.events.size(), 1u);
    // A listener added after the stop starts the observing again.
    b.observe();
    b.post(kMenuActionNotification, Json{{"id", "again"}});
    b.clock.runPending();
    EXPECT_EQ(b.events.back(), R"(onMenuAction{"id":"again","overlay":false})");
}

TEST(TarnKeys, MenuModelAndOrgShortcutsRebuildOnlyOnChange) {
    Bridge b;
    auto& menus = b.app.mainMenuSystem();
    ASSERT_TRUE(b.call("setMenuModel", R"([""])")); // first call on a fresh install: stored and rebuilt
    b.clock.runPending();
    EXPECT_EQ(menus.rebuildRequests(), 1u);
    EXPECT_EQ(UserDefaults::standard().string(kMenuModelKey), "");
    ASSERT_TRUE(b.call("setMenuModel", R"(["{\"file\":[]}"])"));
    // The same model again returns before the store, so the count stands at two: one for "" and
    // one for this model.
    ASSERT_TRUE(b.call("setMenuModel", R"(["{\"file\":[]}"])"));
    b.clock.runPending();
    EXPECT_EQ(menus.rebuildRequests(), 2u);
    EXPECT_EQ(menus.builds(), 2u);

    // Twelve ids go in and the first nine are stored.
    ASSERT_TRUE(b.call("setOrgShortcuts", R"([["1","2","3","4","5","6","7","8","9","10","11","12"]])"));
    b.clock.runPending();
    EXPECT_EQ(menus.rebuildRequests(), 3u);
    EXPECT_EQ(UserDefaults::standard().value(kOrgShortcutsKey),
              Json::parse(R"(["1","2","3","4","5","6","7","8","9"])"));
    // The tenth id differs but is cut off before the comparison; the first nine equal the stored
    // ones, so the count stays at 3.
    ASSERT_TRUE(b.call("setOrgShortcuts", R"([["1","2","3","4","5","6","7","8","9","x"]])"));
    b.clock.runPending();
    EXPECT_EQ(menus.rebuildRequests(), 3u);
    EXPECT_EQ(b.call("setOrgShortcuts", R"([["1", 2]])").error().code, "ERR_ARGUMENT_TYPE");

    ASSERT_TRUE(b.call("setActiveShortcuts", R"([["a","b"]])"));
    // The same ids in another order are a change and replace the stored list.
    ASSERT_TRUE(b.call("setActiveShortcuts", R"([["b","a"]])"));
    b.clock.runPending();
    EXPECT_EQ(UserDefaults::standard().value(kActiveShortcutsKey), Json::parse(R"(["b","a"])"));
    EXPECT_EQ(menus.rebuildRequests(), 3u); // never for the active list
}

TEST(TarnKeys, SemaforVerticalIsPostedOnTheMainQueue) {
    Bridge b;
    std::vector<std::string> seen;
    // Immediate delivery shows the moment of the post itself: an empty list right after the call
    // means the posting was deferred, not just its delivery.
    auto token = NotificationCenter::defaultCenter().addObserver(
        kSemaforVerticalNotification, Delivery::Immediate,
        [&](const Notification& n) { seen.push_back(json::dumpJson(n.userInfo)); });
    ASSERT_TRUE(b.call("setSemaforVertical", "[true]"));
    EXPECT_TRUE(seen.empty());
    b.clock.runPending();
    EXPECT_EQ(seen, std::vector<std::string>{R"({"vertical":true})"});
}

TEST(TarnKeys, SettingsAreWrittenOnlyWhenTheyChange) {
    Bridge b;
    auto& defaults = UserDefaults::standard();
    ASSERT_TRUE(b.call("setOverlayOpen", "[true]"));
    ASSERT_TRUE(b.call("setMenuModel", R"(["{}"])"));
    defaults.flush();
    // Taken after a flush, so that the first writes are already counted and only later ones can
    // move the number.
    const auto writes = defaults.writeCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(b.call("setOverlayOpen", "[true]"));
        ASSERT_TRUE(b.call("setMenuModel", R"(["{}"])"));
        // Nothing is stored under this key, and a missing list reads as empty, so [] writes
        // nothing.
        ASSERT_TRUE(b.call("setActiveShortcuts", "[[]]"));
    }
    defaults.flush();
    EXPECT_EQ(defaults.writeCount(), writes);
    ASSERT_TRUE(b.call("setOverlayOpen", "[false]"));
    defaults.flush();
    EXPECT_EQ(defaults.writeCount(), writes + 1);
    EXPECT_FALSE(defaults.boolValue(kOverlayOpenKey));
}

TEST(TarnKeys, TextOverTheSettingsBoundIsABadArgument) {
    Bridge b;
    ASSERT_TRUE(b.call("setMenuModel", R"(["{}"])"));
    // One byte over the bound by the text alone, before any quotes or brackets.
    const std::string big(UserDefaults::kMaxValueBytes + 1, 'x');
    struct Case {
        const char* fn;
        Json args;
    };
    const Case cases[] = {
        {"setMenuModel", Json::array({big})},
        {"setActiveShortcuts", Json::array({Json::array({big})})},
        {"setOrgShortcuts", Json::array({Json::array({big})})},
    };
    for (const auto& c : cases) {
        auto r = b.host->callSync("TarnKeys", c.fn, c.args);
        ASSERT_FALSE(r) << c.fn;
        EXPECT_EQ(r.error().code, "ERR_ARGUMENTS") << c.fn;
    }
    // A refused value leaves the earlier one in place, and a key that had none stays without one.
    EXPECT_EQ(UserDefaults::standard().string(kMenuModelKey), "{}");
    EXPECT_FALSE(UserDefaults::standard().value(kActiveShortcutsKey));
}

TEST(TarnKeys, TheEditorKeysViewRefusesATokenThatIsNoWholeNumber) {
    Bridge b;
    const host::ViewDefinition* def = b.host->viewDefinition("TarnEditorKeysView");
    ASSERT_NE(def, nullptr);
    // 3 passes and 1.5 is refused; the full message is compared, so it must name both the view and
    // the prop.
    EXPECT_TRUE(b.host->checkProps(*def, Json{{"focusToken", 3}}));
    auto refused = b.host->checkProps(*def, Json{{"focusToken", 1.5}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "ERR_PROP_TYPE");
    EXPECT_EQ(refused.error().message, "Vlastnost TarnEditorKeysView.focusToken má být celé číslo, je číslo.");
}

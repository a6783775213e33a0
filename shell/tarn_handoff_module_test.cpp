/*
 * Exercises both handoff directions inside one process. A Fixture owns its own state and a virtual
 * main queue, so a new module is registered only when a test calls runPending. That call separates
 * the two incoming paths: routes wait as pending before it and arrive as events after it. The
 * outgoing test looks at ui::currentUserActivity, which lives outside the Fixture, so it clears
 * the activity before it ends.
 */
#include "shell/tarn_handoff_module.h"

#include <gtest/gtest.h>
#include "core/json_fields.h"

#include "core/scheduler.h"
#include "ui/user_activity.h"

using namespace tarn;
using namespace tarn::shell;

namespace {
// Takes Json rather than a string so that a test can also pass a route that is not text.
ui::UserActivity page(Json route) {
    ui::UserActivity a;
    a.activityType = kPageActivityType;
    a.userInfo = Json{{"route", std::move(route)}};
    return a;
}

// The main queue is replaced before any module is made, because the module's constructor already
// posts to it.
struct Fixture {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    TarnHandoffState state;
    TarnHandoffAppDelegateSubscriber subscriber{state};
    std::vector<std::string> events;

    // The event sink writes into this Fixture, so a module must not outlive it; tests declare the
    // module after f. An event is stored as its name followed directly by its JSON.
    std::unique_ptr<TarnHandoffModule> makeModule() {
        auto m = std::make_unique<TarnHandoffModule>(state);
        m->setEventSink([this](const std::string& e, const Json& p) { events.push_back(e + json::dumpJson(p)); });
        return m;
    }
};
} // namespace

TEST(TarnHandoff, ARouteContinuedBeforeTheModuleExistsWaitsUntilTaken) {
    Fixture f;
    ScopedLogCapture logs;
    EXPECT_TRUE(f.subscriber.continueUserActivity(page("/ukoly/1")));
    EXPECT_TRUE(f.subscriber.continueUserActivity(page("/kalendar/2026-12-16")));
    // Created, but its creation task has not run yet: still pending.
    auto module = f.makeModule();
    // The instance exists, but the state does not know it yet, so this route also goes to pending
    // and replaces the two before it.
    EXPECT_TRUE(f.subscriber.continueUserActivity(page("/chat/7")));
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(module->takePendingRoute(), "/chat/7");
    // The first take emptied the slot.
    EXPECT_EQ(module->takePendingRoute(), std::nullopt);

    // The route is private in the log.
    EXPECT_EQ(logs.count("Handoff: pokračování na <private>"), 3u);
    EXPECT_FALSE(logs.contains("/chat/7"));
}

TEST(TarnHandoff, ALiveModuleHearsTheRouteAndThePendingOneStays) {
    Fixture f;
    ASSERT_TRUE(f.subscriber.continueUserActivity(page("/drive")));
    auto module = f.makeModule();
    // Runs the registration posted by the constructor. It does not replay "/drive" as an event;
    // that route waits until it is taken.
    f.clock.runPending();
    EXPECT_TRUE(f.subscriber.continueUserActivity(page("/projekty/3")));
    EXPECT_EQ(f.events, std::vector<std::string>{R"(onContinue{"route":"/projekty/3"})"});
    // Sending the event left the older pending route untouched.
    EXPECT_EQ(module->takePendingRoute(), "/drive");

    // A reloaded runtime: the old instance is gone, its reference with it.
    module.reset();
    // Destroying the module expired the weak pointer in the state, so the route falls back to
    // pending without any explicit sign-off.
    EXPECT_TRUE(f.subscriber.continueUserActivity(page("/po-restartu")));
    EXPECT_EQ(f.events.size(), 1u);
    auto next = f.makeModule();
    f.clock.runPending();
    EXPECT_EQ(next->takePendingRoute(), "/po-restartu");
}

TEST(TarnHandoff, AcceptsOnlyOwnPagesWithSafeRoutes) {
    struct Case {
        const char* name;
        ui::UserActivity activity;
        bool accepted;
    };
    // The route is acceptable here, so the activity type alone causes the refusal.
    ui::UserActivity browsing = page("/x");
    browsing.activityType = "NSUserActivityTypeBrowsingWeb";
    ui::UserActivity noInfo;
    noInfo.activityType = kPageActivityType;
    ui::UserActivity nullInfo = noInfo;
    nullInfo.userInfo = nullptr;
    // One slash and 2047 letters make exactly 2048 bytes, which is still accepted; the last case
    // adds one byte and is refused. The NUL case passes its length, 4, because the text would
    // otherwise end at the NUL.
    const std::string longest = "/" + std::string(kMaxHandoffRouteBytes - 1, 'a');
    Case cases[] = {
        {"root", page("/"), true},
        {"plain", page("/kalendar?den=2026-12-16#rano"), true},
        {"non-ASCII", page("/scénář/Žluťoučký"), true},
        {"2 KiB", page(longest), true},
        {"other type", browsing, false},
        {"no route", noInfo, false},
        {"no user info", nullInfo, false},
        {"not text", page(12), false},
        {"empty", page(""), false},
        {"relative", page("kalendar"), false},
        {"network path", page("//evil.example/x"), false},
        {"newline", page("/a\nb"), false},
        {"NUL", page(std::string("/a\0b", 4)), false},
        {"DEL", page("/a\x7f"), false},
        {"C1 control", page("/a\xc2\x85"), false},
        {"over 2 KiB", page(longest + "a"), false},
    };
    for (const auto& c : cases) {
        Fixture f;
        ScopedLogCapture logs;
        // The queue is deliberately not run, so an accepted route stays pending and can be read
        // back below.
        auto module = f.makeModule();
        EXPECT_EQ(f.subscriber.continueUserActivity(c.activity), c.accepted) << c.name;
        EXPECT_EQ(module->takePendingRoute().has_value(), c.accepted) << c.name;
        // The log line must agree with the return value and the stored route: a refused activity
        // leaves no trace in any of them.
        EXPECT_EQ(logs.contains("Handoff"), c.accepted) << c.name;
    }
}

TEST(TarnHandoff, SetActivityUpdatesOneCurrentActivity) {
    Fixture f;
    auto module = f.makeModule();
    module->setActivity("/ukoly", "Úkoly", "https://tarn.cz/ukoly");
    // Holding this pointer keeps the first activity alive, so a later one cannot reuse its address
    // and the final EXPECT_NE is meaningful.
    auto first = ui::currentUserActivity();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->activityType, kPageActivityType);
    EXPECT_EQ(first->title, "Úkoly");
    EXPECT_EQ(first->webpageURL, "https://tarn.cz/ukoly");
    EXPECT_TRUE(first->eligibleForHandoff);
    EXPECT_FALSE(first->eligibleForSearch);
    EXPECT_FALSE(first->eligibleForPublicIndexing);
    EXPECT_TRUE(first->needsSave);

    // The empty address must clear the one from the previous page, while the activity object stays
    // the same.
    module->setActivity("/chat", "Chat", "");
    EXPECT_EQ(ui::currentUserActivity(), first);
    EXPECT_EQ(first->userInfo, (Json{{"route", "/chat"}}));
    EXPECT_EQ(first->title, "Chat");
    EXPECT_EQ(first->webpageURL, std::nullopt);

    module->clearActivity();
    EXPECT_EQ(ui::currentUserActivity(), nullptr);
    module->clearActivity(); // nothing to clear
    // After a clear there is no activity to update, so this call has to create a new one.
    module->setActivity("/znovu", "Znovu", "");
    EXPECT_NE(ui::currentUserActivity(), first);
    module->clearActivity();
}

TEST(TarnHandoff, WebPageAddressOnlyForHttpAndHttps) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"https://tarn.cz/ukoly?x=1", "https://tarn.cz/ukoly?x=1"},
        {"http://tarn.cz", "http://tarn.cz"},
        {"HTTPS://tarn.cz/", "https://tarn.cz/"},
        {"", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"tarn://kalendar", std::nullopt},
        {"data:text/html,<b>x</b>", std::nullopt},
        {"https://", std::nullopt},
        {"není adresa", std::nullopt},
        {"/relative", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(handoffWebpageURL(c.text), c.expected) << c.text;
}

TEST(TarnHandoff, FunctionsThroughTheDefinition) {
    Fixture f;
    auto module = f.makeModule();
    auto def = module->definition();
    EXPECT_EQ(def.name(), "TarnHandoff");
    EXPECT_EQ(def.events(), std::vector<std::string>{"onContinue"});
    // Differs from null, so the last check proves that the promise was settled with null and not
    // simply left alone.
    Json got = "unset";
    host::Promise p([&](bool, const Json& v, const host::ModuleError&) { got = v; });
    def.function("takePendingRoute")->asyncFn(host::Args(Json::array()), p);
    EXPECT_EQ(got, Json(nullptr));
}

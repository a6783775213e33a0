/*
 * Drives the host directly from C++, with arguments and props written as JSON text. The early
 * tests share a fixture whose listener turns each event into one string, so a whole sequence is
 * compared at once. The later ones use a worker module that reports to a witness owned by the
 * test, because the module is already gone when some results are read. Where main-queue work
 * matters, a virtual clock serves that queue, and what is posted there waits until the test calls
 * runPending.
 */
#include "host/module_host.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/logger.h"
#include "core/scheduler.h"
#include "host/test_modules.h"

using namespace tarn;
using namespace tarn::host;
using namespace tarn::host::test;

namespace {
// The listener's lambdas hold this, so a Fixture must stay where it was built. host is the last
// member and so lets go of its reference first, while events and registry still exist.
struct Fixture {
    ModuleRegistry registry;
    std::vector<std::string> events;
    std::shared_ptr<ModuleHost> host;
    Fixture() {
        registry.registerModule<TestModule>("TestModule");
        ModuleHost::Listener l;
        l.moduleEvent = [this](const std::string& m, const std::string& e, const Json& p) {
            events.push_back(m + "." + e + json::dumpJson(p));
        };
        l.viewEvent = [this](int id, const std::string& e, const Json& p) {
            events.push_back(std::to_string(id) + "." + e + json::dumpJson(p));
        };
        host = ModuleHost::create(registry, l);
    }
};
} // namespace

TEST(ModuleHost, SyncCallsCheckArgumentsBeforeRunning) {
    Fixture f;
    struct Case {
        const char* args;
        const char* code; // empty: success
    };
    const Case cases[] = {
        {"[2,3]", ""},
        {"[2]", "ERR_ARGUMENTS"},
        {"[2,3,4]", "ERR_ARGUMENTS"},
        {"[\"2\",3]", "ERR_ARGUMENT_TYPE"},
        {"{\"a\":1}", "ERR_ARGUMENTS"},
        {"null", "ERR_ARGUMENTS"},
    };
    // [2] fails on count with ERR_ARGUMENTS, while ["2",3] has the right count and fails on type.
    // An object or null is no argument list and gets the same code as a wrong count.
    for (const auto& c : cases) {
        auto r = f.host->callSync("TestModule", "add", Json::parse(c.args));
        if (*c.code == 0) {
            ASSERT_TRUE(r) << c.args;
            EXPECT_EQ(*r, 5.0);
        } else {
            ASSERT_FALSE(r) << c.args;
            EXPECT_EQ(r.error().code, c.code) << c.args;
            EXPECT_FALSE(r.error().message.empty());
        }
    }
    EXPECT_EQ(f.host->callSync("TestModule", "fail", Json::array()).error().code, "E_TEST");
    EXPECT_EQ(f.host->callSync("TestModule", "nope", Json::array()).error().code, "ERR_NO_FUNCTION");
    EXPECT_EQ(f.host->callSync("Nope", "add", Json::array()).error().code, "ERR_NO_MODULE");
    // An integer argument refuses 1.5.
    EXPECT_EQ(f.host->callSync("TestModule", "ping", Json::parse("[1.5]")).error().code, "ERR_ARGUMENT_TYPE");
}

TEST(ModuleHost, AsyncRunsOnTheMainQueueAndAnUnsettledPromiseRejects) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    Fixture f;
    std::vector<std::string> settled;
    auto promise = [&](std::string tag) {
        // tag is captured by value because it is a parameter of the outer lambda, gone by the time
        // the queue settles the promise.
        return Promise([&settled, tag](bool ok, const Json& v, const ModuleError& e) {
            settled.push_back(tag + (ok ? ":" + json::dumpJson(v) : ":" + e.code));
        });
    };
    f.host->callAsync("TestModule", "echo", Json::parse(R"(["x"])"), promise("echo"));
    f.host->callAsync("TestModule", "echo", Json::parse("[1]"), promise("bad"));
    f.host->callAsync("TestModule", "forget", Json::array(), promise("forget"));
    EXPECT_EQ(settled, std::vector<std::string>{"bad:ERR_ARGUMENT_TYPE"}); // checked at once
    clock.runPending();
    // The refused call comes first though it was made second, as it never waited for the queue.
    // forget drops its promise unsettled and is rejected rather than left hanging.
    EXPECT_EQ(settled, (std::vector<std::string>{"bad:ERR_ARGUMENT_TYPE", "echo:\"x@main\"", "forget:ERR_UNSETTLED"}));
}

TEST(ModuleHost, ViewPropsApplyInOnePassAndEventsAreChecked) {
    Fixture f;
    ScopedLogCapture logs;
    ASSERT_TRUE(f.host->createView(7, "CountingView", Json::parse(R"({"title":"A","count":2})")));
    // The cast relies on the type name given to createView. The host owns the view, so v must not
    // be used after destroyView below.
    auto* v = static_cast<CountingView*>(f.host->view(7));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->passes, 1);
    EXPECT_EQ(v->appliedInPass, (std::vector<std::string>{"title", "count"}));

    // A bad prop is skipped with a logged error; the others still apply, in one pass.
    f.host->setProps(7, Json::parse(R"({"count":"many","title":"B","color":1})"));
    EXPECT_EQ(v->title, "B");
    // count keeps the 2 from creation because "many" is refused, and the passes go from 1 to 2,
    // not up by one per prop.
    EXPECT_EQ(v->count, 2);
    EXPECT_EQ(v->passes, 2);
    EXPECT_TRUE(logs.contains("count"));
    EXPECT_TRUE(logs.contains("color"));

    // A prop declared optional takes null as none; one that is not refuses null like any other type.
    f.host->setProps(7, Json::parse(R"({"subtitle":"S"})"));
    EXPECT_EQ(v->subtitle, "S");
    f.host->setProps(7, Json::parse(R"({"subtitle":null,"title":null})"));
    EXPECT_EQ(v->subtitle, std::nullopt);
    EXPECT_EQ(v->title, "B");
    f.host->setProps(7, Json::parse(R"({"subtitle":5})"));
    EXPECT_EQ(v->subtitle, std::nullopt);
    EXPECT_TRUE(logs.contains("Vlastnost CountingView.subtitle má být text, je číslo."));

    v->dispatch("onTapped", Json{{"x", 1}});
    v->dispatch("onUndeclared", Json{{"x", 1}});
    // onUndeclared is dropped before the listener, so one entry remains, prefixed with the view's
    // id.
    EXPECT_EQ(f.events, std::vector<std::string>{"7.onTapped{\"x\":1}"});

    EXPECT_FALSE(f.host->createView(8, "NoSuchView", Json::object()));
    // The type is valid here; id 7 is refused because a view already has it.
    EXPECT_FALSE(f.host->createView(7, "CountingView", Json::object()));
    f.host->destroyView(7);
    EXPECT_EQ(f.host->view(7), nullptr);
}

TEST(ModuleHost, ModuleEventsReachTheListener) {
    Fixture f;
    ASSERT_TRUE(f.host->callSync("TestModule", "ping", Json::parse("[4]")));
    // No queue is run in between: the event reaches the listener before callSync returns.
    EXPECT_EQ(f.events, std::vector<std::string>{"TestModule.onPing{\"n\":4}"});
    Json d = f.host->describe();
    EXPECT_EQ(d["modules"][0]["constants"]["version"], "1.0");
}

namespace {
// Background and serial work, and where the module is destroyed.
struct ThreadWitness {
    // Holds a wait or waitInTurn call on its thread until the test opens it. Waiting on a
    // shared_future without state is undefined, so a test calling either must assign gate first.
    std::shared_future<void> gate;
    std::atomic<bool> started{false}, destroyed{false}, destroyedOnMain{false};
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0}, overlaps{0};
};

class WorkerModule : public NativeModule {
public:
    explicit WorkerModule(ThreadWitness& w) : w_(w) {}
    ~WorkerModule() override {
        // Stored before destroyed, so whoever sees destroyed as true also sees the final thread
        // answer.
        w_.destroyedOnMain = mainQueue().isMainThread();
        w_.destroyed = true;
    }
    ModuleDefinition definition() override {
        const auto wait = [this](const Args&, Promise p) {
            // Set before blocking, so a test that sees started knows the call is running and no
            // longer queued.
            w_.started = true;
            w_.gate.wait();
            p.resolve(mainQueue().isMainThread());
        };
        return ModuleDefinition("Worker")
            .asyncFunction("wait", {}, wait, Queue::Background)
            .asyncFunction("waitInTurn", {}, wait, Queue::Serial)
            .asyncFunction(
                "append", {arg(ArgType::Integer)},
                [this](const Args& a, Promise p) {
                    // fetch_add returns the count before this call: 0 when alone, 1 when another
                    // append is inside, which is an overlap. The yield below gives a second append
                    // the chance to get in.
                    if (w_.running.fetch_add(1) != 0) ++w_.overlaps;
                    {
                        std::lock_guard lock(w_.mutex);
                        w_.order.push_back(static_cast<int>(a.integer(0)));
                    }
                    std::this_thread::yield();
                    w_.running.fetch_sub(1);
                    // Last, so whoever the promise wakes finds order written and running back
                    // down.
                    p.resolve();
                },
                Queue::Serial);
    }

private:
    ThreadWitness& w_;
};

std::shared_ptr<ModuleHost> workerHost(ModuleRegistry& registry, ThreadWitness& w) {
    // The factory and the module both keep a reference to w, so the witness must outlive the host.
    registry.registerModule("Worker", [&w] { return std::make_unique<WorkerModule>(w); });
    return ModuleHost::create(registry, {});
}
} // namespace

TEST(ModuleHost, SerialFunctionsRunOneAtATimeInCallOrder) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    ThreadWitness w;
    ModuleRegistry registry;
    auto host = workerHost(registry, w);
    std::vector<int> expected;
    std::atomic<int> resolved{0};
    std::promise<void> all;
    for (int i = 0; i < 200; ++i) {
        host->callAsync("Worker", "append", Json::array({i}), Promise([&](bool ok, const Json&, const ModuleError&) {
                            if (ok && ++resolved == 200) all.set_value();
                        }));
        expected.push_back(i);
    }
    all.get_future().wait();
    {
        std::lock_guard lock(w.mutex);
        EXPECT_EQ(w.order, expected);
        EXPECT_EQ(w.overlaps, 0);
    }
    // The last call may still hold the host on its queue; its release comes to
    // this test's main queue, before the witness goes.
    const std::weak_ptr<ModuleHost> held = host;
    host.reset();
    // expired turns true once no strong reference is left, even if the host's destruction still
    // waits on the main queue. The loop gives up after 5000 sleeps of 1 ms.
    for (int i = 0; i < 5000 && !held.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.runPending();
    EXPECT_TRUE(w.destroyed);
}

// A write handed over just before the host goes (at a quit) is still made.
TEST(ModuleHost, SerialWorkQueuedWhenTheHostGoesStillRuns) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    ThreadWitness w;
    std::promise<void> gate;
    w.gate = gate.get_future().share();
    ModuleRegistry registry;
    auto host = workerHost(registry, w);
    // Occupies the serial queue, so the append below stays queued behind it until the gate opens.
    host->callAsync("Worker", "waitInTurn", Json::array(), Promise([](bool, const Json&, const ModuleError&) {}));
    for (int i = 0; i < 5000 && !w.started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(w.started);
    std::promise<std::string> settled;
    host->callAsync("Worker", "append", Json::array({7}), Promise([&](bool ok, const Json&, const ModuleError& e) {
                        settled.set_value(ok ? "ok" : e.code);
                    }));
    // The call in turn holds the last reference and lets it go before the append starts.
    host.reset();
    gate.set_value();
    EXPECT_EQ(settled.get_future().get(), "ok");
    {
        std::lock_guard lock(w.mutex);
        EXPECT_EQ(w.order, std::vector<int>{7});
    }
    // Waits for the host's release to be posted; runPending before that would find nothing to run.
    for (int i = 0; i < 5000 && clock.pendingCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.runPending();
    EXPECT_TRUE(w.destroyed);
}

TEST(ModuleHost, TheLastReferenceDroppedOffTheMainThreadReleasesTheHostOnIt) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    ThreadWitness w;
    std::promise<void> gate;
    w.gate = gate.get_future().share();
    ModuleRegistry registry;
    auto host = workerHost(registry, w);
    std::promise<bool> settled;
    host->callAsync("Worker", "wait", Json::array(),
                    Promise([&](bool ok, const Json& v, const ModuleError&) { settled.set_value(ok && v == false); }));
    // Only a call already running holds the host; one still queued is refused when the host goes.
    for (int i = 0; i < 5000 && !w.started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(w.started);
    // Joined before the gate opens, so the test's reference is surely gone first and the running
    // call's is the last.
    std::thread([h = std::move(host)]() mutable { h.reset(); }).join(); // the running call still holds it
    gate.set_value();
    EXPECT_TRUE(settled.get_future().get()); // ran on the pool
    // The pool thread let go last: the host's release waits for the main thread.
    for (int i = 0; i < 5000 && clock.pendingCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(w.destroyed);
    clock.runPending();
    EXPECT_TRUE(w.destroyed);
    EXPECT_TRUE(w.destroyedOnMain);
}

#include "host/js_runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/logger.h"
#include "host/test_modules.h"
#include "testing/temp_dir.h"

using namespace tarn;
using namespace tarn::host;
using namespace tarn::host::test;

// The engine is not instrumented: under ThreadSanitizer its heavy allocation
// goes through the sanitizer's interceptors and takes minutes. The engine's
// own heavy work is the other builds' to test; ThreadSanitizer keeps the rest.
#if defined(__SANITIZE_THREAD__)
#define SKIP_HEAVY_ENGINE_WORK() GTEST_SKIP() << "heavy engine work under ThreadSanitizer"
#else
#define SKIP_HEAVY_ENGINE_WORK() (void)0
#endif

namespace {

struct Runtime {
    ModuleRegistry registry;
    std::unique_ptr<JSRuntime> rt;
    explicit Runtime(RootViewContainer* root = nullptr) {
        registry.registerModule<TestModule>("TestModule");
        rt = std::make_unique<JSRuntime>(registry, root);
    }
    // The result's text, or "ERROR:" and the message.
    std::string eval(const std::string& code, int ms = 5000) {
        std::optional<Expected<std::string, ModuleError>> out;
        rt->evaluate(code, [&](Expected<std::string, ModuleError> r) { out = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, ms));
        if (!out) return "ERROR:timeout";
        return *out ? out->value() : "ERROR:" + out->error().message;
    }
    // Waits until the JavaScript expression is true.
    bool waitFor(const std::string& expr) {
        return waitUntil([&] { return eval(expr) == "true"; });
    }
};

struct CountingRoot : RootViewContainer {
    int mounted = 0, unmounted = 0;
    void mount(NativeView&) override { ++mounted; }
    void unmount(NativeView&) override { ++unmounted; }
};

} // namespace

TEST(JSRuntime, SyncFunctionsConstantsAndErrors) {
    Runtime r;
    EXPECT_EQ(r.eval("Tarn.requireModule('TestModule').add(2, 3)"), "5");
    EXPECT_EQ(r.eval("Tarn.modules.TestModule.version"), "1.0");
    EXPECT_EQ(r.eval("try { Tarn.modules.TestModule.fail(); 'no' } catch (e) { e.code + '|' + e.message }"),
              "E_TEST|Něco se pokazilo.");
    // Bad argument types and unencodable arguments are errors, not crashes.
    EXPECT_EQ(r.eval("try { Tarn.modules.TestModule.add({}, 1) } catch (e) { e.code }"), "ERR_ARGUMENT_TYPE");
    EXPECT_EQ(r.eval("try { const o = {}; o.o = o; Tarn.modules.TestModule.add(o, 1) } catch (e) { e.code }"),
              "ERR_ARGUMENT_TYPE");
    EXPECT_EQ(r.eval("try { Tarn.requireModule('Nope') } catch (e) { e.code }"), "ERR_NO_MODULE");
}

namespace {
// A constant whose answer needs an engine: counts how often it is worked out.
std::atomic<int> engineStarts{0};
class EngineModule : public NativeModule {
public:
    ModuleDefinition definition() override {
        return ModuleDefinition("EngineModule")
            .constant("kind", "gpu")
            .lazyConstant("available",
                          [] {
                              ++engineStarts;
                              return Json(true);
                          })
            .lazyConstant("broken", []() -> Json { throw std::runtime_error("no device"); });
    }
};
} // namespace

// The module and its plain constants are there at start; the engine starts
// only when JavaScript reads the constant that needs it, once.
TEST(JSRuntime, LazyConstantsAreWorkedOutWhenFirstRead) {
    engineStarts = 0;
    ModuleRegistry registry;
    registry.registerModule<EngineModule>("EngineModule");
    JSRuntime rt(registry, nullptr);
    auto eval = [&](const std::string& code) {
        std::optional<Expected<std::string, ModuleError>> out;
        rt.evaluate(code, [&](Expected<std::string, ModuleError> r) { out = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, 5000));
        return out && *out ? out->value() : std::string("ERROR");
    };
    EXPECT_EQ(eval("const m = Tarn.modules.EngineModule; m.kind + '|' + Object.keys(m).sort().join(',')"),
              "gpu|addListener,available,broken,kind");
    EXPECT_EQ(engineStarts, 0);
    EXPECT_EQ(eval("String(Tarn.modules.EngineModule.available) + String(Tarn.modules.EngineModule.available)"),
              "truetrue");
    EXPECT_EQ(engineStarts, 1);
    EXPECT_EQ(eval("try { Tarn.modules.EngineModule.broken; 'no' } catch (e) { e.code }"), "ERR_NATIVE");
    EXPECT_EQ(rt.host()->constant("EngineModule", "kind").error().code, "ERR_NO_CONSTANT");
}

TEST(JSRuntime, AsyncFunctionsResolveAndRejectWithModuleErrors) {
    Runtime r;
    ASSERT_EQ(r.eval(R"(
        var out = [];
        var m = Tarn.modules.TestModule;
        m.echo('hi').then(v => out.push('ok:' + v));
        m.reject().catch(e => out.push(e.code + '|' + e.message + '|' + (e instanceof Error)));
        m.echo(5).catch(e => out.push(e.code));
        m.forget().catch(e => out.push(e.code));
        'ok')"),
              "ok");
    ASSERT_TRUE(r.waitFor("out.length === 4"));
    EXPECT_EQ(r.eval("out.sort().join(',')"), "ERR_ARGUMENT_TYPE,ERR_UNSETTLED,E_ASYNC|Odmítnuto.|true,ok:hi@main");
}

TEST(JSRuntime, EventsReachListenersUntilRemoved) {
    Runtime r;
    ASSERT_EQ(r.eval(R"(
        var got = [];
        var m2 = Tarn.modules.TestModule;
        var sub = m2.addListener('onPing', p => got.push(p.n));
        m2.ping(1); m2.ping(2);
        'ok')"),
              "ok");
    ASSERT_TRUE(r.waitFor("got.length === 2"));
    ASSERT_EQ(r.eval("sub.remove(); m2.ping(3); setTimeout(() => { globalThis.tick = true }, 20); 'ok'"), "ok");
    ASSERT_TRUE(r.waitFor("globalThis.tick === true"));
    // Events are posted in order, so ping 3 would have arrived before the timer.
    EXPECT_EQ(r.eval("got.join(',')"), "1,2");
}

TEST(JSRuntime, ViewsTakePropsInOnePassAndFunctionsRunOnMain) {
    Runtime r;
    ASSERT_EQ(r.eval(R"(
        var v = Tarn.createView('CountingView', {title: 'A', count: 3});
        var snap = null, taps = [];
        v.addListener('onTapped', p => taps.push(p.title));
        v.setProps({title: 'B', count: 4});
        v.call('snapshot').then(s => { snap = s; });
        'ok')"),
              "ok");
    ASSERT_TRUE(r.waitFor("snap !== null && taps.length === 1"));
    EXPECT_EQ(r.eval("JSON.stringify(snap)"), R"({"title":"B","count":4,"passes":2,"main":true})");
    EXPECT_EQ(r.eval("taps[0]"), "B");
    auto* view = static_cast<CountingView*>(r.rt->host()->view(1));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->lastThread, std::this_thread::get_id());
    EXPECT_EQ(r.eval("try { Tarn.createView('Nope', {}) } catch (e) { e.code }"), "ERR_NO_VIEW");
    ASSERT_EQ(r.eval("var missing = null; v.call('nope').catch(e => { missing = e.code }); 'ok'"), "ok");
    ASSERT_TRUE(r.waitFor("missing === 'ERR_NO_FUNCTION'"));
    ASSERT_EQ(r.eval("var noWin = null; v.mount().catch(e => { noWin = e.code }); 'ok'"), "ok");
    ASSERT_TRUE(r.waitFor("noWin === 'ERR_NO_WINDOW'"));
}

// What a view holds back reaches JavaScript when the view is destroyed, and
// when the runtime stops, before the engine ends: what the listener then hands
// to a module (as a storage write) is done.
TEST(JSRuntime, AViewSendsWhatItHoldsBackWhenItGoesOrTheRuntimeStops) {
    Runtime r;
    ASSERT_EQ(r.eval(R"(
        var a = Tarn.createView('CountingView', {title: 'A'}), b = Tarn.createView('CountingView', {title: 'B'});
        for (const v of [a, b]) v.addListener('onTapped', (p) => Tarn.modules.TestModule.ping(p.title === 'a' ? 1 : 2));
        'ok')"),
              "ok");
    std::shared_ptr<ModuleHost> host = r.rt->host(); // kept past the runtime, to read the module
    auto* module = static_cast<TestModule*>(host->module("TestModule"));
    static_cast<CountingView*>(host->view(1))->held = "a";
    static_cast<CountingView*>(host->view(2))->held = "b";
    ASSERT_EQ(r.eval("a.destroy(), 0"), "0");
    ASSERT_TRUE(waitUntil([&] { return module->pings == 1; }));
    EXPECT_EQ(host->view(1), nullptr);
    r.rt.reset();
    EXPECT_EQ(module->pings, 2) << "b's tap was heard before the engine ended";
}

// A host held past its runtime (as a pool task may hold it) touches the root
// no more: the root's owner goes right after the runtime.
TEST(JSRuntime, AHostThatOutlivesItsRuntimeLeavesTheRootAtOnce) {
    auto root = std::make_unique<CountingRoot>();
    Runtime r(root.get());
    ASSERT_EQ(r.eval("var v = Tarn.createView('CountingView', {title: 'A'}); v.mount(); 'ok'"), "ok");
    ASSERT_TRUE(waitUntil([&] { return root->mounted == 1; }));
    std::shared_ptr<ModuleHost> host = r.rt->host();
    r.rt.reset();
    EXPECT_EQ(root->unmounted, 1) << "the view left the root with the runtime";
    root.reset();
    host.reset(); // would unmount from the freed root
}

// A second module declaring a view of the same name, with props and events of its own.
class TwinModule : public NativeModule {
public:
    ModuleDefinition definition() override {
        return ModuleDefinition("TwinModule").view<CountingView>("CountingView", [](ViewBuilder<CountingView>& v) {
            v.events({"onTwin"}).prop("label", ArgType::String, [](CountingView& view, const Json& j) {
                view.title = "twin:" + j.get<std::string>();
            });
        });
    }
};

TEST(JSRuntime, TwoModulesViewsOfOneNameAreReachedByTheirModule) {
    Runtime r;
    r.registry.registerModule<TwinModule>("TwinModule");
    r.rt = std::make_unique<JSRuntime>(r.registry, nullptr);
    ASSERT_EQ(r.eval(R"(
        var plain = Tarn.createView('CountingView', {title: 'A'});
        var own = Tarn.createView('TestModule.CountingView', {title: 'B'});
        var twin = Tarn.createView('TwinModule.CountingView', {label: 'C'});
        twin.addListener('onTwin', () => {});
        'ok')"),
              "ok");
    ASSERT_TRUE(waitUntil([&] { return r.rt->host()->view(3) != nullptr; }));
    EXPECT_EQ(static_cast<CountingView*>(r.rt->host()->view(1))->title, "A");
    EXPECT_EQ(static_cast<CountingView*>(r.rt->host()->view(2))->title, "B");
    EXPECT_EQ(static_cast<CountingView*>(r.rt->host()->view(3))->title, "twin:C");
    // Each keeps its own module's props and events.
    EXPECT_EQ(r.eval("try { twin.addListener('onTapped', () => {}); 'no' } catch (e) { e.code }"), "ERR_NO_EVENT");
    EXPECT_EQ(r.eval("try { plain.addListener('onTwin', () => {}); 'no' } catch (e) { e.code }"), "ERR_NO_EVENT");
    EXPECT_NE(r.eval("try { Tarn.createView('TwinModule.CountingView', {title: 1}); 'no' } catch (e) { e.code }"),
              "no");
    EXPECT_EQ(r.eval("try { Tarn.createView('NoModule.CountingView', {}) } catch (e) { e.code }"), "ERR_NO_VIEW");
}

TEST(JSRuntime, BundleErrorsAreLoggedNotFatal) {
    ScopedLogCapture logs;
    Runtime r;
    tarn::testutil::TempDir dir;
    std::ofstream(dir / "throws.js") << "var before = 1;\nthrow new Error('bum');\n";
    std::optional<bool> ran;
    r.rt->loadBundle(dir / "throws.js", [&](bool ok) { ran = ok; });
    ASSERT_TRUE(waitUntil([&] { return ran.has_value(); }));
    EXPECT_FALSE(*ran);
    EXPECT_TRUE(logs.contains("bum"));

    ran.reset();
    r.rt->loadBundle(dir / "missing.js", [&](bool ok) { ran = ok; });
    ASSERT_TRUE(waitUntil([&] { return ran.has_value(); }));
    EXPECT_FALSE(*ran);
    EXPECT_TRUE(logs.contains("nenalezen"));

    // The engine still works afterwards.
    EXPECT_EQ(r.eval("before + 1"), "2");
}

TEST(JSRuntime, BundlesAreReadAsUtf8WhateverTheirSize) {
    Runtime r;
    tarn::testutil::TempDir dir;
    const struct {
        const char* name;
        std::string text;
        const char* check;
        const char* expected;
    } cases[] = {
        {"czech.js", "var s = 'Střih \xF0\x9F\x8E\xAC';", "s.length + ':' + s.charCodeAt(2)", "8:345"},
        {"empty.js", "", "typeof nothingHere", "undefined"},
        {"long.js", "var long = '" + std::string(300000, 'x') + "ř';", "long.length", "300001"},
        {"broken.js", "var broken = 'a\xE2\x82';", "broken.charCodeAt(1)", "65533"},
    };
    for (const auto& c : cases) {
        std::ofstream(dir / c.name, std::ios::binary) << c.text;
        std::optional<bool> ran;
        r.rt->loadBundle(dir / c.name, [&](bool ok) { ran = ok; });
        ASSERT_TRUE(waitUntil([&] { return ran.has_value(); })) << c.name;
        EXPECT_TRUE(*ran) << c.name;
        EXPECT_EQ(r.eval(c.check), c.expected) << c.name;
    }
    // A folder is no bundle, nor is a FIFO (refused, not waited on for a writer).
    std::filesystem::create_directories(dir / "folder.js");
    ASSERT_EQ(::mkfifo((dir / "fifo.js").c_str(), 0600), 0);
    for (const char* name : {"folder.js", "fifo.js"}) {
        std::optional<bool> ran;
        r.rt->loadBundle(dir / name, [&](bool ok) { ran = ok; });
        ASSERT_TRUE(waitUntil([&] { return ran.has_value(); })) << name;
        EXPECT_FALSE(*ran) << name;
    }
}

// The prelude's tables of pending calls, timers and listeners go through
// sizes of 8 and 16 with entries removed, in a burst sent together.
TEST(JSRuntime, BundleMountsAndSendsCommandsTogether) {
    CountingRoot root;
    Runtime r(&root);
    tarn::testutil::TempDir dir;
    std::ofstream(dir / "burst.js") << R"(
        var m = Tarn.modules.TestModule;
        var v = Tarn.createView('CountingView', {title: 'A', count: 1});
        var log = [];
        var burst = [v.mount()];
        for (var i = 0; i < 7; ++i) burst.push(v.call('snapshot'));
        Promise.all(burst).then(function (res) {
            log.push('burst:' + res.length + ':' + res[7].title);
            var subs = [], heard = 0;
            for (var k = 0; k < 16; ++k) subs.push(m.addListener('onPing', function () { heard++; }));
            [3, 8, 15, 0].forEach(function (k) { subs[k].remove(); });
            subs[3].remove(); // twice is harmless
            var fired = 0, timers = [];
            for (var t = 0; t < 16; ++t) timers.push(setTimeout(function () { fired++; }, 0));
            [2, 7, 8, 15].forEach(function (t) { clearTimeout(timers[t]); });
            var echoes = [];
            for (var e = 0; e < 17; ++e) echoes.push(m.echo('e' + e));
            echoes.push(m.reject().catch(function (err) { return err.code; }));
            m.ping(1);
            Promise.all(echoes).then(function (out) {
                setTimeout(function () {
                    log.push('echo:' + out.length + ':' + out[16] + ':' + out[17]);
                    log.push('heard:' + heard + ' fired:' + fired);
                    globalThis.finished = true;
                }, 5);
            });
        });
    )";
    std::optional<bool> ran;
    r.rt->loadBundle(dir / "burst.js", [&](bool ok) { ran = ok; });
    ASSERT_TRUE(waitUntil([&] { return ran.has_value(); }));
    ASSERT_TRUE(*ran);
    ASSERT_TRUE(r.waitFor("globalThis.finished === true"));
    EXPECT_EQ(r.eval("log.join(',')"), "burst:8:A,echo:18:e16@main:E_ASYNC,heard:12 fired:12");
    EXPECT_EQ(root.mounted, 1);
}

TEST(JSRuntime, ArgumentsOverTheSizeBoundAreRefused) {
    SKIP_HEAVY_ENGINE_WORK();
    Runtime r;
    // Turning 16 Mi characters into JSON takes a while under the sanitizers.
    const int slow = 60000;
    const std::string big = "var big = 'x'.repeat(" + std::to_string(kMaxArgumentsLength) + "); 'ok'";
    ASSERT_EQ(r.eval(big, slow), "ok");
    EXPECT_EQ(r.eval("try { Tarn.modules.TestModule.add(big, 1); 'no' } catch (e) { e.code }", slow), "ERR_ARGUMENTS");
    ASSERT_EQ(r.eval(R"(
        var sizes = [];
        Tarn.modules.TestModule.echo(big).catch(e => sizes.push(e.code));
        Tarn.modules.TestModule.echo(big.slice(0, 1 << 20)).then(v => sizes.push(v.length));
        var view = Tarn.createView('CountingView', {title: 'A'});
        view.call('snapshot', big).catch(e => sizes.push('view:' + e.code));
        'ok')",
                     slow),
              "ok");
    ASSERT_TRUE(waitUntil([&] { return r.eval("sizes.length === 3") == "true"; }, slow));
    EXPECT_EQ(r.eval("sizes.sort().join(',')"), "1048581,ERR_ARGUMENTS,view:ERR_ARGUMENTS");
    EXPECT_EQ(r.eval("try { view.setProps({title: big}); 'no' } catch (e) { e.code }", slow), "ERR_ARGUMENTS");
    EXPECT_EQ(r.eval("try { Tarn.createView('CountingView', {title: big}); 'no' } catch (e) { e.code }", slow),
              "ERR_ARGUMENTS");
}

TEST(JSRuntime, LoneSurrogatesCrossAsReplacementCharacters) {
    Runtime r;
    ASSERT_EQ(r.eval(R"(
        var got = null;
        Tarn.modules.TestModule.echo('a\ud800b\udc00c\ud83c\udfac').then(v => got = v);
        'ok')"),
              "ok");
    ASSERT_TRUE(r.waitFor("got !== null"));
    EXPECT_EQ(r.eval("got === 'a\\ufffdb\\ufffdc\\ud83c\\udfac@main'"), "true");
    // Results read back by the host convert the same way.
    EXPECT_EQ(r.eval("'x\\udfffy'"), "x\xEF\xBF\xBDy");
}

// A bundle in today's syntax: Map and Set through the sizes where Qt's engine
// overran its heap, deletes while iterating, async/await around module calls
// and timers, typed arrays both ways, and a listener that throws.
TEST(JSRuntime, ModernBundleRunsWithCollectionsAwaitAndBytes) {
    SKIP_HEAVY_ENGINE_WORK();
    ScopedLogCapture logs;
    Runtime r;
    tarn::testutil::TempDir dir;
    std::ofstream(dir / "modern.js") << R"(
        const m = Tarn.modules.TestModule;
        const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        function churn(n) {
            const map = new Map(), set = new Set();
            for (let i = 0; i < n; ++i) { map.set('k' + i, i); set.add(i); }
            for (const [key, value] of map) if (value % 3 === 0) map.delete(key);
            for (const value of set) if (value % 2 === 0) set.delete(value);
            let sum = 0;
            for (const value of map.values()) sum += value;
            return `${map.size}/${set.size}/${sum}`;
        }
        globalThis.results = {};
        (async () => {
            results.churn = [8, 16, 10000].map(churn).join(',');
            const echoed = await m.echo('a');
            await sleep(5);
            results.awaited = echoed + '|' + m?.add?.(2, 3) + '|' + [[1, [2]], [3]].flat(2).length;
            try { await m.reject(); } catch ({ code }) { results.rejected = code; }
            const sent = m.bytesOf(new Float32Array([1.5]));
            const view = new Uint8Array(new Uint8Array([9, 8, 7, 6, 5]).buffer, 1, 3);
            results.sent = JSON.stringify(sent) + JSON.stringify(m.bytesOf(view).bytes);
            const u16 = await m.makeBytes(6, 4); // Uint16
            const f32 = await m.makeBytes(8, 7); // Float32
            const raw = await m.makeBytes(3, 9); // ArrayBuffer
            results.received = [u16.constructor.name, u16.length, u16[1], f32.constructor.name, f32.length,
                raw.constructor.name, raw.byteLength].join(',');
            m.addListener('onPing', function throwingListener() { throw new Error('posluchač spadl'); });
            m.addListener('onPing', (p) => { results.heard = p.n; });
            m.ping(7);
        })();
    )";
    std::optional<bool> ran;
    r.rt->loadBundle(dir / "modern.js", [&](bool ok) { ran = ok; });
    ASSERT_TRUE(waitUntil([&] { return ran.has_value(); }));
    ASSERT_TRUE(*ran);
    ASSERT_TRUE(r.waitFor("results.heard === 7"));
    // 8: keys 0..7 lose 0,3,6 → 5 left summing 1+2+4+5+7; odd values stay in the set.
    EXPECT_EQ(r.eval("results.churn"), "5/4/19,10/8/75,6666/5000/33326667");
    EXPECT_EQ(r.eval("results.awaited"), "a@main|5|3");
    EXPECT_EQ(r.eval("results.rejected"), "E_ASYNC");
    EXPECT_EQ(r.eval("results.sent"), R"({"kind":7,"bytes":[0,0,192,63]}[8,7,6])");
    EXPECT_EQ(r.eval("results.received"), "Uint16Array,3,770,Float32Array,2,ArrayBuffer,3");
    // The listener's error reaches the log with its stack, and the next listener still ran.
    EXPECT_TRUE(logs.contains("posluchač spadl"));
    EXPECT_TRUE(logs.contains("throwingListener"));
    EXPECT_TRUE(logs.contains("modern.js:"));
}

TEST(JSRuntime, UncaughtErrorsAndRejectionsAreLoggedWithWhereTheyCameFrom) {
    ScopedLogCapture logs;
    Runtime r;
    ASSERT_EQ(r.eval("setTimeout(function tick() { null.x; }, 0); Promise.reject(new Error('nikdo')); 'ok'"), "ok");
    ASSERT_TRUE(waitUntil([&] { return logs.contains("setTimeout") && logs.contains("nikdo"); }));
    EXPECT_TRUE(logs.contains("tick"));
    EXPECT_TRUE(logs.contains("eval.js:1"));
    // A module's rejection nobody catches is logged with its message and no made-up place.
    ASSERT_EQ(r.eval("Tarn.modules.TestModule.reject(); 'ok'"), "ok");
    ASSERT_TRUE(waitUntil([&] { return logs.contains("Odmítnuto."); }));
    EXPECT_FALSE(logs.contains("undefined"));
}

// A bundle that never returns, or grows its heap without end, is stopped; the
// host and its engine go on.
TEST(JSRuntime, RunawayScriptsAreStoppedAndTheEngineGoesOn) {
    SKIP_HEAVY_ENGINE_WORK();
    ScopedLogCapture logs;
    ModuleRegistry registry;
    registry.registerModule<TestModule>("TestModule");
    {
        JSRuntimeLimits limits;
        limits.callSeconds = 1;
        JSRuntime rt(registry, nullptr, limits);
        tarn::testutil::TempDir dir;
        std::ofstream(dir / "loop.js") << "var started = true;\nfor (;;) {}\n";
        std::optional<bool> ran;
        rt.loadBundle(dir / "loop.js", [&](bool ok) { ran = ok; });
        ASSERT_TRUE(waitUntil([&] { return ran.has_value(); }, 20000));
        EXPECT_FALSE(*ran);
        EXPECT_TRUE(logs.contains("JavaScript neodpověděl: bundle běžel déle než 1 s"));
        EXPECT_EQ(evalScript(rt, "started && Tarn.modules.TestModule.add(1, 1)"), "2");
    }
    // Timers are calls too: a grower in one is stopped at the heap bound.
    JSRuntimeLimits limits;
    limits.callSeconds = 120;
    limits.heapBytes = std::size_t{64} << 20;
    JSRuntime rt(registry, nullptr, limits);
    ASSERT_EQ(evalScript(rt, R"(
        var kept = [];
        setTimeout(function grow() { for (;;) kept.push(new Array(100000).fill(1.5)); }, 0);
        'ok')"),
              "ok");
    ASSERT_TRUE(waitUntil([&] { return logs.contains("překročil limit paměti"); }, 60000));
    EXPECT_EQ(evalScript(rt, "kept = null; Tarn.modules.TestModule.add(2, 2)"), "4");
}

// Typed arrays filled in a loop grow the heap faster than any fixed look
// would catch: the call is stopped near the bound, not far past it.
TEST(JSRuntime, FastTypedArrayGrowthStopsNearTheHeapBound) {
    SKIP_HEAVY_ENGINE_WORK();
    ScopedLogCapture logs;
    ModuleRegistry registry;
    JSRuntimeLimits limits;
    limits.callSeconds = 120;
    limits.heapBytes = std::size_t{256} << 20;
    JSRuntime rt(registry, nullptr, limits);
    ASSERT_EQ(evalScript(rt, R"(
        var kept = [];
        setTimeout(function grow() { for (;;) kept.push(new Uint8Array(4 << 20).fill(7)); }, 0);
        'ok')"),
              "ok");
    ASSERT_TRUE(waitUntil([&] { return logs.contains("překročil limit paměti"); }, 60000));
    // What the stopped call kept, in MiB: at most a few chunks past the bound.
    const int kept = std::stoi(evalScript(rt, "kept.length * 4"));
    EXPECT_GE(kept, 200);
    EXPECT_LE(kept, 256 + 16);
    EXPECT_EQ(evalScript(rt, "kept = null; 'free'"), "free");
}

// One typed array past the heap bound, filled by the engine in one native
// step that outlasts the call's time: it is stopped for its memory.
TEST(JSRuntime, AHugeTypedArrayIsStoppedForMemoryNotTime) {
    SKIP_HEAVY_ENGINE_WORK();
    ScopedLogCapture logs;
    ModuleRegistry registry;
    JSRuntimeLimits limits;
    limits.callSeconds = 1;
    limits.heapBytes = std::size_t{64} << 20;
    JSRuntime rt(registry, nullptr, limits);
    // Close to the time limit before the allocation, past it when the watchdog next looks.
    ASSERT_EQ(evalScript(rt, R"(
        var huge = null;
        setTimeout(function big() {
            const start = Date.now();
            while (Date.now() - start < 980) {}
            huge = new Uint8Array(256 << 20).fill(7);
            for (;;) {}
        }, 0);
        'ok')"),
              "ok");
    ASSERT_TRUE(waitUntil([&] { return logs.contains("překročil limit paměti"); }, 60000));
    EXPECT_FALSE(logs.contains("neodpověděl"));
    EXPECT_EQ(evalScript(rt, "huge = null; 'free'"), "free");
}

// Ordinary heavy script work: Map churn, JSON of 20,000 records, recursion
// and a sort of 300,000 numbers, with the watchdog looking in throughout.
TEST(JSRuntime, HeavyScriptWorkRunsToItsResult) {
    SKIP_HEAVY_ENGINE_WORK();
    Runtime r;
    const std::string work = R"((function () {
        let out = 0;
        const map = new Map();
        for (let i = 0; i < 200000; i++) {
            map.set('k' + (i % 5000), i);
            if (i % 3 === 0) map.delete('k' + ((i * 7) % 5000));
        }
        out += map.size;
        const records = [];
        for (let r = 0; r < 20000; r++) records.push({ id: r, name: 'záznam ' + r, tags: ['a', 'b', r % 7], value: r * 1.5 });
        const text = JSON.stringify(records);
        out += JSON.parse(text).length + text.length % 97;
        const fib = (n) => (n < 2 ? n : fib(n - 1) + fib(n - 2));
        out += fib(25);
        const numbers = [];
        let seed = 12345;
        for (let k = 0; k < 300000; k++) { seed = (seed * 1103515245 + 12345) % 2147483648; numbers.push(seed); }
        numbers.sort((a, b) => a - b);
        return out + numbers[150000] % 1000;
    })())";
    for (int round = 0; round < 3; ++round) EXPECT_EQ(r.eval(work, 60000), "100140");
}

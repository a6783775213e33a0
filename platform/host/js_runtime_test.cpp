#include "host/js_runtime.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/logger.h"
#include "host/test_modules.h"
#include "testing/temp_dir.h"

using namespace tarn;
using namespace tarn::host;
using namespace tarn::host::test;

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
    int mounted = 0;
    void mount(NativeView&) override { ++mounted; }
    void unmount(NativeView&) override {}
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

// The prelude's tables of pending calls, timers and listeners go through
// sizes of 8 and 16 with entries removed: Qt 6.4's Map and Set overrun the
// heap there, which the sanitizer build catches.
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

// The JavaScript host: bridge round trips per call (a synchronous call with a
// small argument, an asynchronous call resolved natively, an event reaching a
// listener) and a mixed script workload, beside Qt's QJSEngine doing the same.
// ref_over_ours = the reference's time / ours (above 1: we are faster).
#include <QApplication>
#include <QJSEngine>
#include <QObject>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_ratio.h"
#include "host/js_runtime.h"
#include "host/test_modules.h"

namespace {

using namespace tarn;
using namespace tarn::host;
using Clock = std::chrono::steady_clock;

// Times calls between scripts and native code in JSRuntime, with QJSEngine as the reference for
// synchronous calls and for the mixed workload. Each benchmark builds its own BenchRuntime, whose
// script globals last from one eval to the next, so one script can set up state that later ones
// drive or poll. The asynchronous and event runs report only our time. For the mixed workload the
// program starts itself again with a flag, and main then runs just the reference and prints a line
// that the parent parses.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The registry is declared before the runtime, so it is destroyed after the runtime that was built
// from it.
struct BenchRuntime {
    ModuleRegistry registry;
    std::unique_ptr<JSRuntime> rt;
    BenchRuntime() {
        registry.registerModule<test::TestModule>("TestModule");
        rt = std::make_unique<JSRuntime>(registry);
        // `var` at the top level makes m a global, which the later scripts use to reach the
        // module.
        test::evalScript(*rt, "var m = Tarn.modules.TestModule; 'ok'");
    }
    std::string eval(const std::string& code) { return test::evalScript(*rt, code, 600000); }
    // Polls by evaluating the expression and comparing its text with "true", so it must yield a
    // real boolean. A truthy number would never match. The polling is part of the time its callers
    // measure.
    void waitFor(const std::string& expr) {
        test::waitUntil([&] { return eval(expr) == "true"; }, 600000);
    }
};

// What QJSEngine's own native path costs: a QObject's invokable method.
class AddObject : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE double add(double a, double b) const { return a + b; }
};

constexpr int kCalls = 20000;

void BM_BridgeSyncCall(benchmark::State& state) {
    BenchRuntime r;
    QJSEngine ref;
    // The object has no parent, and newQObject hands its ownership to the engine, so it is not
    // deleted here.
    auto* obj = new AddObject();
    ref.globalObject().setProperty("m", ref.newQObject(obj));
    // Both engines run this same text, which works because each has a global m with an add method.
    // Returning the sum keeps the calls' results in use.
    const std::string loop = "(function () { var s = 0; for (var i = 0; i < " + std::to_string(kCalls) +
                             "; i++) s += m.add(i, 1); return s; })()";
    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        // One eval covers 20,000 calls, so the cost of entering and parsing the script is spread
        // thin over them.
        benchmark::DoNotOptimize(r.eval(loop));
        ours += secondsSince(t);
        t = Clock::now();
        benchmark::DoNotOptimize(ref.evaluate(QString::fromStdString(loop)).toNumber());
        reference += secondsSince(t);
    }
    const double calls = double(kCalls) * double(state.iterations());
    state.counters["us_per_call"] = ours * 1e6 / calls;
    state.counters["ref_us_per_call"] = reference * 1e6 / calls;
    state.counters["ref_over_ours"] = ours > 0 ? reference / ours : 0;
    state.SetLabel("QJSEngine's time / ours, " + tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
}
BENCHMARK(BM_BridgeSyncCall)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BridgeAsyncCall(benchmark::State& state) {
    BenchRuntime r;
    const int n = 5000;
    double ours = 0;
    for (auto _ : state) {
        // The calls run one after another, since each resolved echo starts the next. With n = 2,
        // the first resolution lowers left to 1 and calls echo again, and the second lowers it to
        // 0 and sets done. So n echoes make n round trips.
        r.eval("var done = false; var left = " + std::to_string(n) +
               "; function next() { if (--left === 0) { done = true; return; } m.echo('x').then(next); } "
               "m.echo('x').then(next); 'ok'");
        auto t = Clock::now();
        r.waitFor("done");
        ours += secondsSince(t);
    }
    state.counters["us_per_call"] = ours * 1e6 / (double(n) * double(state.iterations()));
}
BENCHMARK(BM_BridgeAsyncCall)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BridgeEvent(benchmark::State& state) {
    BenchRuntime r;
    // Added once, outside the loop. A listener added in each round would count every event several
    // times.
    r.eval("var got = 0; m.addListener('onPing', function (p) { got += p.n; }); 'ok'");
    const int n = 20000;
    double ours = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        r.eval("got = 0; for (var i = 0; i < " + std::to_string(n) + "; i++) m.ping(1); 'ok'");
        // The exact comparison waits until all events have arrived, not merely until they have
        // been sent.
        r.waitFor("got === " + std::to_string(n));
        ours += secondsSince(t);
    }
    state.counters["us_per_event"] = ours * 1e6 / (double(n) * double(state.iterations()));
}
BENCHMARK(BM_BridgeEvent)->Iterations(5)->Unit(benchmark::kMillisecond);

// Map churn, JSON of 20,000 records, recursion and a sort of 300,000 numbers,
// in syntax both engines read.
const char* const kMixedWorkload = R"((function () {
  var out = 0;
  var map = new Map();
  for (var i = 0; i < 200000; i++) {
    map.set('k' + (i % 5000), i);
    if (i % 3 === 0) map.delete('k' + ((i * 7) % 5000));
  }
  out += map.size;
  var records = [];
  for (var r = 0; r < 20000; r++) records.push({ id: r, name: 'záznam ' + r, tags: ['a', 'b', r % 7], value: r * 1.5 });
  var text = JSON.stringify(records);
  out += JSON.parse(text).length + text.length % 97;
  function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
  out += fib(25);
  var numbers = [];
  var seed = 12345;
  for (var k = 0; k < 300000; k++) { seed = (seed * 1103515245 + 12345) % 2147483648; numbers.push(seed); }
  numbers.sort(function (a, b) { return a - b; });
  out += numbers[150000] % 1000;
  return out;
})())";

// QJSEngine runs the reference in a process of its own: Qt 6.4's engine
// corrupts its heap on this workload's Map deletes, which would bring down
// whatever shares the process with it. It prints its time and result.
int runQJSEngineReference() {
    QJSEngine engine;
    // The clock starts after the engine is built, so neither process start nor engine setup counts
    // against the reference.
    const auto t = Clock::now();
    // The script holds non-ASCII text, so it has to be read as UTF-8.
    const std::string result = engine.evaluate(QString::fromUtf8(kMixedWorkload)).toString().toStdString();
    // The parent reads this line back with sscanf, so the order, time first and then result, and
    // the space between them must match on both sides.
    std::printf("%.6f %s\n", secondsSince(t), result.c_str());
    return 0;
}

void BM_MixedWorkload(benchmark::State& state) {
    BenchRuntime r;
    double ours = 0, reference = 0;
    std::string a, b;
    for (auto _ : state) {
        auto t = Clock::now();
        a = r.eval(kMixedWorkload);
        ours += secondsSince(t);
        // Resolves to the running binary whatever the working directory is. The quotes below keep
        // a path with spaces in one piece for the shell.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::FILE* child = popen(("'" + self + "' --qjsengine-reference").c_str(), "r");
        char line[256] = {};
        const bool read = child && std::fgets(line, sizeof line, child);
        if (child) pclose(child);
        double seconds = 0;
        char result[128] = {};
        // Both fields must be parsed. The width of 127 leaves room for the terminator in the
        // 128-byte buffer.
        if (!read || std::sscanf(line, "%lf %127s", &seconds, result) != 2) {
            state.SkipWithError("the QJSEngine reference did not run");
            return;
        }
        reference += seconds;
        b = result;
    }
    // Equal results show that both engines did the same work. The texts are compared, so the
    // number must also print alike in both.
    if (a != b) state.SkipWithError(("results differ: " + a + " / " + b).c_str());
    state.counters["s_per_run"] = ours / double(state.iterations());
    state.counters["ref_s_per_run"] = reference / double(state.iterations());
    state.counters["ref_over_ours"] = ours > 0 ? reference / ours : 0;
    state.SetLabel("QJSEngine's time / ours, " + tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
}
BENCHMARK(BM_MixedWorkload)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Checked before the benchmark library sees the arguments. Without this branch the child would
    // run the benchmarks itself and start further children.
    if (argc > 1 && std::string(argv[1]) == "--qjsengine-reference") {
        QCoreApplication app(argc, argv);
        return runQJSEngineReference();
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "host_bridge_bench.moc"

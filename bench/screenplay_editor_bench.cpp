// The screenplay editor view on the deterministic layout host, with the
// synthetic feature-length script (3,000 elements, about 200k UTF-16 units).
// A keystroke is the whole path from the text input to the refreshes after it
// (typing rules, normalising, the typing run's undo step, the selection
// reports, the patch wait); the flush is the patch sent after a burst.
// Rows at 3,000 and 30,000 elements show the growth in one run; samples are
// the thread's CPU time, so a busy machine does not inflate them. Targets:
// keystroke p99 < 1 ms at 30,000 and p50 at 30,000 within 2x of 3,000;
// flush < 5 ms at 3,000 and < 50 ms at 30,000; every growth at most 10x
// but the echo's, whose row stays without a target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <vector>

#include "bench_ratio.h"
#include "core/scheduler.h"
#include "document/sp_read_back.h"
#include "editor/sp_fixed_layout_host.h"
#include "editor/tarn_screenplay_view.h"
#include "sp_bench_stats.h"
#include "sp_synthetic_screenplay.h"

namespace tarn {
namespace {

const std::string& jsonFor(std::int64_t elements) {
    static std::map<std::int64_t, std::string> cache;
    auto it = cache.find(elements);
    if (it == cache.end())
        it = cache
                 .emplace(elements, bench::spSyntheticScreenplayJson(bench::SPSyntheticSize{
                                        static_cast<int>(elements), elements * 200000 / 3000, 1}))
                 .first;
    return it->second;
}

// One editor view with its document loaded, as the JavaScript layer loads it.
struct Editor {
    VirtualClock clock;
    ScopedMainQueue scope{clock};
    std::unique_ptr<TarnScreenplayView> view;
    std::size_t patches = 0;
    std::size_t patchBytes = 0;

    explicit Editor(std::int64_t elements) {
        SPEditorPlatform p;
        auto host = std::make_unique<SPFixedLayoutHost>(SPSize{1000, 800});
        SPFixedLayoutHost* h = host.get();
        p.host = std::move(host);
        view = std::make_unique<TarnScreenplayView>(std::move(p));
        view->setEventSink([this](const std::string& name, const Json& payload) {
            if (name != "onEditorPatch") return;
            ++patches;
            patchBytes = payload["patch"].get_ref<const std::string&>().size();
        });
        h->setViewSize({1000, 800});
        view->setElementsJson(jsonFor(elements));
        view->setRevision("1");
        view->commitProps();
        h->becomeFirstResponder();
    }
    // The end of a paragraph's text near the given fraction of the document.
    std::int64_t caretAt(double fraction) const {
        const auto paras = spParagraphRanges(view->textView().storage().string());
        const auto& p = paras[static_cast<std::size_t>(fraction * static_cast<double>(paras.size() - 1))];
        return spParagraphContent(p, view->textView().storage().string()).end();
    }
};

double percentiles(benchmark::State& state, std::vector<double>& us) {
    state.counters["elements"] = static_cast<double>(state.range(0));
    return bench::spSetPercentiles(state, us);
}

// Letters typed in bursts of 20 at paragraph ends spread over the script.
void BM_EditorKeystroke(benchmark::State& state) {
    Editor ed(state.range(0));
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    std::int64_t n = 0;
    for (auto _ : state) {
        if (n % 20 == 0) {
            state.PauseTiming();
            ed.clock.advance(0.2); // the burst's patch goes out
            ed.view->textView().select({ed.caretAt(static_cast<double>((n / 20) % 17) / 17.0), 0});
            state.ResumeTiming();
        }
        const double t0 = bench::spThreadCpuUs();
        ed.view->textView().insertText(u"a");
        us.push_back(bench::spThreadCpuUs() - t0);
        ++n;
    }
    bench::spRecordGrowth("keystroke_p50", state.range(0), percentiles(state, us));
    state.SetLabel("target p99 < 1 ms");
}

// Enter in the middle of a paragraph: the structured edit with its undo step.
void BM_EditorEnter(benchmark::State& state) {
    Editor ed(state.range(0));
    std::vector<double> us;
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (n % 20 == 0) ed.clock.advance(0.2);
        ed.view->textView().select({ed.caretAt(static_cast<double>(n % 23) / 23.0) - 3, 0});
        state.ResumeTiming();
        const double t0 = bench::spThreadCpuUs();
        ed.view->textView().insertText(u"\n");
        us.push_back(bench::spThreadCpuUs() - t0);
        ++n;
    }
    bench::spRecordGrowth("enter_p50", state.range(0), percentiles(state, us));
}

// The patch after a burst of ten letters: unique ids, read-back, dual sides, diff, encoding.
void BM_EditorPatchFlush(benchmark::State& state) {
    Editor ed(state.range(0));
    std::int64_t n = 0;
    std::vector<double> us;
    for (auto _ : state) {
        state.PauseTiming();
        ed.view->textView().select({ed.caretAt(static_cast<double>(n++ % 13) / 13.0), 0});
        for (int i = 0; i < 10; ++i) ed.view->textView().insertText(u"b");
        state.ResumeTiming();
        const double t0 = bench::spThreadCpuUs();
        ed.view->patches().flushPatch();
        us.push_back(bench::spThreadCpuUs() - t0);
    }
    bench::spRecordGrowth("flush_p50", state.range(0), percentiles(state, us));
    state.counters["patches"] = static_cast<double>(ed.patches);
    state.counters["patch_bytes"] = static_cast<double>(ed.patchBytes);
    state.counters["elements"] = static_cast<double>(state.range(0));
    state.SetLabel("target < 5 ms at 3000, < 50 ms at 30000");
}

// The JavaScript layer's echo: a new revision of the same document. Beside
// it, the least an echo costs in the same run: the text handed over and
// compared once with the one before (ratio = echo / that). The first echo,
// right after the fresh load, is reported apart.
void BM_EditorEchoLoad(benchmark::State& state) {
    Editor ed(state.range(0));
    const std::string echo = *spEncodeElements(ed.view->document().known());
    int revision = 2;
    std::vector<double> us, reference;
    std::string before = echo;
    double firstRead = -1;
    for (auto _ : state) {
        const double t0 = bench::spThreadCpuUs();
        ed.view->setElementsJson(echo);
        ed.view->setRevision(std::to_string(revision++));
        ed.view->commitProps();
        const double t1 = bench::spThreadCpuUs();
        if (firstRead < 0) firstRead = static_cast<double>(ed.view->document().lastLoadReadElements());
        std::string handed = echo;
        benchmark::DoNotOptimize(handed == before);
        reference.push_back(bench::spThreadCpuUs() - t1);
        us.push_back(t1 - t0);
        before.swap(handed);
    }
    const double first = us.front();
    const double p50 = percentiles(state, us);
    std::sort(reference.begin(), reference.end());
    const double ref = reference[reference.size() / 2];
    bench::spRecordGrowth("echo_load_p50", state.range(0), p50);
    bench::spRecordGrowth("ref_text_copy_compare", state.range(0), ref);
    state.counters["first_us"] = first;
    state.counters["first_elements_read"] = firstRead;
    state.counters["text_copy_compare_us"] = ref;
    state.counters["ratio"] = ref > 0 ? p50 / ref : 0;
    state.SetLabel("the echo / copying and comparing the text, p50, " + bench::verdict(p50, ref, bench::Better::Lower));
}

// The first patch after a load: the JavaScript layer echoes the last patch as
// a new revision, then ten letters are typed. Beside it, in the same run, the
// reference: the same burst's patch with no load between, the read-back warm.
// The load keeps the read-back, so the two should cost alike; the third row
// is the same patch with the read-back dropped, as every load used to leave it.
void BM_EditorPatchAfterEcho(benchmark::State& state) {
    Editor ed(state.range(0));
    std::vector<double> afterEcho, between, dropped;
    int revision = 2;
    std::int64_t n = 0;
    auto burst = [&] {
        ed.view->textView().select({ed.caretAt(static_cast<double>(n++ % 13) / 13.0), 0});
        for (int i = 0; i < 10; ++i) ed.view->textView().insertText(u"c");
    };
    // Thread CPU time: the machine's other load does not count.
    auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    auto flush = [&](std::vector<double>& into) {
        const double t0 = cpuMs();
        ed.view->patches().flushPatch();
        into.push_back(cpuMs() - t0);
    };
    for (auto _ : state) {
        state.PauseTiming();
        burst();
        ed.view->patches().flushPatch();
        ed.view->setElementsJson(*spEncodeElements(ed.view->document().known()));
        ed.view->setRevision(std::to_string(revision++));
        ed.view->commitProps();
        burst();
        state.ResumeTiming();
        flush(afterEcho);
        state.PauseTiming();
        burst();
        flush(between);
        burst();
        ed.view->document().dropReadBack(); // as every load used to leave it
        flush(dropped);
        state.ResumeTiming();
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double a = median(afterEcho), b = median(between), d = median(dropped);
    state.counters["after_echo_ms"] = a;
    state.counters["between_bursts_ms"] = b;
    state.counters["read_back_dropped_ms"] = d;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    state.counters["ratio_vs_dropped"] = d > 0 ? a / d : 0;
    state.counters["elements"] = static_cast<double>(state.range(0));
    state.SetLabel("target after_echo < 1 ms at 3000; after an echo / between bursts, " +
                   bench::verdict(a, b, bench::Better::Lower));
}

void BM_GrowthFactors(benchmark::State& state) { bench::spReportGrowth(state, 3000, 30000, {"echo_load_p50"}); }

BENCHMARK(BM_EditorKeystroke)->Arg(3000)->Arg(30000)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditorEnter)->Arg(3000)->Arg(30000)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditorPatchFlush)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);
// Enough echoes at 30,000 for a median that is not one noisy sample.
BENCHMARK(BM_EditorEchoLoad)->Arg(3000)->Arg(30000)->Iterations(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorPatchAfterEcho)->Arg(3000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowthFactors)->Iterations(1);

} // namespace
} // namespace tarn

BENCHMARK_MAIN();

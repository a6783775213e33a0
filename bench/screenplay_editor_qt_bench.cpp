// The editor's Qt text view with the synthetic script at 3,000 elements
// (about 200k UTF-16 units) and 30,000, beside QPlainTextEdit on the same
// text in the same run. Full layout: every paragraph laid out with
// QTextLayout and placed around the page bands. A whole keystroke: the
// editor's typing path (typing rules, normalising, undo step, reports) and the
// relayout of what it touched, against QPlainTextEdit's insert and relayout,
// measured alternately so both see the same machine. Targets: keystroke p99
// < 1 ms at 30,000, p50 at 30,000 within 2x of 3,000, within 2x of
// QPlainTextEdit at both; the painted keystroke within 1.5x of QPlainTextEdit's;
// Enter in paginated mode p99 < 2 ms at 30,000; peak memory within 2x of
// QPlainTextEdit's; load from JSON faster than the rich QTextDocument laid
// out; every growth factor for 10x content at most 10x but full layout's,
// which, like QPlainTextEdit's beside it, is the memory system's.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <benchmark/benchmark.h>

#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string_view>

#include "bench_ratio.h"
#include "core/scheduler.h"
#include "document/sp_read_back.h"
#include "editor/sp_qt_layout_host.h"
#include "editor/sp_qt_pasteboard.h"
#include "sp_bench_stats.h"
#include "sp_rich_text_reference.h"
#include "sp_synthetic_screenplay.h"

namespace tarn {
namespace {

// Samples are the thread's CPU time, so both sides of a pair see the same
// machine however busy it is.
struct Clock {
    using time_point = double;
    static double now() { return bench::spThreadCpuUs(); }
};

double usSince(double t0) { return Clock::now() - t0; }

// The process's CPU time: painting hands work to Qt's pooled threads, which
// a person's CPU meter counts as well.
double processCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

bench::SPSyntheticSize sizeFor(std::int64_t elements) {
    return bench::SPSyntheticSize{static_cast<int>(elements), elements * 200000 / 3000, 1};
}

const std::string& jsonFor(std::int64_t elements) {
    static std::map<std::int64_t, std::string> cache;
    auto it = cache.find(elements);
    if (it == cache.end()) it = cache.emplace(elements, bench::spSyntheticScreenplayJson(sizeFor(elements))).first;
    return it->second;
}

struct QtEditor {
    VirtualClock clock;
    ScopedMainQueue scope{clock};
    std::unique_ptr<TarnScreenplayView> view;
    SPQtLayoutHost* host = nullptr;

    // Paginated: the JavaScript layer's pages are set, with a band between
    // every two of them, as in the application once it has laid the script out.
    explicit QtEditor(std::int64_t elements, bool paginated = false) {
        view = std::make_unique<TarnScreenplayView>(spQtEditorPlatform());
        host = &static_cast<SPQtLayoutHost&>(view->layoutHost());
        view->widget()->resize(1000, 800);
        view->setElementsJson(jsonFor(elements));
        view->setRevision("1");
        view->commitProps();
        host->layoutTextViewIfNeeded();
        if (!paginated) return;
        // 48 rows a page instead of the paper's full height: more pages than it had.
        const std::size_t pages = view->geometry().pageViews().size() * 13 / 10 + 2;
        std::string layout = R"({"pages":[)";
        for (std::size_t n = 1; n <= pages; ++n)
            layout += (n > 1 ? R"(,{"n":)" : R"({"n":)") + std::to_string(n) + R"(,"firstRow":0,"lastRow":47})";
        view->setLayoutJson(layout + "]}");
        view->commitProps();
        host->layoutTextViewIfNeeded();
    }
    // Every paragraph laid out again: a width change drops their layouts.
    void relayoutAll(int round) {
        const SPSize size = host->containerSize();
        host->setContainerSize({size.width + (round % 2 ? -1 : 1), size.height});
        host->layoutTextViewIfNeeded();
    }
    std::int64_t caretAt(double fraction) const {
        const auto paras = spParagraphRanges(view->textView().storage().string());
        const auto& p = paras[static_cast<std::size_t>(fraction * static_cast<double>(paras.size() - 1))];
        return spParagraphContent(p, view->textView().storage().string()).end();
    }
};

struct PlainEdit {
    QPlainTextEdit edit;
    QPlainTextDocumentLayout* layout = nullptr;
    QTextCursor cursor;

    explicit PlainEdit(std::int64_t elements) {
        std::string text;
        for (const SPElement& e : bench::spSyntheticScreenplay(sizeFor(elements))) text += e.text + "\n";
        QFont f("Courier Prime");
        f.setPointSizeF(12);
        edit.setFont(f);
        edit.resize(1000, 800);
        edit.setPlainText(QString::fromStdString(text));
        layout = qobject_cast<QPlainTextDocumentLayout*>(edit.document()->documentLayout());
        layoutAll();
        cursor = QTextCursor(edit.document());
    }
    void layoutAll() {
        for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) layout->ensureBlockLayout(b);
    }
    // Every block's layout dropped and made again, at the edit's width.
    void relayoutAll() {
        for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) b.layout()->clearLayout();
        layoutAll();
    }
    void placeAtEndOf(double fraction) {
        const int blocks = edit.document()->blockCount();
        const QTextBlock b = edit.document()->findBlockByNumber(static_cast<int>(fraction * (blocks - 1)));
        cursor.setPosition(b.position() + b.length() - 1);
    }
    // QPlainTextEdit's keystroke: the insert and the relayout of its block.
    void keystroke() {
        cursor.insertText(QStringLiteral("a"));
        layout->ensureBlockLayout(cursor.block());
    }
};

void BM_QtHostFullLayout(benchmark::State& state) {
    QtEditor ed(state.range(0));
    int n = 0;
    for (auto _ : state) ed.relayoutAll(n++);
    state.counters["paragraphs"] = static_cast<double>(ed.host->paragraphCount());
    state.counters["utf16"] = static_cast<double>(ed.view->textView().storage().length());
    state.SetLabel("target < 50 ms");
}

void BM_QPlainTextEditFullLayout(benchmark::State& state) {
    PlainEdit p(state.range(0));
    for (auto _ : state) p.relayoutAll();
    state.counters["blocks"] = p.edit.document()->blockCount();
}

// The whole keystroke beside QPlainTextEdit's, alternately, letters typed in
// bursts of 20 at paragraph ends spread over the script. The iteration time
// is the editor's.
void BM_KeystrokeBesidePlainText(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    QtEditor ed(n);
    PlainEdit plain(n);
    std::vector<double> ours, theirs;
    std::int64_t k = 0;
    for (auto _ : state) {
        if (k % 20 == 0) {
            ed.clock.advance(0.2); // the burst's patch goes out
            const double at = static_cast<double>((k / 20) % 17) / 17.0;
            ed.view->textView().select({ed.caretAt(at), 0});
            ed.host->layoutTextViewIfNeeded();
            plain.placeAtEndOf(at);
        }
        auto t0 = Clock::now();
        plain.keystroke();
        theirs.push_back(usSince(t0));
        t0 = Clock::now();
        ed.view->textView().insertText(u"a");
        ed.host->layoutTextViewIfNeeded();
        const double us = usSince(t0);
        ours.push_back(us);
        state.SetIterationTime(us / 1e6);
        ++k;
    }
    const double p50 = bench::spSetPercentiles(state, ours);
    const double plain50 = bench::spSetPercentiles(state, theirs, "plain_");
    const double p99 = state.counters["p99_us"], plain99 = state.counters["plain_p99_us"];
    state.counters["ratio"] = plain50 > 0 ? p50 / plain50 : 0;
    state.counters["ratio_p99"] = plain99 > 0 ? p99 / plain99 : 0;
    state.counters["elements"] = static_cast<double>(n);
    bench::spRecordGrowth("keystroke_p50", n, p50);
    bench::spRecordGrowth("ref_plain_keystroke_p50", n, plain50);
    state.SetLabel("component: the view / QPlainTextEdit, p50 per key, target ratio <= 2, p99 < 1000 us; " +
                   bench::verdict(p50, plain50, bench::Better::Lower));
}

// A letter typed as a person types it: the key event to the editor's widget,
// and the event loop run until the window has repainted, into the offscreen
// platform's backing store. Beside it QPlainTextEdit in the same window, with
// the same text, typed into the same way, in alternate bursts of 20 at
// paragraph ends spread over the script. Each side has the focus (and draws
// its caret) while it is typed into; the switch is not timed.
// Samples are the process's CPU time.
void BM_PaintedKeystrokeBesidePlainText(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    QWidget window;
    window.resize(2000, 800);
    QtEditor ed(n);
    PlainEdit plain(n);
    QWidget* ours = ed.view->widget();
    ours->setParent(&window);
    ours->setGeometry(0, 0, 1000, 800);
    plain.edit.setParent(&window);
    plain.edit.setGeometry(1000, 0, 1000, 800);
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    const auto settle = [] {
        QApplication::processEvents();
        QApplication::processEvents();
    };
    const auto key = [&](QWidget* to) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(to, &release);
        settle();
    };
    // How much of each view a keystroke repaints.
    struct PaintedArea : QObject {
        double pixels = 0;
        bool counting = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (counting && e->type() == QEvent::Paint)
                for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) pixels += r.width() * r.height();
            return false;
        }
    } ourArea, theirArea;
    ours->findChild<QWidget*>("qt_scrollarea_viewport")->installEventFilter(&ourArea);
    plain.edit.viewport()->installEventFilter(&theirArea);
    std::vector<double> oursUs, theirsUs;
    std::int64_t k = 0;
    // An iteration is a burst of 20 keys into each, QPlainTextEdit's first.
    constexpr int kBurst = 20;
    for (auto _ : state) {
        ed.clock.advance(0.2); // the last burst's patch goes out
        const double at = static_cast<double>(k % 17) / 17.0;
        ed.view->textView().select({ed.caretAt(at), 0});
        ed.view->geometry().scrollSelectionToVisible();
        plain.placeAtEndOf(at);
        plain.edit.setTextCursor(plain.cursor);
        plain.edit.ensureCursorVisible();
        plain.edit.setFocus();
        settle();
        theirArea.counting = true;
        for (int i = 0; i < kBurst; ++i) {
            const double t0 = processCpuUs();
            key(&plain.edit);
            theirsUs.push_back(processCpuUs() - t0);
        }
        theirArea.counting = false;
        ed.host->becomeFirstResponder();
        ours->setFocus();
        settle();
        ourArea.counting = true;
        double burst = 0;
        for (int i = 0; i < kBurst; ++i) {
            const double t0 = processCpuUs();
            key(ours);
            oursUs.push_back(processCpuUs() - t0);
            burst += oursUs.back();
        }
        ourArea.counting = false;
        state.SetIterationTime(burst / 1e6);
        ++k;
    }
    ours->setParent(nullptr);
    plain.edit.setParent(nullptr);
    // The mean as well: a key that wraps its line repaints what moved below it.
    const auto mean = [](const std::vector<double>& v) {
        return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    };
    const double oursMean = mean(oursUs), theirsMean = mean(theirsUs);
    const double p50 = bench::spSetPercentiles(state, oursUs);
    const double plain50 = bench::spSetPercentiles(state, theirsUs, "plain_");
    state.counters["ratio"] = plain50 > 0 ? p50 / plain50 : 0;
    state.counters["ratio_mean"] = theirsMean > 0 ? oursMean / theirsMean : 0;
    state.counters["elements"] = static_cast<double>(n);
    state.counters["painted_px_per_key"] =
        ourArea.pixels / static_cast<double>(std::max<std::size_t>(1, oursUs.size()));
    state.counters["plain_painted_px_per_key"] =
        theirArea.pixels / static_cast<double>(std::max<std::size_t>(1, theirsUs.size()));
    state.SetLabel("component (the view alone, offscreen): painted, process CPU; the app's row is tarn_bench_app; "
                   "the view / QPlainTextEdit, p50 per key, " +
                   bench::verdict(p50, plain50, bench::Better::Lower));
}

// Enter at three units before a paragraph's end: the structured edit and the relayout.
void BM_QtHostEnter(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const bool paginated = state.range(1) != 0;
    QtEditor ed(n, paginated);
    if (paginated && ed.view->geometry().appliedBands().size() < 100) state.SkipWithError("no pages were set");
    std::vector<double> us;
    std::int64_t k = 0;
    for (auto _ : state) {
        if (k % 20 == 0) ed.clock.advance(0.2);
        ed.view->textView().select({ed.caretAt(static_cast<double>(k % 23) / 23.0) - 3, 0});
        ed.host->layoutTextViewIfNeeded();
        const auto t0 = Clock::now();
        ed.view->textView().insertText(u"\n");
        ed.host->layoutTextViewIfNeeded();
        us.push_back(usSince(t0));
        state.SetIterationTime(us.back() / 1e6);
        ++k;
    }
    bench::spRecordGrowth(paginated ? "enter_paginated_p50" : "enter_p50", n, bench::spSetPercentiles(state, us));
    state.counters["elements"] = static_cast<double>(n);
    state.counters["bands"] = static_cast<double>(ed.view->geometry().appliedBands().size());
    if (paginated) state.SetLabel("target p99 < 2000 us at 30000");
}

// JSON to a laid-out editor, beside the rich QTextDocument loading the same
// elements with equivalent formats, alternately.
void BM_LoadBesideRichText(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string& json = jsonFor(n);
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            QtEditor ed(n);
            benchmark::DoNotOptimize(ed.host->paragraphCount());
            ours.push_back(usSince(t0));
        }
        t0 = Clock::now();
        benchmark::DoNotOptimize(bench::spLoadRichTextReference(json, true));
        theirs.push_back(usSince(t0));
        state.SetIterationTime(ours.back() / 1e6);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double a = ours[ours.size() / 2] / 1000, b = theirs[theirs.size() / 2] / 1000;
    state.counters["load_ms"] = a;
    state.counters["rich_text_ms"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    state.counters["elements"] = static_cast<double>(n);
    state.SetLabel("the editor's load / the rich QTextDocument's, target ratio < 1; " +
                   bench::verdict(a, b, bench::Better::Lower));
}

// Load and full layout at both sizes measured alternately, round by round,
// so a machine that speeds up or slows down between rows does not read as
// growth; the rich QTextDocument's load and QPlainTextEdit's full layout
// beside them in the same rounds. Medians.
void BM_LoadAndLayoutGrowth(benchmark::State& state) {
    const std::int64_t sizes[] = {3000, 30000};
    std::map<std::int64_t, std::vector<double>> load, rich, layout, plainLayout;
    for (auto _ : state) {
        for (const std::int64_t n : sizes) {
            auto t0 = Clock::now();
            {
                QtEditor ed(n);
                benchmark::DoNotOptimize(ed.host->paragraphCount());
            }
            load[n].push_back(usSince(t0));
            t0 = Clock::now();
            benchmark::DoNotOptimize(bench::spLoadRichTextReference(jsonFor(n), true));
            rich[n].push_back(usSince(t0));
        }
    }
    // Full layouts once the loads are done, each size's editor kept.
    QtEditor small(sizes[0]), large(sizes[1]);
    PlainEdit plainSmall(sizes[0]), plainLarge(sizes[1]);
    for (int round = 0; round < 6; ++round)
        for (const std::int64_t n : sizes) {
            auto t0 = Clock::now();
            (n == sizes[0] ? small : large).relayoutAll(round);
            layout[n].push_back(usSince(t0));
            t0 = Clock::now();
            (n == sizes[0] ? plainSmall : plainLarge).relayoutAll();
            plainLayout[n].push_back(usSince(t0));
        }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2] / 1000;
    };
    for (const std::int64_t n : sizes) {
        const std::string k = n == sizes[0] ? "_3k" : "_30k";
        state.counters["load_ms" + k] = median(load[n]);
        state.counters["full_layout_ms" + k] = median(layout[n]);
        bench::spRecordGrowth("load", n, median(load[n]));
        bench::spRecordGrowth("full_layout", n, median(layout[n]));
        bench::spRecordGrowth("ref_rich_text_load", n, median(rich[n]));
        bench::spRecordGrowth("ref_plain_full_layout", n, median(plainLayout[n]));
    }
}

void BM_GrowthFactors(benchmark::State& state) { bench::spReportGrowth(state, 3000, 30000, {"full_layout"}); }

// Peak memory of a whole program holding the script in a shown, painted
// editor, beside one holding the same text in a shown QPlainTextEdit: each a
// child process of this one (the same binary, asked for one side), run
// alternately, peak resident size as the kernel counts it.
// The child's own peak, as it reads it from its memory map's counters: the
// kernel's resource usage of a spawned child starts from the parent's peak.
long memoryChildPeakKb(const char* side, std::int64_t elements) {
    const std::string flag = std::string("--memory-child=") + side;
    const std::string size = std::to_string(elements);
    char* argv[] = {const_cast<char*>("tarn_bench_screenplay_editor_qt"), const_cast<char*>(flag.c_str()),
                    const_cast<char*>(size.c_str()), nullptr};
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, std::size_t(n));
    ::close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    const auto at = said.rfind("peak_kb=");
    return at == std::string::npos ? -1 : std::atol(said.c_str() + at + 8);
}

// Prints the process's peak resident size, VmHWM, as peak_kb=.
void printPeakKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) std::printf("peak_kb=%ld\n", std::atol(line.c_str() + 6));
    std::fflush(stdout);
}

int runMemoryChild(const std::string& side, std::int64_t elements) {
    if (side == "ours") {
        QtEditor ed(elements);
        ed.view->widget()->show();
        QApplication::processEvents();
        ed.view->textView().insertText(u"a");
        QApplication::processEvents();
        printPeakKb();
        return ed.host->paragraphCount() > 0 ? 0 : 1;
    }
    if (side == "plain") {
        PlainEdit plain(elements);
        plain.edit.show();
        QApplication::processEvents();
        plain.keystroke();
        QApplication::processEvents();
        printPeakKb();
        return plain.edit.document()->blockCount() > 0 ? 0 : 1;
    }
    return 1;
}

void BM_PeakMemoryBesidePlainText(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        ours.push_back(static_cast<double>(memoryChildPeakKb("ours", n)) / 1024);
        theirs.push_back(static_cast<double>(memoryChildPeakKb("plain", n)) / 1024);
        if (ours.back() < 0 || theirs.back() < 0) return state.SkipWithError("a child failed");
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
    state.counters["peak_mb"] = a;
    state.counters["plain_peak_mb"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    state.counters["elements"] = static_cast<double>(n);
    state.SetLabel("component (the view alone in a bench process); the app's row is tarn_bench_app; the view / "
                   "QPlainTextEdit, peak memory, " +
                   bench::verdict(a, b, bench::Better::Lower));
}

BENCHMARK(BM_QtHostFullLayout)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_QPlainTextEditFullLayout)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_KeystrokeBesidePlainText)
    ->Arg(3000)
    ->Arg(30000)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintedKeystrokeBesidePlainText)
    ->Arg(3000)
    ->Arg(30000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtHostEnter)
    ->Args({3000, 0})
    ->Args({30000, 0})
    ->Args({3000, 1})
    ->Args({30000, 1})
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadBesideRichText)->Arg(3000)->Arg(30000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndLayoutGrowth)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemoryBesidePlainText)->Arg(30000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowthFactors)->Iterations(1);

} // namespace
} // namespace tarn

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc == 3 && std::string_view(argv[1]).rfind("--memory-child=", 0) == 0)
        return tarn::runMemoryChild(argv[1] + std::strlen("--memory-child="), std::atoll(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The editor's Qt text view with the synthetic feature-length script (3,000
// elements, about 200k UTF-16 units), beside QPlainTextEdit on the same text.
// Full layout: every paragraph laid out with QTextLayout and placed around the
// page bands. Relayout: the one paragraph a keystroke touched, and the lines
// after it moved. Targets: relayout < 1 ms, full layout < 50 ms.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/scheduler.h"
#include "document/sp_read_back.h"
#include "editor/sp_qt_layout_host.h"
#include "editor/sp_qt_pasteboard.h"
#include "sp_synthetic_screenplay.h"

namespace tarn {
namespace {

const bench::SPSyntheticSize kScript{3000, 200000, 1};

struct QtEditor {
    VirtualClock clock;
    ScopedMainQueue scope{clock};
    std::unique_ptr<TarnScreenplayView> view;
    SPQtLayoutHost* host = nullptr;

    QtEditor() {
        view = std::make_unique<TarnScreenplayView>(spQtEditorPlatform());
        host = &static_cast<SPQtLayoutHost&>(view->layoutHost());
        view->widget()->resize(1000, 800);
        view->setElementsJson(bench::spSyntheticScreenplayJson(kScript));
        view->setRevision("1");
        view->commitProps();
        host->layoutTextViewIfNeeded();
    }
    std::int64_t caretAt(double fraction) const {
        const auto paras = spParagraphRanges(view->textView().storage().string());
        const auto& p = paras[static_cast<std::size_t>(fraction * static_cast<double>(paras.size() - 1))];
        return spParagraphContent(p, view->textView().storage().string()).end();
    }
};

void BM_QtHostFullLayout(benchmark::State& state) {
    QtEditor ed;
    const SPSize size = ed.host->containerSize();
    int n = 0;
    for (auto _ : state) {
        // A width change drops every paragraph's layout.
        ed.host->setContainerSize({size.width + (n++ % 2), size.height});
        ed.host->layoutTextViewIfNeeded();
    }
    state.counters["paragraphs"] = static_cast<double>(ed.host->paragraphCount());
    state.counters["utf16"] = static_cast<double>(ed.view->textView().storage().length());
    state.SetLabel("target < 50 ms");
}

// The relayout after a keystroke, timed apart from the editor's own work on it.
void BM_QtHostKeystrokeRelayout(benchmark::State& state) {
    QtEditor ed;
    std::int64_t n = 0;
    for (auto _ : state) {
        if (n % 20 == 0) {
            ed.clock.advance(0.2);
            ed.view->textView().select({ed.caretAt(static_cast<double>((n / 20) % 17) / 17.0), 0});
        }
        ed.view->textView().insertText(u"a");
        const auto t0 = std::chrono::steady_clock::now();
        ed.host->layoutTextViewIfNeeded();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        ++n;
    }
    state.SetLabel("target < 1 ms");
}

// The whole keystroke: the editor's typing path and the relayout.
void BM_QtHostKeystrokeTotal(benchmark::State& state) {
    QtEditor ed;
    std::int64_t n = 0;
    for (auto _ : state) {
        if (n % 20 == 0) {
            state.PauseTiming();
            ed.clock.advance(0.2);
            ed.view->textView().select({ed.caretAt(static_cast<double>((n / 20) % 17) / 17.0), 0});
            state.ResumeTiming();
        }
        ed.view->textView().insertText(u"a");
        ed.host->layoutTextViewIfNeeded();
        ++n;
    }
}

struct PlainEdit {
    QPlainTextEdit edit;
    QPlainTextDocumentLayout* layout = nullptr;

    PlainEdit() {
        std::string text;
        for (const SPElement& e : bench::spSyntheticScreenplay(kScript)) text += e.text + "\n";
        QFont f("Courier Prime");
        f.setPointSizeF(12);
        edit.setFont(f);
        edit.resize(1000, 800);
        edit.setPlainText(QString::fromStdString(text));
        layout = qobject_cast<QPlainTextDocumentLayout*>(edit.document()->documentLayout());
        layoutAll();
    }
    void layoutAll() {
        for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) layout->ensureBlockLayout(b);
    }
};

void BM_QPlainTextEditFullLayout(benchmark::State& state) {
    PlainEdit p;
    for (auto _ : state) {
        // Every block's layout dropped and made again, at the edit's width.
        for (QTextBlock b = p.edit.document()->begin(); b.isValid(); b = b.next()) b.layout()->clearLayout();
        p.layoutAll();
    }
    state.counters["blocks"] = p.edit.document()->blockCount();
}

void BM_QPlainTextEditKeystroke(benchmark::State& state) {
    PlainEdit p;
    const int blocks = p.edit.document()->blockCount();
    std::int64_t n = 0;
    QTextCursor c(p.edit.document());
    for (auto _ : state) {
        if (n % 20 == 0) {
            state.PauseTiming();
            const QTextBlock b = p.edit.document()->findBlockByNumber(static_cast<int>((n / 20) % 17) * (blocks - 1) / 17);
            c.setPosition(b.position() + b.length() - 1);
            state.ResumeTiming();
        }
        c.insertText(QStringLiteral("a"));
        p.layout->ensureBlockLayout(c.block());
        ++n;
    }
}

BENCHMARK(BM_QtHostFullLayout)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QtHostKeystrokeRelayout)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtHostKeystrokeTotal)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QPlainTextEditFullLayout)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QPlainTextEditKeystroke)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tarn

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

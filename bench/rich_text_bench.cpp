// Typing into a 5,000-word comment in the rich-text editor, beside a plain
// QTextEdit holding the same text, keystroke for keystroke in the same run.
#include <QApplication>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextEdit>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "core/json_fields.h"
#include "core/scheduler.h"
#include "rich-text/rich_text_editor.h"
#include "sp_bench_stats.h"

namespace tarn {
namespace {

using Clock = std::chrono::steady_clock;

double richUsSince(Clock::time_point t0) {
    // The floating-point duration keeps fractions of a microsecond, which an integer count would
    // drop.
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Paragraphs of ordinary words with a bold phrase and a mention now and then.
Json richBenchDocument(int words) {
    static const char* vocabulary[] = {"scéna", "natáčení", "kamera",    "světlo", "herec", "střih", "zvuk",
                                       "plán",  "lokace",   "rekvizita", "kostým", "záběr", "den"};
    Json nodes = Json::array();
    std::string run;
    for (int w = 0; w < words; ++w) {
        // 7 and 13 share no factor, so the index visits all 13 words before repeating: 0, 7, 1, 8
        // and so on.
        run += vocabulary[(w * 7) % 13];
        run += (w % 60 == 59) ? ".\n" : " ";
        // With 5,000 words this happens 33 times and leaves 50 words for the tail. Paragraphs end
        // every 60 words, so the bold phrase and mention fall at word 150 mid-paragraph and at
        // word 300 just after a break.
        if (w % 150 == 149) {
            nodes.push_back(Json{{"t", "text"}, {"s", run}});
            nodes.push_back(Json{{"t", "text"}, {"s", "důležité "}, {"b", true}});
            nodes.push_back(Json{{"t", "mention"}, {"name", "Jana Nováková"}, {"username", "jana"}});
            // The leading space keeps the next word from touching the mention.
            run = " ";
        }
    }
    nodes.push_back(Json{{"t", "text"}, {"s", run}});
    return nodes;
}

void richBenchKey(QWidget& w, char c) {
    // The text argument decides which character is typed; the key code stays the same for any c.
    // sendEvent returns only after the widget has handled the key, so the caller can time it, and
    // the event may live on the stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(QChar(c)));
    QApplication::sendEvent(&w, &press);
}

void BM_RichTextKeystrokeBesideQTextEdit(benchmark::State& state) {
    VirtualClock clock;
    // Declared before the editor and so destroyed after it: the queue is there for the editor's
    // whole life.
    ScopedMainQueue scope(clock);
    const Json nodes = richBenchDocument(static_cast<int>(state.range(0)));
    richtext::RichTextEditor ours;
    ours.resize(800, 600);
    ours.show();
    ours.setAllowMentions(true);
    ours.setInitial(nodes.dump());
    QTextEdit plain;
    plain.resize(800, 600);
    plain.show();
    // Copied from the editor rather than from the JSON, so both widgets start with the same
    // characters and one caret position means the same place in each.
    plain.setPlainText(ours.toPlainText());
    int reports = 0;
    ours.onDocChange = [&](const std::string&) { ++reports; };

    std::vector<double> usOurs, usPlain;
    std::int64_t k = 0;
    const int length = static_cast<int>(ours.toPlainText().size());
    for (auto _ : state) {
        // Every 20 keys the caret jumps to the next of 17 evenly spaced places. With a length of
        // 34,000, burst 3 types at 6,000 and burst 17 is back at 0. None of this is timed.
        if (k % 20 == 0) {
            clock.advance(0.3); // the burst's document report goes out, untimed
            const int at = static_cast<int>((k / 20) % 17) * length / 17;
            QTextCursor a = ours.textCursor(), b = plain.textCursor();
            a.setPosition(std::min(at, static_cast<int>(ours.toPlainText().size())));
            b.setPosition(std::min(at, static_cast<int>(plain.toPlainText().size())));
            // textCursor() hands out a copy, so the caret moves only when the cursor is set back.
            ours.setTextCursor(a);
            plain.setTextCursor(b);
        }
        auto t0 = Clock::now();
        richBenchKey(plain, 'a');
        usPlain.push_back(richUsSince(t0));
        t0 = Clock::now();
        richBenchKey(ours, 'a');
        const double us = richUsSince(t0);
        usOurs.push_back(us);
        // The library wants seconds. Only our editor's key is its reported time; the plain
        // widget's appears in the counters alone.
        state.SetIterationTime(us / 1e6);
        ++k;
    }
    const double p50 = bench::spSetPercentiles(state, usOurs);
    const double plain50 = bench::spSetPercentiles(state, usPlain, "plain_");
    // Ours over plain: medians of 30 and 20 µs give 1.5. A zero plain median gives 0 instead of a
    // division by zero.
    state.counters["ratio"] = plain50 > 0 ? p50 / plain50 : 0;
    state.counters["doc_reports"] = reports;
    state.counters["words"] = static_cast<double>(state.range(0));
    state.SetLabel("ours / QTextEdit, p50 per key, target ratio <= 1.5; " +
                   bench::verdict(p50, plain50, bench::Better::Lower));
}

// The whole document written once, as a report after a pause does.
void BM_RichTextSerialize(benchmark::State& state) {
    richtext::RichTextEditor ours;
    ours.setInitial(richBenchDocument(static_cast<int>(state.range(0))).dump());
    std::size_t bytes = 0;
    // A missing document counts as 0 bytes, so the bytes counter shows it.
    for (auto _ : state) bytes = ours.document().value_or("").size();
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Manual time makes the library use the value set per iteration. The fixed 2,000 keys are 100
// bursts, the same sample for every run.
BENCHMARK(BM_RichTextKeystrokeBesideQTextEdit)
    ->Arg(5000)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RichTextSerialize)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarn

int main(int argc, char** argv) {
    // The final 0 keeps a platform already set in the environment. This must come before
    // QApplication, which picks its platform when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Widgets need the application to exist first. It also takes Qt's own options out of argv, so
    // the benchmark library does not reject them as unknown.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

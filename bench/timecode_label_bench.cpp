// The timecode label running at 59.94 fps for two seconds (offscreen), in
// share of one core, beside a QLabel given the same text on a QTimer at the
// same tick rate: the widget a developer would otherwise reach for.
// ref_over_ours = the QLabel's CPU time / the label's (at least 1: no dearer).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include "bench_ratio.h"
#include "sp_bench_stats.h"
#include "timecode/smpte_timecode.h"
#include "timecode/tarn_timecode_view.h"

namespace {

constexpr int kRunMs = 2000;
constexpr double kFps = 59.94;

double runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    const double start = tarn::bench::processCpuSeconds();
    loop.exec();
    return tarn::bench::processCpuSeconds() - start;
}

double labelCpu() {
    tarn::timecode::TarnTimecodeView view;
    view.model().setFps(kFps);
    view.model().setDropFrame(true);
    QWidget* w = view.widget();
    w->resize(600, 120);
    w->show();
    const double cpu = runFor(kRunMs);
    w->hide();
    return cpu;
}

double qlabelCpu() {
    QLabel label;
    QFont f = label.font();
    f.setPointSizeF(64);
    label.setFont(f);
    label.resize(600, 120);
    label.show();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const double s = std::chrono::duration<double>(now).count();
        label.setText(QString::fromStdString(tarn::timecode::timecodeAt(s, 0, kFps, true)));
    });
    timer.start(static_cast<int>(1000 / (2 * kFps)));
    return runFor(kRunMs);
}

void BM_TimecodeLabelAt5994(benchmark::State& state) {
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        ours += labelCpu();
        reference += qlabelCpu();
    }
    const double wall = double(kRunMs) / 1000 * double(state.iterations());
    state.counters["core_share"] = ours / wall;
    state.counters["qlabel_core_share"] = reference / wall;
    state.counters["ref_over_ours"] = ours > 0 ? reference / ours : 0;
    state.SetLabel("the QLabel's CPU / ours, " + tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
}
BENCHMARK(BM_TimecodeLabelAt5994)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The lock shield's animated gradient at 1920×1080: each frame is the whole
// shield (gradient, icon, texts, button) rendered offscreen into an image,
// as a compositor would take it. Beside it, the reference a developer would
// otherwise pick for a still shield: the same frame drawn once and copied
// onto the window each tick. Counters: frame time p50 and p99 (ms), the share
// of one core at 60 fps, and ratio = our frame's time / the copy's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <vector>

#include "signin/app_lock_state.h"
#include "signin/qt_lock_shield.h"

namespace {

double shieldBenchPercentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void BM_LockShieldGradient1080p(benchmark::State& state) {
    QWidget window;
    window.resize(1920, 1080);
    tarn::signin::TarnLockShieldModel model;
    auto* shield = new tarn::signin::QtLockShield(&window, model, [] { return false; });
    shield->setGeometry(0, 0, 1920, 1080);
    shield->render();
    window.show();
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    QImage still(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    shield->QWidget::render(&still);
    std::vector<double> ours, copies, backgrounds;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // Alternated, so load on the machine falls on both alike.
        auto t0 = Clock::now();
        shield->QWidget::render(&frame);
        auto t1 = Clock::now();
        {
            QPainter p(&frame);
            p.drawImage(0, 0, still);
        }
        auto t2 = Clock::now();
        {
            QPainter p(&frame);
            shield->paintBackground(p, 1.0 * static_cast<double>(ours.size()));
        }
        auto t3 = Clock::now();
        backgrounds.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        copies.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        benchmark::DoNotOptimize(frame.constBits());
    }
    double mean = 0;
    for (double v : ours) mean += v;
    mean /= static_cast<double>(ours.size());
    state.counters["p50_ms"] = shieldBenchPercentile(ours, 0.5);
    state.counters["p99_ms"] = shieldBenchPercentile(ours, 0.99);
    state.counters["core_share_at_60fps"] = mean * 60 / 1000;
    state.counters["gradient_p50_ms"] = shieldBenchPercentile(backgrounds, 0.5);
    state.counters["copy_p50_ms"] = shieldBenchPercentile(copies, 0.5);
    state.counters["ratio"] = shieldBenchPercentile(ours, 0.5) / shieldBenchPercentile(copies, 0.5);
}
BENCHMARK(BM_LockShieldGradient1080p)->Iterations(120)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

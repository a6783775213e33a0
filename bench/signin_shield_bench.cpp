// The lock shield's animated gradient at 1920×1080.
//
// BM_LockShieldGradient1080p: each frame is the whole shield (gradient, icon,
// texts, button) rendered offscreen into an image, as a compositor would take
// it. Beside it, the reference a developer would otherwise pick for a still
// shield: the same frame drawn once and copied onto the window each tick.
// Counters: frame time p50 and p99 (ms), the share of one core at 60 fps, and
// ratio = our frame's time / the copy's.
//
// BM_LockedWindowCpu1080p: a shown 1920×1080 window under its shield, left
// alone for one period of the swing (10 s) of its own event loop, as a Tarn
// left locked, once the icon's first breath (4.4 s) is over; the process's
// processor time over the wall time is its share of one core.
// Beside it, the same shield redrawn on every frame at 60 Hz (the breathing
// it shows is the same), and the same window unlocked and idle. ratio = the
// shield's share / the every-frame shield's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench_ratio.h"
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
    state.SetLabel("our frame / copying a still one, p50, " + tarn::bench::verdict(shieldBenchPercentile(ours, 0.5),
                                                                                   shieldBenchPercentile(copies, 0.5),
                                                                                   tarn::bench::Better::Lower));
}
BENCHMARK(BM_LockShieldGradient1080p)->Iterations(120)->Unit(benchmark::kMillisecond);

double shieldBenchCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The share of one core the process used while its event loop ran for `ms`.
double shieldBenchCoreShare(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    const double cpu0 = shieldBenchCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    loop.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (shieldBenchCpuSeconds() - cpu0) / wall;
}

void BM_LockedWindowCpu1080p(benchmark::State& state) {
    constexpr int kSpanMs = 3000;
    constexpr int kSwingMs = 10000;
    double locked = 0, breath = 0, everyFrame = 0, idle = 0, paintsPerSecond = 0;
    for (auto _ : state) {
        auto window = std::make_unique<QWidget>();
        window->resize(1920, 1080);
        window->show();
        QApplication::processEvents();
        idle = shieldBenchCoreShare(kSpanMs); // unlocked: nothing over the window

        tarn::signin::TarnLockShieldModel model;
        auto* shield = new tarn::signin::QtLockShield(window.get(), model, [] { return false; });
        shield->setGeometry(0, 0, 1920, 1080);
        shield->setScheme("dark"); // the dark palette's colours move fastest
        shield->show();
        shield->render();
        QApplication::processEvents();
        breath = shieldBenchCoreShare(4500);
        const auto paints0 = shield->paintCount();
        locked = shieldBenchCoreShare(kSwingMs);
        paintsPerSecond = static_cast<double>(shield->paintCount() - paints0) / (kSwingMs / 1000.0);

        QTimer frames; // the reference: every frame drawn again
        frames.setInterval(16);
        QObject::connect(&frames, &QTimer::timeout, shield, [shield] { shield->update(); });
        frames.start();
        everyFrame = shieldBenchCoreShare(kSpanMs);
    }
    state.counters["core_share"] = locked;
    state.counters["first_breath_core_share"] = breath;
    state.counters["every_frame_core_share"] = everyFrame;
    state.counters["unlocked_idle_core_share"] = idle;
    state.counters["paints_per_s"] = paintsPerSecond;
    state.counters["ratio"] = everyFrame > 0 ? locked / everyFrame : 0;
    state.SetLabel("our locked window / the shield redrawn every frame, core share, " +
                   tarn::bench::verdict(locked, everyFrame, tarn::bench::Better::Lower));
}
BENCHMARK(BM_LockedWindowCpu1080p)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Native UI components:
// - the variable blur taking and blurring what lies behind it at 1280×800
//   with its eight masked layers, beside one full-frame blur of Qt's own
//   (qt_blurImage) of the same grab at the same radius (ratio = ours / Qt's);
// - the mesh-gradient background at 1280×800: CPU per animated frame, beside
//   filling the frame with a QLinearGradient (ratio = ours / the gradient's);
// - the orb at 400×400 on the GPU device (llvmpipe here), the kernel's run and
//   the read-back of its picture, beside the same picture from the C++
//   formula the view draws without a GPU (ratio = GPU / CPU; fps of the GPU).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

#include "bench_ratio.h"
#include "mesh-gradient/mesh_gradient_widget.h"
#include "orb/orb_gpu.h"
#include "orb/orb_shader.h"
#include "variable-blur/variable_blur_widget.h"

// Qt's own blur, exported by QtWidgets for its graphics effects.
QT_BEGIN_NAMESPACE
Q_DECL_IMPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                int transposed = 0);
QT_END_NAMESPACE

namespace {

using namespace tarn::components;

constexpr int kW = 1280, kH = 800;

// Busy content for the blur to work on.
struct BenchBackdrop : QWidget {
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 20)
            for (int x = 0; x < width(); x += 20)
                p.fillRect(x, y, 20, 20, QColor::fromHsv((x * 7 + y * 3) % 360, 200, 230));
    }
};

void BM_VariableBlur(benchmark::State& state) {
    BenchBackdrop parent;
    parent.resize(kW, kH);
    auto* blur = new VariableBlurWidget(&parent);
    blur->setGeometry(0, 0, kW, kH);
    parent.show();
    QApplication::processEvents();

    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        blur->refresh();
        benchmark::DoNotOptimize(blur->picture().constBits());
        auto t1 = std::chrono::steady_clock::now();
        // The reference does the same grab and one blur of the whole frame.
        QImage grabbed =
            parent.grab(QRect(0, 0, kW, kH)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage out(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        qt_blurImage(&p, grabbed, 20, true, false);
        p.end();
        benchmark::DoNotOptimize(out.constBits());
        auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["qt_blur_ms"] = theirs / n;
    state.counters["ratio"] = ours / theirs;
    state.SetLabel("ours / qt_blurImage, time, " + tarn::bench::verdict(ours, theirs, tarn::bench::Better::Lower));
}
BENCHMARK(BM_VariableBlur)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MeshGradientFrame(benchmark::State& state) {
    MeshGradientWidget mesh;
    mesh.resize(kW, kH);
    double clock = 978307200.0 + 100;
    mesh.setClock([&] { return clock; });
    QImage target(kW, kH, QImage::Format_ARGB32_Premultiplied);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        clock += 1.0 / 60;
        auto t0 = std::chrono::steady_clock::now();
        mesh.render(&target);
        auto t1 = std::chrono::steady_clock::now();
        QPainter p(&target);
        QLinearGradient g(0, 0, kW, kH);
        g.setColorAt(0, QColor(242, 77, 102));
        g.setColorAt(1, QColor(252, 199, 204));
        p.fillRect(target.rect(), g);
        p.end();
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(target.constBits());
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = ours / n;
    state.counters["linear_gradient_ms"] = theirs / n;
    state.counters["ratio"] = ours / theirs;
    state.SetLabel("ours / QLinearGradient, time per frame, " +
                   tarn::bench::verdict(ours, theirs, tarn::bench::Better::Lower));
}
BENCHMARK(BM_MeshGradientFrame)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_OrbFrame(benchmark::State& state) {
    OrbGpu& gpu = OrbGpu::shared();
    if (!gpu.available()) {
        state.SkipWithError("no GPU device");
        return;
    }
    constexpr int kSide = 400;
    float time = 0;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        time += 1.0f / 60;
        auto t0 = std::chrono::steady_clock::now();
        auto frame = gpu.render(kSide, kSide, time);
        auto t1 = std::chrono::steady_clock::now();
        QImage reference = renderOrbReference(kSide, kSide, time);
        auto t2 = std::chrono::steady_clock::now();
        if (!frame) {
            state.SkipWithError("frame failed");
            return;
        }
        benchmark::DoNotOptimize(frame->constBits());
        benchmark::DoNotOptimize(reference.constBits());
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["gpu_ms"] = ours / n;
    state.counters["fps"] = 1000.0 / (ours / n);
    state.counters["cpu_formula_ms"] = theirs / n;
    state.counters["ratio"] = ours / theirs;
    state.SetLabel("GPU kernel / the C++ formula, time, " +
                   tarn::bench::verdict(ours, theirs, tarn::bench::Better::Lower));
}
BENCHMARK(BM_OrbFrame)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

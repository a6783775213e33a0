// Device services:
// - text recognition of a 300 dpi A4 page with twenty lines of Czech and
//   English text, beside the tesseract command line on the same PNG with the
//   same languages and settings (ratio = the command's time / ours, so ≥ 1
//   means ours is at least as fast). Both take their OpenMP threads from the
//   environment the bench starts in (OMP_THREAD_LIMIT).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>

#include "services/vision.h"

namespace {

using Clock = std::chrono::steady_clock;

double benchSeconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

QString benchPage(const QTemporaryDir& dir) {
    QImage page(2480, 3508, QImage::Format_RGB32); // A4 at 300 dpi
    page.setDotsPerMeterX(11811);
    page.setDotsPerMeterY(11811);
    page.fill(Qt::white);
    QPainter p(&page);
    QFont font("DejaVu Sans");
    font.setPixelSize(50); // 12 pt at 300 dpi
    p.setFont(font);
    for (int i = 0; i < 20; ++i) {
        const QString line = i % 2 ? QStringLiteral("Scene %1: the crew moves the camera to the second set").arg(i)
                                   : QStringLiteral("Obraz %1: štáb přesouvá kameru na druhý plac").arg(i);
        p.drawText(200, 300 + i * 150, line);
    }
    p.end();
    const QString file = dir.filePath("page.png");
    page.save(file);
    return file;
}

void BM_RecognizeTextPage(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = benchPage(dir);
    tarn::services::TextRecognizer recognizer;
    double ours = 0, theirs = 0;
    std::size_t ourChars = 0, theirChars = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto text = recognizer.recognizeText(file.toStdString());
        const auto t1 = Clock::now();
        QProcess cli;
        cli.start("tesseract",
                  {file, "-", "-l", "ces+eng", "--psm", "3", "-c", "load_system_dawg=0", "-c", "load_freq_dawg=0"});
        cli.waitForFinished(300000);
        const QByteArray out = cli.readAllStandardOutput();
        const auto t2 = Clock::now();
        if (!text || cli.exitCode() != 0) {
            state.SkipWithError("recognition failed");
            return;
        }
        ourChars = text->size();
        theirChars = static_cast<std::size_t>(out.size());
        ours += benchSeconds(t0, t1);
        theirs += benchSeconds(t1, t2);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["tesseract_cli_s"] = theirs / n;
    state.counters["ours_chars"] = static_cast<double>(ourChars);
    state.counters["cli_chars"] = static_cast<double>(theirChars);
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_RecognizeTextPage)->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

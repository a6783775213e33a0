// Device services:
// - text recognition of a 300 dpi A4 page with twenty lines of Czech and
//   English text, beside the tesseract command line on the same PNG with the
//   same languages and settings (ref_over_ours = the command's time / ours,
//   so ≥ 1 means ours is at least as fast). The bench sets OpenMP's thread count for
//   both (kOcrThreads, in OMP_THREAD_LIMIT and OMP_NUM_THREADS before either
//   starts), so the environment's default does not decide the result.
// - an update's verification (SHA-256 in 4 MiB chunks and the publisher's
//   signature) of a 200 MB archive, beside `openssl dgst -sha256` of the same
//   file, which uses the CPU's SHA instructions (ref_over_ours = openssl's
//   time / ours), and beside sha256sum, which does not
//   (sha256sum_ref_over_ours); the file is in the page cache for all three,
//   taken in turn each round.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "security/crypto.h"
#include "services/update_installer.h"
#include "services/vision.h"
#include "sp_bench_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

double benchSeconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr int kOcrThreads = 2;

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
    state.counters["ref_over_ours"] = theirs / ours;
    state.SetLabel("the tesseract command's time / ours, " +
                   tarn::bench::verdict(ours, theirs, tarn::bench::Better::Lower));
    state.counters["threads"] = kOcrThreads;
    state.counters["load"] = tarn::bench::machineLoad();
}
BENCHMARK(BM_RecognizeTextPage)->Unit(benchmark::kSecond)->Iterations(3);

void BM_VerifyUpdateArchive(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("update.zip").toStdString();
    std::vector<std::uint8_t> bytes(200u << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    auto key = tarn::security::P256PrivateKey::generate();
    const auto signature = key->signDer(bytes);
    const auto point = key->publicX963();
    const std::string sha = *tarn::services::sha256Hex(file);
    bytes = {};
    // A command's time to hash the file; negative when its answer is not the digest.
    auto command = [&](const QString& program, const QStringList& args) {
        const auto t0 = Clock::now();
        QProcess cli;
        cli.start(program, args);
        cli.waitForFinished(120000);
        const QByteArray out = cli.readAllStandardOutput();
        const double seconds = benchSeconds(t0, Clock::now());
        return out.contains(QByteArray::fromStdString(sha)) ? seconds : -1.0;
    };
    double ours = 0, openssl = 0, sha256sum = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto ok = tarn::services::verifyUpdateArchive(file, sha, *signature, *point);
        ours += benchSeconds(t0, Clock::now());
        const double a = command("openssl", {"dgst", "-sha256", QString::fromStdString(file)});
        const double b = command("sha256sum", {QString::fromStdString(file)});
        if (!ok || a < 0 || b < 0) {
            state.SkipWithError("verification failed");
            return;
        }
        openssl += a;
        sha256sum += b;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1000;
    state.counters["openssl_ms"] = openssl / n * 1000;
    state.counters["sha256sum_ms"] = sha256sum / n * 1000;
    state.counters["ref_over_ours"] = openssl / ours;
    state.counters["sha256sum_ref_over_ours"] = sha256sum / ours;
    state.SetLabel("openssl dgst's time / ours, " + tarn::bench::verdict(ours, openssl, tarn::bench::Better::Lower));
    state.counters["load"] = tarn::bench::machineLoad();
}
BENCHMARK(BM_VerifyUpdateArchive)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // OpenMP reads its settings when the program loads: set here, they take
    // effect in this program started again with them, and in the command line.
    const std::string threads = std::to_string(kOcrThreads);
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    if (!limit || threads != limit) {
        setenv("OMP_THREAD_LIMIT", threads.c_str(), 1);
        setenv("OMP_NUM_THREADS", threads.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

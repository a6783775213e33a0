// The live view's two-layer encoder beside the ffmpeg tool, in the same run:
// 150 frames of 1080p30 NV12 test pattern, each encoded as the full layer
// (1920×1080, 5 Mb/s) and the preview layer (scaled to 640×360, 0.5 Mb/s).
// Ours: LvEncoder (libx264 and libswscale), one encoder thread per layer, on one thread.
// The tool: `ffmpeg -f rawvideo … -c:v libx264 -preset ultrafast -tune
// zerolatency` with the same two outputs (a split and a fast-bilinear scale),
// the same bit rates, 8x8dct (High profile, as ours) and one thread, its
// start-up (a one-frame run) taken off. Times are CPU seconds (the machine is
// shared). ratio = our frames per second / the tool's (≥ 0.9 wanted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include "bench_ratio.h"
#include "engine/lv_encoder.h"
#include "engine/lv_test_pattern.h"

namespace {

namespace fs = std::filesystem;
using tarn::liveview::LvEncoder;
using tarn::liveview::LvFrame;
using tarn::liveview::LvLayerSet;
using tarn::liveview::LvPicture;
constexpr int kEncoderFrames = 150;

struct EncoderFrames {
    std::vector<std::shared_ptr<LvPicture>> pictures;
    fs::path all;
    fs::path first;
};

const EncoderFrames& encoderFrames() {
    static const EncoderFrames f = [] {
        EncoderFrames out;
        const fs::path dir = fs::temp_directory_path() / ("tarn-lv-encoder-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        out.all = dir / "frames.nv12";
        out.first = dir / "first.nv12";
        std::ofstream all(out.all, std::ios::binary);
        for (int i = 0; i < kEncoderFrames; ++i) {
            auto p = LvPicture::make(1920, 1080);
            tarn::liveview::lvDrawTestPattern(*p, {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i * 33)});
            all.write(reinterpret_cast<const char*>(p->data.data()), static_cast<std::streamsize>(p->data.size()));
            if (i == 0)
                std::ofstream(out.first, std::ios::binary)
                    .write(reinterpret_cast<const char*>(p->data.data()), static_cast<std::streamsize>(p->data.size()));
            out.pictures.push_back(std::move(p));
        }
        return out;
    }();
    return f;
}

double encoderSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double encoderCpu(int who) {
    rusage u{};
    getrusage(who, &u);
    return encoderSeconds(u.ru_utime) + encoderSeconds(u.ru_stime);
}

double encoderRunFfmpeg(const fs::path& input) {
    const std::string x264 = " -c:v libx264 -preset ultrafast -tune zerolatency -x264-params 8x8dct=1 -threads 1";
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt nv12 -s 1920x1080 -r 30 -i '" +
        input.string() +
        "' -filter_threads 1 -filter_complex '[0:v]split=2[a][b];[b]scale=640:360:flags=fast_bilinear[c]'"
        " -map '[a]'" +
        x264 + " -b:v 5M -maxrate 5M -bufsize 2500k -f null - -map '[c]'" + x264 +
        " -b:v 500k -maxrate 500k -bufsize 250k -f null - >/dev/null 2>&1";
    const double before = encoderCpu(RUSAGE_CHILDREN);
    if (std::system(cmd.c_str()) != 0) return 0;
    return encoderCpu(RUSAGE_CHILDREN) - before;
}

void BM_TwoLayerEncode1080p30(benchmark::State& state) {
    const EncoderFrames& f = encoderFrames();
    LvEncoder::setThreadsForTesting(1);
    double ours = 0;
    double tool = 0;
    std::vector<double> perFrame;
    std::size_t bytes = 0;
    for (auto _ : state) {
        LvEncoder encoder([&](const LvFrame& frame) { bytes += frame.sample.size(); });
        encoder.setDemand(LvLayerSet::both());
        const double start = encoderCpu(RUSAGE_SELF);
        for (int i = 0; i < kEncoderFrames; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            encoder.encode(f.pictures[static_cast<std::size_t>(i)], i / 30.0, 30);
            perFrame.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        ours += encoderCpu(RUSAGE_SELF) - start;
        tool += encoderRunFfmpeg(f.all) - encoderRunFfmpeg(f.first);
    }
    std::sort(perFrame.begin(), perFrame.end());
    const double n = static_cast<double>(state.iterations());
    const double oursFps = ours > 0 ? kEncoderFrames * n / ours : 0;
    const double toolFps = tool > 0 ? (kEncoderFrames - 1) * n / tool : 0;
    state.counters["ours_frames_per_s"] = oursFps;
    state.counters["ffmpeg_frames_per_s"] = toolFps;
    state.counters["p50_ms"] = perFrame[perFrame.size() / 2];
    state.counters["p99_ms"] = perFrame[perFrame.size() * 99 / 100];
    state.counters["kbit_per_s"] = static_cast<double>(bytes) * 8 / 1000 / (kEncoderFrames / 30.0) / n;
    state.counters["ratio"] = toolFps > 0 ? oursFps / toolFps : 0;
    state.SetLabel("ours / ffmpeg, frames a CPU second, " +
                   tarn::bench::verdict(oursFps, toolFps, tarn::bench::Better::Higher));
}

BENCHMARK(BM_TwoLayerEncode1080p30)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove_all(encoderFrames().all.parent_path(), ec);
    return 0;
}

// The camera's frame path beside the ffmpeg tool, in the same run: 300
// frames of 1080p MJPEG drawn from the test pattern, decoded to 32-bit RGB
// on one thread. Ours: FrameDecoder (libavcodec + libswscale into a QImage).
// The tool: `ffmpeg -threads 1 -i frames.mjpeg -pix_fmt bgra -f null`, its
// start-up (a one-frame run) taken off. Times are CPU seconds (the machine is
// shared, so wall time mostly measures the neighbours). ratio = our frames
// per second / the tool's (≥ 0.9 wanted).
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <QGuiApplication>

#include "capture/frame_decoder.h"
#include "capture/jpeg_photo.h"
#include "capture/pattern_camera.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr int kFrames = 300;

struct Frames {
    std::vector<std::string> jpegs;
    fs::path all;   // every frame, one after another
    fs::path first; // the first frame alone
};

const Frames& frames() {
    static const Frames f = [] {
        Frames out;
        const fs::path dir = fs::temp_directory_path() / ("tarn-camera-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        out.all = dir / "frames.mjpeg";
        out.first = dir / "first.mjpeg";
        std::ofstream all(out.all, std::ios::binary);
        for (int i = 0; i < kFrames; ++i) {
            auto jpeg = tarn::camera::encodeJpeg(tarn::camera::drawPattern(1920, 1080, i));
            if (!jpeg) std::abort();
            all << *jpeg;
            out.jpegs.push_back(std::move(*jpeg));
        }
        std::ofstream(out.first, std::ios::binary) << out.jpegs.front();
        return out;
    }();
    return f;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double childrenCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds the tool spends on the file.
double runFfmpeg(const fs::path& input) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -f mjpeg -i '" + input.string() +
                            "' -filter_threads 1 -pix_fmt bgra -c:v rawvideo -f null - >/dev/null 2>&1";
    const double before = childrenCpu();
    if (std::system(cmd.c_str()) != 0) return 0;
    return childrenCpu() - before;
}

void BM_DecodeMjpeg1080p(benchmark::State& state) {
    const Frames& f = frames();
    double ours = 0;
    double tool = 0;
    for (auto _ : state) {
        tarn::camera::FrameDecoder decoder(tarn::camera::FrameEncoding::Mjpeg, 1920, 1080);
        const double start = threadCpu();
        for (const auto& j : f.jpegs) {
            auto image = decoder.decode(j);
            benchmark::DoNotOptimize(image);
        }
        ours += threadCpu() - start;
        tool += runFfmpeg(f.all) - runFfmpeg(f.first);
    }
    const double n = static_cast<double>(state.iterations());
    const double oursFps = ours > 0 ? kFrames * n / ours : 0;
    const double toolFps = tool > 0 ? (kFrames - 1) * n / tool : 0;
    state.counters["ours_frames_per_s"] = oursFps;
    state.counters["ffmpeg_frames_per_s"] = toolFps;
    state.counters["ratio"] = toolFps > 0 ? oursFps / toolFps : 0;
    state.SetLabel("ours / ffmpeg, frames a second, " +
                   tarn::bench::verdict(oursFps, toolFps, tarn::bench::Better::Higher));
}

BENCHMARK(BM_DecodeMjpeg1080p)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv); // the pattern draws its counter with a font
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove_all(frames().all.parent_path(), ec);
    return 0;
}

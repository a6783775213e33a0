// The camera link, beside what bounds it and what a user would otherwise
// run, in the same run:
// - live-view frames from the camera simulator through our libssh2
//   direct-tcpip channel, beside the same PTP/IP session straight over TCP to
//   the simulator (the ceiling: the same camera with no SSH in the way), in
//   alternated rounds: frames per second and each frame's latency. OpenSSH's
//   `ssh -L` forward to the same sshd with the same cipher and MAC stands
//   beside them as context only: behind the simulated camera it stalls on
//   delayed ACKs (about 33 ms a frame), so it bounds nothing;
// - a live-view JPEG into NV12, beside `ffmpeg -c:v mjpeg` decoding the same
//   frames single-threaded.
// Needs root for the loopback sshd (scripts/sshd-test-user.sh).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include "bench_ratio.h"
#include "camlink/ptpip_session.h"
#include "camlink/sony_simulator_test_support.h"
#include "camlink/sony_ssh_session.h"
#include "camlink/sshd_test_support.h"
#include "engine/lv_nv12_convert.h"
#include "sp_bench_stats.h"
#include "testing/temp_dir.h"

namespace {

using namespace tarn;
using namespace tarn::liveview;
using Clock = std::chrono::steady_clock;

constexpr int kFramesPerRound = 60;

struct World {
    testing::PTPIPCameraSimulator sim;
    testing::SonySimCamera camera;
    std::unique_ptr<testing::TestSshd> sshd;
    std::string why;
    testutil::TempDir dir;

    World() {
        camera.frames = testing::sonySimJpegFrames(8, 1024, 680);
        camera.attach(sim);
        sshd = testing::TestSshd::start(testing::TestSshdOptions{false, true, false, {sim.port()}}, why);
    }
};

World& world() {
    static World w;
    return w;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Fetches frames one after the other, as the source's image loop does; each frame's seconds, empty on a failure.
std::vector<double> fetchFrames(PTPIPSession& session, int count, std::size_t& bytes) {
    std::vector<double> seconds;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        auto r = session.execute(0x1009, {0xFFFFC002}, std::nullopt, false, 5);
        if (!r) return {};
        seconds.push_back(secondsSince(start));
        bytes += r->data.size();
    }
    return seconds;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// `ssh -N -L` with the password from an askpass script; the forward's local port.
struct OpenSshForward {
    pid_t pid = -1;
    int port = 0;
    OpenSshForward(World& w) {
        auto askpass = w.dir / "askpass.sh";
        {
            std::ofstream out(askpass);
            out << "#!/bin/sh\nprintf '%s\\n' '" << w.sshd->password() << "'\n";
        }
        ::chmod(askpass.c_str(), 0700);
        port = 20000 + static_cast<int>(::getpid() % 20000);
        std::string forward = std::to_string(port) + ":127.0.0.1:" + std::to_string(w.sim.port());
        pid = ::fork();
        if (pid == 0) {
            ::setsid();
            ::setenv("SSH_ASKPASS", askpass.c_str(), 1);
            ::setenv("SSH_ASKPASS_REQUIRE", "force", 1);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string sshPort = std::to_string(w.sshd->port());
            std::string target = w.sshd->user() + "@127.0.0.1";
            ::execl("/usr/bin/ssh", "ssh", "-N", "-L", forward.c_str(), "-p", sshPort.c_str(), "-o",
                    "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                    "PreferredAuthentications=password", "-o", "KexAlgorithms=ecdh-sha2-nistp256", "-c", "aes256-ctr",
                    "-m", "hmac-sha2-256", "-o", "Compression=no", target.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~OpenSshForward() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

void BM_CamlinkFramesThroughSsh(benchmark::State& state) {
    auto& w = world();
    if (!w.sshd) {
        state.SkipWithError(w.why.c_str());
        return;
    }
    auto ssh = SonySSHSession::connect("127.0.0.1", w.sshd->port(), 6);
    if (!ssh || !(*ssh)->authenticate(w.sshd->user(), w.sshd->password())) {
        state.SkipWithError("ssh login");
        return;
    }
    auto streams = (*ssh)->openPTPStreams(w.sim.port());
    if (!streams) {
        state.SkipWithError("channels");
        return;
    }
    PTPIPSession ours(std::move(streams->first), std::move(streams->second), "ssh:127.0.0.1");
    PTPIPSession direct("127.0.0.1", static_cast<std::uint16_t>(w.sim.port()));
    OpenSshForward forward(w);
    std::unique_ptr<PTPIPSession> sshL;
    for (int i = 0; i < 100 && !sshL; ++i) {
        auto s = std::make_unique<PTPIPSession>("127.0.0.1", static_cast<std::uint16_t>(forward.port));
        if (s->open(PTPBytes(16, 3), "Tarn Live View", 5)) {
            sshL = std::move(s);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!ours.open(PTPBytes(16, 4), "Tarn Live View", 5) || !direct.open(PTPBytes(16, 5), "Tarn Live View", 5) ||
        !sshL) {
        state.SkipWithError("PTP/IP sessions");
        return;
    }
    std::size_t oursBytes = 0, directBytes = 0, sshLBytes = 0;
    std::vector<double> oursFrames, directFrames, sshLFrames;
    auto take = [&](PTPIPSession& s, std::vector<double>& into, std::size_t& bytes) {
        auto got = fetchFrames(s, kFramesPerRound, bytes);
        into.insert(into.end(), got.begin(), got.end());
        return !got.empty();
    };
    for (auto _ : state) {
        if (!take(ours, oursFrames, oursBytes) || !take(direct, directFrames, directBytes) ||
            !take(*sshL, sshLFrames, sshLBytes)) {
            state.SkipWithError("a frame did not come");
            return;
        }
    }
    const double fps = 1 / mean(oursFrames), directFps = 1 / mean(directFrames);
    state.counters["fps"] = fps;
    state.counters["direct_fps"] = directFps;
    state.counters["ratio"] = fps / directFps; // our rate over the ceiling's
    state.counters["p50_ms"] = 1000 * percentile(oursFrames, 0.5);
    state.counters["p99_ms"] = 1000 * percentile(oursFrames, 0.99);
    state.counters["direct_p50_ms"] = 1000 * percentile(directFrames, 0.5);
    state.counters["direct_p99_ms"] = 1000 * percentile(directFrames, 0.99);
    state.counters["ssh_L_fps_context"] = 1 / mean(sshLFrames);
    state.counters["ssh_L_p50_ms_context"] = 1000 * percentile(sshLFrames, 0.5);
    state.counters["frame_kB"] = static_cast<double>(oursBytes) / 1000 / static_cast<double>(oursFrames.size());
    state.counters["load"] = bench::machineLoad();
    state.SetLabel("libssh2 channel / the same session over plain TCP (ceiling), frames a second, " +
                   bench::verdict(fps, directFps, bench::Better::Higher) +
                   "; ssh -L is context only (stalls on delayed ACKs)");
    ours.close();
    direct.close();
    sshL->close();
    (*ssh)->close();
}
BENCHMARK(BM_CamlinkFramesThroughSsh)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// ffmpeg's own user time for decoding `frames` frames of the file; its start-up is in it.
double ffmpegUserSeconds(const std::string& file, int frames) {
    std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -f mjpeg -c:v mjpeg -threads 1 -i '" + file +
                      "' -frames:v " + std::to_string(frames) + " -f rawvideo -pix_fmt nv12 -y /dev/null 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[512];
    double utime = -1;
    while (std::fgets(line, sizeof line, p)) {
        if (const char* at = std::strstr(line, "utime=")) utime = std::atof(at + 6);
    }
    ::pclose(p);
    return utime;
}

void BM_CamlinkJpegToNv12(benchmark::State& state) {
    auto frames = testing::sonySimJpegFrames(30, 1024, 680);
    auto file = world().dir / "frames.mjpeg";
    {
        std::ofstream out(file, std::ios::binary);
        for (int round = 0; round < 10; ++round)
            for (const auto& f : frames)
                out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    LvNv12Converter converter(V4L2_PIX_FMT_MJPEG, 1024, 680);
    double oursCpu = 0;
    std::size_t converted = 0;
    for (auto _ : state) {
        double start = cpuSeconds();
        for (const auto& f : frames) {
            auto picture = converter.convert(f);
            benchmark::DoNotOptimize(picture);
            converted += picture ? 1 : 0;
        }
        oursCpu += cpuSeconds() - start;
    }
    // ffmpeg's start-up taken out: the difference of a long and a short run.
    double longRun = ffmpegUserSeconds(file.string(), 300);
    double shortRun = ffmpegUserSeconds(file.string(), 30);
    double refPerFrame = (longRun - shortRun) / 270;
    double oursPerFrame = oursCpu / static_cast<double>(state.iterations() * frames.size());
    state.counters["ms_per_frame_ours"] = 1000 * oursPerFrame;
    state.counters["ms_per_frame_ffmpeg"] = 1000 * refPerFrame;
    state.counters["converted"] = static_cast<double>(converted);
    state.counters["ratio"] = oursPerFrame / refPerFrame;
    state.SetLabel("ours / ffmpeg, CPU per frame, " + bench::verdict(oursPerFrame, refPerFrame, bench::Better::Lower));
}
BENCHMARK(BM_CamlinkJpegToNv12)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();

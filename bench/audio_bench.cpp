// The audio engine beside the ffmpeg tool on the same files, in the same run:
// transcoding 20 minutes of WAV, MP3 and FLAC against
// `ffmpeg -ac 2 -ar 48000 -c:a aac -b:a 128k`, and a 10-minute, 32-clip
// mixdown against the tool's filter graph, both writing 48 kHz as ours do.
// Each round runs ours, then the tool; each side's CPU time (every thread of
// ours, the tool's process) and the median over the rounds of the tool's
// time / ours make ref_over_ours (>= 1: we are at least as fast).
// Playback: the render callback mixing 32 and 128 clips from their rings,
// beside a plain loop summing the same number of float buffers with a gain
// and clamping (ratio = our frames a second / the loop's). Recording: two
// minutes of stereo capture through the ring and the writer to the raw
// 16-bit CAF, beside the tool writing the same samples to a 16-bit CAF
// (ref_over_ours = the tool's time / ours).
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "audio/audio_input.h"
#include "audio/audio_output.h"
#include "audio/local_files.h"
#include "audio/mixdown.h"
#include "audio/playback.h"
#include "audio/recorder.h"
#include "audio/transcoder.h"
#include "core/json_fields.h"
#include "core/scheduler.h"

namespace fs = std::filesystem;
using namespace tarn;
using namespace tarn::audio;
using Clock = std::chrono::steady_clock;

namespace {

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

double timeTool(const std::string& args) {
    auto start = Clock::now();
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return 0;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of CPU the waited-for children used, user and system.
double childrenCpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The tool's CPU seconds for one run; 0 when it failed.
double toolCpu(const std::string& args) {
    const double before = childrenCpu();
    if (timeTool(args) <= 0) return 0;
    return childrenCpu() - before;
}

// Seconds of CPU of every thread of this process.
double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

fs::path fixture(const std::string& name, const std::string& args) {
    fs::path p = *AppPaths::temporary() / name;
    if (!fs::exists(p)) timeTool(args + " " + quote(p));
    return p;
}

// Each row's figure for the summary: its name ("ratio" or "ref_over_ours") and value.
std::map<std::string, std::pair<std::string, double>>& ratios() {
    static std::map<std::string, std::pair<std::string, double>> r;
    return r;
}

// The tool's time over ours, with the row's verdict on the times.
void refOverOurs(benchmark::State& state, const std::string& row, double ours, double tool, double paired) {
    state.counters["ref_over_ours"] = paired;
    state.SetLabel("ffmpeg's time / ours, " + tarn::bench::verdict(ours, tool, tarn::bench::Better::Lower));
    ratios()[row] = {"ref_over_ours", paired};
}

void BM_Transcode(benchmark::State& state, const char* ext, const char* codec) {
    // 20 minutes of 44.1 kHz stereo WAV is over the 200 MiB source limit: the WAV is mono.
    const bool wav = std::string(ext) == "wav";
    fs::path src = fixture(std::string("music20min.") + ext,
                           std::string("-f lavfi -i sine=f=440:d=1200 -f lavfi -i sine=f=660:d=1200 "
                                       "-filter_complex amerge=inputs=2 -ar 44100 ") +
                               (wav ? "-ac 1 " : "") + "-c:a " + codec);
    std::vector<double> ours, tool, paired;
    for (auto _ : state) {
        auto file = resolveLocalURI(fileURL(src));
        if (!file) return state.SkipWithError("fixture");
        const double start = processCpu();
        TranscodeJob job(std::move(*file), {AudioKindNative::music, 1200}, nullptr);
        auto out = job.run();
        ours.push_back(processCpu() - start);
        if (!out) return state.SkipWithError("transcode failed");
        removeIfPresent(out->path);
        fs::path ref = *AppPaths::temporary() / "reference.m4a";
        tool.push_back(toolCpu("-i " + quote(src) + " -ac 2 -ar 48000 -c:a aac -b:a 128k " + quote(ref)));
        if (tool.back() <= 0) return state.SkipWithError("the ffmpeg tool failed");
        paired.push_back(tool.back() / ours.back());
    }
    state.counters["ours_cpu_s"] = medianOf(ours);
    state.counters["ffmpeg_cpu_s"] = medianOf(tool);
    refOverOurs(state, std::string("transcode ") + ext, medianOf(ours), medianOf(tool), medianOf(paired));
}

void BM_Mixdown32Clips(benchmark::State& state) {
    const int clips = 32;
    const double total = 600;
    Json plan{{"totalSamples", static_cast<std::int64_t>(total * 48000)},
              {"ranges", Json::array({Json{{"srcStart", 0}, {"srcEnd", total}, {"dstStart", 0}}})},
              {"clips", Json::array()}};
    std::ostringstream inputs, graph;
    for (int i = 0; i < clips; ++i) {
        fs::path f = fixture("clip" + std::to_string(i) + ".wav",
                             "-f lavfi -i sine=f=" + std::to_string(200 + 20 * i) + ":d=60 -ac 2 -c:a pcm_s16le");
        double at = i * (total - 60) / clips;
        plan["clips"].push_back(
            Json{{"id", "c" + std::to_string(i)},
                 {"kind", "music"},
                 {"uri", fileURL(f)},
                 {"fileStartSec", 0},
                 {"sceneStart", at},
                 {"sceneEnd", at + 60},
                 {"envelope", Json::array({Json{{"t", at}, {"g", 0.5}}, Json{{"t", at + 60}, {"g", 0.5}}})}});
        inputs << " -i " << quote(f);
        graph << "[" << i << ":a]volume=0.5,adelay=delays=" << static_cast<long>(at * 48000) << "S:all=1[c" << i
              << "];";
    }
    for (int i = 0; i < clips; ++i) graph << "[c" << i << "]";
    graph << "amix=inputs=" << clips
          << ":normalize=0:duration=longest,apad=whole_len=" << static_cast<long>(total * 48000)
          << ",atrim=end_sample=" << static_cast<long>(total * 48000);
    const std::string text = json::dumpJson(plan);
    std::vector<double> ours, tool, paired;
    AudioMixdown mixdown;
    for (auto _ : state) {
        const double start = processCpu();
        auto out = mixdown.render(text, "bench", nullptr);
        ours.push_back(processCpu() - start);
        if (!out) return state.SkipWithError("mixdown failed");
        removeIfPresent(out->path);
        fs::path ref = *AppPaths::temporary() / "reference-mix.m4a";
        tool.push_back(toolCpu(inputs.str() + " -filter_complex '" + graph.str() +
                               "' -ac 2 -ar 48000 -c:a aac -b:a 192k " + quote(ref)));
        if (tool.back() <= 0) return state.SkipWithError("the ffmpeg tool failed");
        paired.push_back(tool.back() / ours.back());
    }
    state.counters["ours_cpu_s"] = medianOf(ours);
    state.counters["ffmpeg_cpu_s"] = medianOf(tool);
    refOverOurs(state, "mixdown 32 clips", medianOf(ours), medianOf(tool), medianOf(paired));
}

// A device the benchmark drives itself: the render callback, called here.
class BenchOutputDevice : public AudioOutputDevice {
public:
    bool start(Render render) override {
        render_ = std::move(render);
        running_ = true;
        return true;
    }
    void stop() override { running_ = false; }
    bool running() const override { return running_; }
    double outputLatency() const override { return 0; }
    double nowHostSec() const override { return now_.load(); }
    void render(float* out, std::size_t frames) {
        render_(out, frames, now_.load());
        now_.store(now_.load() + static_cast<double>(frames) / kOutputRate);
    }

private:
    Render render_;
    std::atomic<bool> running_{false};
    std::atomic<double> now_{100};
};

void BM_PlaybackMix(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    constexpr std::size_t kFrames = 1024;
    const std::size_t perFill = AudioPlayback::kRingFrames / kFrames; // callbacks one feed lasts
    fs::path f = fixture("play-clip.wav", "-f lavfi -i sine=f=440:d=60 -ac 2 -ar 48000 -c:a pcm_f32le");
    VirtualClock clock; // the gain timer waits on it and never fires: volumes stay as set
    ScopedMainQueue main(clock);
    auto device = std::make_shared<BenchOutputDevice>();
    AudioPlayback playback(device, nullptr, AudioPlayback::Options{false});
    std::vector<PlayClipSpec> specs;
    for (int i = 0; i < clips; ++i)
        specs.push_back({"c" + std::to_string(i), "music", fileURL(f), 0, 0, 60, {{0, 0.1}, {60, 0.1}}});
    playback.setClips(specs);
    playback.play(0);
    playback.flush();
    std::vector<float> out(kFrames * 2);
    // The reference: the same sums over decoded audio as large as the rings, read through once per fill.
    std::vector<std::vector<float>> sources(static_cast<std::size_t>(clips),
                                            std::vector<float>(AudioPlayback::kRingFrames * 2, 0.25f));
    std::vector<float> ref(kFrames * 2);
    double ours = 0, plain = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        playback.feed(); // decoding is the feeder's, not the callback's
        auto start = Clock::now();
        for (std::size_t k = 0; k < perFill; ++k) device->render(out.data(), kFrames);
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (std::size_t k = 0; k < perFill; ++k) {
            std::fill(ref.begin(), ref.end(), 0.0f);
            for (const auto& src : sources) {
                const float* from = src.data() + k * kFrames * 2;
                for (std::size_t i = 0; i < ref.size(); ++i) ref[i] += 0.1f * from[i];
            }
            for (float& v : ref) v = std::clamp(v, -1.0f, 1.0f);
            benchmark::DoNotOptimize(ref.data());
        }
        plain += std::chrono::duration<double>(Clock::now() - start).count();
        frames += static_cast<std::int64_t>(perFill * kFrames);
    }
    if (playback.underrunFrames() != 0) return state.SkipWithError("the rings ran dry");
    state.counters["ours_frames_per_s"] = ours > 0 ? static_cast<double>(frames) / ours : 0;
    state.counters["loop_frames_per_s"] = plain > 0 ? static_cast<double>(frames) / plain : 0;
    state.counters["ratio"] = ours > 0 ? plain / ours : 0; // our frames a second over the loop's
    state.SetLabel("our frames a second / the plain loop's, " +
                   tarn::bench::verdict(1 / ours, 1 / plain, tarn::bench::Better::Higher));
    ratios()["playback mix " + std::to_string(clips) + " clips"] = {"ratio", ours > 0 ? plain / ours : 0};
}

void BM_Recording2Min(benchmark::State& state) {
    constexpr int kRate = 48000, kChannels = 2;
    constexpr std::size_t kFrames = 1024;
    const std::size_t buffers = 120 * kRate / kFrames;
    fs::path raw = *AppPaths::temporary() / "capture.f32";
    fixture("capture.f32", "-f lavfi -i sine=f=440:d=120 -ac 2 -ar 48000 -f f32le");
    std::vector<float> samples(buffers * kFrames * kChannels);
    if (FILE* fp = std::fopen(raw.c_str(), "rb")) {
        std::size_t got = std::fread(samples.data(), sizeof(float), samples.size(), fp);
        std::fclose(fp);
        if (got != samples.size()) return state.SkipWithError("fixture");
    }
    double ours = 0, tool = 0;
    std::int64_t dropped = 0;
    for (auto _ : state) {
        auto device = std::make_shared<VirtualInputDevice>(kRate, kChannels);
        AudioTranscoder transcoder;
        AudioRecorder recorder(device, transcoder, nullptr, [] { return 0.0; });
        auto start = Clock::now();
        std::thread capture([&] {
            std::size_t b = 0;
            while (b < buffers) {
                // As fast as the writer keeps up, never faster than the ring holds.
                if (static_cast<std::int64_t>(b * kFrames) - recorder.framesWritten() > 2 * kRate) {
                    std::this_thread::yield();
                    continue;
                }
                if (device->push(samples.data() + b * kFrames * kChannels, kFrames, 0)) ++b;
            }
        });
        auto started = recorder.start(1200);
        capture.join();
        dropped += recorder.droppedBuffers();
        recorder.teardown(true); // the writer drains the ring, then the file is closed
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        if (!started) return state.SkipWithError("recording did not start");
        fs::path ref = *AppPaths::temporary() / "reference.caf";
        tool += timeTool("-f f32le -ar 48000 -ac 2 -i " + quote(raw) + " -ac 1 -c:a pcm_s16le " + quote(ref));
    }
    if (dropped != 0) return state.SkipWithError("buffers were dropped");
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["ffmpeg_s"] = tool / double(state.iterations());
    refOverOurs(state, "recording 2 min", ours, tool, ours > 0 ? tool / ours : 0);
}

BENCHMARK_CAPTURE(BM_Transcode, wav, "wav", "pcm_s16le")->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Transcode, mp3, "mp3", "libmp3lame")->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Transcode, flac, "flac", "flac")->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Mixdown32Clips)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PlaybackMix)->Arg(32)->Arg(128)->Iterations(150)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Recording2Min)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Work in a folder of our own, not the user's caches.
    char tmpl[] = "/tmp/tarn-audio-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    ::setenv("TARN_HOME", tmpl, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nThe audio engine against its reference (>= 1: ours at least as fast):\n");
    for (const auto& [name, r] : ratios()) std::printf("  %-24s %s=%.2f\n", name.c_str(), r.first.c_str(), r.second);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return 0;
}

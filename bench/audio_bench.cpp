// The audio engine beside the ffmpeg tool on the same files, in the same run:
// transcoding 20 minutes of WAV, MP3 and FLAC against
// `ffmpeg -ac 2 -c:a aac -b:a 128k`, and a 10-minute, 32-clip mixdown
// against the tool's filter graph. ratio = the tool's time / ours (≥ 1: we
// are at least as fast).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "audio/local_files.h"
#include "audio/mixdown.h"
#include "audio/transcoder.h"
#include "core/json_fields.h"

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

fs::path fixture(const std::string& name, const std::string& args) {
    fs::path p = *AppPaths::temporary() / name;
    if (!fs::exists(p)) timeTool(args + " " + quote(p));
    return p;
}

std::map<std::string, double>& ratios() {
    static std::map<std::string, double> r;
    return r;
}

void BM_Transcode(benchmark::State& state, const char* ext, const char* codec) {
    // 20 minutes of 44.1 kHz stereo WAV is over the 200 MiB source limit: the WAV is mono.
    const bool wav = std::string(ext) == "wav";
    fs::path src = fixture(std::string("music20min.") + ext,
                           std::string("-f lavfi -i sine=f=440:d=1200 -f lavfi -i sine=f=660:d=1200 "
                                       "-filter_complex amerge=inputs=2 -ar 44100 ") +
                               (wav ? "-ac 1 " : "") + "-c:a " + codec);
    double ours = 0, tool = 0;
    for (auto _ : state) {
        auto file = resolveLocalURI(fileURL(src));
        if (!file) return state.SkipWithError("fixture");
        auto start = Clock::now();
        TranscodeJob job(std::move(*file), {AudioKindNative::music, 1200}, nullptr);
        auto out = job.run();
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        if (!out) return state.SkipWithError("transcode failed");
        removeIfPresent(out->path);
        fs::path ref = *AppPaths::temporary() / "reference.m4a";
        tool += timeTool("-i " + quote(src) + " -ac 2 -c:a aac -b:a 128k " + quote(ref));
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["ffmpeg_s"] = tool / double(state.iterations());
    state.counters["ratio"] = ours > 0 ? tool / ours : 0;
    ratios()[std::string("transcode ") + ext] = ours > 0 ? tool / ours : 0;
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
        plan["clips"].push_back(Json{{"id", "c" + std::to_string(i)}, {"kind", "music"}, {"uri", fileURL(f)},
                                     {"fileStartSec", 0}, {"sceneStart", at}, {"sceneEnd", at + 60},
                                     {"envelope", Json::array({Json{{"t", at}, {"g", 0.5}}, Json{{"t", at + 60}, {"g", 0.5}}})}});
        inputs << " -i " << quote(f);
        graph << "[" << i << ":a]volume=0.5,adelay=delays=" << static_cast<long>(at * 48000) << "S:all=1[c" << i << "];";
    }
    for (int i = 0; i < clips; ++i) graph << "[c" << i << "]";
    graph << "amix=inputs=" << clips << ":normalize=0:duration=longest,apad=whole_len=" << static_cast<long>(total * 48000)
          << ",atrim=end_sample=" << static_cast<long>(total * 48000);
    const std::string text = json::dumpJson(plan);
    double ours = 0, tool = 0;
    AudioMixdown mixdown;
    for (auto _ : state) {
        auto start = Clock::now();
        auto out = mixdown.render(text, "bench", nullptr);
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        if (!out) return state.SkipWithError("mixdown failed");
        removeIfPresent(out->path);
        fs::path ref = *AppPaths::temporary() / "reference-mix.m4a";
        tool += timeTool(inputs.str() + " -filter_complex '" + graph.str() + "' -ac 2 -c:a aac -b:a 192k " + quote(ref));
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["ffmpeg_s"] = tool / double(state.iterations());
    state.counters["ratio"] = ours > 0 ? tool / ours : 0;
    ratios()["mixdown 32 clips"] = ours > 0 ? tool / ours : 0;
}

BENCHMARK_CAPTURE(BM_Transcode, wav, "wav", "pcm_s16le")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Transcode, mp3, "mp3", "libmp3lame")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Transcode, flac, "flac", "flac")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Mixdown32Clips)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Work in a folder of our own, not the user's caches.
    char tmpl[] = "/tmp/tarn-audio-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    ::setenv("TARN_HOME", tmpl, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nThe audio engine against the ffmpeg tool (its time / ours):\n");
    for (const auto& [name, r] : ratios()) std::printf("  %-24s ratio=%.2f\n", name.c_str(), r);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return 0;
}

// The timecode text of every frame of a stretch of the day at 29.97 drop
// frame, beside libavutil's av_timecode_make_string on the same frames.
// ref_over_ours = the reference's time / ours (at least 1: no slower).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/timecode.h>
}

#include "bench_ratio.h"
#include "timecode/smpte_timecode.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kFrames = 100'000;

double referenceSeconds() {
    AVTimecode tc{};
    av_timecode_init(&tc, AVRational{30000, 1001}, AV_TIMECODE_FLAG_24HOURSMAX | AV_TIMECODE_FLAG_DROPFRAME, 0,
                     nullptr);
    char buf[AV_TIMECODE_STR_SIZE];
    const auto start = Clock::now();
    for (std::int64_t f = 0; f < kFrames; ++f) {
        av_timecode_make_string(&tc, buf, static_cast<int>(f));
        // A std::string too, as the label keeps its text in one.
        std::string s(buf);
        benchmark::DoNotOptimize(s);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_TimecodeText(benchmark::State& state) {
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::int64_t f = 0; f < kFrames; ++f) {
            std::string s = tarn::timecode::timecodeText(f, true, 29.97);
            benchmark::DoNotOptimize(s);
        }
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        reference += referenceSeconds();
    }
    state.counters["frames_per_s"] = ours > 0 ? double(kFrames) * double(state.iterations()) / ours : 0;
    state.counters["ref_over_ours"] = ours > 0 ? reference / ours : 0;
    state.SetLabel("av_timecode_make_string's time / ours, " +
                   tarn::bench::verdict(ours, reference, tarn::bench::Better::Lower));
}
BENCHMARK(BM_TimecodeText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
